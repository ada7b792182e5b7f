#pragma once
// The machinery of the sound library's write runs, for its implementation files only: the state of a run, the
// files it places, the sources it reads, and the run itself. SoundLibrary.h declares these types; their
// definitions live here, so that its header keeps the library's operations.
#include "Bank/PCM/SampleBankBase.h" // destroyed with a run's context
#include "Database/CommittedRun.h"
#include "Database/LibraryFile.h"
#include "Database/LibraryFileProblem.h"
#include "Database/SoundLibrary.h"

#include <cerrno>

namespace Orvane
{
/** The files a run places in or removes from the library. The run owns a journal of its own
    (".import-journal-<run>" in the library folder), locked with flock while the run lives, so that no other
    run or process takes it for an abandoned one. Each file is listed in the journal, then written (or, for a
    move, its source renamed, once the journal that names it is on the disk) beside its library path under a hidden
    name that carries the run; a deleted row's
    file is listed without a hidden file. A copy that gets a new UUID is written in place instead, at its library
    path, which no file or row has: the journal that names it is on the disk before it is made, and it has no place
    to take. Staged files are synced in batches and once more before the rows are
    committed; the commit also records the run in the database, and the journal then marks it too (so that a
    journal left waiting stays committed when the database is moved aside). Only then do the files take their
    library paths, replacing older ones, and do the deleted rows' files go; then that is synced, and sources of
    copied moves go last. A run that fails removes what it staged and gives renamed sources back; after a kill,
    the next SetUp (or the next run) finishes a committed run or undoes one that did not commit. */
struct SoundLibrary::ImportPlacements
{
    struct Staged
    {
        Staged(std::string staged, std::string to, std::string from, bool renamedSource = false,
               std::string digest = std::string(), std::string identity = std::string())
            : temporary(std::move(staged)), target(std::move(to)), source(std::move(from)), renamed(renamedSource),
              sourceDigest(std::move(digest)), sourceIdentity(std::move(identity))
        {
        }

        std::string temporary; // empty: the target is removed once the rows commit
        std::string target;
        std::string source;         // of a move; empty for a copy
        bool renamed = false;       // the staged file is the source, renamed: undone, it goes back
        std::string sourceDigest;   // of a copied move: the MD5 (hex) of the source as imported
        std::string sourceIdentity; // of a move: the source's file as read (MovedSource::IdentityOf)
        bool inPlace = false;       // a new file written at its target (temporary names it too): nothing to place
    };
    ImportJournal journal;      // open and locked from the run's first placement on; its run names the
                                // staged files and the commit's record
    std::vector<Staged> staged; // in the order staged; take their places after the commit
    // The sources staged by rename that are still at their paths: renamed once the journal that names them is on
    // the disk (RenameStagedSources, at the next sync), so that no rename reaches the disk before its entry.
    struct PendingRename
    {
        std::string source;
        std::string temporary;
        struct stat status; // of the source as read
    };
    std::vector<PendingRename> pendingRenames;
    size_t stagedCount = 0;   // numbers the hidden files
    size_t unsyncedFiles = 0; // staged since the last sync
    unsigned long long unsyncedBytes = 0;
    bool committedRecorded = false; // the run's record is written in the open transaction
    int64_t sequence = 0;           // of the run's commit, once recorded: later commits have higher ones
    // The hidden file of the last staging of each target, over the first indexedCount entries of staged.
    std::unordered_map<std::string, std::string> lastStagingOfTarget;
    size_t indexedCount = 0;
    std::set<std::string> targetFolders; // the folders of targets made or found by this run
    // The device of each library folder a move of this run looked at, looked at once: a rename across devices is
    // refused by the system (the move then copies), whatever was seen here.
    std::unordered_map<std::string, dev_t> folderDevices;
    CommittedRun::WaitingStagings waitingStagings; // what earlier committed runs left waiting as this one began

    /** The entry of the staged file temporary; null when none. */
    const Staged* Find(const std::string& temporary) const
    {
        for(auto entry = staged.rbegin(); entry != staged.rend(); ++entry)
            if(entry->temporary == temporary)
                return &*entry;
        return nullptr;
    }
    /** The source whose rename to temporary waits; null when none does. */
    const PendingRename* FindPendingRename(const std::string& temporary) const
    {
        for(const PendingRename& rename : pendingRenames)
            if(rename.temporary == temporary)
                return &rename;
        return nullptr;
    }

    std::string failure; // the first cause a step of the run failed with (a path and the system's cause)

