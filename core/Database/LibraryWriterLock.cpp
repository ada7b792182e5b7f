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

int LibraryWriterLock::OpenLockFile(const std::string& path, std::string& reason)
{
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if(descriptor < 0)
    {
        const int error = errno;
        struct stat entry
        {
        };
        if(::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
            reason = "it is a symbolic link";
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
// Whether the path still names the open file itself (not a link to it, nor a file put there since).
bool pathNamesFile(const std::string& path, int descriptor)
{
    struct stat named
    {
    }, opened{};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(descriptor, &opened) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

} // namespace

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

LibraryWriterLock::LibraryWriterLock(std::string lockFilePath) : mPath(std::move(lockFilePath)) {}

LibraryWriterLock::LibraryWriterLock(LibraryWriterLock&& other) noexcept
    : mPath(std::move(other.mPath)), mReason(std::move(other.mReason)), mFolder(std::exchange(other.mFolder, -1)),
      mTurnTakenHook(std::move(other.mTurnTakenHook))
{
}

LibraryWriterLock& LibraryWriterLock::operator=(LibraryWriterLock&& other) noexcept
{
    if(this != &other)
    {
        Release();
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
    // The turn: the flock of the lock file that the path names once it is taken. A file deleted, renamed or
    // replaced meanwhile is left for the one the path names now.
    int queue = -1;
    for(;;)
    {
        queue = OpenLockFile(mPath, mReason);
        if(queue < 0)
            return Result::FileCannotServe;
        const Result turn = FlockBefore(queue, true, deadline, mReason);
        if(turn == Result::Taken && pathNamesFile(mPath, queue))
            break;
        ::close(queue);
        if(turn != Result::Taken)
            return turn;
        if(Clock::now() >= deadline)
            return Result::TimedOut;
    }
    if(mTurnTakenHook)
        mTurnTakenHook();
    const std::string folder = std::filesystem::path(mPath).parent_path().string() + "/";
    const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if(held < 0)
    {
        mReason = "its folder '" + folder + "' cannot be opened (" + std::strerror(errno) + ")";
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

bool LibraryWriterLock::FileCanServe(const std::string& lockFilePath, std::string& reason)
{
    const int descriptor = OpenLockFile(lockFilePath, reason);
    if(descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}
} // namespace Orvane
