#include "File/SystemUtil.h"

namespace Orvane
{
void SystemUtil::SynchronizeFileSystem() {}
} // namespace Orvane
