#include "Engine/DelayedActivationBase.h"

namespace Orvane
{
// Built at start-up with the other engine statics and destroyed at exit.
std::recursive_mutex DelayedActivationBase::sRealTimeResourceAllocationMutex;
} // namespace Orvane
