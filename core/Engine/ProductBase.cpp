/*
 * Defines the process-wide product pointer, null at start, and its mutex.
 */
#include "Engine/ProductBase.h"

namespace Orvane
{
ProductBase* ProductBase::sInstance = nullptr;
std::mutex ProductBase::sMutex;
} // namespace Orvane