    /** Keeps the cause of a step that failed, unless an earlier one is kept: the run says it if it is undone. */
    void NoteFailure(std::string cause)
    {
        if(failure.empty())
            failure = std::move(cause);
    }
    /** The cause kept (or fallback when none is), which the run then no longer says: a write that goes on past a
        failed step says it itself. */
    std::string TakeFailure(const std::string& fallback)
    {
        std::string cause = failure.empty() ? fallback : std::move(failure);
        failure.clear();
        return cause;
    }
    /** Notes why the run's journal could not be made in the library folder, or written, after the step that failed
        set errno. */
    void NoteJournalFailure(const std::string& libraryFolder)
    {
        const int error = errno;
        NoteFailure(journal.IsOpen() ? LibraryFileProblem::CannotWrite(journal.Path(), error)
                                     : LibraryFileProblem::CannotMake(libraryFolder + ".import-journal", error, false));
    }
};

/** A source file of an import, opened once by DoImportFile for as long as it imports it: the regular file
    the path names (a link followed), its status as opened and, once read, its checksum; a source of at most
    mImportHeldBytes is held, its bytes read whole. A source that a move can stage by renaming it is read only as
    far as the import parses it (its first payload type, its items' lengths, its object information): its bytes
    become the library's file as they are, so it is read whole (and its checksum taken) only where that serves.
    Banks and collection files are read by their own readers: their sources are opened, not read. */
struct SoundLibrary::ImportSource
{
    ImportSource() = default;
    ImportSource(const ImportSource&) = delete;
    ImportSource& operator=(const ImportSource&) = delete;
    ~ImportSource(); // closes the descriptor

    /** Whether the path still names the file opened, with the size and modification time it had then. */
    bool StillAsOpened() const;

    std::string path; // as given: a link stays a link
    bool isLink = false;
    int descriptor = -1;
    int openError = 0; // the errno of an open that failed
    struct stat status
    {
    };
    bool read = false;   // what the import parses of it is read
    bool hashed = false; // hash is the checksum of the whole file as read
    bool held = false;   // bytes hold the whole file
    std::string bytes;
    MD5Hash hash;
    LibraryFile::Layout layout; // what the check of its length read of it (nothing when it was not checked)
};

/** Where the records being imported come from, and so which rows they may create or update: a flat bank's
    multisamples only rows in the bank's ids, a collection's items only rows in the collection's, and any
    other record (a stored file or buffer) only a row that belongs to no bank or collection. */
struct SoundLibrary::ImportRecordOwner
{
    enum Kind
    {
        Loose,
        Bank,
        Collection
    };
    Kind kind = Loose;
    VelkUuid id;               // the bank's or the collection file's id
    std::set<Poco::UUID> seen; // the record ids of this bank or collection met so far
};

/** The numbers used after base + "_" by the names of a data type with one first additional type, read by
    MakeUniqueName: ranges [first, end) by first. */
struct SoundLibrary::UsedNameNumbers
{
    std::string additionalType;
    std::map<uint64_t, uint64_t> ranges;
};

/** The state of one write run: the caller's option and result, the rows added and changed, the files placed
    (null: the run places no file) and what is told once it commits; then what only an import uses: the
    imported folder's path text (without trailing separators; empty for "/" and for file imports and the
    rebuild), one MD5 per UUID met, whose records are read, and the banks it read. Every member has its
    initial value here, so that a member added is never left unset by a caller. */
struct SoundLibrary::ImportContext
{
    ImportContext(const ImportOption& option, ImportResult& result, std::string rootPath = std::string());

    // Of every write.
    const ImportOption& mOption;
    ImportResult& mResult;
    Rows mAddedRowIds;
    Rows mChangedRowIds;
    ImportPlacements* mPlacements = nullptr;
    // Announcements of the walk, sent once the run has committed, so that a listener reading the table
    // sees what it is told about; dropped when the run does not commit.
    std::vector<std::function<void()>> mAfterCommit;
    // The staged files that committed runs left waiting, by library path, listed once a run
    // (FileOfLibraryPathInRun); cleared as each run begins.
    std::optional<std::map<std::string, std::string>> mWaitingFiles;
    // The name numbers the run's MakeUniqueName read and gave, and its rows' names added.
    UsedNames mUsedNameNumbers;

