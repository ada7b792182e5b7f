#pragma once

namespace Orvane
{
/** Platform hooks of the file layer. Any thread. */
class SystemUtil
{
public:
    /** Called after every change the local file system makes. Writes through descriptors already reach the
        kernel's cache, so on this platform there is nothing to do. */
    static void SynchronizeFileSystem();
};
} // namespace Orvane
