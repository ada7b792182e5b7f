#include "Database/DamageRecovery.h"

#include "Database/DatabaseOpeningLock.h"
#include "Database/LibraryFolder.h"
#include "Database/LibraryRebuild.h"
#include "Database/SQLiteSession.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>

namespace Orvane
{
void DamageRecovery::Note(uint64_t generation, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if(generation != mGeneration)
        return; // met in a file that has been replaced since
    if(!mMet)
        mText = text;
    mMet = true;
}

std::function<void(const std::string&)> DamageRecovery::MakeHandler()
{
    std::lock_guard<std::mutex> lock(mMutex);
    const uint64_t generation = mGeneration;
    return [this, generation](const std::string& text) { Note(generation, text); };
}

void DamageRecovery::Forget(bool replaced)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if(replaced)
    {
        ++mGeneration;
        mRefusalSaid = false;
    }
    mMet = false;
    mText.clear();
    if(replaced)
    {
        mFailed = false;
        mUnusable.clear();
    }
}

std::string DamageRecovery::UnusableCause() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mUnusable;
}

namespace
{
std::string recoveryErrorText(const std::exception& error)
{
    if(const auto* poco = dynamic_cast<const Poco::Exception*>(&error))
        return poco->displayText();
    return *error.what() != '\0' ? std::string(error.what()) : std::string("it does not open");
}
} // namespace

bool DamageRecovery::Recover(ImportOption* option, ImportResult* result)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if(!mMet)
            return true; // another write has recovered it already
        text = mText;
    }
    const std::string file = mLibrary.mDatabaseFile.toString();
    try
    {
        // Reads wait until the rows are rebuilt, each up to its busy timeout: from the move aside to the rebuild's
        // commit the file at the path holds none of the library's sounds, and a read would answer as if the library
        // had none. Views keep their table object; its session changes.
        const auto reading = SoundLibrary::LockReadConnectionForRebuild();
        for(SoundDatabase* database : {mLibrary.mDatabase.get(), mLibrary.mReadDatabase.get()})
            if(database != nullptr)
            {
                if(database->GetSession() != nullptr)
                    database->GetSession()->SetDamageHandler(nullptr);
                database->ReleaseSession();
            }
        // The library's own file is the one judged: the damage was met in it.
        std::string refusal;
        const Replacement replacement = Replace(mLibrary.mDatabaseIdentity, text, false, option, result, &refusal);
        if(replacement == Replacement::held || replacement == Replacement::notMoved ||
           replacement == Replacement::lockRefused || replacement == Replacement::openingLockHeld)
        {
            // Said once for the file: every statement that meets the damage makes another attempt.
            bool said = false;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                said = mRefusalSaid;
                mRefusalSaid = true;
            }
            const std::string why =
                replacement == Replacement::held ? std::string("another connection has it open") : refusal;
            if(!said)
                std::cerr << "The sound database '" << file << "' is damaged (" << text << ") but " << why
                          << "; it is left as it is until it can be.\n";
            Forget(false); // damage met again makes the next attempt
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mFailed = true;
            }
            try
            {
                mLibrary.InitializeDatabase(false);
            }
            catch(const std::exception& exception)
            {
                // Neither replaced nor open again: every call says so until a new set-up.
                mLibrary.ReleaseDatabases();
                const std::string cause = "its database '" + file + "' is damaged (" + text + ") but " + why +
                                          ", and it cannot be opened again: " + recoveryErrorText(exception);
                std::cerr << "The sound library has no usable database: " << cause << ".\n";
                std::lock_guard<std::mutex> lock(mMutex);
                mUnusable = cause;
            }
            return false;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mFailed = replacement != Replacement::rebuilt;
        return !mFailed;
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << recoveryErrorText(exception) << "\n";
        const bool open = mLibrary.HasDatabase() && mLibrary.HasReadDatabase();
        if(!open)
            mLibrary.ReleaseDatabases();
        std::lock_guard<std::mutex> lock(mMutex);
        mFailed = true;
        if(!open)
            mUnusable = "its database '" + file + "' is damaged (" + text +
                        ") and cannot be rebuilt: " + recoveryErrorText(exception);
        return false;
    }
}

namespace
{
thread_local bool tRecoveryThread = false;
} // namespace

bool DamageRecovery::OnRecoveryThread()
{
    return tRecoveryThread;
}

bool DamageRecovery::RecoverInBackground(std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard<std::mutex> starting(mThreadMutex);
        std::unique_lock<std::mutex> lock(mMutex);
        if(!mMet)
            return true;
        if(!mRunning)
        {
            lock.unlock();
            if(mThread.joinable())
                mThread.join(); // it has ended: mRunning was cleared as its last step
            SoundLibrary::StopThreadsAtExitFromNowOn();
            lock.lock();
            mRunning = true;
            lock.unlock();
            // The recovery's waits for locks (the writer lock, another process's opening lock) are those of the
            // call that met the damage, within what is left of its busy timeout.
            const auto waitsUntil = deadline == std::chrono::steady_clock::time_point::max()
                                        ? std::chrono::steady_clock::now() + SoundLibrary::BusyTimeout()
                                        : deadline;
            mThread = std::thread(
                [this, waitsUntil]
                {
                    pthread_setname_np(pthread_self(), "LibraryRecovery");
                    tRecoveryThread = true;
                    try
                    {
                        // Taking the writer lock recovers the damage met (SoundLibrary::AcquireWriteLock).
                        const SoundLibrary::WriteLock writing =
                            mLibrary.AcquireWriteLock("recovery from damage", waitsUntil);
                    }
                    catch(const std::exception& error)
                    {
                        std::cerr << "The sound database cannot be rebuilt: " << recoveryErrorText(error) << "\n";
                    }
                    std::lock_guard<std::mutex> ended(mMutex);
                    mRunning = false;
                    mEnded.notify_all();
                });
        }
    }
    std::unique_lock<std::mutex> lock(mMutex);
    if(deadline == std::chrono::steady_clock::time_point::max())
        mEnded.wait(lock, [&] { return !mRunning; });
    else
        mEnded.wait_until(lock, deadline, [&] { return !mRunning; });
    return !mMet && !mRunning && !mFailed;
}

