#include "Progress/GlobalProgressObject.h"
#include "Object/Context.h"

#include <mutex>

namespace Orvane
{
GlobalProgressObject::GlobalProgressObject(Context& owner) : ServerObject("Progress"), context(owner) {}

GlobalProgressObject::~GlobalProgressObject()
{
    // Items still listed belong to their tasks: they are let go, not deleted.
    std::lock_guard<SharedRecursiveMutex> lock(context.GetLock());
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
}
} // namespace Orvane
