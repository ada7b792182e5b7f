#pragma once

namespace Orvane
{
/** Platform hooks of the file layer. Any thread. */
class SystemUtil
{
public:
    /** Called after every change the local file system makes. Writes through descriptors already reach the
        kernel's cache, so on this platform there is nothing to do but tell the observer. */
    static void SynchronizeFileSystem();

    /** Told of every SynchronizeFileSystem call when set, so that tests can see the flushes; null by default.
        Set while no other thread synchronises. */
    static void (*sSynchronizeObserver)();
};
} // namespace Orvane
