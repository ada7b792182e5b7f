// The locks of the sound library: its connections' locks, and the writer lock that every write holds.
#include "Database/SoundLibrary.h"

#include "Database/DamageRecovery.h"
#include "Database/LibraryWriterLock.h"
#include "Database/SQLiteSession.h"

#include <Poco/Data/SQLite/SQLiteException.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace Orvane
{
namespace
{
RecursiveTimedMutex& databaseConnectionMutex();
} // namespace

std::unique_lock<RecursiveTimedMutex> SoundLibrary::LockDatabaseConnection()
{
    return std::unique_lock<RecursiveTimedMutex>(databaseConnectionMutex());
}

namespace
{
thread_local int tReadHolds = 0;  // holds of the reading connection's lock by this thread
thread_local int tWriteHolds = 0; // holds of a library's writer lock by this thread

RecursiveTimedMutex& databaseConnectionMutex()
{
    static RecursiveTimedMutex mutex;
    return mutex;
}

std::function<void()>& readWaitHook()
{
    static std::function<void()> hook; // set while no read runs
    return hook;
}

RecursiveTimedMutex& readConnectionMutex()
{
    static RecursiveTimedMutex mutex;
    return mutex;
}

// Set while a rebuild after damage holds the reading connection's lock (cleared before it lets go).
std::atomic<bool> readingHeldByRebuild{false};
} // namespace

SoundLibrary::ConnectionLock::ConnectionLock(RecursiveTimedMutex& mutex, bool reading, bool rebuild,
                                             std::optional<std::chrono::steady_clock::time_point> deadline)
    : mLock(mutex, std::defer_lock), mReading(reading), mRebuild(false)
{
    if(!mLock.try_lock())
    {
        if(mReading && readWaitHook())
            readWaitHook()();
        if(mReading)
            WaitForReading(deadline);
        else
            mLock.lock();
    }
    if(mReading)
        ++tReadHolds;
    // Only the outermost hold marks it: a rebuild's own reads on its thread take the lock again.
    mRebuild = rebuild && !readingHeldByRebuild.exchange(true);
}

void SoundLibrary::ConnectionLock::WaitForReading(std::optional<std::chrono::steady_clock::time_point> until)
{
    using Clock = std::chrono::steady_clock;
    // A read's one busy timeout, of which its wait for a recovery may have taken a part already.
    const auto started = until ? *until - BusyTimeout() : Clock::now();
    auto deadline = started + BusyTimeout();
    while(!mLock.try_lock_until(deadline))
    {
        if(readingHeldByRebuild.load())
        {
            const std::string cause =
                "sound library is being rebuilt after damage to its database: a read waited " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()) +
                " ms for its rows, as long as a read may wait, and is refused until the rebuild has committed";
            std::cerr << "The " + cause + ".\n";
            throw Poco::Data::SQLite::DBLockedException("the " + cause);
        }
        // Held past the busy timeout by other reads, which end: looked at again shortly, should a rebuild take it.
        deadline = Clock::now() + std::chrono::milliseconds(10);
    }
}

void SoundLibrary::SetReadWaitHookForTesting(std::function<void()> hook)
{
    readWaitHook() = std::move(hook);
}

SoundLibrary::ConnectionLock::ConnectionLock(ConnectionLock&& other) noexcept
    : mLock(std::move(other.mLock)), mReading(other.mReading), mRebuild(other.mRebuild)
{
    other.mReading = false;
    other.mRebuild = false;
}

SoundLibrary::ConnectionLock::~ConnectionLock()
{
    if(mRebuild)
        readingHeldByRebuild = false; // before the lock is let go: a read that takes it finds the rows committed
    if(mReading)
        --tReadHolds;
}

SoundLibrary::ConnectionLock SoundLibrary::LockReadConnection()
{
    return ConnectionLock(readConnectionMutex(), true);
}

SoundLibrary::ConnectionLock SoundLibrary::LockReadConnection(std::chrono::steady_clock::time_point deadline)
{
    return ConnectionLock(readConnectionMutex(), true, false, deadline);
}

SoundLibrary::ConnectionLock SoundLibrary::LockReadConnectionForRebuild()
{
    return ConnectionLock(readConnectionMutex(), true, true);
}

