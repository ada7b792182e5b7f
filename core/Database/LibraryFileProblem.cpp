/*
 * Turns a failed read, make or write of a path into a sentence that says what stands in the way.
 * The caller passes the system's error; the code then looks at the path again, so the text
 * describes what stands there at the time of the call, not at the time of the failure. Each look
 * goes through one lstat-like helper, which works beneath the library's folder when the path lies
 * in it and with plain system calls otherwise. Specific causes are tried first, and the system's
 * own reason is the last resort.
 */
#include "Database/LibraryFileProblem.h"

#include "Database/LibraryFolder.h"
#include "Database/SoundLibrary.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Orvane
{
namespace
{
// The library's folder when path lies beneath it: what stands there is looked at beneath it, no link followed.
const LibraryFolder* problemFolderOf(const std::string& path)
{
    // Null when no library exists, since describing a problem must not create one; such paths are
    // then looked at with plain system calls.
    const SoundLibrary* library = SoundLibrary::GetInstanceWithoutCreating();
    const LibraryFolder* folder = library != nullptr ? &library->GetOwnFolder() : nullptr;
    return folder != nullptr && folder->Contains(path) ? folder : nullptr;
}

// lstat of path, beneath the library's folder when it lies there; false with errno.
bool problemStatus(const std::string& path, struct stat& status)
{
    if(const LibraryFolder* folder = problemFolderOf(path))
        return folder->Status(path, status);
    return ::lstat(path.c_str(), &status) == 0;
}

std::string problemUserName(uid_t uid)
{
    // The entry's strings point into this buffer, so the name is copied out on return. A failed
    // lookup and a uid with no entry both give an empty name, and the uid is then shown alone.
    std::vector<char> buffer(16384);
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    if(::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::string();
    return found->pw_name;
}

std::string problemUid(uid_t uid)
{
    const std::string name = problemUserName(uid);
    return "uid " + std::to_string(uid) + (name.empty() ? std::string() : " (" + name + ")");
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: a st_mode of
// 0100640 gives "mode 0640". At most four octal digits remain, which fit the buffer.
std::string problemOwnership(const struct stat& status)
{
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", (unsigned) (status.st_mode & 07777));
    std::string text = std::string("mode ") + mode + ", owned by " + problemUid(status.st_uid);
    if(status.st_uid != ::geteuid())
        text += ", while this process runs as " + problemUid(::geteuid());
    return text;
}

// The cause with the mode and owner of what stands at path, when the system refused access to it.
std::string problemWithOwnership(int error, const std::string& path)
{
    // Ownership is added only for a refused access, where it can explain the error. It is empty
    // when the path cannot be looked at, and the system's reason then stands alone.
    std::string text = std::strerror(error);
    if(error == EACCES || error == EPERM)
        if(const std::string ownership = LibraryFileProblem::OwnershipOf(path); !ownership.empty())
            text += "; " + ownership;
    return text;
}

// What a path that is no regular file is, as said: empty for a regular file.
std::string problemKindOf(const std::string& path, const struct stat& status)
{
    switch(status.st_mode & S_IFMT)
    {
    // Empty means regular, and callers test for it. Every other text must begin with "it is",
    // because NotARegularFile cuts off the "it" to put the path in its place.
    case S_IFREG:
        return std::string();
    case S_IFIFO:
        return "it is a FIFO, not a regular file";
    case S_IFCHR:
    case S_IFBLK:
        return "it is a device node, not a regular file";
    case S_IFSOCK:
        return "it is a socket, not a regular file";
    case S_IFDIR:
        return "it is a folder, not a regular file";
    case S_IFLNK:
    {
        if(const LibraryFolder* folder = problemFolderOf(path))
        {
            // Never followed: where it leads is outside input.
            LibraryFolder::Place place;
            if(folder->Find(path, place))
                return "it is " + LibraryFolder::KindAt(place.Folder(), place.Name()) +
                       ", which the library does not follow";
            return "it is a symbolic link, which the library does not follow";
        }
        char target[PATH_MAX];
        // readlink does not end the name with a NUL, so its returned length bounds the string; a
        // failed call shows "?" instead.
        const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
        const std::string named = length > 0 ? std::string(target, (size_t) length) : std::string("?");
        struct stat followed
        {
        };
        if(::stat(path.c_str(), &followed) != 0)
            return "it is a symbolic link to '" + named + "', which leads to no file (" + std::strerror(errno) + ")";
        if(!S_ISREG(followed.st_mode))
            return "it is a symbolic link to '" + named + "', which is not a regular file";
        // Reached even though the link leads to a regular file: what stands at the path itself is
        // still a link.
        return "it is a symbolic link to '" + named + "', not a regular file";
    }
    default:
        return "it is not a regular file";
    }
}

// The folder on the way to path whose search or writing refuses this process: the parent of the first part of the
// path that cannot be looked at, or of the first one missing; the parent of path when all of it is there.
std::filesystem::path problemRefusingFolder(const std::filesystem::path& path, int& lookError)
{
    // Stays 0 when every part can be looked at, which tells the caller that no search was refused.
    lookError = 0;
    std::filesystem::path reached;
    for(const std::filesystem::path& part : path)
    {
        // A path that ends in a slash has an empty last part, which names nothing to look at.
        if(part.empty())
            continue;
        const std::filesystem::path next = reached / part;
        struct stat status
        {
        };
        if(!problemStatus(next.string(), status))
        {
            // With /a/b/c where /a/b may not be searched, the looks at /a and /a/b succeed and
            // that at /a/b/c fails with EACCES, so /a/b is returned. If b is missing instead, the
            // look at /a/b fails with ENOENT and /a is returned, the folder where b would have to
            // be made.
            lookError = errno;
            return reached.empty() ? next : reached;
        }
        reached = next;
    }
    return path.parent_path();
}
} // namespace

std::string LibraryFileProblem::OwnershipOf(const std::string& path)
{
    struct stat status
    {
    };
    if(!problemStatus(path, status))
        return std::string();
    return problemOwnership(status);
}

// An empty result has two meanings: the file is regular, or nothing could be looked at.
std::string LibraryFileProblem::NotARegularFile(const std::string& path)
{
    struct stat status
    {
    };
    if(!problemStatus(path, status))
        return std::string();
    const std::string kind = problemKindOf(path, status);
    return kind.empty() ? kind : "'" + path + "'" + kind.substr(2); // "it is ..." said of the path
}

std::string LibraryFileProblem::CannotRead(const std::string& path, int error)
{
    const std::string head = "the file '" + path + "' cannot be read (";
    struct stat status
    {
    };
    if(!problemStatus(path, status))
    {
        // Kept at once, because the calls below may change errno. From here the failure of this
        // look decides the text, not the error passed in.
        const int lookError = errno;
        if(lookError == ENOENT)
            return "the file '" + path + "' is missing";
        // A folder on the way that is a link or no folder: what its read met.
        if(const LibraryFolder* folder = problemFolderOf(path); folder != nullptr && lookError != EACCES)
            return head + folder->Refusal(path, lookError) + ")";
        if(lookError == EACCES)
        {
            // Not needed here: the look above has already failed with EACCES, and only the
            // folder's name is wanted.
            int ignored = 0;
            const std::string folder = problemRefusingFolder(std::filesystem::path(path).lexically_normal(), ignored);
            return head + "the folder '" + folder + "' cannot be searched: " + problemWithOwnership(EACCES, folder) +
                   ")";
        }
        return head + std::strerror(lookError) + ")";
    }
    // A link that an import followed to a regular file: the system refused that file, and says why.
    struct stat followed
    {
    };
    // ELOOP is left out because there the link itself was refused, which the kind below describes.
    // Paths in the library's folder are left out because links there are not followed.
    if(S_ISLNK(status.st_mode) && error != 0 && error != ELOOP && problemFolderOf(path) == nullptr &&
       ::stat(path.c_str(), &followed) == 0 && S_ISREG(followed.st_mode))
    {
        // The mode and owner that matter are those of the file the link leads to. realpath
        // allocates its result, hence the free; when it fails, the path itself is named.
        char* real = ::realpath(path.c_str(), nullptr);
        const std::string target = real != nullptr ? std::string(real) : path;
        std::free(real);
        return head + problemWithOwnership(error, target) + "; it is a symbolic link to '" + target + "')";
    }
    // Comes before the error: what stands at the path says more than the system's reason for
    // refusing it.
    if(const std::string kind = problemKindOf(path, status); !kind.empty())
        return head + kind + ")";
    if(error != 0)
        return head + problemWithOwnership(error, path) + ")";
    // The limit is 2147483647, so a file of 2147483648 bytes, exactly 2 GiB, is the first to get
    // this text.
    if((unsigned long long) status.st_size > (unsigned long long) std::numeric_limits<int32_t>::max())
        return head + "it is of " + std::to_string((unsigned long long) status.st_size) +
               " bytes, 2 GiB or more, which the library does not read)";
    return head + "it did not read to its end, " + std::to_string((unsigned long long) status.st_size) + " bytes)";
}

std::string LibraryFileProblem::CannotRead(const std::string& path, int error, const std::string& refusal)
{
    // The refusal is used only when there is no system error and no irregular kind to report. If
    // the file has vanished since, its kind is empty too, so a given refusal still stands.
    if(error != 0 || !NotARegularFile(path).empty() || refusal.empty())
        return CannotRead(path, error);
    return "the file '" + path + "' cannot be read (" + refusal + ")";
}

std::string LibraryFileProblem::CannotMake(const std::string& path, int error, bool folder)
{
    const char* kind = folder ? "folder" : "file";
    if(error == ENOSPC || error == EDQUOT)
        return std::string("no ") + kind + " can be made at '" + path + "': its file system is full (" +
               std::strerror(error) + ")";
    if(error == EROFS)
        return std::string("no ") + kind + " can be made at '" + path + "' (" + std::strerror(error) + ")";
    if(error == ENOTDIR)
    {
        // The part of the path that stands where a folder belongs.
        std::filesystem::path reached;
        // Finds the first part that exists and is no folder: for /a/b/c with a regular file at
        // /a/b, /a passes and /a/b is named. When no such part is found, the general text at the
        // end is used.
        for(const std::filesystem::path& part : std::filesystem::path(path).lexically_normal())
        {
            if(part.empty())
                continue;
            reached /= part;
            struct stat status
            {
            };
            if(problemStatus(reached.string(), status) && !S_ISDIR(status.st_mode))
                return "'" + reached.string() + "' is not a folder";
        }
    }
    if(error == EACCES || error == EPERM)
    {
        int lookError = 0;
        const std::string refusing =
            problemRefusingFolder(std::filesystem::path(path).lexically_normal(), lookError).string();
        // EACCES from the walk means a folder could not be searched. Otherwise the walk got as far
        // as the folder that would hold the new entry, so making something in it is what was
        // refused.
        if(lookError == EACCES)
            return "the folder '" + refusing + "' cannot be searched (" + problemWithOwnership(error, refusing) + ")";
        return std::string("no ") + kind + " can be made in '" + refusing + "' (" +
               problemWithOwnership(error, refusing) + ")";
    }
    return std::string("no ") + kind + " can be made at '" + path + "' (" + std::strerror(error) + ")";
}

std::string LibraryFileProblem::CannotWrite(const std::string& path, int error)
{
    // A full file system or quota has nothing to do with mode or owner, so neither is shown.
    if(error == ENOSPC || error == EDQUOT)
        return "the file '" + path + "' cannot be written: its file system is full (" + std::strerror(error) + ")";
    return "the file '" + path + "' cannot be written (" + problemWithOwnership(error, path) + ")";
}
} // namespace Orvane
