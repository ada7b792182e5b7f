// The file transfer and checksum helpers of the sound library, and the staging of an import run's files.
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"
#include "Database/SoundLibraryTransfer.h"

#include "Database/LibraryFile.h"
#include "Database/LibraryFileProblem.h"
#include "Database/LibraryFolder.h"
#include "Database/MovedSource.h"
#include "Database/OverlappedMD5.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Engine/SharedRecursiveMutex.h"
#include "File/BinaryFileRead.h"
#include "File/FileSystem.h"
#include "File/FileUtil.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressItem.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"

#include "md5/md5.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Orvane
{
using namespace SoundLibraryTransfer;

namespace
{

// The context lock when there is a context, nothing otherwise.
std::unique_lock<SharedRecursiveMutex> transferLockContext(Context* context)
{
    if(context == nullptr)
        return std::unique_lock<SharedRecursiveMutex>();
    return std::unique_lock<SharedRecursiveMutex>(context->GetLock());
}

/** The progress item of one transfer or checksum, shown only from the threshold on; every change of it (and of
    the outer item) happens under the context lock, and only for that moment. */
class TransferProgress
{
public:
    TransferProgress(Context* transferContext, const char* text, unsigned long long total,
                     ProgressItem* outerItem = nullptr)
        : context(transferContext), outer(outerItem)
    {
        if((long long) total < SoundLibrary::ProgressThresholdBytes)
            return;
        auto lock = transferLockContext(context);
        item = std::make_unique<GlobalProgressItem>(context, text, (int) total);
    }

    ~TransferProgress()
    {
        if(item == nullptr)
            return;
        auto lock = transferLockContext(context);
        item.reset();
    }

    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

    void Advance(unsigned long chunk)
    {
        if(item == nullptr && outer == nullptr)
            return;
        auto lock = transferLockContext(context);
        if(item != nullptr)
            item->IncrementCurrentProgressValue((int) chunk);
        if(outer != nullptr)
            outer->IncrementCurrentProgressValue((int) ((chunk + 1023) / 1024));
    }

private:
    Context* const context;
    ProgressItem* const outer;
    std::unique_ptr<GlobalProgressItem> item;
};

} // namespace

namespace SoundLibraryTransfer
{
const LibraryFolder* transferFolderOf(const std::string& path)
{
    const SoundLibrary* library = SoundLibrary::GetInstanceWithoutCreating();
    const LibraryFolder* folder = library != nullptr ? &library->GetOwnFolder() : nullptr;
    return folder != nullptr && folder->Contains(path) ? folder : nullptr;
}

bool transferStatus(const std::string& path, struct stat& status)
{
    const LibraryFolder* folder = transferFolderOf(path);
    return folder != nullptr ? folder->Status(path, status) : ::lstat(path.c_str(), &status) == 0;
}

bool transferUnlink(const std::string& path)
{
    const LibraryFolder* folder = transferFolderOf(path);
    return folder != nullptr ? folder->Unlink(path) : ::unlink(path.c_str()) == 0;
}

// Whether the target names the file of the status, whatever its text (a library path: itself, no link followed).
bool transferIsFileOf(const std::string& target, const struct stat& file)
{
    if(const LibraryFolder* folder = transferFolderOf(target))
        return folder->NamesFile(target, file);
    struct stat info
    {
    };
    return ::stat(target.c_str(), &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}
} // namespace SoundLibraryTransfer

namespace
{
using namespace SoundLibraryTransfer;

// Whether the status (of a file itself, no link followed) is of the regular file of the other, with its size and
// modification time; and whether the path names that file.
bool transferIsStatusAsRead(const struct stat& info, const struct stat& file)
{
    return S_ISREG(info.st_mode) && info.st_dev == file.st_dev && info.st_ino == file.st_ino &&
           info.st_size == file.st_size && info.st_mtim.tv_sec == file.st_mtim.tv_sec &&
           info.st_mtim.tv_nsec == file.st_mtim.tv_nsec;
}
bool transferIsFileAsRead(const std::string& path, const struct stat& file)
{
    struct stat info
    {
    };
    return transferStatus(path, info) && transferIsStatusAsRead(info, file);
}

// How the path no longer names the regular file of the status as it was read, said of it.
std::string transferChangeOf(const std::string& path, const struct stat& file)
{
    struct stat info
    {
    };
    if(::lstat(path.c_str(), &info) != 0)
        return std::string("it cannot be looked at: ") + std::strerror(errno);
    if(const std::string kind = LibraryFileProblem::NotARegularFile(path); !kind.empty())
        return kind;
    if(info.st_dev != file.st_dev || info.st_ino != file.st_ino)
        return "another file has taken its path";
    return "it was written to";
}

// The target's mode with the write and execute bits of the source's.
mode_t transferModeWithBitsOf(mode_t target, mode_t source)
{
    constexpr mode_t writeAndExecute = S_IWUSR | S_IWGRP | S_IWOTH | S_IXUSR | S_IXGRP | S_IXOTH;
    return (target & 07777 & ~writeAndExecute) | (source & writeAndExecute);
}

// The open target's write and execute bits become those of the source's status.
bool transferTakePermissions(int descriptor, const struct stat& source)
{
    struct stat to
    {
    };
    if(::fstat(descriptor, &to) != 0)
        return false;
    const mode_t mode = transferModeWithBitsOf(to.st_mode, source.st_mode);
    return mode == (to.st_mode & 07777) || ::fchmod(descriptor, mode) == 0;
}

} // namespace

namespace SoundLibraryTransfer
{
// Opens the regular file at path for reading, with its status; -1 for anything else. Opened without blocking and
// checked as opened, so that a pipe or device put in its place cannot hold the reader; a regular file reads the
// same either way.
int transferOpenRegularFile(const std::string& path, struct stat& status)
{
    int descriptor;
    if(const LibraryFolder* folder = transferFolderOf(path))
        descriptor = folder->OpenFile(path, O_RDONLY | O_NONBLOCK); // the library's own file: no link followed
    else
        do
            descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        while(descriptor < 0 && errno == EINTR);
    if(descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)))
    {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}
} // namespace SoundLibraryTransfer

namespace
{
using namespace SoundLibraryTransfer;

} // namespace

namespace SoundLibraryTransfer
{
// Reads size bytes from the offset on; false unless all of them came.
bool transferReadAt(int descriptor, char* into, size_t size, unsigned long long offset)
{
    return FileUtil::ReadAllAt(descriptor, into, size, offset);
}
} // namespace SoundLibraryTransfer

namespace
{
using namespace SoundLibraryTransfer;

} // namespace

namespace SoundLibraryTransfer
{
// Reads the first size bytes of the file into bytes; false when they do not fit in memory or do not all come.
bool transferReadWhole(int descriptor, unsigned long long size, std::string& bytes)
{
    try
    {
        bytes.resize((size_t) size);
    }
    catch(const std::exception&)
    {
        return false;
    }
    return transferReadAt(descriptor, bytes.data(), bytes.size(), 0);
}

// transferReadWhole with the MD5 of the bytes, each chunk added to the digest as soon as it is read, while it is
// still in the processor's cache; the hash is left as it was when a read fails.
bool transferReadWholeHashed(int descriptor, unsigned long long size, std::string& bytes, SoundLibrary::MD5Hash& hash)
{
    try
    {
        bytes.resize((size_t) size);
    }
    catch(const std::exception&)
    {
        return false;
    }
    MD5_CTX digest;
    MD5_Init(&digest);
    for(size_t offset = 0; offset < bytes.size();)
    {
        const size_t chunk = std::min<size_t>(bytes.size() - offset, SoundLibrary::TransferChunkSizeBytes);
        if(!transferReadAt(descriptor, bytes.data() + offset, chunk, offset))
            return false;
        MD5_Update(&digest, bytes.data() + offset, (unsigned long) chunk);
        offset += chunk;
    }
    MD5_Final(hash.digest.data(), &digest);
    return true;
}
} // namespace SoundLibraryTransfer

namespace
{
using namespace SoundLibraryTransfer;

} // namespace

namespace SoundLibraryTransfer
{
// The MD5 of size bytes that read delivers in chunks (a copy writes each one too), with a progress of the text
// from the threshold on and the outer progress (may be null) advanced by each chunk in KiB; false when a read
// fails.
bool transferHash(Context* context, const char* text, unsigned long long size, ProgressItem* outerProgress,
                  const std::function<bool(char*, unsigned long, unsigned long long)>& read,
                  SoundLibrary::MD5Hash& hash)
{
    // Each chunk is hashed on another thread while the next is read (and, for a copy, written): two buffers, one
    // being hashed while the other is filled.
    bool ok = true;
    try
    {
        TransferProgress progress(context, text, size, outerProgress);
        const size_t bufferSize = (size_t) std::min<unsigned long long>(size, SoundLibrary::TransferChunkSizeBytes);
        const bool overlapped = size > bufferSize; // one chunk leaves nothing to overlap
        std::vector<char> buffers[2] = {std::vector<char>(bufferSize), std::vector<char>(overlapped ? bufferSize : 0)};
        OverlappedMD5 digest(overlapped); // after the buffers: its thread ends before they go
        int filled = 0;
        for(unsigned long long offset = 0; ok && offset < size;)
        {
            const unsigned long chunk =
                (unsigned long) std::min<unsigned long long>(size - offset, SoundLibrary::TransferChunkSizeBytes);
            char* const into = buffers[filled].data();
            ok = read(into, chunk, offset);
            if(!ok)
                break;
            digest.Add(into, chunk); // the buffer is not filled again before the next Add has waited for its hash
            filled = overlapped ? 1 - filled : 0;
            offset += chunk;
            progress.Advance(chunk);
        }
        hash.digest = digest.Finish();
    }
    catch(const std::exception&)
    {
        ok = false;
    }
    return ok;
}
} // namespace SoundLibraryTransfer

namespace
{
using namespace SoundLibraryTransfer;

// Makes the folders of the target; false when they cannot be made.
bool transferMakeParentFolder(const std::string& target)
{
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if(const LibraryFolder* own = transferFolderOf(target))
    {
        std::string problem;
        LibraryFolder::Place place;
        return own->Find(target, place, problem, true);
    }
    std::error_code error;
    return folder.empty() || std::filesystem::create_directories(folder, error) || !error;
}

// The rename of from (outside the library) to the library path to, never over a file there, into the folder found
// beneath the library's (made when missing) and kept in place for the look at the file renamed (a path outside it: by
// its path, its folders made).
bool transferRenameIntoLibrary(const std::string& from, const std::string& to, LibraryFolder::Place& place)
{
    const LibraryFolder* folder = transferFolderOf(to);
    if(folder == nullptr)
        return transferMakeParentFolder(to) && MovedSource::RenameWithoutReplacing(from, to);
    std::string problem;
    return folder->Find(to, place, problem, true) &&
           ::renameat2(AT_FDCWD, from.c_str(), place.Folder(), place.Name(), RENAME_NOREPLACE) == 0;
}

// How the rename of a moved source to a library path went.
enum class TransferRename
{
    Renamed,     // the path names the source's file as it was looked at, with no other name
    NotRenamed,  // nothing was renamed (errno says why): the source stays at its path
    GivenBack,   // renamed, but not found as looked at: the run's own file went back to the source's path
    NotGivenBack // renamed, but what is at the path now cannot or may not go back; cause says why
};

// Renames the regular file at source, with no other name, to target (its folders made), never over a file there,
// and checks that target then names that file as looked at (asRead, when given; its status before the rename
// otherwise), with no other name; afterRename (may be null) runs between the rename and the check. A file not found
// so goes back only as the file renamed, by its identity: another file put at target meanwhile stays there, and
// nothing takes the source's path on its account.
TransferRename transferRenameSource(const std::string& source, const std::string& target, const struct stat* asRead,
                                    const std::function<void()>& afterRename, std::string& cause,
                                    const struct stat* lookedAt = nullptr)
{
    struct stat status
    {
    };
    // A file with another name (a backup made with "cp -al" or "ln") is not moved: a change made through that name
    // would change the library's file.
    if(lookedAt != nullptr)
        status = *lookedAt;
    else if(::lstat(source.c_str(), &status) != 0)
        return TransferRename::NotRenamed;
    LibraryFolder::Place place;
    if(!S_ISREG(status.st_mode) || status.st_nlink != 1 || !transferRenameIntoLibrary(source, target, place))
        return TransferRename::NotRenamed;
    if(afterRename)
        afterRename();
    // A name added between the look and the rename, or a write: the file goes back. Looked at in the folder it was
    // renamed into.
    const struct stat& expected = asRead != nullptr ? *asRead : status;
    struct stat moved
    {
    };
    const bool found = place.Folder() >= 0 ? ::fstatat(place.Folder(), place.Name(), &moved, AT_SYMLINK_NOFOLLOW) == 0
                                           : ::lstat(target.c_str(), &moved) == 0;
    if(found && transferIsStatusAsRead(moved, expected) && moved.st_nlink == 1)
        return TransferRename::Renamed;
    std::string reason;
    if(!transferStatus(target, moved))
        reason = "nothing is at '" + target + "' any more";
    else if(MovedSource::GiveBackRenamed(target, source, MovedSource::IdentityOf(status), reason))
        return TransferRename::GivenBack;
    cause = "the moved source '" + source + "' was renamed to '" + target + "' and is not given back: " + reason;
    return TransferRename::NotGivenBack;
}

// Creates the new file at path (never an existing one) for writing; -1 when it cannot. A copy is made with every
// bit the umask allows and then takes the source's write and execute bits; written bytes are 0644.
int transferCreateNewFile(const std::string& path, mode_t mode)
{
    if(const LibraryFolder* folder = transferFolderOf(path))
        return folder->OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    int descriptor;
    do
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    while(descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Closes the file created at path; a transfer that failed removes it, so that no partial file is left, and keeps
// the errno of what failed.
bool transferFinishNewFile(int descriptor, const std::string& path, bool ok)
{
    const int failedWith = errno;
    ok = ::close(descriptor) == 0 && ok;
    if(!ok)
    {
        const int error = errno != 0 ? errno : failedWith;
        transferUnlink(path);
        errno = error;
    }
    return ok;
}

// Why bytes of the size cannot be the file for target (2 GiB or more); empty when they can.
std::string transferSizeRefused(const std::string& target, size_t size)
{
    if(size <= transferLargestSize)
        return std::string();
    return "the file for '" + target + "' would be of " + std::to_string(size) + " bytes, 2 GiB or more";
}

// Why the staged file at staging was not written, after a step that failed with error: its folder refused a new
// file, or the write did (the file system full).
std::string transferStagingProblem(const std::string& staging, int error)
{
    if(error == 0)
        return "the file '" + staging + "' could not be staged";
    if(error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR || error == EROFS)
        return LibraryFileProblem::CannotMake(staging, error, false);
    return LibraryFileProblem::CannotWrite(staging, error);
}

// Writes the bytes into a new file at path (created here, never an existing one), without syncing it; with a
// source status the file takes that file's write and execute bits. The outer progress (may be null) advances by
// each chunk in KiB. With makeFolders the missing folders of path are made, looked for only when the file cannot
// be created without them, so that a write into an existing folder costs no look.
bool transferWriteNewFile(Context* context, const std::string& path, const std::string& bytes,
                          const struct stat* source, ProgressItem* outerProgress, bool makeFolders = false)
{
    if(bytes.size() > transferLargestSize)
        return false;
    const mode_t mode = source != nullptr ? 0666 : 0644;
    int descriptor = transferCreateNewFile(path, mode);
    if(descriptor < 0 && errno == ENOENT && makeFolders && transferMakeParentFolder(path))
        descriptor = transferCreateNewFile(path, mode);
    if(descriptor < 0)
        return false;
    bool ok = true;
    try
    {
        TransferProgress progress(context, "Copying file", bytes.size(), outerProgress);
        for(size_t offset = 0; ok && offset < bytes.size();)
        {
            const size_t chunk = std::min<size_t>(bytes.size() - offset, SoundLibrary::TransferChunkSizeBytes);
            ok = FileUtil::WriteAll(descriptor, bytes.data() + offset, chunk);
            offset += chunk;
            if(ok)
                progress.Advance((unsigned long) chunk);
        }
    }
    catch(const std::exception&)
    {
        ok = false;
    }
    ok = ok && (source == nullptr || transferTakePermissions(descriptor, *source));
    return transferFinishNewFile(descriptor, path, ok);
}
} // namespace

bool SoundLibrary::IsPathUnderFileSystem(const Poco::Path& path)
{
    FileSystem* fileSystem = FileSystem::GetInstance();
    const std::string root = fileSystem != nullptr ? fileSystem->GetInternalRootPath().toString() : std::string();
    if(root.empty())
        return false; // paths are used as given: there is no internal file system to guard
    const std::string text = path.toString();
    if(text.empty())
        return false;

    // Remote clients name the path: "..", "." and links must not lead past the comparison.
    std::error_code error;
    const std::filesystem::path canonicalRoot = std::filesystem::weakly_canonical(root, error);
    if(error)
        return true;
    const std::filesystem::path canonicalPath = std::filesystem::weakly_canonical(text, error);
    if(error)
        return true;

    auto rootPart = canonicalRoot.begin();
    auto pathPart = canonicalPath.begin();
    for(; rootPart != canonicalRoot.end(); ++rootPart)
    {
        if(rootPart->empty()) // the empty last part of a root that ends in a separator
            continue;
        while(pathPart != canonicalPath.end() && pathPart->empty())
            ++pathPart;
        if(pathPart == canonicalPath.end() || *pathPart != *rootPart)
            return false;
        ++pathPart;
    }
    return true;
}

void SoundLibrary::SynchronizeFileSystemWithProgress(Context* context)
{
    std::unique_ptr<GlobalProgressItem> item;
    if(context != nullptr)
    {
        auto lock = transferLockContext(context);
        item = std::make_unique<GlobalProgressItem>(context, "Finalizing", 1);
    }
    if(FileSystem* fileSystem = FileSystem::GetInstance())
        fileSystem->Synchronize();
    if(context != nullptr)
    {
        auto lock = transferLockContext(context);
        item->SetCurrentProgressValue(1);
        item.reset();
    }
}

bool SoundLibrary::CheckMD5(Context* context, const Poco::Path& file, MD5Hash& hash)
{
    // It reads the library's own files: opened as they all are, a regular file and no link followed.
    BinaryFileRead input;
    std::string cause;
    int error = 0;
    const LibraryFolder* folder = transferFolderOf(file.toString());
    const auto OpenLibraryOrOtherFile =
        [folder](const std::string& path, BinaryFileRead& into, std::string& why, int& failure)
    {
        return folder != nullptr ? LibraryFile::OpenRegular(*folder, path, into, why, failure)
                                 : LibraryFile::OpenRegular(path, into, why, failure);
    };
    if(!OpenLibraryOrOtherFile(file.toString(), input, cause, error) || input.GetSize() > transferLargestSize)
        return false;
    MD5Hash computed;
    if(!transferHash(
           context, "Checking files", input.GetSize(), nullptr,
           [&](char* into, unsigned long size, unsigned long long) { return input.Read(into, size); }, computed))
        return false;
    hash = computed;
    return true;
}

void SoundLibrary::CheckBufferMD5(const std::string& bytes, MD5Hash& hash)
{
    MD5_CTX digest;
    MD5_Init(&digest);
    MD5_Update(&digest, bytes.data(), (unsigned long) bytes.size());
    MD5_Final(hash.digest.data(), &digest);
}

bool SoundLibrary::CopyOrMoveFile(const ImportOption& option, CopyOption copyOption, const Poco::Path& target,
                                  const Poco::File& source, MD5Hash* copied)
{
    switch(copyOption)
    {
    case Move:
        return MoveFile(target, source);
    case Copy:
        return CopyFileWithProgress(option.context, target, source, option.progress, copied);
    default:
        return true;
    }
}

bool SoundLibrary::MoveFile(const Poco::Path& target, const Poco::File& source)
{
    std::string cause;
    const TransferRename renamed = transferRenameSource(source.path(), target.toString(), nullptr, nullptr, cause);
    if(renamed == TransferRename::NotGivenBack)
        std::cerr << "A move is not done: " << cause << ".\n";
    return renamed == TransferRename::Renamed;
}

bool SoundLibrary::CopyFileWithProgress(Context* context, const Poco::Path& target, const Poco::File& source,
                                        ProgressItem* outerProgress, MD5Hash* copied)
{
    const std::string targetPath = target.toString();
    struct stat status
    {
    };
    const int input = transferOpenRegularFile(source.path(), status);
    if(input < 0)
        return false;
    const auto size = (unsigned long long) status.st_size;
    const int output = size <= transferLargestSize && transferMakeParentFolder(targetPath)
                           ? transferCreateNewFile(targetPath, 0666)
                           : -1;
    if(output < 0)
    {
        ::close(input);
        return false;
    }
    MD5Hash hash;
    bool ok = transferHash(
        context, "Copying file", size, outerProgress,
        [&](char* into, unsigned long chunk, unsigned long long offset)
        { return transferReadAt(input, into, chunk, offset) && FileUtil::WriteAll(output, into, chunk); },
        hash);
    ::close(input);
    ok = ok && transferTakePermissions(output, status);
    if(!transferFinishNewFile(output, targetPath, ok))
        return false;
    if(copied != nullptr)
        *copied = hash;
    return true;
}

bool SoundLibrary::WriteFileWithProgress(Context* context, const Poco::Path& target, const std::string& bytes)
{
    return transferWriteNewFile(context, target.toString(), bytes, nullptr, nullptr, true);
}

SoundLibrary::Staging SoundLibrary::StageImportedFile(ImportContext& context, CopyOption copyOption,
                                                      const Poco::Path& target, ImportSource& source,
                                                      const std::string* contents, std::string* temporary,
                                                      bool rewritesStaged)
{
    if(temporary != nullptr)
        temporary->clear();
    if(copyOption != Copy && copyOption != Move)
        return Staging::Staged;
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr)
        return Staging::Failed; // files enter the library only through a run's journal

    const std::string targetPath = target.toString();
    // A symbolic link given to a move is copied from the file it names and stays, so that the library never holds
    // a link and no file the import was not given goes.
    if(copyOption == Move && source.isLink)
        copyOption = Copy;
    // The library's own file given again (through a link, say) already lies where it belongs, unless this run
    // staged another version of it: then it is staged too, so that the last version staged is the one its row has.
    if(transferIsFileOf(targetPath, source.status))
    {
        if(contents == nullptr && FindStagedFile(context, targetPath).empty())
            return Staging::Staged;
        copyOption = Copy; // the library's own file is never moved away from itself
    }
    // The file whose rename this run stages for the target already (met again through a link, say) is staged.
    const std::string already = contents == nullptr ? FindStagedFile(context, targetPath) : std::string();
    const ImportPlacements::PendingRename* waiting = already.empty() ? nullptr : placements->FindPendingRename(already);
    if(waiting != nullptr && waiting->status.st_dev == source.status.st_dev &&
       waiting->status.st_ino == source.status.st_ino)
        return Staging::Staged;
    // A moved source goes with the run: it must still be the file that was read.
    if(copyOption == Move && !source.StillAsOpened())
        return Staging::SourceChanged;
    if(!MakeTargetFolder(*placements, targetPath))
        return Staging::Failed;
    GiveBackSupersededSource(context, targetPath);
    // A move renames its source to the staged path where it can: its bytes as read, a single name, on the target's
    // file system (the rename comes once the journal naming it is on the disk; refused then, it is copied then).
    // Otherwise it stages a copy, and the source goes after the commit.
    if(copyOption == Move && contents == nullptr && !rewritesStaged && source.status.st_nlink == 1)
    {
        dev_t device = 0;
        if(FolderDeviceInRun(*placements, std::filesystem::path(targetPath).parent_path().string(), device) &&
           device == source.status.st_dev)
        {
            const Staging renamed = StageByRename(context, targetPath, source, temporary);
            if(renamed != Staging::Failed)
                return renamed;
        }
    }
    // A copy is checked against the source's checksum, and a copied move's source goes after the commit only while
    // it holds the bytes imported, known by their checksum.
    if(source.read && !HashImportSource(source))
        return source.StillAsOpened() ? Staging::Failed : Staging::SourceChanged;
    const std::string movedSource = copyOption == Move ? source.path : std::string();
    const std::string digest = copyOption == Move && source.hashed
                                   ? MovedSource::HexOf(source.hash.digest.data(), source.hash.digest.size())
                                   : std::string();
    const std::string identity =
        copyOption == Move ? MovedSource::IdentityOf(source.status, source.path) : std::string();
    std::string staging;
    errno = 0;
    if(!AppendToImportJournal(*placements, targetPath, movedSource, staging, false, false, digest, identity))
    {
        placements->NoteJournalFailure(mLibraryFolder.toString());
        return Staging::Failed;
    }

    // A copy is never one file with the source: the source path stays until the run ends. What is staged is what
    // was read: a source held is written from the bytes read, and a copy of one that was not held must give its
    // checksum.
    Staging staged = Staging::Failed;
    const Poco::File sourceFile(source.path);
    const Poco::Path stagingPath(staging);
    errno = 0;
    if(contents != nullptr || source.held)
    {
        if(transferWriteNewFile(context.mOption.context, staging, contents != nullptr ? *contents : source.bytes,
                                &source.status, context.mOption.progress))
            staged = Staging::Staged;
    }
    else
    {
        MD5Hash copied;
        if(CopyOrMoveFile(context.mOption, Copy, stagingPath, sourceFile, &copied))
            staged = !source.hashed || copied == source.hash ? Staging::Staged : Staging::SourceChanged;
    }
    // A source that no longer is the file read failed its copy, not the staged file.
    if(staged == Staging::Failed && !source.isLink && !transferIsFileAsRead(source.path, source.status))
        staged = Staging::SourceChanged;
    if(staged == Staging::Failed)
        placements->NoteFailure(transferStagingProblem(staging, errno));
    // The source path of a move goes with the commit: it must still name the file that was read.
    if(staged == Staging::Staged && !movedSource.empty() && !source.StillAsOpened())
        staged = Staging::SourceChanged;
    if(staged != Staging::Staged)
    {
        transferUnlink(staging);
        return staged;
    }
    placements->staged.push_back({staging, targetPath, movedSource, false, digest, identity});
    ++placements->unsyncedFiles;
    placements->unsyncedBytes += (unsigned long long) source.status.st_size;
    if(temporary != nullptr)
        *temporary = staging;
    ReportImportStep(ImportStep::Staged);
    return Staging::Staged;
}

SoundLibrary::Staging SoundLibrary::StageByRename(ImportContext& context, const std::string& target,
                                                  ImportSource& source, std::string* temporary)
{
    ImportPlacements& placements = *context.mPlacements;
    // The journal names the source's path before the file leaves it, so that an undone run gives it back. The
    // rename waits for the next sync of the run's files, which puts the entries of its batch on the disk first.
    std::string staging;
    const std::string identity = MovedSource::IdentityOf(source.status, source.path);
    if(!AppendToImportJournal(placements, target, source.path, staging, false, true, std::string(), identity))
        return Staging::Failed;
    ReportImportStep(ImportStep::MoveNamed);
    placements.pendingRenames.push_back({source.path, staging, source.status});
    placements.staged.push_back({staging, target, source.path, true, std::string(), identity});
    ++placements.unsyncedFiles; // its journal entry and its new name
    if(temporary != nullptr)
        *temporary = staging;
    ReportImportStep(ImportStep::Staged);
    return Staging::Staged;
}

bool SoundLibrary::RenameStagedSources(ImportPlacements& placements)
{
    if(placements.pendingRenames.empty())
        return true;
    errno = 0;
    if(!placements.journal.Sync())
    {
        placements.NoteJournalFailure(mLibraryFolder.toString());
        return false;
    }
    ReportImportStep(ImportStep::MovesJournaled);
    std::vector<ImportPlacements::PendingRename> renames;
    renames.swap(placements.pendingRenames);
    for(const ImportPlacements::PendingRename& rename : renames)
    {
        const auto changed = [&]
        {
            placements.NoteFailure("the moved source '" + rename.source + "' changed after it was read (" +
                                   transferChangeOf(rename.source, rename.status) +
                                   "); it stays at its path as it is now");
            return false;
        };
        // The file renamed must be the one read, as it was read.
        struct stat now
        {
        };
        if(!transferStatus(rename.source, now) || !transferIsStatusAsRead(now, rename.status))
            return changed();
        std::string cause;
        const TransferRename renamed = transferRenameSource(
            rename.source, rename.temporary, &rename.status,
            [this] { ReportImportStep(ImportStep::SourceRenamedUnchecked); }, cause, &now);
        if(renamed == TransferRename::Renamed)
        {
            ReportImportStep(ImportStep::SourceRenamed);
            continue;
        }
        if(renamed == TransferRename::NotGivenBack)
        {
            placements.NoteFailure(cause);
            return false;
        }
        // A source that cannot be renamed (its folder does not let it go, or a name was added to it) is copied; it
        // goes after the commit, once it is found to hold the library's bytes. One given back after it was written
        // to is refused here.
        if(!transferIsFileAsRead(rename.source, rename.status))
            return changed();
        auto entry = std::find_if(placements.staged.rbegin(), placements.staged.rend(),
                                  [&](const ImportPlacements::Staged& s) { return s.temporary == rename.temporary; });
        if(entry == placements.staged.rend())
            continue;
        std::string staging;
        errno = 0;
        if(!AppendToImportJournal(placements, entry->target, rename.source, staging, false, false, std::string(),
                                  MovedSource::IdentityOf(rename.status, rename.source)))
        {
            placements.NoteJournalFailure(mLibraryFolder.toString());
            return false;
        }
        errno = 0;
        if(!CopyFileWithProgress(nullptr, Poco::Path(staging), Poco::File(rename.source), nullptr))
        {
            const int error = errno;
            transferUnlink(staging);
            if(!transferIsFileAsRead(rename.source, rename.status))
                return changed(); // the source, not the staged file, failed the copy
            placements.NoteFailure(transferStagingProblem(staging, error));
            return false;
        }
        if(!transferIsFileAsRead(rename.source, rename.status))
        {
            transferUnlink(staging);
            return changed();
        }
        entry->temporary = staging;
        entry->renamed = false;
        entry->sourceIdentity = MovedSource::IdentityOf(rename.status, rename.source);
        placements.lastStagingOfTarget.clear(); // built again at the next look
        placements.indexedCount = 0;
        placements.unsyncedBytes += (unsigned long long) rename.status.st_size;
    }
    return true;
}

void SoundLibrary::GiveBackSupersededSource(ImportContext& context, const std::string& target)
{
    const std::string staged = FindStagedFile(context, target);
    const ImportPlacements::Staged* entry = staged.empty() ? nullptr : context.mPlacements->Find(staged);
    if(entry == nullptr || !entry->renamed)
        return;
    std::cerr << "The moved source '" << entry->source
              << "' stays at its path: a later file of the import gives its sound other bytes.\n";
    UnstageImportedFile(context, staged);
}

bool SoundLibrary::StageImportedBytes(ImportContext& context, const Poco::Path& target, const std::string& bytes,
                                      std::string* temporary)
{
    if(temporary != nullptr)
        temporary->clear();
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr)
        return false;
    const std::string targetPath = target.toString();
    if(const std::string refused = transferSizeRefused(targetPath, bytes.size()); !refused.empty())
    {
        placements->NoteFailure(refused);
        return false;
    }
    if(!MakeTargetFolder(*placements, targetPath))
        return false;
    GiveBackSupersededSource(context, targetPath);
    std::string staging;
    errno = 0;
    if(!AppendToImportJournal(*placements, targetPath, std::string(), staging))
    {
        placements->NoteJournalFailure(mLibraryFolder.toString());
        return false;
    }
    errno = 0;
    if(!WriteFileWithProgress(context.mOption.context, Poco::Path(staging), bytes))
    {
        placements->NoteFailure(transferStagingProblem(staging, errno));
        return false;
    }
    placements->staged.push_back({staging, targetPath, std::string()});
    ++placements->unsyncedFiles;
    placements->unsyncedBytes += bytes.size();
    if(temporary != nullptr)
        *temporary = staging;
    ReportImportStep(ImportStep::Staged);
    return true;
}

bool SoundLibrary::WriteNewFileInPlace(ImportContext& context, const std::string& target, const std::string& bytes)
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr)
        return false;
    if(const std::string refused = transferSizeRefused(target, bytes.size()); !refused.empty())
    {
        placements->NoteFailure(refused);
        return false;
    }
    errno = 0;
    if(!transferWriteNewFile(context.mOption.context, target, bytes, nullptr, nullptr, true))
    {
        placements->NoteFailure(transferStagingProblem(target, errno));
        return false;
    }
    placements->staged.push_back({target, target, std::string()});
    placements->staged.back().inPlace = true;
    ++placements->unsyncedFiles;
    placements->unsyncedBytes += bytes.size();
    ReportImportStep(ImportStep::Staged);
    return true;
}

