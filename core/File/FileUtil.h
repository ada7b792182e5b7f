#pragma once

#include <Poco/Path.h>

namespace Orvane
{
/** Raw descriptor opens and writes, and file counting. Any thread; no state. */
class FileUtil
{
public:
    /** Opens a regular file read-only; -1 when it cannot be opened or is not a regular file (a folder, a pipe or a
        device never opens, so a read can neither block on it nor misreport its size). */
    static int OpenBinaryRead(const char* path);

    /** Opens a file write-only, creating it when missing (0666 less the umask); emptied only when truncate is set.
        -1 when it cannot be opened or is not a regular file. */
    static int OpenBinaryWrite(const char* path, bool truncate);

    /** Writes every byte to the descriptor, going on after interruptions and short writes; false at the first
        error. */
    static bool WriteAll(int descriptor, const char* data, size_t size);

    /** Reads size bytes at the offset (pread: the descriptor's own offset is left alone), going on after
        interruptions and short reads; false unless all of them came. */
    static bool ReadAllAt(int descriptor, char* into, size_t size, unsigned long long offset);

    /** Every regular file at any depth below the folder counts one; with countFolders each folder directly inside
        it counts one more. Links to folders are not followed. A failing walk returns what was counted so far. */
    static int CountFilesInPath(const Poco::Path& folder, bool countFolders);
};
} // namespace Orvane
