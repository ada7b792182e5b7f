/*
 * Asks the context object at each call, so no context pointer is cached.
 */
#include "SubRate/Fx/EffectSlotConfiguration.h"
#include "Object/ServerObject.h"

namespace Orvane
{
Context* EffectSlotConfiguration::GetContext() const
{
    return mContextObject != nullptr ? mContextObject->GetContext() : nullptr;
}
} // namespace Orvane
