/*
 * Installed products form a stack linked through previous, so they must be destroyed in reverse
 * order.
 */
#include "TestProduct.h"

#include <mutex>

namespace EngineTestKit
{
TestProduct::TestProduct()
{
    std::lock_guard<std::mutex> lock(sMutex);
    previous = sInstance;
    sInstance = this;
}

TestProduct::~TestProduct()
{
    std::lock_guard<std::mutex> lock(sMutex);
    sInstance = previous;
}
} // namespace EngineTestKit