bool SoundLibrary::MakeTargetFolder(ImportPlacements& placements, const std::string& target) const
{
    std::string folder = std::filesystem::path(target).parent_path().string();
    if(placements.targetFolders.count(folder) != 0)
        return true;
    if(mFolder.Contains(folder))
    {
        std::string problem;
        if(!mFolder.MakeFolders(folder, problem))
        {
            placements.NoteFailure(problem);
            return false;
        }
        placements.targetFolders.insert(std::move(folder));
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if(error)
    {
        placements.NoteFailure(LibraryFileProblem::CannotMake(folder, error.value(), true));
        return false;
    }
    placements.targetFolders.insert(std::move(folder));
    return true;
}

std::string SoundLibrary::FindStagedFile(const ImportContext& context, const std::string& target) const
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr)
        return std::string();
    // The index takes in the entries staged since the last look, so that a run of N files costs N lookups.
    auto& index = placements->lastStagingOfTarget;
    for(; placements->indexedCount < placements->staged.size(); ++placements->indexedCount)
    {
        const ImportPlacements::Staged& entry = placements->staged[placements->indexedCount];
        index[entry.target] = entry.temporary;
    }
    const auto found = index.find(target);
    return found == index.end() ? std::string() : found->second;
}

void SoundLibrary::UnstageImportedFile(ImportContext& context, const std::string& temporary)
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr || temporary.empty())
        return;
    auto& staged = placements->staged;
    const auto entry = std::find_if(staged.begin(), staged.end(),
                                    [&](const ImportPlacements::Staged& s) { return s.temporary == temporary; });
    if(entry == staged.end())
        return;
    auto& pending = placements->pendingRenames;
    const bool renameWaits =
        std::any_of(pending.begin(), pending.end(),
                    [&](const ImportPlacements::PendingRename& p) { return p.temporary == temporary; });
    std::string reason;
    if(!entry->renamed)
        transferUnlink(entry->temporary);
    else if(!renameWaits && // nothing to give back while its rename waits
            !MovedSource::GiveBackRenamed(entry->temporary, entry->source, entry->sourceIdentity, reason))
        std::cerr << "The moved source '" << entry->source << "' is not given back: " << reason << ".\n";
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const ImportPlacements::PendingRename& p) { return p.temporary == temporary; }),
                  pending.end());
    staged.erase(entry);
    placements->lastStagingOfTarget.clear(); // built again at the next look
    placements->indexedCount = 0;
}
} // namespace Orvane
