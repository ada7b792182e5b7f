#pragma once
#include "Database/LibraryFolder.h"

#include <chrono>
#include <functional>
#include <string>

namespace Orvane
{
/** The lock that lets one writer at a time into a library folder, across the threads and processes that open it:
    an exclusive flock on the folder itself, so that a lock file deleted, renamed or replaced cannot let two writers
    in. A writer waits for that flock only while it holds the flock of the lock file in the folder (the queue), so
    that a writer coming back at once queues behind one that waits: each gets its turn. The queue's flock counts
    only on the file the path names once it is taken, so that writers keep queuing on one file.

    The lock file and its folder are reached beneath the library's folder (LibraryFolder), never by the path's text:
    a link put at a folder on the way, or at the lock file, after set-up leads no lock out of the library; it is a
    refusal (FileCannotServe) that says the path and what stands there, and the caller is not let in.

    A wait polls with short sleeps and ends by its deadline whatever the calling thread's signal mask: no signal, no
    thread of its own, nothing process-wide. Any thread may take a lock of its own object; one object is used by one
    thread at a time. Two objects of one process exclude each other as two processes do. */
class LibraryWriterLock
{
public:
    enum class Result
    {
        Taken,
        TimedOut,        // another writer held it until the deadline
        FileCannotServe, // what stands at the lock file's path (or its folder) cannot serve: Reason() says what
        Failed           // the system refused a call: Reason() says why
    };

    /** lockFilePath: the queue file beneath folder, created when missing; the flock is taken on the folder that
        holds it. folder stays open for the lock's life. */
    LibraryWriterLock(const LibraryFolder& folder, std::string lockFilePath);
    /** The same for a lock file named by its path alone (a tool's): each Take opens, as the root, the folder that
        holds it as the path names it. */
    explicit LibraryWriterLock(std::string lockFilePath);
    LibraryWriterLock(LibraryWriterLock&& other) noexcept;
    LibraryWriterLock& operator=(LibraryWriterLock&& other) noexcept;
    LibraryWriterLock(const LibraryWriterLock&) = delete;
    LibraryWriterLock& operator=(const LibraryWriterLock&) = delete;
    ~LibraryWriterLock(); // releases a lock held

    /** Takes the lock, waiting for other writers up to timeout in all (zero: a single try). Call when not held. */
    Result Take(std::chrono::milliseconds timeout);
    /** The same, waiting for other writers until the deadline (one already past: a single try). */
    Result TakeBefore(std::chrono::steady_clock::time_point deadline);
    void Release(); // lets go explicitly: a child forked while it was held does not keep it
    bool Held() const { return mFolder >= 0; }

    /** Called on the taking thread each time a Take holds its turn (the flock of the file the path names), before
        it waits for the folder (null: none). Set it while no Take runs. */
    void SetTurnTakenHook(std::function<void()> hook) { mTurnTakenHook = std::move(hook); }

    /** Why the last Take answered FileCannotServe or Failed. */
    const std::string& Reason() const { return mReason; }
    const std::string& LockFilePath() const { return mPath; }

    /** Whether a lock file at the path beneath folder can serve (a regular file, opened for writing; created when
        missing); otherwise what stands there in reason. */
    static bool FileCanServe(const LibraryFolder& folder, const std::string& lockFilePath, std::string& reason);
    /** The same for a lock file named by its path alone, its folder opened as the path names it. */
    static bool FileCanServe(const std::string& lockFilePath, std::string& reason);
    /** The lock file at the path beneath folder opened for writing (created when missing), as every lock file of
        the library is opened; -1, with what stands there in reason, when it cannot serve: a folder on the way that
        is a link or no folder (LibraryFolder::Find's problem), a symbolic link, a folder, anything but a regular
        file, or a file that cannot be opened for writing (with the system's reason). Any thread. */
    static int OpenLockFile(const LibraryFolder& folder, const std::string& path, std::string& reason);
    /** The lock file at the path beneath folder, opened (OpenLockFile) and flocked (FlockBefore) until the
        deadline, as the file the path names once the flock is taken: a file deleted, renamed or replaced meanwhile
        is left for the one the path names then, so that every holder's flock is on one file. The descriptor that
        holds the flock, or -1 with result (FileCannotServe, TimedOut or Failed) and reason. Any thread. */
    static int FlockLockFileBefore(const LibraryFolder& folder, const std::string& path, bool exclusive,
                                   std::chrono::steady_clock::time_point deadline, Result& result, std::string& reason);

    /** The wait of every flock of the library: takes the flock (exclusive or shared) on the descriptor, trying
        again after ever longer short sleeps until the deadline, when it tries a last time. Taken, TimedOut, or
        Failed with the system's reason. Never blocks in flock, so it ends by its deadline whatever the calling
        thread's signal mask. Any thread. */
    static Result FlockBefore(int descriptor, bool exclusive, std::chrono::steady_clock::time_point deadline,
                              std::string& reason);

    /** Called on the waiting thread when a FlockBefore must wait (its first try found the flock held), with the
        descriptor and the wait's deadline (null: none): tests see by it which deadline each wait of a write was
        given. Set it while no flock of the library waits. */
    using WaitHook = std::function<void(int descriptor, std::chrono::steady_clock::time_point deadline)>;
    static void SetWaitHookForTesting(WaitHook hook);

private:
    Result TakeBeneath(const LibraryFolder& folder, std::chrono::steady_clock::time_point deadline);

    const LibraryFolder* mLibraryFolder = nullptr; // null: the folder of mPath, opened at each Take
    std::string mPath;
    std::string mReason;
    int mFolder = -1; // holds the flock while the lock is held
    std::function<void()> mTurnTakenHook;
};
} // namespace Orvane
