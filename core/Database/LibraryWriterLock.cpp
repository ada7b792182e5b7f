#include "Database/LibraryWriterLock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
using Clock = std::chrono::steady_clock;

// The longest sleep between two tries: what a writer whose turn has come may lose after the lock is let go.
constexpr std::chrono::microseconds LongestPause{2000};
constexpr std::chrono::microseconds FirstPause{50};

LibraryWriterLock::WaitHook& waitHook()
{
    static LibraryWriterLock::WaitHook hook;
    return hook;
}
} // namespace

void LibraryWriterLock::SetWaitHookForTesting(WaitHook hook)
{
    waitHook() = std::move(hook);
}

int LibraryWriterLock::OpenLockFile(const LibraryFolder& folder, const std::string& path, std::string& reason)
{
    LibraryFolder::Place place;
    if(!folder.Find(path, place, reason))
        return -1; // a folder on the way that is a link or no folder, said with what stands there
    int descriptor;
    do
        descriptor =
            ::openat(place.Folder(), place.Name(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    while(descriptor < 0 && errno == EINTR);
    if(descriptor < 0)
    {
        const int error = errno;
        struct stat entry
        {
        };
        if(::fstatat(place.Folder(), place.Name(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
            reason =
                "it is " + LibraryFolder::KindAt(place.Folder(), place.Name()) + ", which the library does not follow";
        else if(error == EISDIR)
            reason = "it is a folder";
        else
            reason = std::string("it cannot be opened for writing: ") + std::strerror(error);
        return -1;
    }
    struct stat opened
    {
    };
    if(::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode))
    {
        ::close(descriptor);
        reason = "it is not a regular file";
        return -1;
    }
    return descriptor;
}

namespace
{
// Whether the path beneath the folder still names the open file itself (not a link to it, nor a file put there
// since).
bool pathNamesFile(const LibraryFolder& folder, const std::string& path, int descriptor)
{
    struct stat named
    {
    }, opened{};
    return folder.Status(path, named) && ::fstat(descriptor, &opened) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}
} // namespace

int LibraryWriterLock::FlockLockFileBefore(const LibraryFolder& folder, const std::string& path, bool exclusive,
                                           Clock::time_point deadline, Result& result, std::string& reason)
{
    for(;;)
    {
        const int descriptor = OpenLockFile(folder, path, reason);
        if(descriptor < 0)
        {
            result = Result::FileCannotServe;
            return -1;
        }
        result = FlockBefore(descriptor, exclusive, deadline, reason);
        if(result == Result::Taken && pathNamesFile(folder, path, descriptor))
            return descriptor;
        ::close(descriptor);
        if(result != Result::Taken)
            return -1;
        if(Clock::now() >= deadline)
        {
            result = Result::TimedOut;
            return -1;
        }
    }
}

// A blocking flock could only be cut short by a signal, which the caller's thread may block.
LibraryWriterLock::Result LibraryWriterLock::FlockBefore(int descriptor, bool exclusive, Clock::time_point deadline,
                                                         std::string& reason)
{
    auto pause = FirstPause;
    bool waiting = false;
    for(;;)
    {
        if(::flock(descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return Result::Taken;
        if(errno == EINTR)
            continue;
        if(errno != EWOULDBLOCK)
        {
            reason = std::strerror(errno);
            return Result::Failed;
        }
        if(!waiting && waitHook())
            waitHook()(descriptor, deadline);
        waiting = true;
        const auto now = Clock::now();
        if(now >= deadline)
            return Result::TimedOut;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, LongestPause);
    }
}

LibraryWriterLock::LibraryWriterLock(const LibraryFolder& folder, std::string lockFilePath)
    : mLibraryFolder(&folder), mPath(std::move(lockFilePath))
{
}

LibraryWriterLock::LibraryWriterLock(std::string lockFilePath) : mPath(std::move(lockFilePath)) {}

LibraryWriterLock::LibraryWriterLock(LibraryWriterLock&& other) noexcept
    : mLibraryFolder(other.mLibraryFolder), mPath(std::move(other.mPath)), mReason(std::move(other.mReason)),
      mFolder(std::exchange(other.mFolder, -1)), mTurnTakenHook(std::move(other.mTurnTakenHook))
{
}

LibraryWriterLock& LibraryWriterLock::operator=(LibraryWriterLock&& other) noexcept
{
    if(this != &other)
    {
        Release();
        mLibraryFolder = other.mLibraryFolder;
        mPath = std::move(other.mPath);
        mReason = std::move(other.mReason);
        mFolder = std::exchange(other.mFolder, -1);
        mTurnTakenHook = std::move(other.mTurnTakenHook);
    }
    return *this;
}

LibraryWriterLock::~LibraryWriterLock()
{
    Release();
}

LibraryWriterLock::Result LibraryWriterLock::Take(std::chrono::milliseconds timeout)
{
    return TakeBefore(Clock::now() + timeout);
}

LibraryWriterLock::Result LibraryWriterLock::TakeBefore(Clock::time_point deadline)
{
    mReason.clear();
    if(mLibraryFolder != nullptr)
        return TakeBeneath(*mLibraryFolder, deadline);
    LibraryFolder own;
    if(!own.OpenFolderOf(mPath, mReason))
        return Result::FileCannotServe;
    return TakeBeneath(own, deadline);
}

LibraryWriterLock::Result LibraryWriterLock::TakeBeneath(const LibraryFolder& folder, Clock::time_point deadline)
{
    // The turn: the flock of the lock file that the path names once it is taken.
    Result turn = Result::Failed;
    const int queue = FlockLockFileBefore(folder, mPath, true, deadline, turn, mReason);
    if(queue < 0)
        return turn;
    if(mTurnTakenHook)
        mTurnTakenHook();
    // The folder the lock file was found in, whatever its path leads to now.
    const std::string parent = std::filesystem::path(mPath).parent_path().string();
    const int held = folder.OpenFolder(parent);
    if(held < 0)
    {
        mReason = folder.FolderProblem(parent, errno);
        ::close(queue);
        return Result::FileCannotServe;
    }
    const Result taken = FlockBefore(held, true, deadline, mReason);
    ::close(queue); // the next writer's turn
    if(taken != Result::Taken)
    {
        ::close(held);
        return taken;
    }
    mFolder = held;
    return Result::Taken;
}

void LibraryWriterLock::Release()
{
    if(mFolder < 0)
        return;
    // Dropped explicitly: a child forked meanwhile shares the open file, and its copy must not keep the lock.
    ::flock(mFolder, LOCK_UN);
    ::close(mFolder);
    mFolder = -1;
}

bool LibraryWriterLock::FileCanServe(const LibraryFolder& folder, const std::string& lockFilePath, std::string& reason)
{
    const int descriptor = OpenLockFile(folder, lockFilePath, reason);
    if(descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

bool LibraryWriterLock::FileCanServe(const std::string& lockFilePath, std::string& reason)
{
    LibraryFolder own;
    return own.OpenFolderOf(lockFilePath, reason) && FileCanServe(own, lockFilePath, reason);
}
} // namespace Orvane