SoundLibrary::ConnectionLock SoundLibrary::LockConnectionOf(const SQLiteDatabase& database)
{
    // Told by the table's own flag, never by its session: the recovery from damage releases and replaces the
    // session under the very lock taken here, so the session may be read only once it is held.
    if(database.IsReading())
        return LockReadConnection();
    return ConnectionLock(databaseConnectionMutex(), false);
}

SoundLibrary::WriteLock::WriteLock(WriteLock&& other) noexcept
    : mLibrary(other.mLibrary), mConnection(std::move(other.mConnection))
{
    other.mLibrary = nullptr;
}

SoundLibrary::WriteLock::~WriteLock()
{
    if(mLibrary == nullptr)
        return;
    SoundLibrary& library = *mLibrary;
    // Damage met by this write: a write that waits recovers on the recovery's own thread, and answers by its
    // deadline; one that does not (or holds a read) recovers here, before another write may see the file.
    const bool met = library.mWriteLockDepth == 1 && library.mDamage.Met();
    const bool inBackground =
        met && library.mWriteDeadline && tWriteHolds == 1 && tReadHolds == 0 && !DamageRecovery::OnRecoveryThread();
    if(met && !inBackground)
        library.mDamage.Recover(nullptr, nullptr);
    const char* const what = library.mWriteWhat;
    const auto deadline = library.mWriteDeadline;
    --tWriteHolds;
    if(--library.mWriteLockDepth == 0)
        library.mWriterLock.Release();
    if(!inBackground)
        return;
    mConnection.unlock(); // the recovery's thread takes the writer lock
    bool rebuilt = false;
    try
    {
        rebuilt = library.mDamage.RecoverInBackground(*deadline);
    }
    catch(const std::exception& error)
    {
        std::cerr << std::string("The sound library's recovery from damage cannot start: ") + error.what() + ".\n";
    }
    if(what == nullptr)
        return;
    const std::string unusable = library.mDamage.UnusableCause();
    std::string outcome;
    if(rebuilt)
        outcome = ", whose rows were rebuilt from the library's files";
    else if(!unusable.empty())
        outcome = ", which cannot be recovered: " + unusable;
    else if(library.mDamage.Running())
        outcome = ", whose rows are being rebuilt from the library's files for longer than a write may wait; writes "
                  "are refused until the rebuild has committed";
    else
        outcome =
            ", which could not be moved aside and rebuilt (said above); it is tried again when damage is met again";
    std::cerr << std::string("The sound library's ") + what + " met damage of its database" + outcome +
                     ". What it had not committed is not done.\n";
}

bool SoundLibrary::SayIfUnusable(const char* what) const
{
    const std::string unusable = mDamage.UnusableCause();
    if(unusable.empty())
        return false;
    std::cerr << std::string("The sound library's ") + (what != nullptr ? what : "read") +
                     " was not done: the library has no usable database, " + unusable +
                     "; it serves again once it is set up again.\n";
    return true;
}

SoundLibrary::WriteLock SoundLibrary::LockForWriting(const char* what)
{
    return AcquireWriteLock(what, std::chrono::steady_clock::now() + BusyTimeout());
}

SoundLibrary::WriteLock SoundLibrary::TryLockForWriting()
{
    return AcquireWriteLock(nullptr, std::nullopt);
}

std::chrono::steady_clock::duration SoundLibrary::BusyTimeout()
{
    return std::chrono::milliseconds(SQLiteSession::GetBusyTimeoutMilliseconds());
}

std::chrono::steady_clock::time_point SoundLibrary::WriteWaitDeadline() const
{
    return std::chrono::steady_clock::now() + (mWriteLockDepth > 0 ? mWriteWaitLeft : BusyTimeout());
}

void SoundLibrary::CountWriteWait(std::chrono::steady_clock::time_point started)
{
    if(mWriteLockDepth > 0)
        mWriteWaitLeft -= std::min(mWriteWaitLeft, std::chrono::steady_clock::now() - started);
}

