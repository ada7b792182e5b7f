#pragma once
#include "Database/CommittedFileReader.h"
#include "Database/CommittedJournals.h"
#include "Database/DamageRecovery.h"
#include "Database/DatabaseFileIdentity.h"
#include "Database/ImportJournal.h"
#include "Database/LibraryFolder.h"
#include "Database/LibraryWriterLock.h"
#include "Database/SoundLibraryPreferences.pb.h"
#include "Database/WaitingRuns.h"
#include "Engine/SoundLibraryBase.h"
#include "Storage/TypedStorableObjectBase.h"
#include "Threading/RecursiveTimedMutex.h"
#include "Util/DeletedAtShutdown.h"
#include "Util/VelkUuid.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace Orvane
{
class Context;
class ProgressItem;
class SampleBankBase;
class SoundDatabase;
class SQLiteDatabase;
class StringParameterDescriptor;

/** The engine's one local sound library: it owns the sound database, knows the folders of the stored-sound and
    sample-collection files, answers record and storage queries, hands out stored files as byte buffers, creates
    database views, keeps the preload flag of every sample collection in "SoundLibrary.preferences" and tells its
    listeners when sounds are added, changed or should be refreshed. It imports folders and stored files (flat
    sample banks, loaded into the import's engine context, and collection files among them), rebuilds its
    database from its folders, imports stored objects sent as byte buffers, deletes and duplicates sounds, moves
    files into the library, edits tags and metadata of rows and files, and remaps the multisample references of
    stored files.

    Any thread: the operations run on the caller's thread. Each write holds the WriteLock for its whole run (the
    writing connection's LockDatabaseConnection(), then a lock that the writes of other processes take too), so
    that the transaction of one never takes in the statements of another; listeners are told with it held, once
    the write has committed. Reads (records, lookups, listings, views) run on a connection of their own under
    LockReadConnection() and never wait for a write but the rebuild after damage (RecoverIfDamageMet), whose new
    file holds no sound until it commits, and for that one no longer than the busy timeout: they see what writes
    have committed, and a read of a file reads the committed version (the staged file of a committed run whose file has
   not yet taken its place, see CommittedFileReader), never a missing or an older file. GetInstance may race. Until
   SetUp has run the library holds no database, and every query finds nothing (false, empty results, no view). A
   database error inside an operation that answers with bool makes it answer false (whatever it had begun rolled back);
   other operations let the database layer's exceptions pass. */
class SoundLibrary : public SoundLibraryBase,
                     public TypedStorableObjectBase<VelkProtocolMessage::SoundLibraryPreferences, StorableObjectBase>,
                     public DeletedAtShutdown
{
public:
    static constexpr const char* PreferencesFileName = "SoundLibrary.preferences";
    static constexpr unsigned long ExportChunkSizeBytes = 131072;
    /** The largest stored message (one item of a stored sound's file, or its header) that the library parses.
        Parsing costs up to about 100 times the message's bytes in memory (a message of many empty entries); a
        sound's message holds its settings and references, not sample data, so 1 MiB stays far above real sounds
        and bounds one parse to about 100 MB. */
    static constexpr uint32_t MaxStoredMessageBytes = 1u << 20;

    /** True when the stored file's header and the items the library would parse from it (with wholeFile every
        item, otherwise those of "ObjectInfo" entries) are at most MaxStoredMessageBytes each, read from their
        length prefixes without parsing them. False, with the error on standard error, when one is larger. A file
        that is missing or does not read as a stored-object file passes: its own read fails. Any thread. */
    static bool CheckStoredMessageSizes(const std::string& path, bool wholeFile);
    /** The same for the bytes of a stored-object file held in memory. */
    static bool CheckStoredMessageSizesInBuffer(const std::string& bytes, bool wholeFile);
    /** The same for the open file on the descriptor (at path), reading little more than the header and prefixes. */
    static bool CheckStoredMessageSizesOfDescriptor(int descriptor, const std::string& path, bool wholeFile);

    /** The lock of the sound database's writing connection, held by every write for its whole run (within its
        WriteLock) and by views of the writing table around their statements (taken before a view's own mutex).
        Recursive, so an operation may
        call another and a listener told inside an operation may query the library. One for the process. Taken
        before a context's lock: imports lock their context while they hold it, so code that holds a context lock
        must not start a library operation (a database object's write takes this lock first). A write waits for it
        by its deadline (LockForWriting). */
    static std::unique_lock<RecursiveTimedMutex> LockDatabaseConnection();

    /** The lock of the reading connection: held by the record reads, lookups, listings, counts and views around
        their statements, which run on a connection of their own (WAL lets it read beside the writer), so that no
        read waits for a write. Recursive. Taken after the connection lock when both are held. */
    /** A held lock of one of the library's connections; it counts the thread's holds of the reading one, so
        that the recovery from damage never takes the writer lock inside a read. */
    class ConnectionLock
    {
    public:
        ConnectionLock(RecursiveTimedMutex& mutex, bool reading, bool rebuild = false,
                       std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
        ConnectionLock(ConnectionLock&& other) noexcept;
        ConnectionLock& operator=(ConnectionLock&&) = delete;
        ~ConnectionLock();

    private:
        /** Takes the reading lock held by another thread: the holds of other reads end; a rebuild's hold is waited
            for up to the busy timeout, then the read is refused (said, and raised as the database layer's
            DBLockedException). */
        void WaitForReading(std::optional<std::chrono::steady_clock::time_point> deadline);

        std::unique_lock<RecursiveTimedMutex> mLock;
        bool mReading;
        bool mRebuild; // the hold of a rebuild after damage (LockReadConnectionForRebuild)
    };
    /** The reading connection's lock. Waits for other reads, and for a rebuild after damage (which holds it until
        its rows commit) no longer than the busy timeout: then the read is refused, saying that the library is being
        rebuilt, with the database layer's DBLockedException. */
    static ConnectionLock LockReadConnection();
    /** The same, waiting for a rebuild after damage no longer than the deadline. */
    static ConnectionLock LockReadConnection(std::chrono::steady_clock::time_point deadline);
    /** The same, held by the recovery from damage (DamageRecovery::Recover) while it rebuilds the rows: the reads
        that wait for it meanwhile are refused once their busy timeout has passed. */
    static ConnectionLock LockReadConnectionForRebuild();
    /** Called on a reading thread when LockReadConnection must wait for another thread's hold, before it waits
        (null: none). Set it while no read runs. */
    static void SetReadWaitHookForTesting(std::function<void()> hook);
    /** The lock of the connection that the table object's statements run on: LockReadConnection for the
        library's reading table, LockDatabaseConnection for any other. */
    static ConnectionLock LockConnectionOf(const SQLiteDatabase& database);

    /** The file, in the internal root beside the database, whose flock is the writers' queue (LibraryWriterLock):
        a writer holds it while it waits for the internal root's flock. */
    static constexpr const char* WriteLockFileName = "SoundLibrary.lock";

    /** The file, in the internal root beside the database, through which earlier versions of the library made
        readers wait for a committed run's placements. Readers no longer wait for writes: set-up removes it. */
    static constexpr const char* PlacementGateFileName = "SoundLibrary.placements";

    /** The writer lock of the library, held by every write (import, edit, delete, duplicate, rebuild, an engine
        object's save, a remap, the resolution of abandoned import journals) for its whole run: this process's
        connection lock, then the LibraryWriterLock of the internal root (queued on WriteLockFileName), which the
        libraries of other processes take as well, so that no two writes of any processes interleave and every
        process gets its turn. Recursive on one thread: only the outermost hold takes the flocks. Empty (false) when
        it was not taken. */
    class WriteLock
    {
    public:
        WriteLock() = default;
        WriteLock(WriteLock&& other) noexcept;
        WriteLock& operator=(WriteLock&&) = delete;
        ~WriteLock();
        explicit operator bool() const { return mLibrary != nullptr; }

    private:
        friend class SoundLibrary;
        SoundLibrary* mLibrary = nullptr;
        std::unique_lock<RecursiveTimedMutex> mConnection;
    };
    /** Takes the writer lock, waiting for the other writes of this process and those of other processes as long
        as the database's busy timeout (SQLiteSession::GetBusyTimeoutMilliseconds) in all, from the call. Empty,
        with the cause on standard error, when that wait runs out (what it waited for and how long) or the lock
        file cannot serve (a link, a folder, a file that cannot be opened for writing: what stands there); `what`
        names the write in the message. The waits inside the write (SQLite's lock as a run begins, the opening
        lock) share what is left of that timeout. Without a database file (before SetUp) only the connection lock
        is taken. The wait runs on the caller's thread and ends by its deadline whatever that thread's signal
        mask. */
    WriteLock LockForWriting(const char* what);
    /** The same without waiting for another process: empty, saying nothing, while another process writes. */
    WriteLock TryLockForWriting();

    /** Writes one engine object's record (id 0: a new row) and its stored file, the fileBytes at the path of the
        record's UUID, as one write run: the file is staged and synced, the row is written in the run's transaction
        and commits, then the file takes its place. The row id written; 0, with nothing written, when the record
        fails the checks of CheckObjectSave (said on standard error), when the file cannot be staged or
        synced or the run does not commit. Once the row has committed its id is the answer,
        also when the file cannot take its place yet (fileWaiting set, the cause on standard error; the next set-up
        places it). A database error raised as the run begins (the database busy) or by the record's write is
        raised again once the run is undone. Call with LockForWriting() held; listeners are not told. */
    int64_t WriteObjectRecordAndFile(Context* context, const Record& record, const std::string& fileBytes,
                                     bool* fileWaiting = nullptr);

    /** The instance, created on first use without a database; null only for a call made from inside its
        constructor. Threads racing for the first call all get the one instance. */
    static SoundLibrary* GetInstance();
    /** The instance when one exists; never creates one. */
    static SoundLibrary* GetInstanceWithoutCreating() { return _singletonInstance.load(std::memory_order_acquire); }

    SoundLibrary();
    ~SoundLibrary() override; // forgets the instance when it is this one; listeners hear SoundLibraryDeleted

    /** Sets the library up under the FileSystem singleton's root (LibrarySetUp): the folders (the library folder
        "Internal/SoundLibrary" with its sound folder "Sounds", the collection folder "Internal/Collections") and the
        database file "Internal/SoundDatabase.db", named by their real paths, the database opened (created or
        upgraded) with InitializeDatabase; then it resolves the runs whose process is gone (AbandonedRuns), reads
        again the library files that a rebuild could not read, answers the sample banks' preload question and
        recalls the preferences file. Opening reads only the schema and the ends of the table; with
        checkWholeDatabase, and whenever opening fails with an error that is neither damage nor one of access,
        SQLite's integrity check reads the whole file. A database that SQLite finds damaged or not a database, that
        fails the integrity check or holds a table of another shape is renamed to "SoundDatabase.db.corrupt-<UTC
        time>" and the rows are rebuilt from the library's files (DamageRecovery); so are those of a missing or empty
        database in a library that holds files, and of one whose rebuild was cut short; each is said on standard
        error. False, with the error on standard error and every file left where it is, when the file system has no
        root, the library's folders cannot be made (the path and the cause named), something other than a file
        stands at the database's path, at the writer lock's (WriteLockFileName) or, for a damaged database, at its
        opening lock's, the database's path is longer than SQLite opens, the writer lock is not taken within the busy
        timeout when it is needed, or the database is busy (another connection holds it), cannot be read or written,
        meets an I/O error, or cannot be rebuilt. Call it once the sample collections are known, before other
        threads use the library. */
    bool SetUp(bool checkWholeDatabase = false);
    /** When a statement has met damage of the database since set-up, treats it as set-up treats damage
        (DamageRecovery): the file is moved aside, the rows are rebuilt from the library's files and the listeners
        hear of them (SoundLibrarySoundAdded). Runs under the writer lock; does nothing when no damage was met, or
        when the calling thread holds a connection's lock (the operation that met the damage then recovers when it
        ends, or the next one). Every public operation calls it first. */
    void RecoverIfDamageMet();
    /** The same, the recovery on a thread of its own (DamageRecovery::RecoverInBackground), waited for until the
        deadline: true when no damage is left met then. */
    bool RecoverIfDamageMet(std::chrono::steady_clock::time_point deadline);

    /** Reads every row of the database on a thread of its own, DatabaseCheckBatchRows rows at a time under the
        reading connection's lock, so that damage that set-up does not read is met soon after the start rather
        than by a later query, and recovered as RecoverIfDamageMet recovers it. Between batches it pauses as long as
        the last one held the lock, so that a read or a write waits for one batch at most. A check still running is
        stopped first. Call after SetUp, on the thread that set the library up; the library's destruction and the
        next SetUp stop the check and wait for it to end (a check stopped so leaves the damage it met to the next
        set-up or statement that meets it). */
    void StartDatabaseCheck();
    /** Waits until the check that StartDatabaseCheck started has read every row (and recovered what it met). */
    void WaitForDatabaseCheck();
    /** Whether the check has been asked to end (the library goes, a set-up comes, or the process exits). */
    bool DatabaseCheckStopping() const { return mDatabaseCheckStopping; }
    static constexpr int DatabaseCheckBatchRows = 256;

    /** Reads "SoundLibrary.preferences" beneath the library's folder (no link followed) and applies it; false when
        it is missing or does not read, said unless it is missing. */
    bool RecallPreferencesFile();

    /** The SQLite file of the sound database; InitializeDatabase opens it. */
    void SetDatabaseFile(const Poco::Path& file) { mDatabaseFile = file; }
    const Poco::Path& GetDatabaseFile() const { return mDatabaseFile; }
    const Poco::Path& GetLibraryFolder() const { return mLibraryFolder; }
    const Poco::Path& GetSoundFolder() const { return mSoundFolder; }
    const Poco::Path& GetCollectionFolder() const { return mCollectionFolder; }
    /** The library's own folder, open once set up: every file of the library is reached beneath it. */
    const LibraryFolder& GetOwnFolder() const { return mFolder; }
    /** Opens the sound table on the database file, creating the table object on first use: with recreate the
        table is made anew, otherwise it is opened, upgraded or created. Raises the database layer's exceptions. */
    void InitializeDatabase(bool recreate);
    /** The sound table; null until InitializeDatabase. */
    SoundDatabase* GetDatabase() const { return mDatabase.get(); }
    /** The same table on the reading connection (see LockReadConnection); null until InitializeDatabase. It sees
        what writes have committed, never the rows of a write still running. */
    SoundDatabase* GetReadDatabase() const { return mReadDatabase.get(); }

    /** The file of a stored sound (under the hashed sound folder) or, for a maker id that names a collection file
        (index 0xFFFFFFFF, or collection type 4), under the collection folder. The file need not exist. */
    Poco::Path GetFilePathForUuid(const Poco::UUID& uuid) const;
    /** The file that holds the committed bytes of the UUID's library file: the staged file of the latest committed
        run whose file waits to take its place (its placement not yet done, a folder standing at the path, or the
        rename failed), else the library path itself. Takes the reading connection's lock. A staged file named may
        take its place before the caller opens it: a reader that opens files uses CommittedFileReader, or reads the
        path again when the file named has gone. Empty, said on standard error, when the library cannot tell (a
        journal or the journals folder it cannot read). */
    std::string GetCommittedFilePathForUuid(const Poco::UUID& uuid);
    /** The row and the bytes of its stored file (through CommittedFileReader), of one version: the row is read again
        after its file, and both again when a write changed the row meanwhile; after MaxConsistentReadAttempts such
        changes, once more under the writer lock, where nothing changes. False when the row does not exist or the
        writer lock cannot be taken (said on standard error); fileFound false when the row has no file of its own to
        read, or its file's length is not what its header declares or passes a limit (LibraryFile::CheckLength:
        said, and read no further): bytes empty. Raises the database layer's exceptions. */
    bool ReadRecordWithFile(int64_t row, Record& record, std::string& bytes, bool& fileFound);
    static constexpr int MaxConsistentReadAttempts = 4;
    /** Called on the reading thread by each attempt of ReadRecordWithFile once it read the row, before it opens
        the row's file (null: none); the reading connection's lock is held. Set it while no read runs. */
    void SetRowReadHook(std::function<void(int64_t row)> hook) { mRowReadHook = std::move(hook); }

    // Tell every listener that one row was added or changed, or that pooled objects of the row should refresh.
    void NotifySoundAdded(int64_t rowId);
    void NotifySoundChanged(int64_t rowId);
    void NotifyRefreshObjectInPool(int64_t rowId);

    // File transfer of the imports. Files and buffers of 2 GiB or more are refused with false. Transfers and
    // checksums of at least ProgressThresholdBytes show a progress item on the context, created, advanced and
    // deleted under the context lock, which is never held during a read or a write. None of them throws.

    struct MD5Hash
    {
        std::array<unsigned char, 16> digest{};
        bool operator==(const MD5Hash&) const = default;
    };
    enum CopyOption
    {
        KeepInPlace = 0,
        Copy = 1,
        Move = 2
    };
    static constexpr unsigned long TransferChunkSizeBytes = 131072;
    static constexpr long long ProgressThresholdBytes = 100001;

    /** True when the path, "." and ".." resolved, repeated separators folded and symbolic links followed, is the
        file system's internal root or lies below it, compared component by component. False without a root; true
        when the path cannot be resolved. */
    static bool IsPathUnderFileSystem(const Poco::Path& path);
    /** Flushes the file system, showing "Finalizing" on the context when one is given. */
    static void SynchronizeFileSystemWithProgress(Context* context);

    // The transfers below write only a new file at the target: one that exists is never truncated or written
    // through (false, left as it was), and a transfer that fails removes what it wrote, so that a library file is
    // replaced only by a run placing its staged file (the target they are given). None syncs what it writes.

    /** Move: MoveFile; Copy: CopyFileWithProgress with the option's context and progress (copied, when given,
        takes the MD5 of the bytes copied); KeepInPlace: true, touching nothing. */
    static bool CopyOrMoveFile(const ImportOption& option, CopyOption copyOption, const Poco::Path& target,
                               const Poco::File& source, MD5Hash* copied = nullptr);
    /** Renames the source to the target (its folders made), never over a file there. False, the source left at its
        path, when it is no regular file or has another name (which would share the library's file), or the rename
        is refused (another file system, a folder that does not let it go). A file not found as looked at right after
        the rename goes back only as the very file renamed (its identity); another put in its place stays, said. */
    static bool MoveFile(const Poco::Path& target, const Poco::File& source);
    /** Copies the regular file source into a new file at target (its folders made) in chunks of
        TransferChunkSizeBytes, showing "Copying file" with the size as total from ProgressThresholdBytes on and
        advancing the outer progress (may be null) by each chunk in KiB, rounded up; the target then takes the
        source's write and execute bits. False on a short read or write; copied, when given, takes the MD5 of the
        bytes copied. */
    static bool CopyFileWithProgress(Context* context, const Poco::Path& target, const Poco::File& source,
                                     ProgressItem* outerProgress, MD5Hash* copied = nullptr);
    /** Writes the bytes into a new file at target (its folders made) as CopyFileWithProgress copies, without an
        outer progress or permissions: an empty buffer gives an empty file. */
    static bool WriteFileWithProgress(Context* context, const Poco::Path& target, const std::string& bytes);
    /** The MD5 of the file's bytes; false, with the hash unchanged, when the file cannot be read to its end. */
    static bool CheckMD5(Context* context, const Poco::Path& file, MD5Hash& hash);
    static void CheckBufferMD5(const std::string& bytes, MD5Hash& hash);

    /** The steps of a run that places or removes files (an import, an edit, a delete, a duplication), in their
        order: a file staged beside its library path (or the removal of a deleted row's file named in the
        journal), the staged files synced, the rows committed, a staged file renamed into place (or a deleted
        row's file removed), the renames synced. Then the steps of a rebuild of the rows from the library's files
        (at set-up, after damage, or asked for): the damaged file moved aside, the database marked as being
        rebuilt, its table made, every row written but not committed, the rows committed with the mark cleared. Last,
        the step of a set-up that opens the database without the writer lock: its opening lock taken, the file not
        yet opened. */
    enum class ImportStep
    {
        Staged,
        Synced,
        Committed,
        Renamed,
        RenamesSynced,
        Removed,
        DamagedFileMovedAside,
        RebuildMarked,
        RebuildTableMade,
        RebuildRowsWritten,
        RebuildCommitted,
        OpeningLockTaken,
        MoveNamed,              // the journal names a move's source, before it is renamed
        MovesJournaled,         // the journal that names the sources of a batch is on the disk, before any is renamed
        SourceRenamed,          // the source is renamed to its staged file
        SourceSetAside,         // after a commit, a copied move's source is set aside to be compared and removed
        SourceRenamedUnchecked, // the source is renamed to its staged file, before the file there is checked
        CheckBatchRead          // the check after set-up read a batch of rows, on its own thread
    };
    /** Called on the importing thread after each step (null: none). Set it before imports run. */
    void SetImportStepHook(std::function<void(ImportStep)> hook) { mImportStepHook = std::move(hook); }
    /** Called on the reading thread after each listing of the waiting runs that a file read makes, before it
        opens a file (null: none). Set it before reads run. */
    void SetWaitingRunsListingHook(std::function<void()> hook) { mWaitingRunsListingHook = std::move(hook); }
    /** The staged files (and bytes) after which a folder import syncs them; 1000 files and 256 MiB by default.
        Set it before imports run. */
    void SetImportBatchLimits(size_t files, unsigned long long bytes)
    {
        mImportBatchFiles = files;
        mImportBatchBytes = bytes;
    }
    /** The largest source file that an import reads whole into memory, once: its checks, its checksum and its
        copy in the library all come from those bytes. A larger one is read twice, its checksum as it is opened
        and its copy, which must give the same checksum. 64 MiB by default; set it before imports run. */
    void SetImportHeldBytesLimit(unsigned long long bytes) { mImportHeldBytes = bytes; }

    /** The path made absolute against the working folder (as it is now), so that a run's journal and whatever
        resolves it later, in any process, name the same files; an absolute or empty path is returned as it is. */
    static Poco::Path AbsoluteImportPath(const Poco::Path& path);

    /** The path of a file of a folder walk relative to the folder, whose trailing separators do not count:
        "/dir/" and "/dir" both give "a/b" for "/dir/a/b", and "/" gives "a/b" for "/a/b". */
    static std::string RelativeImportPath(const std::string& folder, const std::string& filePath);

    /** The UUID comparisons made by the imports' lookups of their records on this thread so far. */
    static uint64_t GetImportRecordComparisonsForTesting();
    /** The damage handler the sessions of the present file get, for a test to report damage late (after the
        file was replaced) as a statement in flight would. */
    std::function<void(const std::string&)> GetDamageHandlerForTesting() { return mDamage.MakeHandler(); }

    /** Tells the listeners that the rows were added; nothing for an empty set. */
    void NotifySoundAdded(const Rows& rows);
    /** Replaces the info's name by base + "_" + n, the base being the name without a trailing "_" and digits, and
        n the lowest number from 2 (or from the name's own number + 1) that no name of the data type (and of the
        info's first additional type) uses. Inside a write's run the names of a base are read once and then kept up
        to date by the run's own rows (NoteNameWritten), so that naming N copies stays linear; a number given stays
        taken for the rest of the run also when its row is not written (an import's record refused after it was
        named), so a later name of the same run may skip it. */
    void MakeUniqueName(DataType type, VelkProtocolMessage::ObjectInfo& info);

    std::unique_ptr<SoundDatabaseViewBase> CreateView() override;
    std::unique_ptr<SoundDatabaseViewBase>
    CreateView(const google::protobuf::RepeatedField<int>& readColumns,
               const VelkProtocolMessage::SoundDatabase::SortCondition&,
               const VelkProtocolMessage::SoundDatabase::SearchCondition&) override;
    /** The folder's files, or the one file, imported in one run. Once the run has committed, the listeners hear
        of the rows it added and changed; a run that rolls back tells them nothing, as its rows are gone. A dry run,
        which writes nothing, tells what it counted (new sounds as row 0) whatever its outcome. */
    bool ImportFilesFromFolder(const ImportOption&, ImportResult&) override;
    bool ImportFile(const ImportOption&, ImportResult&) override;
    /** Imports the bytes of a stored-object file as a file import would, its object information's path standing
        for the file's, in a run of its own. False, with the row undone, when the bytes are not a stored object
        with an object information, name the file of a sample collection, or cannot be staged and synced before
        the commit, and when the run cannot begin (another process's write outlasts the busy timeout, the database
        busy); true, writing nothing, when the record is refused. Once the row is committed the answer is
        true: a file that cannot yet take its place (a folder standing at its path) is named in files_waiting and
        takes it at the next set-up; the row is not undone. */
    bool ImportFromBuffer(const std::string& buffer, const ImportOption&, ImportResult&) override;
    /** Writes the info (found by its UUID) to its row and, for sounds other than samples and multisamples, to
        its file's object information, in one run; then tells the listeners. False, telling nobody and changing
        nothing, for a UUID that is nil or has no row, for a tag or genre holding ";", when the file cannot be
        rewritten or the run cannot begin (another process's write outlasts the busy timeout, the database busy);
        false also when the committed file could not take its place (named on standard error; the next set-up
        places it). */
    bool UpdateObjectInfo(const VelkProtocolMessage::ObjectInfo&, int64_t& rowId) override;
    /** ImportFromBuffer over the buffers in order, each in a run of its own, stopping after the first that fails;
        the sounds of the buffers committed are announced once, also after a failure, and those of the buffer that
        failed (rolled back) are not. The result of the last buffer tried; true for none. False, importing nothing,
        when the writer lock cannot be taken (another process's write outlasts the busy timeout); false, keeping
        the buffers before it, when a buffer's run cannot begin (the database busy). */
    bool ImportFromBuffers(const std::vector<std::string>& buffers, const ImportOption&, ImportResult&,
                           int batchSize) override;
    /** One buffer per row, in order; the first failure ends it with false, the entries before it filled. */
    bool ExportToBuffers(const std::vector<int64_t>& rows, std::vector<std::string>* buffers, bool excludeRating,
                         int batchSize) override;
    /** UpdateObjectInfo over the list in order into updatedRows, in one run; at the first failure it stops
        with false, the updates before it committed and nobody told of a change; otherwise the listeners hear the
        whole set (when not empty). False, changing nothing, when the run cannot begin. */
    bool UpdateObjectInfos(const std::vector<VelkProtocolMessage::ObjectInfo>&, Rows& updatedRows,
                           int batchSize) override;
    /** Copies each row with a new UUID into a new row and file (renamed and unprotected as asked), in one run
        whose rows are announced once committed; sources that cannot be copied are listed in failed_id with
        result_id 0. A run that cannot begin (another process's write outlasts the busy timeout, the database is
        busy) or commit lists every source as failed. Always true. */
    bool DuplicateSounds(const std::vector<int64_t>& rows, const DuplicateOption&, DuplicateResult&,
                         int batchSize) override;
    /** Deletes the rows and their files in one run: each file's removal is named in the run's journal, the rows
        commit, then every file that can be removed goes and the removals are synced; the listeners are told
        after that. False when the run cannot commit (nothing changes), or when a file could not be removed
        (named on standard error; the rows stay deleted and the next set-up removes it). */
    bool DeleteSounds(const Rows& rows) override;
    bool DeleteSounds(const std::vector<int64_t>& rows, int batchSize) override;
    bool DeleteAllSoundsForType(const std::vector<DataType>&) override;
    /** Sets the columns of the rows to the example's values and rewrites each row's file (its object information
        and, with COLUMN_NAME, the name inside the stored message) in one run, then tells the listeners and each
        row's pool objects. Only the rows that exist are walked. False, changing nothing, when a tag or genre
        written holds ";", a file holds a message over MaxStoredMessageBytes, a rewrite cannot be staged or the
        run cannot commit. False, with the rows changed, when a file has no object information to take the
        change (it stays as it was). True once committed also when a rewritten file could not take its place yet:
        the edit is done (every read shows it), and the file waits for the next set-up, said on standard error. */
    bool UpdateMetadata(const Rows& rows, std::set<int> columns, const Record& example) override;
    /** Appends each tag a row's list lacks (compared byte for byte) and writes the row and its file's object
        information, also when nothing was added, in one run; the listeners hear of the change once it is
        committed. Only the rows that exist are walked. False, changing nothing, when a tag holds ";" (the stored
        list's separator), a rewrite cannot be staged or the run cannot commit; false, with the rows changed, when
        a file has no object information to take the change. True once committed also when a rewritten file could
        not take its place yet: it waits for the next set-up, said on standard error. */
    bool AddTag(const Rows& rows, std::vector<std::string> tags) override;
    /** As AddTag, deleting every entry equal to one of the tags. */
    bool RemoveTag(const Rows& rows, std::vector<std::string> tags) override;
    /** The rows made anew from the library's files in one run; the listeners hear of them once it has committed,
        of nothing when it rolls back (the old rows stay). */
    bool RebuildDatabase(ImportOption&, ImportResult&) override;
    bool ReadRecord(int64_t row, Record&) override;
    bool ReadRecord(const Poco::UUID&, Record&) override;
    /** Appends the records in ascending row order. */
    bool ReadRecords(const Rows& rows, google::protobuf::RepeatedPtrField<Record>& records) override;
    /** The record of the smallest row; with several rows the columns keep those with at most one value over the
        rows. False, with no columns, for an empty selection or a missing first row. */
    bool GetExampleRecord(const Rows& rows, std::set<int>& columns, Record&) override;
    bool GetIdsMatchingDataTypes(const std::vector<DataType>&, Rows& rows) override;
    /** One row per UUID, 0 for a UUID without a record. */
    bool GetRowIdsForUuids(const std::vector<Poco::UUID>&, std::vector<int64_t>& rows) override;
    bool GetCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                      const std::set<std::string>& bankNames) override;
    /** Builds the remap table of the sources, then rewrites the multisample references of every stored
        performance, program, multisample set and piano type (in that order, each in UUID order) in one write run:
        the rewritten files are staged, and all take their places once the run commits, or none does; then it
        flushes. The number of references changed, also in files whose rewrite failed. Neither the rows nor the
        files' object information change. Every step is logged; the log ends with an "ERROR: " line when the
        writer lock cannot be taken (0, nothing read), when the run does not commit (no file rewritten) or when a
        rewritten file waits for the next set-up to take its place. */
    int RemapAllMultiSampleReferences(const std::map<Poco::UUID, std::string>& sources,
                                      const std::set<std::string>& targetBankNames, std::string* log) override;
    /** Maps each source (in UUID order) to the multisample of the same name (byte for byte) in the target banks,
        logging "Matched '...'" or "No match found for '...'"; a source without a match keeps what the table had.
        Always true. */
    bool GetMultiSampleRemapTable(const std::map<Poco::UUID, std::string>& sources,
                                  const std::set<std::string>& targetBankNames, std::map<Poco::UUID, Poco::UUID>* table,
                                  std::string* log) override;
    bool GetCollectionNames(const std::vector<DataType>&, std::vector<std::string>& names) override;
    bool GetUniqueStringValues(int column, std::set<std::string>& values, DataType) override;
    /** Stores the flag (listeners hear a change of a known collection) and rewrites the preferences file, unless
        a recall runs on this thread; the result of that write. A failed write keeps the flag in memory. */
    bool SetSampleCollectionPreload(const Poco::UUID& collection, bool preload) override;
    uint64_t GetTotalFlurrowDataSizeBytes() const override; // 0
    /** The stored file of the row (GetCommittedFilePathForUuid: the file its committed run left waiting, when there
        is one); with excludeRating a stored rating other than 0 reads as 0. False, with the buffer untouched, when
        the file is missing, cannot be opened (a link or anything but a regular file: LibraryFile), is not the length
        its header declares or passes the limit of a sound (said on standard error, nothing read), or comes back
        short. */
    bool ExportToBuffer(int64_t row, std::string* buffer, bool excludeRating) override;
    /** The sum of the sizes of the rows' stored files (as ExportToBuffer reads them); false at the first missing
        file, with the sum so far. */
    bool GetStorageSize(const Rows& rows, uint64_t* totalBytes) override;

    /** Puts the name into the name field of the stored message of the file at path, for the data types whose
        message has one (multisample sets, programs, performances, scales, sequencers, vector EGs, effects,
        step-generator parts, sound lists, TrebbPhysics), every other field and the object information kept. The
        file is replaced through a temporary file beside it, never written in place. Other data types, and files
        that are missing or do not read as their type at its storage version, are left alone (said on standard
        error for a file that is there). False only when the file read as its type but could not be rewritten: it
        is then as it was, and the cause is on standard error. Uses no state of the library. */
    static bool ChangeNameParameterInFile(int type, const Poco::Path& path, const std::string& name);
    /** How the name inside a stored file's bytes went. */
    enum class NameChange
    {
        Changed,    // renamed holds the bytes with the new name inside
        NoName,     // the data type's stored message has no name of its own: nothing to change
        NotRead,    // the bytes do not read as the type's message at its storage version: left as they are
        NotWritten, // the renamed message could not be written
        TooLong     // the renamed message would be over MaxStoredMessageBytes: the bytes are left as they are
    };
    /** The same change over the bytes of a stored file about to be written (a rename stages each file once):
        one parse and one write in memory, every other field and the object information kept. Sets readAs to the
        "<type> of version <n>" expected when it is given. Uses no state of the library. */
    static NameChange ChangeNameParameterInFile(int type, const std::string& bytes, const std::string& name,
                                                std::string& renamed, std::string* readAs = nullptr);
    /** The descriptor of a sound list's notes: "Sound List Notes", at most 1024 bytes. */
    static const StringParameterDescriptor& GetNotesParameterDescriptor();

    /** Every known collection, in UUID order, with its preload flag. */
    void Store(VelkProtocolMessage::SoundLibraryPreferences& preferences) const override;
    /** Applies each entry in order (unknown collections and ids that are not 16 bytes are skipped) without
        writing the file. */
    void Recall(const VelkProtocolMessage::SoundLibraryPreferences& preferences) override;

    // Sample collections: flat sample banks and collection files.

    /** Records the bank's collection: its name (the collection name of the row of its first multisample by
        position), vendor name and size on disk; preload false, or the given flag with the RAM size when the bank
        has a precache file. */
    void AddBankToSampleCollectionInfo(const VelkUuid& bankUuid, bool preload);
    /** AddBankToSampleCollectionInfo, then tells the listeners SoundLibrarySampleCollectionAdded. */
    void AddSampleCollection(const VelkUuid& bankUuid, bool preload);
    /** The recorded information of a collection; false, leaving info, for an unknown collection. */
    bool GetSampleCollectionInfo(const Poco::UUID& collection, SampleCollectionInfo& info) const;

    /** An imported flat sample bank and the preload flag it is to get. */
    struct ImportedSampleLibrary
    {
        VelkUuid uuid;
        bool preload = false;
    };

private:
    // The mechanisms of set-up, recovery and a run's commit, each a class of its own.
    friend class AbandonedRuns;
    friend class CommittedRun;
    friend class DamageRecovery;
    friend class LibraryRebuild;
    friend class LibrarySetUp;

    struct UuidHash
    {
        size_t operator()(const Poco::UUID& uuid) const
        {
            char bytes[16];
            uuid.copyTo(bytes);
            return std::hash<std::string_view>()(std::string_view(bytes, sizeof(bytes)));
        }
    };
    // Equality of UUIDs that counts its comparisons on the calling thread, for tests of the imports' costs.
    struct CountedUuidEqual
    {
        bool operator()(const Poco::UUID& a, const Poco::UUID& b) const;
    };

    // The machinery of the write runs, defined in SoundLibraryRun.h.
    struct ImportPlacements;  // the files a run places or removes
    struct ImportSource;      // a source file of an import, opened once
    struct ImportRecordOwner; // whose records an import reads
    struct UsedNameNumbers;   // the numbers after a base that names use
    /** Those of each data type and base, kept by a run. */
    using UsedNames = std::map<std::pair<int, std::string>, std::vector<UsedNameNumbers>>;
    struct ImportContext; // the state of one write run
    /** Sends the announcement after the context's run commits; at once outside a run. */
    static void AnnounceAfterCommit(ImportContext&, std::function<void()> announce);
    /** MakeUniqueName inside the context's run, with the numbers it keeps. */
    void MakeUniqueName(ImportContext&, DataType type, VelkProtocolMessage::ObjectInfo& info);
    /** Keeps in the run's context the numbers used after the base of each record's name (those whose entry in taken
        is not 0), reading the names of each data type and first additional type once rather than once a base. */
    void KeepUsedNameNumbers(ImportContext&, const std::vector<Record>& records, const std::vector<char>& taken);
    /** Tells the names kept for MakeUniqueName inside the run about a row it writes. */
    static void NoteNameWritten(ImportContext&, const Record& record);
    /** The entry of imported_records for the UUID, found by hash; null when there is none. */
    static ImportedRecord* FindImportedRecord(ImportContext&, const Poco::UUID& uuid);
    /** Appends the entry to imported_records and indexes it. */
    static void AddImportedRecord(ImportContext&, ImportedRecord&& entry);
    /** Removes the UUID's entry from imported_records. */
    static void RemoveImportedRecord(ImportContext&, const Poco::UUID& uuid);

    class WriteRun; // one write of the library

    /** Runs a write that is no import (an edit, a delete, a duplication, an object's save) as one WriteRun with a
        context of its own, the progress shown on context (may be null). True once the rows are committed; waiting
        (when given) tells whether files wait for the next set-up; tell is the run's telling once committed. */
    bool RunEdit(Context* context, const std::function<bool(WriteRun&, ImportContext&)>& write, bool* waiting = nullptr,
                 const std::function<void()>& tell = nullptr);
    /** How a run's rewrite of one library file went. */
    enum class Rewrite
    {
        Staged,
        NoFile,   // nothing lies at the path
        NotTaken, // the file has no object information to replace: nothing staged
        Failed    // it cannot be read (LibraryFile: a link, no regular file, or not its declared length; said), or
                  // cannot be staged
    };
    /** The files of one rename whose name inside was left as it was, said once when the rename ends. */
    struct NamesLeftAsTheyWere
    {
        int count = 0;
        std::string first;  // the library path of the first
        std::string readAs; // what it did not read as
    };
    /** Stages the library file at path (as the run last staged it, else as it lies) with info as its object
        information and, with renaming, the info's name inside its stored message of the data type, in one write
        of the file (a file whose message does not read is counted in renaming and staged with its message as it
        was). With change, the info written is the file's own object information changed by it; info is set to what
        was written. */
    Rewrite StageRewrittenFile(ImportContext&, int dataType, const std::string& path,
                               VelkProtocolMessage::ObjectInfo& info, NamesLeftAsTheyWere* renaming,
                               const std::function<void(VelkProtocolMessage::ObjectInfo&)>& change = nullptr);

    /** Resolves a source of an import to the regular file it names: the source itself, or the regular file a
        symbolic link at the source leads to (isLink set; such a source is copied, never moved, and the link stays).
        False, with the reason, when it names no regular file (missing, a dangling or looping link, a folder, a
        pipe or a device). Any thread. */
    static bool ResolveImportSource(const std::string& source, std::string& resolved, bool& isLink,
                                    std::string& reason);
    /** Opens the source at path: the regular file it names, opened once, with its status. False, with the reason
        when it names no regular file, otherwise with an empty reason (it cannot be opened, or is of 2 GiB or
        more). */
    static bool OpenImportSource(const std::string& path, ImportSource&, std::string& reason);
    /** Reads the regular file at path whole, opened once; false when it is no regular file, is of 2 GiB or more
        or does not read to its size. */
    static bool ReadRegularFile(const std::string& path, std::string& bytes);
    /** Reads the opened source: whole into its bytes when it is at most mImportHeldBytes, otherwise through its
        checksum only; a source that a move (copyOption) can stage by renaming it, not at all: what the import
        parses of it is read from it when asked (ReadImportSourceType, ReadImportSourceInfo). False when it does not
        read to its size. */
    bool ReadImportSource(ImportContext&, ImportSource&, CopyOption copyOption = Copy) const;
    /** The first payload type and the object information (its items' sizes checked first) of the source read. */
    static bool ReadImportSourceType(const ImportSource&, std::string& type);
    static bool ReadImportSourceInfo(const ImportSource&, VelkProtocolMessage::ObjectInfo& info);
    /** Takes the checksum of a source that was read without it; false when it does not read to its size or is no
        longer the file opened, as it was. */
    static bool HashImportSource(ImportSource&);
    /** HashImportSource where the import compares the source's checksum: when a row of the UUID exists, or the
        run met the UUID before. False when the source cannot be hashed. */
    bool HashImportSourceWhereCompared(ImportContext&, ImportSource&, const Poco::UUID& uuid);
    /** Reads a source that was not held whole into its bytes; false when that fails or the bytes are not those
        its checksum was taken of (the file changed). */
    static bool HoldImportSource(ImportSource&);
    /** The bytes of the source DoImportFile is importing, when it holds them; null otherwise. */
    static const std::string* HeldImportBytes(const ImportContext& context);
    /** A regular file that cannot be opened or read to its end: an import skips it (false). A rebuild must not
        drop the row of a library file that did not read: unmarked (the old rows are there), it ends, rolling back
        (raises); marked (at set-up, or after a rebuild cut short), it lists the file and goes on (false): the rows
        of the others commit, and the file is named in the database for later set-ups to read again
        (LibraryRebuild::ReadUnreadFilesAgain). */
    static bool UnreadLibraryFile(ImportContext&, const std::string& path);
    /** Lists the source, which changed while the import read it, as skipped with that reason; false. */
    static bool SkipChangedImportSource(ImportContext&, const ImportSource&, const Poco::UUID& uuid);

    enum class Staging
    {
        Staged,
        Failed,
        SourceChanged // the source is no longer the file, or holds no longer the bytes, that were read
    };
    /** Stages the source for the target as the copy option says (KeepInPlace: nothing), to take the target's place
        once the run's rows commit: contents when given, else the source's bytes; a move renames the source where it
        can (not with contents, nor when the caller rewrites the staged file), else its path goes when the run ends.
        The hidden file is given in temporary (empty when none, or the source is the target). Failed or
        SourceChanged leave nothing behind and the source at its path. */
    Staging StageImportedFile(ImportContext&, CopyOption, const Poco::Path& target, ImportSource& source,
                              const std::string* contents = nullptr, std::string* temporary = nullptr,
                              bool rewritesStaged = false);
    /** A move's staging by MoveFile, named in the journal first; the rename waits for RenameStagedSources. */
    Staging StageByRename(ImportContext&, const std::string& target, ImportSource& source, std::string* temporary);
    /** Puts the journal on the disk, then renames the sources staged by rename since: a rename must never reach
        the disk before the entry that names its source. A source that cannot be renamed is copied (it goes after
        the commit); false, with the cause noted, when a source is no longer the file read, as it was read (it
        stays), or the journal cannot be synced or a copy made. */
    bool RenameStagedSources(ImportPlacements&);
    /** The device of a folder of the library (no link followed), looked at once a run; false when it cannot be. */
    bool FolderDeviceInRun(ImportPlacements&, const std::string& folder, dev_t& device) const;
    /** Gives back the source that this run renamed for the target, before another file is staged for it. */
    void GiveBackSupersededSource(ImportContext&, const std::string& target);
    /** Makes the folder of the target, once a run; false when it cannot be made. */
    bool MakeTargetFolder(ImportPlacements&, const std::string& target) const;
    /** Stages the bytes as the target's new contents; the hidden file is given in temporary. */
    bool StageImportedBytes(ImportContext&, const Poco::Path& target, const std::string& bytes, std::string* temporary);
    /** Writes the bytes as a new file at the target, a library path that the run's journal names as written in
        place (AppendNewFileToImportJournal) and no file has; false, the cause noted, when it cannot. */
    bool WriteNewFileInPlace(ImportContext&, const std::string& target, const std::string& bytes);
    /** The hidden file of the last staging of the target in this run; empty when none. */
    std::string FindStagedFile(const ImportContext&, const std::string& target) const;
    /** Takes back the last file staged, whose hidden file is temporary. */
    void UnstageImportedFile(ImportContext&, const std::string& temporary);
    /** Syncs the files staged since the last sync: with beforeCommit always, otherwise once a batch is full.
        False when the sync fails. */
    bool SyncStagedFiles(ImportContext&, bool beforeCommit);
    /** Without a commit: every staged file is removed, or given back when it is a renamed source, and the journal
        with it (it stays when a file cannot be removed or given back, for the next SetUp). */
    void RemoveStagedFiles(ImportPlacements&);
    /** Adds a library path, its hidden file and the source of a move (or empty; renamed, or copied with its digest)
        to the run's journal, creating and locking the journal at the first entry, with the identity of a moved
        source's file as read. With removal the entry names no hidden file (temporary is emptied): the target goes
        once the rows commit. */
    bool AppendToImportJournal(ImportPlacements&, const std::string& target, const std::string& source,
                               std::string& temporary, bool removal = false, bool renamed = false,
                               const std::string& sourceDigest = std::string(),
                               const std::string& sourceIdentity = std::string());
    /** Adds a library path to the run's journal as a new file to be written in place, creating and locking the
        journal at the first entry. The journal goes to the disk (its Sync) before any such file is written. */
    bool AppendNewFileToImportJournal(ImportPlacements&, const std::string& target);
    /** Creates the run's journal beneath the library's folder unless it is open; false, the cause noted, when not. */
    bool CreateImportJournal(ImportPlacements&);
    /** The staged files of committed runs that wait to take their places, by library path: of each path the file
        of the latest commit that is still there. Committed are the runs whose record the database holds or whose
        journal marks its commit; each journal is read once per process (CommittedJournals). A journal that cannot be
        read counts for nothing here: writes never get so far (AbandonedRuns refuses them), and
        readers look up their paths with LookUpWaitingFile. Empty when no journal is left. */
    std::map<std::string, std::string> FindWaitingFiles(SoundDatabase* database) const;
    /** One look at the journals of the runs that may leave files waiting (WaitingRuns), on the database given. */
    void ListWaitingRuns(SoundDatabase* database, WaitingRuns& runs) const;
    /** Where the committed bytes of one library path may wait, as the listing of runs tells (WaitingRuns::LookUp). */
    static CommittedFileReader::Waiting LookUpWaitingFile(const WaitingRuns& runs, const std::string& libraryPath);
    /** Runs a reader's last attempt under the writer lock (CommittedFileReader::UnderWriterLock; without wait, one
        try). A read holding the reading connection's lock once lets go of it while it waits, as the lock order asks,
        and has it again for the attempt; one that holds it more often cannot wait, and says so in problem. */
    bool AttemptUnderWriterLock(const std::function<bool()>& attempt, std::string& problem, bool wait);
    /** The file among the waiting ones (as FindWaitingFiles lists them) that holds the committed bytes of the
        library path; the path itself when none waits for it. */
    static std::string CommittedFileOf(const std::map<std::string, std::string>& waiting, const std::string& path);
    /** A reader of the committed files that lists the waiting files on the reading connection. Use it inside a
        read that holds the reading connection's lock, after the rows it serves were read. */
    CommittedFileReader MakeCommittedFileReader();
    /** The row's stored file read into bytes (see ExportToBuffer), its file found through the reader. Call it
        inside a read that holds the reading connection's lock. */
    bool ExportRow(int64_t row, CommittedFileReader& files, bool excludeRating, std::string& bytes);
    /** Inside a write: the file that holds the bytes of the library path's row as the run sees them: the file the
        run last staged for it, else the waiting file of the latest committed run (listed once a run), else the
        path itself. Every rewrite or copy of a library file reads this one, never an older file left at the path. */
    std::string FileOfLibraryPathInRun(ImportContext&, const std::string& path);
    /** Inside a rebuild's run, after its walk: writes the rows of the stored sounds, flat banks and collection
        files whose committed files wait to take their places, from those files, so that the rows are of the
        versions that take the places and name their library files. */
    void ImportRowsOfWaitingFiles(ImportContext&);
    /** Whether the database holds the row (or, for a collection's file, the rows) of a library file's UUID. */
    bool LibraryFileHasRows(const Poco::UUID& uuid);
    /** Whether a row holds the UUID that the library path's name gives. Raises the database layer's exceptions. */
    bool RowOfUuidExists(const std::string& libraryPath);
    /** Whether the path is the library path of the UUID its name gives. */
    bool IsLibraryFilePath(const std::string& path) const;
    /** Makes the writes to the library's folders durable: syncfs of their file systems. False when a folder
        cannot be opened or a sync fails. */
    bool SyncLibraryFileSystems() const;
    void ReportImportStep(ImportStep step) const
    {
        if(mImportStepHook)
            mImportStepHook(step);
    }

    bool ImportFileInternal(const ImportOption&, ImportResult&);
    /** Runs the walk of a file or folder import in one WriteRun. Once it commits, onCommit runs, the file system
        is synchronised and the listeners hear of the rows added and changed; a dry run, which writes nothing, tells
        what it counted whatever its outcome; the rows of a run that rolled back go untold. */
    bool CompleteImportRun(ImportContext&, const std::function<bool()>& walk, const std::function<void()>& onCommit);
    bool DoImportFilesFromFolder(const Poco::Path& folder, ImportContext&, CopyOption);
    bool DoImportFile(const Poco::File& file, ImportContext&, CopyOption);
    bool DoImportObjectInfo(const Poco::File& file, ImportContext&);
    bool DoImportSoundList(const Poco::File& file, ImportContext&);
    /** Reads the bank file, refused when its content is another bank than its name says, and imports its
        multisamples; the bank is registered once the import commits. */
    bool DoImportFlatSampleBank(const Poco::File& file, const VelkUuid& named, ImportContext&);
    /** The step of a bank's import that deletes the rows of the bank's earlier import, inside the import's run:
        the rows the bank's multisamples wrote, found from the library's own rows (FindBankRows) whatever the
        registry has loaded. The listeners hear SoundLibrarySoundRemoved of them, also of none, once the run
        commits. */
    void RemoveSampleCollectionRecords(ImportContext&, const VelkUuid& bankUuid);
    void DoImportMultiSamplesForBank(SampleBankBase* bank, const std::string& filePath, ImportContext&);
    bool DoImportCollectionFile(const Poco::File& file, const VelkUuid& collection, ImportContext&);
    bool DoImportFileToDatabase(const Poco::File& file, const std::string& payloadType, ImportContext&, CopyOption);
    /** Imports one buffer, in a run of its own unless dry; once that run commits the listeners hear of the row's
        new file, then tell (null: nothing more). name: the buffer as a refusal names it. */
    bool DoImportFromBuffer(const std::string& buffer, const std::string& name, ImportContext&,
                            const std::function<void()>& tell);
    Poco::UUID UpdateUuidAndNameForImportRecord(DataType type, VelkProtocolMessage::ObjectInfo& info, ImportContext&,
                                                bool& updated);
    bool DoImportRecord(const std::string& payloadType, const std::string& filePath, Record& record, ImportContext&,
                        MD5Hash* hash);
    /** Tell the listeners that the rows changed, or were removed; also for an empty set. */
    void NotifySoundChanged(const Rows& rows);
    void NotifySoundRemoved(const Rows& rows);
    /** Tells the listeners the rows the context added and changed. Call it only for rows that exist: after the
        run has committed (or in a dry run, whose sets hold what it counted). */
    void NotifyChangesInImport(ImportContext&);

    /** Checks a record before DoImportRecord writes it: makes its text valid UTF-8 and tells why it may not be
        stored (its name, tags or genres; its id outside its owner's, or the row of that id not its owner's).
        Empty when it may; when it may, `existing` holds the row of the record's id (`found` false: none). */
    std::string CheckImportRecord(const std::string& payloadType, Record& record, const ImportContext&,
                                  Record& existing, bool& found);
    /** Checks an engine object's record before WriteObjectRecordAndFile writes it: the checks of CheckImportRecord
        for a user's buffer, and those of its row id: one given before the last rebuild, one that names no row or
        another sound's, or a UUID that another row holds, is refused, so that a row id names one sound for ever and
        a sound has one row. Empty when it may be written. */
    std::string CheckObjectSave(Record& record, const ImportContext&);
    /** Lists a record that was not taken, with its reason, in the run's result. */
    static void ListSkippedRecord(ImportContext&, const std::string& origin, const Poco::UUID& uuid,
                                  const std::string& reason);
    /** Gives the info the fields that tie the row to its bank or collection (its reference ids, file path,
        collection name and index in the collection) when the row is one of a bank or collection, so that an edit of
        its information changes its name, tags and other metadata, never whose it is. */
    void KeepRowTies(const Record& row, VelkProtocolMessage::ObjectInfo& info) const;
    /** Whether the row's sound has a file of its own in the sound folder (a user's sound); one that cannot be
        looked at (a folder on the way refuses) counts as there, as its removal or replacement would be refused. */
    bool RowHasOwnFile(const Record& row) const;
    /** What a look at path beneath the library's folder finds, no link followed on the way: nothing there
        (absent), something (present), or a folder on the way that refuses (unreachable, with the path and what
        stands there, or the system's reason, in cause): the answer the removal or read of the file would meet. */
    enum class FileLook
    {
        absent,
        present,
        unreachable
    };
    FileLook LookAtOwnFile(const std::string& path, std::string* cause = nullptr) const;
    /** The rows the library holds of the flat bank's multisamples, found from the rows themselves (never from
        the bank the registry has loaded): those in the bank's positional ids, and those with ids of their own
        whose file path names the bank's file; each one RowBelongsToBank. */
    void FindBankRows(const VelkUuid& bank, Rows& rows);
    /** Whether the file's name is exactly the text of the id (either form, any letter case) and nothing else: only
        such a file is imported as the bank or collection the id names. */
    static bool FileNameIsCollectionFileId(const std::string& path, const Poco::UUID& named);
    /** Whether the row was written by an import of the flat bank (its multisamples without files of their own). */
    bool RowBelongsToBank(const Record& row, const VelkUuid& bank) const;
    /** Whether an installed flat bank or collection file claims the maker id's space. */
    bool MakerIdIsClaimed(const VelkUuid& id) const;
    /** Registers the banks an import read once its rows are committed; drops them otherwise. */
    void FinishImportedBanks(ImportContext&, bool committed);

    // False for a UUID whose file would lie in the collection folder, unless it is a "PCM" file of collection
    // type 4: only bank and collection imports place other files there.
    static bool MayPlaceInCollectionFolder(const Poco::UUID& uuid, const std::string& payloadType);

    struct ImportRecordSnapshot; // what DoImportRecord may change for one UUID
    ImportRecordSnapshot TakeImportRecordSnapshot(const Poco::UUID& uuid, ImportContext&);
    // Writes back the row replaced (or deletes the row written) and restores the counts, sets and entry.
    void UndoImportRecord(const ImportRecordSnapshot&, const Poco::UUID& uuid, const Record& written, ImportContext&);

    bool HasDatabase() const;
    bool HasReadDatabase() const; // call with LockReadConnection held
    // RecoverIfDamageMet, then the read lock, both within one busy timeout: the first lines of every read.
    ConnectionLock BeginRead();
    // Says that the call what (a read when null) is not done while a recovery left the library without a usable
    // database, with the cause; false, saying nothing, while it has one.
    bool SayIfUnusable(const char* what) const;
    /** Runs a read (its statements under the reading connection's lock, after BeginRead's steps): a read that meets
        damage of the database waits for the rebuild, within what is left of its busy timeout, and is made once more
        on the rebuilt file; false, saying so, when the rebuild outlasts it. what names the read. */
    bool RunRead(const char* what, const std::function<bool()>& read);
    // The holds of the reading connection's lock by the calling thread.
    static int ReadHoldsOfThisThread();
    // Takes the reading connection of the database file (the read table object is kept: views refer to it).
    void OpenReadDatabase();
    // Releases both table objects and their sessions.
    void ReleaseDatabases();
    /** Takes the writer lock (the connection lock, then the LibraryWriterLock), waiting for each until the
        deadline; without one it waits for this process's other writes and tries the lock of other processes once.
        The outermost hold gives the waits inside the write what is left of the busy timeout by then. */
    WriteLock AcquireWriteLock(const char* what, std::optional<std::chrono::steady_clock::time_point> deadline);
    static std::chrono::steady_clock::duration BusyTimeout();
    /** The deadline of a wait that begins now inside the write held (SQLite's lock at a run's begin, the opening
        lock): what is left to the write's waits, which share one busy timeout from its call. Outside a write, the
        busy timeout from now. Call with the connection lock held. */
    std::chrono::steady_clock::time_point WriteWaitDeadline() const;
    // Takes the wait inside the write held that began at started from what is left to its waits.
    void CountWriteWait(std::chrono::steady_clock::time_point started);
    // Inside a run: stages the object information of the row's file, then writes the info to the row of its UUID;
    // adds the row to rows, and to refreshed when its file was rewritten. False, writing nothing, when the UUID is
    // unknown or the file cannot take the info.
    bool DoUpdateObjectInfo(ImportContext&, const VelkProtocolMessage::ObjectInfo& info, Rows& rows, Rows& refreshed);
    // Inside a run: hands every row of existing that still reads, with the path of its file, to rewrite; false once
    // a rewrite failed. taken is cleared when the file of a sound that keeps one of its own did not take it.
    bool RewriteFilesOfRows(const Rows& existing, bool& taken,
                            const std::function<Rewrite(Record& row, const std::string& path)>& rewrite);
    // Walks each row of the selection with the change to its tag list in one run; AddTag and RemoveTag.
    bool ChangeTags(const Rows& rows, const std::function<void(VelkProtocolMessage::ObjectInfo&)>& change);
    // Remaps the references in the stored file of the sound, a message of type T, staging its rewrite in the run.
    template <typename T>
    int RemapUuidMultiSampleReferences(ImportContext&, const Poco::UUID& uuid,
                                       const std::map<Poco::UUID, Poco::UUID>& table, std::string* log);
    std::string GetPreferencesFilePath() const; // beneath the library's folder; empty before set-up
    // Replaces the preferences file beneath the library's folder (a new file renamed over it, never written
    // through a link); false, said with the path and the cause, when it cannot.
    bool WritePreferencesFile() const;

    std::atomic<bool> mIsRecallingPreferences{false};
    std::atomic<std::thread::id> mRecallingThread{}; // the thread inside Recall while the flag is set
    Poco::Path mLibraryFolder;
    Poco::Path mSoundFolder;
    Poco::Path mCollectionFolder;
    Poco::Path mDatabaseFile;
    LibraryFolder mFolder; // the internal root, held open at set-up
    std::unique_ptr<SoundDatabase> mDatabase;
    std::unique_ptr<SoundDatabase> mReadDatabase; // guarded by LockReadConnection
    DatabaseFileIdentity mDatabaseIdentity;       // the file the table was opened on; guarded by the connection lock
    int64_t mRowIdMark = 0; // the row-id mark this process last read or wrote (LibraryRebuild); guarded by the same
    DamageRecovery mDamage{*this}; // the damage met in the file, and its recovery
    // The committed journals this process has read.
    mutable CommittedJournals mCommittedJournals;
    // The whole-database check after set-up: its thread, and the flag that asks it to end.
    void RunDatabaseCheck();
    void StopDatabaseCheck();
    // At the process's exit, before the database layer's statics go: the instance's check and recovery end first.
    static void StopThreadsAtExit();
    // Registers StopThreadsAtExit, once, as a thread of the library's own is about to start: after the statics that
    // the thread uses exist (set-up has made those of the database layer; Poco Data's session factory and Poco's
    // UUID generator are made here), since the exit destroys them before it runs a handler registered earlier.
    static void StopThreadsAtExitFromNowOn();
    std::thread mDatabaseCheck;
    std::atomic<bool> mDatabaseCheckStopping{false};
    std::function<void(ImportStep)> mImportStepHook;
    std::function<void(int64_t)> mRowReadHook;
    std::function<void()> mWaitingRunsListingHook;
    unsigned long long mImportHeldBytes = 64ull << 20;
    size_t mImportBatchFiles = 1000;
    unsigned long long mImportBatchBytes = 256ull << 20;
    LibraryWriterLock mWriterLock{std::string()}; // held by the outermost WriteLock; guarded by the connection lock
    int mWriteLockDepth = 0;          // nested holds on the thread that holds the connection lock; guarded by it
    const char* mWriteWhat = nullptr; // names the outermost write held in what it says; guarded by the same
    // What is left of the busy timeout to the waits of the write held; guarded by the connection lock.
    std::chrono::steady_clock::duration mWriteWaitLeft{};
    // When the write held must answer (none for a write that does not wait); guarded by the connection lock.
    std::optional<std::chrono::steady_clock::time_point> mWriteDeadline;
    mutable std::mutex mPreferencesMutex; // held by Store and Recall

    static std::atomic<SoundLibrary*> _singletonInstance;
};
} // namespace Orvane
