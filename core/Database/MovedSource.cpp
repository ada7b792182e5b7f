#include "Database/MovedSource.h"

#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryTransfer.h"

#include "md5/md5.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Orvane
{
namespace
{
// The name a file given back is kept under beside its source's path, which another file has taken.
std::string movedKeptBesideName(const std::string& source, int number)
{
    return source + ".move-undone" + (number == 0 ? std::string() : "-" + std::to_string(number));
}
constexpr size_t movedChunkBytes = 1 << 17;

// Open for reading, without blocking, of a file that may be the library's (then beneath its folder).
int movedOpenForReading(const std::string& path)
{
    const LibraryFolder* own = SoundLibraryTransfer::transferFolderOf(path);
    return own != nullptr ? own->OpenFile(path, O_RDONLY | O_NONBLOCK)
                          : ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// The file's part of a recorded identity, and its folder's part (empty in an identity recorded without it).
std::string movedFilePart(const std::string& identity)
{
    return identity.substr(0, identity.find('@'));
}
std::string movedFolderPart(const std::string& identity)
{
    const size_t at = identity.find('@');
    return at == std::string::npos ? std::string() : identity.substr(at + 1);
}
// A folder's identity: its device, inode and owner, so that a folder of another account made again at the inode of
// the one the file left is not taken for it.
std::string movedFolderIdentityOf(const struct stat& folder)
{
    return std::to_string((unsigned long long) folder.st_dev) + ":" +
           std::to_string((unsigned long long) folder.st_ino) + ":" +
           std::to_string((unsigned long long) folder.st_uid);
}
// Whether the folder is the one of the recorded identity; one recorded without its owner (by an earlier version)
// is compared by device and inode alone.
bool movedIsFolderOfIdentity(const struct stat& folder, const std::string& recorded)
{
    const std::string identity = movedFolderIdentityOf(folder);
    if(std::count(recorded.begin(), recorded.end(), ':') >= 2)
        return identity == recorded;
    return identity.substr(0, identity.rfind(':')) == recorded;
}

// A moved source that stays but still names the library's file (a hard link that an earlier version staged for the
// move) leaves the library a copy of its own, so that a change made through the source's name never reaches the
// library. The copy is written under the staged name given, synced, and renamed over the library's file; a copy left
// by a crash is one of the run's staged files, which the run's resolution removes.
void movedGiveTargetItsOwnFile(const std::string& source, const std::string& target, const std::string& copy)
{
    // The library's files are reached beneath its folder, no link followed on the way.
    const LibraryFolder* own = SoundLibraryTransfer::transferFolderOf(target);
    struct stat from
    {
    }, placed{};
    const bool found = own != nullptr ? own->Status(target, placed) : ::lstat(target.c_str(), &placed) == 0;
    if(::lstat(source.c_str(), &from) != 0 || !found || !S_ISREG(placed.st_mode) || from.st_dev != placed.st_dev ||
       from.st_ino != placed.st_ino)
        return;
    errno = 0;
    bool copied = SoundLibrary::CopyFileWithProgress(nullptr, Poco::Path(copy), Poco::File(target), nullptr);
    if(copied)
    {
        const int descriptor =
            own != nullptr ? own->OpenFile(copy, O_RDONLY) : ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        copied = descriptor >= 0 && ::fsync(descriptor) == 0;
        if(descriptor >= 0)
            ::close(descriptor);
        copied = copied && (own != nullptr ? own->Rename(copy, target) : ::rename(copy.c_str(), target.c_str()) == 0);
    }
    if(copied)
        return;
    const int error = errno != 0 ? errno : EIO;
    if(own != nullptr)
        own->Unlink(copy);
    else
        ::unlink(copy.c_str());
    std::cerr << "The library file '" << target << "' still shares its contents with the moved source '" << source
              << "', which stays: " << std::strerror(error) << "\n";
}

// Whether the copied source at its path (or set aside by a killed end of its run) may be the file the run read: its
// identity is recorded and, where a file stands at the path, is that file's. Otherwise it stays, said.
bool movedStillTheFileRead(const ImportJournal::Entry& entry)
{
    if(entry.sourceIdentity.empty())
    {
        std::cerr << "The moved source '" << entry.source
                  << "' stays: its import's journal does not record which file it was.\n";
        return false;
    }
    struct stat info
    {
    };
    if(::lstat(entry.source.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
       MovedSource::IdentityOf(info) != movedFilePart(entry.sourceIdentity))
    {
        std::cerr << "The moved source '" << entry.source
                  << "' stays: the file at its path is not the one its import read.\n";
        return false;
    }
    return true;
}

// The folder of the source's path, opened through that path as the move found it: -1, with the reason, when it
// cannot be opened or is not the folder the source left (another folder, or a link to one, put in its place).
int movedOpenFolderLeft(const std::string& source, const std::string& folderIdentity, std::string& reason)
{
    const std::string folder = std::filesystem::path(source).parent_path().string();
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info
    {
    };
    if(descriptor < 0 || ::fstat(descriptor, &info) != 0)
    {
        reason = "the folder '" + folder + "' of the moved source '" + source + "' cannot be opened (" +
                 std::strerror(errno) + ")";
        if(descriptor >= 0)
            ::close(descriptor);
        return -1;
    }
    if(movedIsFolderOfIdentity(info, folderIdentity))
        return descriptor;
    ::close(descriptor);
    reason = "the folder '" + folder + "' of the moved source '" + source +
             "' is not the one the file was moved from (another folder, or a link to one, took its path, or another "
             "account owns it now)";
    return -1;
}

// Gives a file back to the source's path by place (a rename or a link that never replaces), or, where another file
// has taken that path, beside it (said). False, said, when it can be put neither back nor beside.
bool movedPlaceAtSource(const std::string& from, const std::string& source,
                        const std::function<bool(const std::string& to)>& place)
{
    if(place(source))
        return true;
    int error = errno;
    if(error == EEXIST)
    {
        for(int number = 0; number < 100; ++number)
        {
            const std::string beside = movedKeptBesideName(source, number);
            if(place(beside))
            {
                std::cerr << "The moved source '" << source << "' was not moved, but another file has taken its path; "
                          << "it is kept beside it as '" << beside << "'.\n";
                return true;
            }
            error = errno;
            if(error != EEXIST)
                break;
        }
    }
    std::cerr << "The moved source '" << source << "' was not moved, and it cannot go back to its path ("
              << std::strerror(error) << "); it is kept at '" << from << "'.\n";
    return false;
}

// Reads up to size bytes at offset; the count read, -1 on an error.
ssize_t movedReadAt(int descriptor, char* into, size_t size, off_t offset)
{
    size_t done = 0;
    while(done < size)
    {
        const ssize_t got = ::pread(descriptor, into + done, size - done, offset + (off_t) done);
        if(got < 0 && errno == EINTR)
            continue;
        if(got < 0)
            return -1;
        if(got == 0)
            break;
        done += (size_t) got;
    }
    return (ssize_t) done;
}
} // namespace

bool MovedSource::HoldsBytesOf(int descriptor, const std::string& path)
{
    const int other = movedOpenForReading(path);
    if(other < 0)
        return false;
    struct stat first
    {
    }, second{};
    bool same = ::fstat(descriptor, &first) == 0 && ::fstat(other, &second) == 0 && S_ISREG(second.st_mode) &&
                first.st_size == second.st_size;
    std::vector<char> a(movedChunkBytes), b(movedChunkBytes);
    for(off_t offset = 0; same;)
    {
        const ssize_t x = movedReadAt(descriptor, a.data(), a.size(), offset);
        const ssize_t y = movedReadAt(other, b.data(), b.size(), offset);
        same = x >= 0 && x == y && std::memcmp(a.data(), b.data(), (size_t) x) == 0;
        if(x <= 0)
            break;
        offset += x;
    }
    ::close(other);
    return same;
}

bool MovedSource::HoldsDigest(int descriptor, const std::string& hexDigest)
{
    MD5_CTX digest;
    MD5_Init(&digest);
    std::vector<char> chunk(movedChunkBytes);
    for(off_t offset = 0;;)
    {
        const ssize_t got = movedReadAt(descriptor, chunk.data(), chunk.size(), offset);
        if(got < 0)
            return false;
        if(got == 0)
            break;
        MD5_Update(&digest, chunk.data(), (unsigned long) got);
        offset += got;
    }
    unsigned char result[16];
    MD5_Final(result, &digest);
    return HexOf(result, sizeof(result)) == hexDigest;
}

std::string MovedSource::HexOf(const unsigned char* digest, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for(size_t k = 0; k < size; ++k)
    {
        text += digits[digest[k] >> 4];
        text += digits[digest[k] & 15];
    }
    return text;
}

bool MovedSource::RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if(errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a second name that cannot replace, then the first name goes.
    if(::link(from.c_str(), to.c_str()) != 0)
        return false;
    if(::unlink(from.c_str()) == 0)
        return true;
    const int error = errno;
    ::unlink(to.c_str());
    errno = error;
    return false;
}

bool MovedSource::GiveBack(const std::string& from, const std::string& source)
{
    struct stat info
    {
    };
    if(::lstat(from.c_str(), &info) != 0 && errno == ENOENT)
        return true;
    return movedPlaceAtSource(from, source, [&](const std::string& to) { return RenameWithoutReplacing(from, to); });
}

bool MovedSource::GiveBackOpenFile(int descriptor, const std::string& from, const std::string& source)
{
    return GiveBackOpenFileInto(descriptor, from, source, AT_FDCWD);
}

bool MovedSource::GiveBackOpenFileInto(int descriptor, const std::string& from, const std::string& source, int folder)
{
    struct stat opened
    {
    };
    if(::fstat(descriptor, &opened) != 0)
        return folder == AT_FDCWD && GiveBack(from, source);
    // A new name for the open file itself, never for whatever another process puts at from meanwhile; given the
    // folder opened, a name in that very folder, whatever takes the folder's path meanwhile.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(descriptor);
    const auto link = [&](const std::string& to)
    {
        const std::string name = folder == AT_FDCWD ? to : std::filesystem::path(to).filename().string();
        return ::linkat(AT_FDCWD, byDescriptor.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    const bool linked = link(source);
    if(!linked && errno != EEXIST)
    {
        // The system gives it no new name (another account's file, no /proc): renamed, while from still names it.
        const int error = errno;
        struct stat now
        {
        }, at{};
        if(::fstat(descriptor, &now) == 0 && now.st_nlink > 0 && SoundLibraryTransfer::transferStatus(from, at) &&
           at.st_dev == opened.st_dev && at.st_ino == opened.st_ino)
        {
            if(folder == AT_FDCWD)
                return GiveBack(from, source);
            return movedPlaceAtSource(from, source,
                                      [&](const std::string& to)
                                      {
                                          const std::string name = std::filesystem::path(to).filename().string();
                                          return ::renameat2(AT_FDCWD, from.c_str(), folder, name.c_str(),
                                                             RENAME_NOREPLACE) == 0;
                                      });
        }
        std::cerr << "The moved source '" << source << "' is not given back: its file no longer stands at '" << from
                  << "' (" << std::strerror(error) << ").\n";
        return false;
    }
    if(!linked && !movedPlaceAtSource(from, source, link))
        return false;
    // The staged name goes while it still names that file; another file put there stays inside the library.
    struct stat staged
    {
    };
    if(SoundLibraryTransfer::transferStatus(from, staged) && staged.st_dev == opened.st_dev &&
       staged.st_ino == opened.st_ino)
        SoundLibraryTransfer::transferUnlink(from);
    return true;
}

bool MovedSource::GiveBackRenamed(const std::string& from, const std::string& source, const std::string& identity,
                                  std::string& reason)
{
    const int staged = movedOpenForReading(from);
    if(staged < 0 && errno == ENOENT)
        return true; // given back already, or never renamed
    const int openError = errno;
    const bool same = IsFileOfIdentity(staged, identity);
    bool givenBack = false;
    if(staged < 0)
        reason = "the file at '" + from + "' cannot be opened beneath the library's folder (" +
                 std::strerror(openError) + "), so the moved source '" + source + "' is not given back";
    else if(identity.empty())
        reason = "its journal does not record which file the moved source '" + source + "' was, so the file at '" +
                 from + "' is not given back to that path";
    else if(!same)
        reason = "the file at '" + from + "' is not the moved source '" + source +
                 "' that the run renamed; it is not given back to that path";
    else
    {
        // An identity recorded with its folder goes back only into that folder.
        const std::string folderIdentity = movedFolderPart(identity);
        const int folder = folderIdentity.empty() ? AT_FDCWD : movedOpenFolderLeft(source, folderIdentity, reason);
        if(folder != -1 && !(givenBack = GiveBackOpenFileInto(staged, from, source, folder)))
            reason = "the moved source '" + source + "' cannot go back to its path";
        else if(folder == -1)
            reason += "; the file stays at '" + from + "'";
        if(folder >= 0)
            ::close(folder);
    }
    if(staged >= 0)
        ::close(staged);
    return givenBack;
}

std::string MovedSource::IdentityOf(const struct stat& status)
{
    return std::to_string((unsigned long long) status.st_dev) + ":" +
           std::to_string((unsigned long long) status.st_ino) + ":" +
           std::to_string((unsigned long long) status.st_uid);
}

std::string MovedSource::IdentityOf(const struct stat& status, const std::string& source)
{
    struct stat folder
    {
    };
    const std::string path = std::filesystem::path(source).parent_path().string();
    return ::stat(path.c_str(), &folder) == 0 ? IdentityOf(status) + "@" + movedFolderIdentityOf(folder)
                                              : IdentityOf(status);
}

bool MovedSource::IsFileOfIdentity(int descriptor, const std::string& identity)
{
    struct stat info
    {
    };
    return !identity.empty() && descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
           IdentityOf(info) == movedFilePart(identity);
}

bool MovedSource::SyncFoldersOf(const std::vector<std::string>& paths)
{
    std::set<std::string> folders;
    for(const std::string& path : paths)
        folders.insert(std::filesystem::path(path).parent_path().string());
    bool synced = true;
    for(const std::string& folder : folders)
    {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if(descriptor >= 0 && ::fsync(descriptor) == 0)
        {
            ::close(descriptor);
            continue;
        }
        std::cerr << "The folder '" << folder << "' of a moved source cannot be synced (" << std::strerror(errno)
                  << ").\n";
        if(descriptor >= 0)
            ::close(descriptor);
        synced = false;
    }
    return synced;
}

std::string MovedSource::AsidePath(const std::string& source, const std::string& run)
{
    const std::filesystem::path path(source);
    return (path.parent_path() / ("." + path.filename().string() + ".moving-" + run)).string();
}

void MovedSource::EndCommittedMoves(const std::vector<ImportJournal::Entry>& entries, const std::string& run,
                                    const std::function<bool(const std::string& target)>& hasRows,
                                    const std::function<void()>& afterSetAside)
{
    std::map<std::string, size_t> lastOfTarget;
    for(size_t k = 0; k < entries.size(); ++k)
        lastOfTarget[entries[k].target] = k;
    size_t separated = 0;
    for(size_t k = 0; k < entries.size(); ++k)
    {
        const ImportJournal::Entry& entry = entries[k];
        struct stat staged
        {
        };
        if(entry.source.empty() || entry.renamed || SoundLibraryTransfer::transferStatus(entry.temporary, staged) ||
           errno != ENOENT)
            continue; // a staged file that waits for its place (or cannot be looked at): the next set-up ends the
                      // run again
        const bool hasRow = hasRows(entry.target);
        if(!hasRow || lastOfTarget[entry.target] != k)
        {
            if(hasRow)
                std::cerr << "The moved source '" << entry.source
                          << "' stays at its path: a later file of the import gives its sound other bytes.\n";
            movedGiveTargetItsOwnFile(entry.source, entry.target,
                                      ImportJournal::StagedFilePath(entry.target, run, entries.size() + separated++));
            continue;
        }
        // Only the very file the run read goes: a journal that records none (of an earlier version) removes none.
        if(!movedStillTheFileRead(entry))
            continue;
        // Without the digest of the source as imported, the library's file is it.
        const auto holdsImported = [&](int descriptor)
        {
            return IsFileOfIdentity(descriptor, entry.sourceIdentity) &&
                   (entry.sourceDigest.empty() ? HoldsBytesOf(descriptor, entry.target)
                                               : HoldsDigest(descriptor, entry.sourceDigest));
        };
        std::string cause;
        switch(RemoveIfAsImported(entry.source, run, holdsImported, afterSetAside, cause))
        {
        case Removal::Changed:
            std::cerr << "The moved source '" << entry.source
                      << "' stays: it changed after it was imported; the library keeps the sound as imported.\n";
            break;
        case Removal::CannotRemove:
            std::cerr << "The moved source '" << entry.source << "' stays: it cannot be removed (" << cause
                      << "); the library keeps a copy of its own at '" << entry.target << "'.\n";
            break;
        default:
            break;
        }
    }
}

MovedSource::Removal MovedSource::RemoveIfAsImported(const std::string& source, const std::string& run,
                                                     const std::function<bool(int descriptor)>& holdsImported,
                                                     const std::function<void()>& afterSetAside, std::string& cause)
{
    const std::string aside = AsidePath(source, run);
    struct stat info
    {
    };
    // Set aside first, so that whatever is written through the source's path from now on makes a new file there,
    // which stays; only the file set aside is compared and removed.
    if(::lstat(source.c_str(), &info) == 0)
    {
        if(!S_ISREG(info.st_mode))
            return Removal::NotRegular;
        if(!RenameWithoutReplacing(source, aside))
        {
            cause = std::strerror(errno);
            return Removal::CannotRemove;
        }
        if(afterSetAside)
            afterSetAside();
    }
    else if(::lstat(aside.c_str(), &info) != 0)
        return Removal::Gone; // removed already, or moved away by someone else
    const int descriptor = ::open(aside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened
    {
    };
    const bool regular = descriptor >= 0 && ::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode);
    const bool asImported = regular && holdsImported(descriptor);
    if(descriptor >= 0)
        ::close(descriptor);
    if(asImported && ::unlink(aside.c_str()) == 0)
        return Removal::Removed;
    const int error = errno;
    GiveBack(aside, source);
    if(asImported)
    {
        cause = std::strerror(error);
        return Removal::CannotRemove;
    }
    return Removal::Changed;
}
} // namespace Orvane