namespace
{
std::string writeLockFilePath(const Poco::Path& databaseFile)
{
    return Poco::Path(databaseFile).setFileName(SoundLibrary::WriteLockFileName).toString();
}

long long millisecondsOf(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Says why the write that what names was not done: the connection lock not taken after waiting for another write
// of this process so long (no lock), or the writer lock not taken after waiting first for that, then for the
// writes of other processes. One write to the stream, so that the lines of writes on other threads stay whole.
void sayWriteLockNotTaken(const char* what, const LibraryWriterLock* lock, LibraryWriterLock::Result result,
                          std::chrono::steady_clock::duration connectionWait,
                          std::chrono::steady_clock::duration flockWait)
{
    std::ostringstream text;
    text << "The sound library's " << what << " was not done: ";
    if(lock == nullptr)
        text << "it waited " << millisecondsOf(connectionWait) << " ms for another write of this process, as long "
             << "as a write may wait.\n";
    else if(result == LibraryWriterLock::Result::FileCannotServe)
        text << "its write lock '" << lock->LockFilePath() << "' cannot serve: " << lock->Reason() << ".\n";
    else if(result == LibraryWriterLock::Result::TimedOut)
    {
        // Only the waits that happened: the other processes' lock may have had no time left but one try.
        const long long own = millisecondsOf(connectionWait), others = millisecondsOf(flockWait);
        if(others == 0 && own > 0)
            text << "it waited " << own << " ms for another write of this process, as long as a write may wait, and "
                 << "then the writes of another process held the lock '" << lock->LockFilePath() << "'.\n";
        else
            text << "it waited " << own + others << " ms, as long as a write may wait: "
                 << (own > 0 ? std::to_string(own) + " ms for another write of this process, then " : std::string())
                 << others << " ms for the writes of another process (the lock '" << lock->LockFilePath() << "').\n";
    }
    else
        text << "its write lock '" << lock->LockFilePath() << "' cannot be taken (" << lock->Reason() << ").\n";
    std::cerr << text.str();
}

// Says that the write what is refused while the database is rebuilt after damage.
void sayWriteRefusedWhileRebuilt(const char* what)
{
    if(what != nullptr)
        std::cerr << std::string("The sound library's ") + what +
                         " was not done: its database is being rebuilt after damage, for longer than a write may "
                         "wait; it is refused until the rebuild has committed.\n";
}
} // namespace

SoundLibrary::WriteLock SoundLibrary::AcquireWriteLock(const char* what,
                                                       std::optional<std::chrono::steady_clock::time_point> deadline)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Damage met: the recovery runs on its own thread, and this write waits for it within its deadline.
    const bool waitsForRecovery =
        deadline && tWriteHolds == 0 && tReadHolds == 0 && !DamageRecovery::OnRecoveryThread();
    if(what != nullptr ? SayIfUnusable(what) : !mDamage.UnusableCause().empty())
        return WriteLock();
    if(waitsForRecovery && mDamage.Met() && !mDamage.RecoverInBackground(*deadline))
    {
        sayWriteRefusedWhileRebuilt(what);
        return WriteLock();
    }
    // Another thread's write may wait for another process's: this write waits for it only until its own deadline.
    std::unique_lock<RecursiveTimedMutex> connection(databaseConnectionMutex(), std::defer_lock);
    if(!deadline)
        connection.lock();
    else if(!connection.try_lock_until(*deadline))
    {
        if(mDamage.Running())
            sayWriteRefusedWhileRebuilt(what);
        else if(what != nullptr)
            sayWriteLockNotTaken(what, nullptr, LibraryWriterLock::Result::TimedOut, Clock::now() - start, {});
        return WriteLock();
    }
    const auto connected = Clock::now();
    WriteLock lock;
    lock.mConnection = std::move(connection);
    if(mWriteLockDepth == 0 && !mDatabaseFile.toString().empty())
    {
        LibraryWriterLock writer(mFolder, writeLockFilePath(mDatabaseFile));
        // Without a deadline: a single try.
        const LibraryWriterLock::Result result = writer.TakeBefore(deadline.value_or(connected));
        if(result != LibraryWriterLock::Result::Taken)
        {
            if(what != nullptr)
                sayWriteLockNotTaken(what, &writer, result, connected - start, Clock::now() - connected);
            return WriteLock();
        }
        mWriterLock = std::move(writer);
    }
    if(mWriteLockDepth == 0 && waitsForRecovery && mDamage.Met())
    {
        // Damage met while this write waited for the lock: given back, so that the recovery's thread can take
        // it, and waited for as above within the same deadline.
        mWriterLock.Release();
        lock.mConnection.unlock();
        return AcquireWriteLock(what, deadline);
    }
    if(mWriteLockDepth == 0)
    {
        mWriteWaitLeft = deadline ? std::max(Clock::duration::zero(), *deadline - Clock::now()) : BusyTimeout();
        mWriteWhat = what;
        mWriteDeadline = deadline;
    }
    ++mWriteLockDepth;
    ++tWriteHolds;
    lock.mLibrary = this;
    if(mWriteLockDepth == 1 && mDamage.Met())
        mDamage.Recover(nullptr, nullptr);
    return lock;
}

