#pragma once
#include "Database/DatabaseFileIdentity.h"
#include "Engine/SoundLibraryBase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Orvane
{
class SoundLibrary;

/** The sound library's recovery from a damaged database: it notes the damage that statements meet in the file the
    library has open (SQLite's damage codes, on either connection), and replaces a damaged file: moved aside under a
    name never taken before, its rows rebuilt from the library's files into a new file at the path. Damage belongs
    to the file it was met in (its generation): once that file is replaced, nothing met in it recovers again.

    Note, MakeHandler and Met: any thread (guarded by the object's own mutex). Forget: the thread that holds the
    writer lock or sets the library up. Recover and Replace: with the library's outermost WriteLock held. */
class DamageRecovery
{
public:
    using ImportOption = SoundLibraryBase::ImportOption;
    using ImportResult = SoundLibraryBase::ImportResult;

    explicit DamageRecovery(SoundLibrary& library) : mLibrary(library) {}
    ~DamageRecovery() { JoinBackground(); }
    DamageRecovery(const DamageRecovery&) = delete;
    DamageRecovery& operator=(const DamageRecovery&) = delete;

    /** Whether damage was met in the present file and is not recovered yet. */
    bool Met() const { return mMet.load(); }
    /** Notes damage met by a statement in the database file of the generation; ignored when that file is no longer
        the library's. */
    void Note(uint64_t generation, const std::string& text);
    /** The damage handler for the sessions of the library's present file. */
    std::function<void(const std::string&)> MakeHandler();
    /** Forgets the damage noted; with replaced, what is met from now on belongs to a new file (and a library left
        without its database by a recovery has one again). */
    void Forget(bool replaced);
    /** Why the library has no usable database, after a recovery that could neither replace the damaged file nor
        open it again; empty while it has one. Every call says it, until a new set-up. */
    std::string UnusableCause() const;

    /** Moves the damaged file aside and rebuilds the rows from the files (the rebuild's option and result, or fresh
        ones); false when it could not. Reads wait meanwhile (it holds the reading connection's lock), so that none
        answers from the new file before its rows are in; one that has waited its busy timeout is refused, saying
        that the library is being rebuilt (SoundLibrary::LockReadConnectionForRebuild). While another connection has the
       file open (or its opening lock cannot be had) the file is left, said once for the file, and the library's
       sessions of it are opened again: damage met again makes the next attempt. True at once when another write has
       recovered already. */
    bool Recover(ImportOption* option, ImportResult* result);

    /** Recovers on a thread of its own (under the writer lock, as Recover), unless one runs already, and waits for
        it until the deadline: a call that meets damage answers within its busy timeout while the rebuild goes on.
        True when no damage is left met by then and the recovery has ended having rebuilt the rows. Any thread that
        holds none of the library's locks. */
    bool RecoverInBackground(std::chrono::steady_clock::time_point deadline);
    /** Whether the recovery's thread recovers now. */
    bool Running() const;
    /** Whether the calling thread is the recovery's own. */
    static bool OnRecoveryThread();
    /** Waits for the recovery's thread to end (the library's destruction, a new set-up). */
    void JoinBackground();

    /** How Replace went. */
    enum class Replacement
    {
        rebuilt,         // the file is aside and the rows are rebuilt from every library file
        notBuilt,        // the file is aside, but the rebuild did not commit or left library files unread
        held,            // another connection has the file open: left where it is
        openingLockHeld, // another process held the opening lock until the deadline (refusal says so): left
        notMoved,        // no longer the file judged, or it cannot be renamed: left where it is
        lockRefused      // the opening lock's file cannot serve (refusal says what stands there): left where it is
    };
    /** The one way a damaged database is replaced, at set-up and after damage met later: the file judged damaged
        (the file at the path when it was judged) is moved aside, and the rows are rebuilt from the library's files
        into a new file at the path (the rebuild's option and result, or fresh ones); both are said on standard
        error. With waitForOthers a connection that has the file open (another process's set-up judging it) is
        waited for up to what is left of the write's busy timeout. Call with the library's sessions of the file
        released. Raises the database layer's exceptions. */
    Replacement Replace(const DatabaseFileIdentity& judged, const std::string& problem, bool waitForOthers,
                        ImportOption* option, ImportResult* result, std::string* refusal = nullptr);

private:
    /** Renames the database file (and its journal files) to "<file>.corrupt-<UTC time>" (with "-<n>" after it when
        that name is taken: a name is never taken twice) when the path still names the file judged; the new name,
        or empty when it cannot be moved. */
    std::string MoveAside(const DatabaseFileIdentity& judged, std::string& problem) const;

    SoundLibrary& mLibrary;
    std::atomic<bool> mMet{false}; // in the file of mGeneration; set and cleared under mMutex
    mutable std::mutex mMutex;
    std::string mText;         // what SQLite said of the damage met; guarded by mMutex
    uint64_t mGeneration = 0;  // counts the database files the library opened; guarded by mMutex
    bool mRefusalSaid = false; // for the present file; guarded by mMutex
    bool mFailed = false;      // the last recovery did not rebuild the rows; guarded by mMutex
    std::string mUnusable;     // why the library has no database after a recovery; guarded by mMutex

    std::thread mThread;            // the recovery's own thread; started and joined under mThreadMutex
    bool mRunning = false;          // while mThread recovers; guarded by mMutex
    std::condition_variable mEnded; // told with mMutex when mThread has recovered (or given up)
    std::mutex mThreadMutex;
};
} // namespace Orvane