    // Of an import only.
    std::string mRootPath;
    std::unordered_map<Poco::UUID, MD5Hash, UuidHash> mFileHashes;
    ImportRecordOwner mOwner;              // whose records are read now
    bool mRebuilding = false;              // the walk reads the library's own folders
    bool mRebuildMarked = false;           // the rebuild began marked: its rows come from nothing (UnreadLibraryFile)
    bool mUnreadFiles = false;             // a marked rebuild met library files it could not read
    std::vector<std::string> mUnreadPaths; // those files (and folders), in the order met
    std::vector<std::unique_ptr<SampleBankBase>> mBanksToRegister; // registered once the rows are committed
    std::vector<ImportedSampleLibrary> mImportedSampleLibraries;   // flat banks a folder import took
    // Where each UUID's entry of the result's imported_records is; the entries from mIndexedRecords on are
    // not indexed yet (the result may come with entries of an earlier run).
    std::unordered_map<Poco::UUID, size_t, UuidHash, CountedUuidEqual> mImportedRecordIndex;
    size_t mIndexedRecords = 0;
    std::set<Poco::UUID> mCollectionFilesTaken; // the banks and collections whose file this run took
    ImportSource* mSource = nullptr;            // the file DoImportFile is importing
    // While the rows of a file waiting for its library path are read: that file, and the path its rows name.
    std::string mWaitingFile;
    std::string mWaitingTarget;
};

/** One write of the library: an import, a rebuild, an edit, a delete, a duplication or an object's save.
    Complete reads as the run's order: runs that ended unresolved are finished first and the transaction begins
    (construction; when a journal of such a run cannot be read, the run refuses and Complete answers false without
    writing); the write adds its rows and stages its files through the context; the staged files and the
    journal are synced; the run is recorded and the rows commit; every file that can takes its place (or goes, for a
    deleted row); that is synced; moved sources, the journal and the record go. Whatever did not commit is
    undone: the rows roll back, the staged files go and banks read by the run are dropped, also when the run
    ends without Complete (an exception), by the destructor. Used on the thread of an operation that holds
    LockDatabaseConnection() for the run's whole life. */
class SoundLibrary::WriteRun
{
public:
    WriteRun(SoundLibrary& library, ImportContext& context); // the context's placements are the run's
    ~WriteRun();
    WriteRun(const WriteRun&) = delete;
    WriteRun& operator=(const WriteRun&) = delete;

    /** When a run's tell is given: once its rows have committed, or also after an undo, for a dry run, which
        writes nothing, so that what it counted stands whatever its outcome. */
    enum class Telling
    {
        OnCommit,
        WhateverTheOutcome
    };
    /** Runs the write (false, or an exception it raises, undoes the run), then commits and places. True once
        the rows are committed, also when files wait for the next set-up (FilesWaiting). Then the listeners are
        told: first what the write announced (AnnounceAfterCommit), then tell, the caller's telling of the
        whole run (null: none); after an undo nothing is told, but tell with WhateverTheOutcome. An undone run
        says on standard error the first failure noted (ImportPlacements::NoteFailure: a file that could not be
        read, made or written, a sync, or the database's refusal of the commit) and, unless dry, puts the result's
        counts back to what they were as it began. Call it once. */
    bool Complete(const std::function<bool()>& write, const std::function<void()>& tell = nullptr,
                  Telling telling = Telling::OnCommit);
    /** Names the removal of a deleted row's library file in the journal: it goes once the rows commit. Call it
        inside the write; false when the journal cannot name it. */
    bool StageRemoval(const std::string& target);
    /** Library paths of committed files that could not take their places (or be removed) yet; the next set-up
        finishes them. Every one is also said on standard error. */
    const std::vector<std::string>& FilesWaiting() const { return mWaiting; }
    /** Whether the rows have committed. */
    bool Committed() const { return mState == State::Committed; }

private:
    enum class State
    {
        Open,      // the transaction is open; the write may stage
        Committed, // rows committed, files placed as far as they could be
        Undone
    };
    void CheckState(State expected) const; // a step out of order is a programming error
    bool EndTransaction(bool commit);      // true when it committed; a refused commit is noted as the failure
    void Undo();
    /** The counts of the result as the run began: an undone import counts nothing of what it rolled back. */
    struct Counts
    {
        int32_t files = 0, recordsImported = 0, recordsUpdated = 0, objectInfosUpdated = 0, pcmBankFiles = 0;
        size_t importedRecords = 0;
    };

    SoundLibrary& mLibrary;
    ImportContext& mContext;
    ImportPlacements mPlacements;
    State mState = State::Open;
    bool mTransactionOpen = false;
    bool mRefused = false; // an abandoned run's journal could not be read: nothing is written
    std::vector<std::string> mWaiting;
    Counts mCountsBefore;
};

/** What DoImportRecord may change for one UUID, taken before it runs, so that a sound whose file cannot be
    written is neither kept, counted nor announced. */
struct SoundLibrary::ImportRecordSnapshot
{
    bool taken = false;
    int32_t recordsImported = 0;
    int32_t recordsUpdated = 0;
    Rows added;
    Rows changed;
    bool hadEntry = false; // imported_records held an entry for the UUID
    ImportedRecord entry;
    bool hadHash = false;
    MD5Hash hash;
    bool hadRow = false;
    Record row;
};
inline const std::string* SoundLibrary::HeldImportBytes(const ImportContext& context)
{
    return context.mSource != nullptr && context.mSource->held ? &context.mSource->bytes : nullptr;
}
} // namespace Orvane