void SoundLibrary::RecoverIfDamageMet()
{
    RecoverIfDamageMet(std::chrono::steady_clock::now() + BusyTimeout());
}

bool SoundLibrary::RecoverIfDamageMet(std::chrono::steady_clock::time_point deadline)
{
    // Never inside a read (the writer lock is taken before the read lock) nor inside a write (which recovers
    // when it ends).
    if(!mDamage.Met())
        return true;
    if(tReadHolds > 0 || tWriteHolds > 0 || DamageRecovery::OnRecoveryThread())
        return false;
    return mDamage.RecoverInBackground(deadline);
}

SoundLibrary::ConnectionLock SoundLibrary::BeginRead()
{
    // One busy timeout for both waits: for the recovery, then for the reading connection.
    const auto deadline = std::chrono::steady_clock::now() + BusyTimeout();
    SayIfUnusable(nullptr);
    RecoverIfDamageMet(deadline);
    return LockReadConnection(deadline);
}

bool SoundLibrary::RunRead(const char* what, const std::function<bool()>& read)
{
    const auto deadline = std::chrono::steady_clock::now() + BusyTimeout();
    if(SayIfUnusable(what))
        return false;
    for(bool again = false;; again = true)
    {
        try
        {
            RecoverIfDamageMet(deadline);
            const ConnectionLock reading = LockReadConnection(deadline);
            return read();
        }
        catch(const Poco::Data::SQLite::CorruptImageException&)
        {
            // The session noted the damage: it is recovered, and the read made again on the rebuilt file.
            if(again || tReadHolds > 0 || tWriteHolds > 0 || !mDamage.Met())
                throw;
        }
        if(!RecoverIfDamageMet(deadline))
        {
            if(!SayIfUnusable(what))
                std::cerr << std::string("The sound library's ") + what + " met damage of its database, " +
                                 (mDamage.Running() ? "whose rows are being rebuilt from the library's files; it is "
                                                      "refused until the rebuild has committed.\n"
                                                    : "which could not be moved aside and rebuilt (said above).\n");
            return false;
        }
    }
}

int SoundLibrary::ReadHoldsOfThisThread()
{
    return tReadHolds;
}

bool SoundLibrary::AttemptUnderWriterLock(const std::function<bool()>& attempt, std::string& problem, bool wait)
{
    if(tWriteHolds > 0)
        return attempt(); // this thread writes: no placement runs meanwhile but its own
    if(tReadHolds > 1)
    {
        if(wait)
            problem = "writes kept moving its file, and the reading thread cannot wait for them";
        return false;
    }
    // The writer lock comes before the reading connection's: a read lets go of its own while it waits.
    struct ReadingLetGo
    {
        bool held = tReadHolds == 1;
        ReadingLetGo()
        {
            if(held)
            {
                readConnectionMutex().unlock();
                --tReadHolds;
            }
        }
        ~ReadingLetGo()
        {
            if(held)
            {
                readConnectionMutex().lock();
                ++tReadHolds;
            }
        }
    } const letGo;
    const WriteLock writing =
        wait ? LockForWriting("read of a sound's file") : AcquireWriteLock(nullptr, std::chrono::steady_clock::now());
    if(!writing)
    {
        if(wait)
            problem = "writes kept moving its file, and the writer lock could not be taken";
        return false;
    }
    const ConnectionLock reading = LockReadConnection();
    return attempt();
}
} // namespace Orvane
