/*
 * Forwards each synchronise request to the observer, when one is set.
 */
#include "File/SystemUtil.h"

namespace Orvane
{
void (*SystemUtil::sSynchronizeObserver)() = nullptr;

void SystemUtil::SynchronizeFileSystem()
{
    if(sSynchronizeObserver != nullptr)
        sSynchronizeObserver();
}
} // namespace Orvane
