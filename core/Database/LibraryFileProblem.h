#pragma once
#include <string>

namespace Orvane
{
/** The causes the sound library gives when one of its files or folders cannot serve a read or a write: what the
    system said, with what stands at the path where that explains it (a pipe, a device, a folder or a link where a
    file belongs; another account's file or folder, with its mode and owner; a file longer than the library reads).
    Each text names the path it is about. Stateless; any thread. */
class LibraryFileProblem
{
public:
    /** Why the file at path cannot be read, after an open or read that failed with error (0 when the system set
        none: the file opened but is no regular file, or is longer than the library reads). Looks at what stands
        at the path now. */
    static std::string CannotRead(const std::string& path, int error);
    /** The same after LibraryFile refused the file with error and its own words (refusal, without the path): what
        stands at the path where that explains it, else the refusal (a length the library does not read). */
    static std::string CannotRead(const std::string& path, int error, const std::string& refusal);

    /** Why no file (or, with folder, no folder) can be made at path, after a make that failed with error: the
        folder that refuses (the deepest one that exists on the way, or the one whose search is refused) with its
        mode and owner, the part of the path that is no folder, or the file system full. */
    static std::string CannotMake(const std::string& path, int error, bool folder);

    /** Why the file at path could not be written, after a write that failed with error (the file system full,
        the file refused). */
    static std::string CannotWrite(const std::string& path, int error);

    /** "'<path>' is a FIFO, not a regular file" and the like for what stands at path; empty when a regular file or
        nothing does. */
    static std::string NotARegularFile(const std::string& path);

    /** "mode 0700, owned by uid 1000 (name)" of what stands at path, with this process's uid when another's;
        empty when nothing can be seen there. */
    static std::string OwnershipOf(const std::string& path);
};
} // namespace Orvane