bool DamageRecovery::Running() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRunning;
}

void DamageRecovery::JoinBackground()
{
    std::lock_guard<std::mutex> starting(mThreadMutex);
    if(mThread.joinable())
        mThread.join();
}

DamageRecovery::Replacement DamageRecovery::Replace(const DatabaseFileIdentity& judged, const std::string& problem,
                                                    bool waitForOthers, ImportOption* option, ImportResult* result,
                                                    std::string* refusal)
{
    const Poco::Path& databaseFile = mLibrary.mDatabaseFile;
    const std::string file = databaseFile.toString();
    // A connection that has the file open would lose its WAL, or go on with the file aside. Another process's
    // set-up that judges the file holds it only for that: within the busy timeout it lets it go.
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = mLibrary.WriteWaitDeadline();
    DatabaseOpeningLock openingLock(mLibrary.mFolder, databaseFile, true, deadline);
    if(!openingLock.Refusal().empty())
    {
        if(refusal != nullptr)
            *refusal = openingLock.RefusalText();
        return Replacement::lockRefused;
    }
    if(!openingLock.Held())
    {
        if(refusal != nullptr)
            *refusal = openingLock.HeldText();
        return Replacement::openingLockHeld;
    }
    while(SQLiteSession::IsFileLockedByAnyone(databaseFile))
    {
        if(!waitForOthers || std::chrono::steady_clock::now() >= deadline)
            return Replacement::held;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(5), deadline - std::chrono::steady_clock::now()));
    }
    mLibrary.CountWriteWait(started);
    // The sounds' files are intact: the damaged file is kept for inspection and the rows come from them.
    std::string notMoved;
    const std::string aside = MoveAside(judged, notMoved);
    if(aside.empty())
    {
        if(refusal != nullptr)
            *refusal = "it cannot be moved aside: " + notMoved;
        return Replacement::notMoved;
    }
    Forget(true); // the damage stays with the file aside
    mLibrary.ReportImportStep(SoundLibrary::ImportStep::DamagedFileMovedAside);
    std::cerr << "The sound database '" << file << "' is damaged (" << problem << "); it was moved to '" << aside
              << "' and is rebuilt from the library's files.\n";
    LibraryRebuild rebuild(mLibrary);
    // The ids the damaged file gave stay given: the rebuilt rows are numbered above what it still tells.
    rebuild.KeepIdsAbove(LibraryRebuild::HighestIdInFile(aside));
    rebuild.OpenMarked();
    openingLock.Release(); // the new file stands, marked: an opener finds it so
    ImportOption ownOption;
    ImportResult ownResult;
    ImportResult& rebuildResult = result != nullptr ? *result : ownResult;
    // The rebuild tells the listeners of every row it writes.
    const bool complete = rebuild.Run(option != nullptr ? *option : ownOption, rebuildResult);
    const bool built = !rebuild.HasMark();
    if(built)
        std::cerr << "The sound database was rebuilt with " << rebuildResult.num_records_imported << " sounds.\n";
    else
        std::cerr << "The sound database could not be rebuilt; the next set-up tries again.\n";
    return complete ? Replacement::rebuilt : Replacement::notBuilt;
}

std::string DamageRecovery::MoveAside(const DatabaseFileIdentity& judged, std::string& problem) const
{
    const std::string file = mLibrary.mDatabaseFile.toString();
    if(!judged.exists || !(DatabaseFileIdentity::Of(mLibrary.mFolder, file) == judged))
    {
        problem = "'" + file + "' is no longer the file judged damaged";
        return std::string(); // another file than the one judged: it was not judged damaged
    }
    const LibraryFolder& folder = mLibrary.mFolder;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
    const char* const suffixes[] = {"-wal", "-shm", "-journal"};
    // Whether something stands at path (a link or a fault that hides it counts as taken).
    const auto taken = [&](const std::string& path)
    {
        struct stat status
        {
        };
        return folder.Status(path, status) || errno != ENOENT;
    };
    for(int n = 1; n <= 1000; ++n)
    {
        const std::string aside = file + ".corrupt-" + stamp + (n == 1 ? std::string() : "-" + std::to_string(n));
        bool used = taken(aside);
        for(const char* suffix : suffixes)
            used = used || taken(aside + suffix);
        if(used)
            continue;
        // Never over a file: a name taken meanwhile is passed by.
        if(!folder.Rename(file, aside, false))
        {
            const int error = errno;
            if(error == EEXIST)
                continue;
            problem = folder.Refusal(file, error);
            return std::string();
        }
        // The journal files belong to the damaged file: they go with it, so that the new file starts without them.
        for(const char* suffix : suffixes)
            if(taken(file + suffix))
                folder.Rename(file + suffix, aside + suffix, false);
        return aside;
    }
    problem = "every name for it aside is taken";
    return std::string();
}
} // namespace Orvane
