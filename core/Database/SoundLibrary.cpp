#include "Database/SoundLibrary.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Database/CollectionIds.h"
#include "Database/LibraryWriterLock.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundDatabaseView.h"
#include "Storage/StorableObjectBase.h"
#include "File/BinaryFileRead.h"
#include "File/FileSystem.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "Util/UuidUtil.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
std::atomic<SoundLibrary*> SoundLibrary::_singletonInstance{nullptr};

namespace
{
namespace LibraryDb = VelkProtocolMessage::SoundDatabase;

// The sample banks' question whether their collection is to be preloaded, answered by the library.
bool libraryCollectionPreloadFlag(const VelkUuid& bankUuid)
{
    SoundLibrary* library = SoundLibrary::GetInstanceWithoutCreating();
    return library != nullptr && library->GetSampleCollectionPreload(Poco::UUID(bankUuid));
}

std::recursive_mutex& databaseConnectionMutex();

// The folder's real path (absolute, links resolved) as a folder; its absolute path when it cannot be resolved.
Poco::Path realFolder(const Poco::Path& folder)
{
    const Poco::Path absolute = SoundLibrary::AbsoluteImportPath(folder);
    char* real = ::realpath(absolute.toString().c_str(), nullptr);
    if(real == nullptr)
        return absolute;
    const Poco::Path path = Poco::Path::forDirectory(real);
    std::free(real);
    return path;
}
} // namespace

std::unique_lock<std::recursive_mutex> SoundLibrary::LockDatabaseConnection()
{
    return std::unique_lock<std::recursive_mutex>(databaseConnectionMutex());
}

namespace
{
std::string errorText(const std::exception& error);
void removeOldPlacementGate(const Poco::Path& databaseFile);

thread_local int tReadHolds = 0;  // holds of the reading connection's lock by this thread
thread_local int tWriteHolds = 0; // holds of a library's writer lock by this thread

std::recursive_mutex& databaseConnectionMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::recursive_mutex& readConnectionMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
} // namespace

SoundLibrary::ConnectionLock::ConnectionLock(std::recursive_mutex& mutex, bool reading)
    : mLock(mutex), mReading(reading)
{
    if(mReading)
        ++tReadHolds;
}

SoundLibrary::ConnectionLock::ConnectionLock(ConnectionLock&& other) noexcept
    : mLock(std::move(other.mLock)), mReading(other.mReading)
{
    other.mReading = false;
}

SoundLibrary::ConnectionLock::~ConnectionLock()
{
    if(mReading)
        --tReadHolds;
}

SoundLibrary::ConnectionLock SoundLibrary::LockReadConnection()
{
    return ConnectionLock(readConnectionMutex(), true);
}

SoundLibrary::ConnectionLock SoundLibrary::LockConnectionOf(const SQLiteDatabase& database)
{
    const boost::shared_ptr<SQLiteSession>& session = database.GetSession();
    if(session != nullptr && session->IsReader())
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
    // Damage met by this write is dealt with before another write may see the file.
    if(mLibrary->mWriteLockDepth == 1 && mLibrary->mDamageMet)
        mLibrary->RecoverDamagedDatabase(nullptr, nullptr);
    --tWriteHolds;
    if(--mLibrary->mWriteLockDepth == 0)
        mLibrary->mWriterLock.Release();
}

SoundLibrary::WriteLock SoundLibrary::LockForWriting(const char* what)
{
    return AcquireWriteLock(what, true);
}

SoundLibrary::WriteLock SoundLibrary::TryLockForWriting()
{
    return AcquireWriteLock(nullptr, false);
}

namespace
{
std::string writeLockFilePath(const Poco::Path& databaseFile)
{
    return Poco::Path(databaseFile).setFileName(SoundLibrary::WriteLockFileName).toString();
}

// Whether the writer lock's file can serve; said on standard error when it cannot, so that set-up names the cause
// that every write would meet.
bool writeLockFileServes(const Poco::Path& databaseFile)
{
    const std::string path = writeLockFilePath(databaseFile);
    std::string reason;
    if(LibraryWriterLock::FileCanServe(path, reason))
        return true;
    std::cerr << "The sound library's write lock '" << path << "' cannot serve: " << reason
              << "; no write could be done, the library is not set up.\n";
    return false;
}

// Says why the write that what names was not done, the writer lock not taken after waiting so long.
void sayWriteLockNotTaken(const char* what, const LibraryWriterLock& lock, LibraryWriterLock::Result result,
                          std::chrono::milliseconds waited)
{
    const std::string& path = lock.LockFilePath();
    std::cerr << "The sound library's " << what << " was not done: ";
    if(result == LibraryWriterLock::Result::FileCannotServe)
        std::cerr << "its write lock '" << path << "' cannot serve: " << lock.Reason() << ".\n";
    else if(result == LibraryWriterLock::Result::TimedOut)
        std::cerr << "it waited " << waited.count() << " ms for the writes of another process, as long as a write "
                  << "may wait (the lock '" << path << "').\n";
    else
        std::cerr << "its write lock '" << path << "' cannot be taken (" << lock.Reason() << ").\n";
}
} // namespace

SoundLibrary::WriteLock SoundLibrary::AcquireWriteLock(const char* what, bool wait)
{
    WriteLock lock;
    lock.mConnection = LockDatabaseConnection();
    if(mWriteLockDepth == 0 && !mDatabaseFile.toString().empty())
    {
        const auto start = std::chrono::steady_clock::now();
        LibraryWriterLock writer(writeLockFilePath(mDatabaseFile));
        const auto timeout = std::chrono::milliseconds(wait ? SQLiteSession::GetBusyTimeoutMilliseconds() : 0);
        const LibraryWriterLock::Result result = writer.Take(timeout);
        if(result != LibraryWriterLock::Result::Taken)
        {
            if(what != nullptr)
                sayWriteLockNotTaken(
                    what, writer, result,
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
            return WriteLock();
        }
        mWriterLock = std::move(writer);
    }
    ++mWriteLockDepth;
    ++tWriteHolds;
    lock.mLibrary = this;
    if(mWriteLockDepth == 1 && mDamageMet)
        RecoverDamagedDatabase(nullptr, nullptr);
    return lock;
}

void SoundLibrary::NoteDamage(uint64_t generation, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mDamageMutex);
    if(generation != mDatabaseGeneration)
        return; // met in a file that has been replaced since
    if(!mDamageMet)
        mDamageText = text;
    mDamageMet = true;
}

std::function<void(const std::string&)> SoundLibrary::MakeDamageHandler()
{
    std::lock_guard<std::mutex> lock(mDamageMutex);
    const uint64_t generation = mDatabaseGeneration;
    return [this, generation](const std::string& text) { NoteDamage(generation, text); };
}

void SoundLibrary::ForgetDamage(bool replaced)
{
    std::lock_guard<std::mutex> lock(mDamageMutex);
    if(replaced)
    {
        ++mDatabaseGeneration;
        mRecoveryRefusalSaid = false;
    }
    mDamageMet = false;
    mDamageText.clear();
}

void SoundLibrary::RecoverIfDamageMet()
{
    // Never inside a read (the writer lock is taken before the read lock) nor inside a write (which recovers
    // when it ends).
    if(!mDamageMet || tReadHolds > 0 || tWriteHolds > 0)
        return;
    const WriteLock writing = LockForWriting("recovery from damage");
}

SoundLibrary::ConnectionLock SoundLibrary::BeginRead()
{
    RecoverIfDamageMet();
    return LockReadConnection();
}

bool SoundLibrary::RebuildDatabase(ImportOption& option, ImportResult& result)
{
    const WriteLock writing = LockForWriting("rebuild");
    if(!writing)
        return false;
    const bool rebuilt = RebuildDatabaseRun(option, result);
    if(rebuilt || !mDamageMet)
        return rebuilt;
    // The old file is damaged beyond what the rebuild's own statements survive: it goes aside, and the rows are
    // rebuilt into a new one.
    result = ImportResult();
    return RecoverDamagedDatabase(&option, &result);
}

namespace
{
// The flock, beside the database, that a set-up holds shared while it opens the file without the writer lock, and
// that a writer holds exclusive from before it moves a damaged file aside until the new file stands at the path
// (in WAL mode, marked): an opener that has the file but no SQLite lock on it yet is not told by /proc/locks, and
// SQLite names the WAL by the path, so it would join the new file's WAL to the old file. The descriptor that holds
// it (taken within the busy timeout), or -1.
class OpeningLock
{
public:
    OpeningLock(const Poco::Path& databaseFile, bool exclusive)
    {
        const std::string path = Poco::Path(databaseFile).setFileName("SoundLibrary.opening").toString();
        mDescriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        // Held by others only for an opening or a move: a short wait, never one for a whole write.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(SQLiteSession::GetBusyTimeoutMilliseconds());
        std::string reason;
        if(mDescriptor >= 0 &&
           LibraryWriterLock::FlockBefore(mDescriptor, exclusive, deadline, reason) != LibraryWriterLock::Result::Taken)
            Release();
    }
    ~OpeningLock() { Release(); }
    OpeningLock(const OpeningLock&) = delete;
    OpeningLock& operator=(const OpeningLock&) = delete;
    bool Held() const { return mDescriptor >= 0; }
    void Release()
    {
        if(mDescriptor >= 0)
            ::close(mDescriptor);
        mDescriptor = -1;
    }

private:
    int mDescriptor = -1;
};

} // namespace

bool SoundLibrary::RecoverDamagedDatabase(ImportOption* option, ImportResult* result)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mDamageMutex);
        if(!mDamageMet)
            return true; // another write has recovered it already
        text = mDamageText;
    }
    const std::string file = mDatabaseFile.toString();
    try
    {
        {
            // Views wait meanwhile: their table object stays, its session changes.
            const auto reading = LockReadConnection();
            for(SoundDatabase* database : {mDatabase.get(), mReadDatabase.get()})
                if(database != nullptr)
                {
                    if(database->GetSession() != nullptr)
                        database->GetSession()->SetDamageHandler(nullptr);
                    database->ReleaseSession();
                }
        }
        // The library's own file is the one judged: the damage was met in it.
        const Replacement replacement = ReplaceDamagedDatabase(mDatabaseIdentity, text, false, option, result);
        if(replacement == Replacement::held || replacement == Replacement::notMoved)
        {
            // Said once for the file: every statement that meets the damage makes another attempt.
            bool said = false;
            {
                std::lock_guard<std::mutex> lock(mDamageMutex);
                said = mRecoveryRefusalSaid;
                mRecoveryRefusalSaid = true;
            }
            if(!said)
                std::cerr << "The sound database '" << file << "' is damaged (" << text << ") but "
                          << (replacement == Replacement::held ? "another connection has it open"
                                                               : "it cannot be moved aside")
                          << "; it is left as it is until it can be.\n";
            ForgetDamage(false); // damage met again makes the next attempt
            InitializeDatabase(false);
            return false;
        }
        return replacement == Replacement::rebuilt;
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << errorText(exception) << "\n";
        return false;
    }
}

SoundLibrary::FileIdentity SoundLibrary::IdentifyFile(const std::string& path)
{
    struct stat status
    {
    };
    if(::stat(path.c_str(), &status) != 0)
        return FileIdentity();
    return FileIdentity{true, status.st_dev, status.st_ino};
}

SoundLibrary::Replacement SoundLibrary::ReplaceDamagedDatabase(const FileIdentity& judged, const std::string& problem,
                                                               bool waitForOthers, ImportOption* option,
                                                               ImportResult* result)
{
    const std::string file = mDatabaseFile.toString();
    // A connection that has the file open would lose its WAL, or go on with the file aside. Another process's
    // set-up that judges the file holds it only for that: within the busy timeout it lets it go.
    OpeningLock openingLock(mDatabaseFile, true);
    if(!openingLock.Held())
        return Replacement::held;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SQLiteSession::GetBusyTimeoutMilliseconds());
    while(SQLiteSession::IsFileLockedByAnyone(mDatabaseFile))
    {
        if(!waitForOthers || std::chrono::steady_clock::now() >= deadline)
            return Replacement::held;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The sounds' files are intact: the damaged file is kept for inspection and the rows come from them.
    const std::string aside = MoveDamagedDatabaseAside(judged);
    if(aside.empty())
        return Replacement::notMoved;
    ForgetDamage(true); // the damage stays with the file aside
    ReportImportStep(ImportStep::DamagedFileMovedAside);
    std::cerr << "The sound database '" << file << "' is damaged (" << problem << "); it was moved to '" << aside
              << "' and is rebuilt from the library's files.\n";
    OpenDatabaseForRebuild();
    openingLock.Release(); // the new file stands, marked: an opener finds it so
    ImportOption ownOption;
    ImportResult ownResult;
    ImportResult& rebuildResult = result != nullptr ? *result : ownResult;
    // The rebuild tells the listeners of every row it writes.
    const bool complete = RebuildDatabaseRun(option != nullptr ? *option : ownOption, rebuildResult);
    const bool built = !HasRebuildMark();
    if(built)
        std::cerr << "The sound database was rebuilt with " << rebuildResult.num_records_imported << " sounds.\n";
    else
        std::cerr << "The sound database could not be rebuilt; the next set-up tries again.\n";
    return complete ? Replacement::rebuilt : Replacement::notBuilt;
}

SoundLibrary* SoundLibrary::GetInstance()
{
    if(SoundLibrary* instance = _singletonInstance.load(std::memory_order_acquire))
        return instance;

    // Recursive, so that a call from inside the constructor on the creating thread gets null instead of waiting.
    static std::recursive_mutex creationMutex;
    static bool alreadyInside = false;      // guarded by creationMutex
    static bool createdOnceAlready = false; // guarded by creationMutex; nothing reads it
    std::lock_guard<std::recursive_mutex> lock(creationMutex);
    if(_singletonInstance.load(std::memory_order_acquire) == nullptr && !alreadyInside)
    {
        createdOnceAlready = true;
        alreadyInside = true;
        SoundLibrary* created = nullptr;
        try
        {
            created = new SoundLibrary();
        }
        catch(...)
        {
            alreadyInside = false;
            throw;
        }
        alreadyInside = false;
        _singletonInstance.store(created, std::memory_order_release);
    }
    (void) createdOnceAlready;
    return _singletonInstance.load(std::memory_order_acquire);
}

SoundLibrary::SoundLibrary() = default;

SoundLibrary::~SoundLibrary()
{
    StopDatabaseCheck();
    ReleaseDatabases(); // the sessions may outlive the tables (other holders): they must not call back here
    SoundLibrary* self = this;
    if(_singletonInstance.compare_exchange_strong(self, nullptr) &&
       SampleBankBase::sCollectionPreloadFlagHook == &libraryCollectionPreloadFlag)
        SampleBankBase::sCollectionPreloadFlagHook = nullptr;
}

bool SoundLibrary::SetUp(bool checkWholeDatabase)
{
    StopDatabaseCheck(); // it reads the file that set-up may replace
    ForgetDamage(true);
    FileSystem* fileSystem = FileSystem::GetInstance();
    const Poco::Path internalRoot = fileSystem != nullptr ? fileSystem->GetInternalRootPath() : Poco::Path();
    if(internalRoot.toString().empty())
    {
        std::cerr << "The sound library needs the file system's root.\n";
        return false;
    }
    const Poco::Path libraryFolder = Poco::Path(internalRoot).pushDirectory("SoundLibrary");
    const Poco::Path soundFolder = Poco::Path(libraryFolder).pushDirectory("Sounds");
    std::error_code error;
    for(const Poco::Path& folder : {soundFolder, fileSystem->GetCollectionsPath()})
        std::filesystem::create_directories(AbsoluteImportPath(folder).toString(), error);
    // Real paths: whichever path a process came by (a root behind a link), its journals name the files that
    // another process's set-up compares them with.
    mLibraryFolder = realFolder(libraryFolder);
    mSoundFolder = realFolder(soundFolder);
    mCollectionFolder = realFolder(fileSystem->GetCollectionsPath());
    mDatabaseFile = realFolder(internalRoot).setFileName("SoundDatabase.db");
    mRowsRebuiltBySetUp = false;
    const bool opened = OpenOrRecoverDatabase(checkWholeDatabase);
    ForgetDamage(false); // set-up has judged the file itself
    if(!opened)
        return false;
    if(!writeLockFileServes(mDatabaseFile))
    {
        ReleaseDatabases();
        return false;
    }
    removeOldPlacementGate(mDatabaseFile);
    // An import killed before its end leaves no file without its row, nor a source lost. While another process
    // writes, its run is live and set-up does not wait for it: the next set-up or run resolves what is left.
    if(const WriteLock writing = TryLockForWriting())
    {
        ResolveAbandonedImportJournals();
        RemoveOrphanedStagedFiles();
        if(!mRowsRebuiltBySetUp) // a rebuild has just read every file
            ReadUnreadLibraryFilesAgain();
    }
    else if(HasAbandonedImportJournals())
        std::cerr << "Another process is writing to the sound library; the journals of abandoned imports are left "
                  << "for a later set-up.\n";
    SampleBankBase::sCollectionPreloadFlagHook = &libraryCollectionPreloadFlag;
    RecallPreferencesFile(); // a missing file leaves every collection as it is
    return true;
}

namespace
{
// Readers once waited on a gate file beside the database for a run's placements; they read the committed files
// now. A regular file left there by an earlier version goes; anything else at the path is not the library's.
void removeOldPlacementGate(const Poco::Path& databaseFile)
{
    const std::string path = Poco::Path(databaseFile).setFileName(SoundLibrary::PlacementGateFileName).toString();
    struct stat info
    {
    };
    if(::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        ::unlink(path.c_str());
}

// Errors of the database layer that say nothing about the file's bytes: another connection holds it, it cannot
// be read or written, the disk or memory is full, the system failed to read or write. Moving the file aside
// would not help, and a live database of another process would lose its WAL.
bool isAccessError(const Poco::Exception& error)
{
    namespace SQLite = Poco::Data::SQLite;
    return dynamic_cast<const SQLite::DBLockedException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::TableLockedException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::ReadOnlyException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::DBAccessDeniedException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::AuthorizationDeniedException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::CantOpenDBFileException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::DatabaseFullException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::NoMemoryException*>(&error) != nullptr ||
           dynamic_cast<const Poco::Data::ConnectionFailedException*>(&error) != nullptr;
}

bool isBusyError(const Poco::Exception& error)
{
    return dynamic_cast<const Poco::Data::SQLite::DBLockedException*>(&error) != nullptr ||
           dynamic_cast<const Poco::Data::SQLite::TableLockedException*>(&error) != nullptr;
}

std::string errorText(const std::exception& error)
{
    if(const auto* poco = dynamic_cast<const Poco::Exception*>(&error))
        return poco->displayText();
    return *error.what() != '\0' ? std::string(error.what()) : std::string("it does not open");
}

// True when a folder below the root holds a file that a rebuild would read (hidden working files aside).
bool holdsLibraryFiles(const std::string& root)
{
    std::error_code error;
    for(std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if(it->is_regular_file(error) && it->path().filename().string().rfind('.', 0) != 0)
            return true;
    return false;
}
// Whether opening the table would write nothing: it has every column and index of the present shape (its
// shape already checked).
bool TableIsCurrent(SQLiteDatabase& table)
{
    int64_t columns = 0;
    table.GetSession()->ExecuteInto("SELECT count(*) FROM pragma_table_info(" +
                                        SQLiteUtil::MakeStringLiteral(table.GetTableName()) + ")",
                                    columns);
    if(columns < table.GetNumColumns())
        return false;
    std::vector<std::string> stored;
    table.GetIndexNames(stored);
    for(int index = 0; index < table.GetNumIndices(); ++index)
    {
        const SQLiteDatabase::IndexDescriptor* descriptor = table.GetIndexDescriptor(index);
        if(descriptor != nullptr &&
           std::none_of(stored.begin(), stored.end(), [&](const std::string& name)
                        { return name.substr(0, name.find('_')) == descriptor->name; }))
            return false;
    }
    return true;
}
} // namespace

bool SoundLibrary::OpenOrRecoverDatabase(bool checkWholeDatabase)
{
    const std::string file = mDatabaseFile.toString();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if(std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    {
        std::cerr << "The sound database '" << file << "' cannot be opened: it is not a file.\n";
        return false;
    }

    // An intact table of the present shape opens beside the writes of other processes. Anything else is judged
    // again under the writer lock, so that no two processes make the table, move the file aside or rebuild it at
    // once, and a set-up that waited for another's rebuild finds its result.
    std::string problem;
    bool tableExisted = true;
    OpeningLock openingLock(mDatabaseFile, false); // not held (a folder that cannot take it): opened all the same
    const FileIdentity before = IdentifyFile(file);
    const DatabaseOpening opening = OpenDatabase(checkWholeDatabase, false, problem, tableExisted);
    if(opening == DatabaseOpening::opened)
        return true; // from now on the connection's own locks tell that it has the file
    ReleaseDatabases(); // the file at the path may be another by the time the lock is taken
    openingLock.Release();
    // A failure on a file that another process's set-up moved aside meanwhile (SQLite then meets the new file's
    // WAL: an I/O error) says nothing of the file at the path now: it is judged again too.
    if(opening == DatabaseOpening::failed && (!before.exists || IdentifyFile(file) == before))
    {
        std::cerr << "The sound database '" << file << "' cannot be opened: " << problem
                  << ". It is left as it is; the library is not set up.\n";
        return false;
    }
    // Busy, too, is judged again: a writer of the library's may have held it.
    const WriteLock writing = LockForWriting("set-up");
    if(!writing)
    {
        std::cerr << "The sound database '" << file << "' was not opened; the library is not set up.\n";
        return false;
    }
    return OpenDatabaseWhileWriting(checkWholeDatabase);
}

bool SoundLibrary::OpenDatabaseWhileWriting(bool checkWholeDatabase)
{
    const std::string file = mDatabaseFile.toString();
    std::string problem;
    bool tableExisted = true;
    DatabaseOpening opening = DatabaseOpening::failed;
    FileIdentity judged;
    // The judgement holds for the file it read: one put at the path meanwhile (by no writer of the library's) is
    // judged again.
    for(int attempt = 0;; ++attempt)
    {
        const FileIdentity before = IdentifyFile(file);
        problem.clear();
        tableExisted = true;
        opening = OpenDatabase(checkWholeDatabase, true, problem, tableExisted);
        judged = IdentifyFile(file);
        if(judged == before || !before.exists) // a missing file was made by the opening itself
            break;
        ReleaseDatabases();
        if(attempt == 2)
        {
            std::cerr << "The sound database '" << file << "' is replaced while it is being opened; it is left as it "
                      << "is, the library is not set up.\n";
            return false;
        }
    }
    mRowsRebuiltBySetUp = opening == DatabaseOpening::unfinished || opening == DatabaseOpening::damaged;
    switch(opening)
    {
    case DatabaseOpening::opened:
        return true;
    case DatabaseOpening::unfinished:
        if(tableExisted)
            std::cerr << "The sound database '" << file << "' was being rebuilt when that was cut short; it is "
                      << "rebuilt from the library's files.\n";
        else
            std::cerr << "The sound database '" << file << "' holds no sounds while the library has files; it is "
                      << "rebuilt from them.\n";
        return RebuildDatabaseAtSetUp();
    case DatabaseOpening::damaged:
        break;
    case DatabaseOpening::toChange:
    case DatabaseOpening::busy:
    case DatabaseOpening::failed:
        ReleaseDatabases(); // releases the file's sessions
        std::cerr << "The sound database '" << file << "' cannot be opened: " << problem
                  << ". It is left as it is; the library is not set up.\n";
        return false;
    }

    ReleaseDatabases(); // releases the file's sessions
    try
    {
        switch(ReplaceDamagedDatabase(judged, problem, true, nullptr, nullptr))
        {
        case Replacement::rebuilt:
        case Replacement::notBuilt:
            break;
        case Replacement::held:
            std::cerr << "The sound database '" << file << "' is damaged (" << problem
                      << ") but another connection has it open; it is left as it is, the library is not set up.\n";
            return false;
        case Replacement::notMoved:
            std::cerr << "The sound database '" << file << "' is damaged (" << problem
                      << ") and cannot be moved aside; the library is not set up.\n";
            return false;
        }
        if(!HasRebuildMark())
            return true;
        ReleaseDatabases();
        std::cerr << "The library is not set up.\n";
        return false;
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << errorText(exception)
                  << "; the library is not set up.\n";
        ReleaseDatabases();
        return false;
    }
}

SoundLibrary::DatabaseOpening SoundLibrary::OpenDatabase(bool checkWholeDatabase, bool writing,
                                                         std::string& problem, bool& tableExisted)
{
    const std::string file = mDatabaseFile.toString();
    const char* step = "opening";
    try
    {
        // Checked before opening the table, which could add columns to a table that is not ours. Only the schema
        // is read: the whole file is checked on request, or below when opening fails.
        if(mDatabase == nullptr)
            mDatabase = std::make_unique<SoundDatabase>();
        mDatabase->OpenForCheck(file);
        step = "integrity check";
        if(checkWholeDatabase && !mDatabase->CheckIntegrity(problem))
            return DatabaseOpening::damaged;
        step = "reading the schema";
        if(!mDatabase->CheckTableShape(problem, tableExisted))
            return DatabaseOpening::damaged;
        // A missing or empty database file, or one without the table, in a library that holds sounds (in their
        // places, or waiting for them): the rows come from the files, as after damage; so do they when a rebuild
        // was cut short.
        step = "reading the header";
        if(HasRebuildMark() || (!tableExisted && (holdsLibraryFiles(mLibraryFolder.toString()) ||
                                                  holdsLibraryFiles(mCollectionFolder.toString()) ||
                                                  !FindWaitingFiles(mDatabase.get()).empty())))
            return DatabaseOpening::unfinished;
        if(!writing && (!tableExisted || !TableIsCurrent(*mDatabase)))
            return DatabaseOpening::toChange;
        step = "opening the table";
        InitializeDatabase(false);
        step = "reading the table";
        mDatabase->ReadTableEnds();
        return DatabaseOpening::opened;
    }
    catch(const Poco::Data::SQLite::CorruptImageException& exception)
    {
        problem = std::string(step) + ": " + exception.displayText(); // SQLite says so: damaged or no database
        return DatabaseOpening::damaged;
    }
    catch(const Poco::Exception& exception)
    {
        problem = std::string(step) + ": " + exception.displayText();
        if(isBusyError(exception))
        {
            problem = "another connection holds it (" + problem + ")";
            return DatabaseOpening::busy;
        }
        if(isAccessError(exception))
            return DatabaseOpening::failed;
    }
    catch(const std::exception& exception)
    {
        problem = std::string(step) + ": " + errorText(exception);
    }

    // Neither damage nor an access error for certain: the whole file decides, on a connection of its own.
    ReleaseDatabases();
    try
    {
        mDatabase = std::make_unique<SoundDatabase>();
        std::string finding;
        if(!mDatabase->CheckFile(file, finding))
        {
            problem += "; then " + finding;
            return DatabaseOpening::damaged;
        }
    }
    catch(const Poco::Data::SQLite::CorruptImageException& exception)
    {
        problem += "; then integrity check: " + exception.displayText();
        return DatabaseOpening::damaged;
    }
    catch(const std::exception&)
    {
        // It does not even check: an error of access, not a finding about the file.
    }
    return DatabaseOpening::failed;
}

bool SoundLibrary::RebuildDatabaseAtSetUp()
{
    const std::string file = mDatabaseFile.toString();
    const WriteLock writing = LockForWriting("rebuild");
    if(!writing)
    {
        ReleaseDatabases();
        return false;
    }
    try
    {
        OpenDatabaseForRebuild();
        ImportOption option;
        ImportResult result;
        RebuildDatabase(option, result);
        // Its rows committed (some library files may not have read: the rebuild names them).
        if(HasDatabase() && !HasRebuildMark())
        {
            std::cerr << "The sound database was rebuilt with " << result.num_records_imported << " sounds.\n";
            return true;
        }
        std::cerr << "The sound database '" << file << "' could not be rebuilt; the library is not set up.\n";
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << errorText(exception) << "\n";
    }
    ReleaseDatabases();
    return false;
}

namespace
{
// The database's user_version while a rebuild of its rows is under way ("RBLD").
constexpr int rebuildUnderWayVersion = 0x52424C44;
} // namespace

void SoundLibrary::OpenDatabaseForRebuild()
{
    if(mDatabase == nullptr)
        mDatabase = std::make_unique<SoundDatabase>();
    mDatabase->OpenForCheck(mDatabaseFile.toString());
    SetRebuildMark(true);
    ReportImportStep(ImportStep::RebuildMarked);
    InitializeDatabase(false);
    ReportImportStep(ImportStep::RebuildTableMade);
}

void SoundLibrary::SetRebuildMark(bool underWay)
{
    mDatabase->GetSession()->Execute("PRAGMA user_version=" + std::to_string(underWay ? rebuildUnderWayVersion : 0));
}

bool SoundLibrary::HasRebuildMark() const
{
    int version = 0;
    mDatabase->GetSession()->ExecuteInto("PRAGMA user_version", version);
    return version == rebuildUnderWayVersion;
}

std::string SoundLibrary::MoveDamagedDatabaseAside(const FileIdentity& judged) const
{
    const std::string file = mDatabaseFile.toString();
    if(!judged.exists || !(IdentifyFile(file) == judged))
        return std::string(); // another file than the one judged: it was not judged damaged
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
    const char* const suffixes[] = {"-wal", "-shm", "-journal"};
    for(int n = 1; n <= 1000; ++n)
    {
        const std::string aside = file + ".corrupt-" + stamp + (n == 1 ? std::string() : "-" + std::to_string(n));
        std::error_code error;
        bool taken = std::filesystem::exists(aside, error) || error;
        for(const char* suffix : suffixes)
            taken = taken || std::filesystem::exists(aside + suffix, error) || error;
        if(taken)
            continue;
        // Never over a file: a name taken meanwhile is passed by.
        if(::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0)
        {
            if(errno == EEXIST)
                continue;
            return std::string();
        }
        // The journal files belong to the damaged file: they go with it, so that the new file starts without them.
        for(const char* suffix : suffixes)
        {
            std::error_code ignored;
            if(std::filesystem::exists(file + suffix, ignored))
                std::filesystem::rename(file + suffix, aside + suffix, ignored);
        }
        return aside;
    }
    return std::string();
}

namespace
{
// CheckStoredMessageSizes over the stored object that open opens; what names it in the error.
bool libraryCheckStoredMessageSizes(const std::string& what, const std::function<bool(CodedStreamInput&)>& open,
                             bool wholeFile)
{
    const auto refuse = [&](const char* part, uint32_t length)
    {
        std::cerr << "The stored " << what << " is refused: its " << part << " of " << length
                  << " bytes exceeds the limit of " << SoundLibrary::MaxStoredMessageBytes << " bytes.\n";
        return false;
    };
    try
    {
        // The header's length first, before the header itself is parsed.
        {
            CodedStreamInput input;
            uint32_t headerLength = 0;
            if(!open(input) || !input.Skip(4) || !input.GetCodedStream()->ReadLittleEndian32(&headerLength))
                return true;
            if(headerLength > SoundLibrary::MaxStoredMessageBytes)
                return refuse("header", headerLength);
        }
        CodedStreamInput input;
        FileHeader header;
        if(!open(input) || !header.Read(input))
            return true;
        for(const VelkProtocolMessage::PayloadInfo& payload : header.GetFileInfo().payload_info())
        {
            const bool parsed = wholeFile || payload.type() == "ObjectInfo";
            for(int item = 0; item < std::max(payload.num_items(), 1); ++item)
            {
                unsigned length = 0;
                const bool skipped = input.SkipSizedMessage(&length);
                if(parsed && length > SoundLibrary::MaxStoredMessageBytes)
                    return refuse("message", length);
                if(!skipped)
                    return true;
            }
        }
        return true;
    }
    catch(const std::exception&)
    {
        return true;
    }
}
} // namespace

bool SoundLibrary::CheckStoredMessageSizes(const std::string& path, bool wholeFile)
{
    return libraryCheckStoredMessageSizes(
        "file '" + path + "'", [&](CodedStreamInput& input) { return input.Open(path, 0); }, wholeFile);
}

bool SoundLibrary::CheckStoredMessageSizesInBuffer(const std::string& bytes, bool wholeFile)
{
    if(bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    return libraryCheckStoredMessageSizes(
        "buffer",
        [&](CodedStreamInput& input)
        { return input.OpenBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())); },
        wholeFile);
}

bool SoundLibrary::RecallPreferencesFile()
{
    const std::string path = GetPreferencesFilePath();
    return !path.empty() && std::filesystem::exists(path) && ReadFromFile(path, nullptr);
}

std::string SoundLibrary::GetPreferencesFilePath() const
{
    FileSystem* fileSystem = FileSystem::GetInstance();
    const Poco::Path internalRoot = fileSystem != nullptr ? fileSystem->GetInternalRootPath() : Poco::Path();
    if(internalRoot.toString().empty())
        return std::string(); // never beside whatever the current folder is
    return Poco::Path(internalRoot).setFileName(PreferencesFileName).toString();
}

void SoundLibrary::InitializeDatabase(bool recreate)
{
    if(mDatabase == nullptr)
        mDatabase = std::make_unique<SoundDatabase>();
    mDatabase->OpenTable(mDatabaseFile.toString(), recreate, true);
    mDatabaseIdentity = IdentifyFile(mDatabaseFile.toString());
    mDatabase->GetSession()->SetDamageHandler(MakeDamageHandler());
    OpenReadDatabase();
}

void SoundLibrary::OpenReadDatabase()
{
    const auto reading = LockReadConnection();
    if(mReadDatabase == nullptr)
        mReadDatabase = std::make_unique<SoundDatabase>();
    mReadDatabase->OpenForReading(mDatabaseFile.toString());
    mReadDatabase->GetSession()->SetDamageHandler(MakeDamageHandler());
}

void SoundLibrary::ReleaseDatabases()
{
    {
        const auto reading = LockReadConnection();
        if(mReadDatabase != nullptr && mReadDatabase->GetSession() != nullptr)
            mReadDatabase->GetSession()->SetDamageHandler(nullptr);
        mReadDatabase.reset();
    }
    if(mDatabase != nullptr && mDatabase->GetSession() != nullptr)
        mDatabase->GetSession()->SetDamageHandler(nullptr);
    mDatabase.reset();
}

bool SoundLibrary::HasDatabase() const
{
    return mDatabase != nullptr && mDatabase->GetSession() != nullptr;
}

bool SoundLibrary::HasReadDatabase() const
{
    return mReadDatabase != nullptr && mReadDatabase->GetSession() != nullptr;
}

Poco::Path SoundLibrary::GetFilePathForUuid(const Poco::UUID& uuid) const
{
    VelkUuid collection;
    if(CollectionIds::NamesCollectionFolderFile(uuid) && CollectionIds::ToMakerId(uuid, collection))
        return UuidUtil::GetFilePathForCollectionUuid(mCollectionFolder, collection);
    return UuidUtil::GetFilePathWithHashForUuid(mSoundFolder, uuid);
}

void SoundLibrary::NotifySoundAdded(int64_t rowId)
{
    Rows rows;
    rows.AddSortedValue(rowId);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundAdded(this, rows); });
}

void SoundLibrary::NotifySoundChanged(int64_t rowId)
{
    Rows rows;
    rows.AddSortedValue(rowId);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundChanged(this, rows); });
}

void SoundLibrary::NotifyRefreshObjectInPool(int64_t rowId)
{
    listeners.Notify([&](Listener* listener) { listener->SoundLibraryRefreshObjectInPool(this, rowId); });
}

std::unique_ptr<SoundDatabaseViewBase> SoundLibrary::CreateView()
{
    const auto reading = BeginRead();
    if(!HasReadDatabase())
        return nullptr;
    return std::make_unique<SoundDatabaseView>(*mReadDatabase);
}

std::unique_ptr<SoundDatabaseViewBase>
SoundLibrary::CreateView(const google::protobuf::RepeatedField<int>& readColumns,
                         const VelkProtocolMessage::SoundDatabase::SortCondition& sort,
                         const VelkProtocolMessage::SoundDatabase::SearchCondition& search)
{
    const auto reading = BeginRead();
    if(!HasReadDatabase())
        return nullptr;
    return std::make_unique<SoundDatabaseView>(*mReadDatabase, nullptr, readColumns, sort, search);
}

bool SoundLibrary::ReadRecord(int64_t row, Record& record)
try
{
    const auto reading = BeginRead();
    return HasReadDatabase() && mReadDatabase->ReadRecordWithKey(mReadDatabase->GetPrimaryKeyColumn(), row, record);
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ReadRecord(const Poco::UUID& uuid, Record& record)
try
{
    const auto reading = BeginRead();
    return HasReadDatabase() &&
           mReadDatabase->ReadRecordWithKey(LibraryDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid), record);
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ReadRecords(const Rows& rows, google::protobuf::RepeatedPtrField<Record>& records)
try
{
    std::vector<Record> read;
    {
        const auto reading = BeginRead();
        if(!HasReadDatabase() || !mReadDatabase->ReadRecords(rows, read))
            return false;
    }
    // Long runs are read before the short ids: the interface promises ascending rows.
    std::stable_sort(read.begin(), read.end(), [](const Record& a, const Record& b) { return a.id() < b.id(); });
    for(Record& record : read)
        records.Add()->Swap(&record);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::GetIdsMatchingDataTypes(const std::vector<DataType>& types, Rows& rows)
try
{
    const auto reading = BeginRead();
    if(!HasReadDatabase())
        return false;
    mReadDatabase->GetIdsMatchingDataTypes(types, rows);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::GetRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<int64_t>& rows)
try
{
    const auto reading = BeginRead();
    rows.clear();
    if(!HasReadDatabase())
        return false;
    rows.reserve(uuids.size());
    for(const Poco::UUID& uuid : uuids)
    {
        int64_t row = 0;
        // LIMIT 1: a UUID stored twice gives its first row instead of an error.
        mReadDatabase->GetSingleFieldWithKey(LibraryDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid),
                                             LibraryDb::COLUMN_ID, row, 0, 1);
        rows.push_back(row);
    }
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::GetCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                                const std::set<std::string>& bankNames)
try
{
    const auto reading = BeginRead();
    if(!HasReadDatabase())
        return false;
    mReadDatabase->GetBankMultiSampleUuidNameList(bankNames, multiSamples);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::GetCollectionNames(const std::vector<DataType>& types, std::vector<std::string>& names)
try
{
    const auto reading = BeginRead();
    if(!HasReadDatabase())
        return false;
    mReadDatabase->GetCollectionNames(types, names);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

CommittedFileReader SoundLibrary::MakeCommittedFileReader()
{
    return CommittedFileReader([this] { return FindWaitingFiles(mReadDatabase.get()); });
}

bool SoundLibrary::ExportRow(int64_t row, CommittedFileReader& files, bool excludeRating, std::string& bytes)
{
    const Poco::UUID uuid = mReadDatabase->GetUUID(row);
    if(uuid.isNull())
        return false;
    BinaryFileRead file; // opened without blocking, a regular file only; closed by its destructor
    std::string path;
    bool waiting = false;
    try
    {
        if(!files.Open(GetFilePathForUuid(uuid).toString(), file, path, waiting))
        {
            if(waiting)
                std::cerr << "The sound " << uuid.toString() << " is not exported: its file waits at '" << path
                          << "' to take its place and cannot be read.\n";
            return false;
        }
        if(excludeRating)
        {
            if(!file.ReadEntireFile(bytes) || !CheckStoredMessageSizesInBuffer(bytes, false))
                return false;
            VelkProtocolMessage::ObjectInfo info;
            StorableObjectBase::ReadObjectInfoFromBuffer(bytes, &info);
            if(info.rating() != 0)
            {
                info.set_rating(0);
                std::string unrated;
                if(!StorableObjectBase::WriteObjectInfoToBuffer(unrated, bytes, info))
                    return false;
                bytes.swap(unrated);
            }
            return true;
        }
        bytes.resize((size_t) file.GetSize());
        for(size_t offset = 0; offset < bytes.size(); offset += ExportChunkSizeBytes)
            if(!file.Read(&bytes[offset],
                          (unsigned long) std::min<size_t>(ExportChunkSizeBytes, bytes.size() - offset)))
                return false;
        return true;
    }
    catch(const std::exception&)
    {
        return false;
    }
}

bool SoundLibrary::ExportToBuffer(int64_t row, std::string* buffer, bool excludeRating)
try
{
    if(buffer == nullptr)
        return false;
    std::string bytes;
    const auto reading = BeginRead();
    if(!HasReadDatabase())
        return false;
    CommittedFileReader files = MakeCommittedFileReader();
    if(!ExportRow(row, files, excludeRating, bytes))
        return false;
    buffer->swap(bytes);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ExportToBuffers(const std::vector<int64_t>& rows, std::vector<std::string>* buffers,
                                   bool excludeRating, int)
try
{
    if(buffers == nullptr)
        return false;
    const auto reading = BeginRead();
    buffers->resize(rows.size());
    if(!HasReadDatabase())
        return rows.empty();
    // One reader for all the rows: the waiting files are listed once, and again only when a file named has gone.
    CommittedFileReader files = MakeCommittedFileReader();
    for(size_t i = 0; i < rows.size(); ++i)
    {
        std::string bytes;
        if(!ExportRow(rows[i], files, excludeRating, bytes))
            return false;
        (*buffers)[i].swap(bytes);
    }
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::GetStorageSize(const Rows& rows, uint64_t* totalBytes)
try
{
    if(totalBytes == nullptr)
        return false;
    const auto reading = BeginRead();
    *totalBytes = 0;
    if(!HasReadDatabase())
        return false;
    CommittedFileReader files = MakeCommittedFileReader();
    for(int k = 0; k < rows.GetNumRanges(); ++k)
    {
        std::vector<Record> records;
        mReadDatabase->ReadRecords(rows.GetRange(k), records);
        for(const Record& record : records)
        {
            Poco::UUID uuid;
            UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
            BinaryFileRead file;
            std::string path;
            bool waiting = false;
            if(!files.Open(GetFilePathForUuid(uuid).toString(), file, path, waiting))
                return false;
            *totalBytes += file.GetSize();
        }
    }
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ReadRecordWithFile(int64_t row, Record& record, std::string& bytes, bool& fileFound)
{
    // One attempt: the row, its file, and the row again, which must be as it was.
    const auto attempt = [&](bool& consistent)
    {
        const auto reading = BeginRead();
        Record first;
        if(!HasReadDatabase() || !mReadDatabase->ReadRecordWithKey(mReadDatabase->GetPrimaryKeyColumn(), row, first))
            return false;
        Poco::UUID uuid;
        UuidUtil::CopyFromBytes(first.info().uuid(), uuid);
        CommittedFileReader files = MakeCommittedFileReader();
        BinaryFileRead file;
        std::string path;
        bool waiting = false;
        bytes.clear();
        fileFound = !uuid.isNull() && files.Open(GetFilePathForUuid(uuid).toString(), file, path, waiting);
        if(fileFound && !file.ReadEntireFile(bytes))
        {
            fileFound = false; // came back short: no file to load
            bytes.clear();
        }
        Record again;
        consistent = mReadDatabase->ReadRecordWithKey(mReadDatabase->GetPrimaryKeyColumn(), row, again) &&
                     again.SerializeAsString() == first.SerializeAsString();
        record.Swap(&first);
        return true;
    };
    bool consistent = false;
    for(int k = 0; k < MaxConsistentReadAttempts; ++k)
        if(!attempt(consistent) || consistent)
            return consistent;
    // Writers changed the row between its reads each time: under the writer lock nothing changes. A thread that
    // holds the reading lock may not take it (the writer lock comes first).
    if(tReadHolds > 0)
    {
        std::cerr << "The sound library could not read row " << row
                  << " with its file: writes kept changing it, and the reading thread cannot wait for them.\n";
        return false;
    }
    const WriteLock writing = LockForWriting("read of a sound with its file");
    return writing && attempt(consistent) && consistent;
}

bool SoundLibrary::SetSampleCollectionPreload(const Poco::UUID& collection, bool preload)
{
    SoundLibraryBase::SetSampleCollectionPreload(collection, preload);
    if(mIsRecallingPreferences.load() && mRecallingThread.load() == std::this_thread::get_id())
        return true;
    const std::string path = GetPreferencesFilePath();
    return !path.empty() && WriteToFile(path, nullptr);
}

void SoundLibrary::Store(VelkProtocolMessage::SoundLibraryPreferences& preferences) const
{
    std::lock_guard<std::mutex> preferencesLock(mPreferencesMutex);
    std::lock_guard<std::mutex> collectionsLock(sampleCollectionsMutex);
    for(const auto& [uuid, info] : sampleCollections)
    {
        VelkProtocolMessage::SoundLibraryPreferences::PreloadCollection* entry = preferences.add_preload_collection();
        UuidUtil::CopyToBytes(uuid, *entry->mutable_uuid());
        entry->set_preload(info.preload);
    }
}

void SoundLibrary::Recall(const VelkProtocolMessage::SoundLibraryPreferences& preferences)
{
    std::lock_guard<std::mutex> lock(mPreferencesMutex);
    mRecallingThread = std::this_thread::get_id();
    mIsRecallingPreferences = true;
    struct EndRecall
    {
        std::atomic<bool>& flag;
        ~EndRecall() { flag = false; }
    } endRecall{mIsRecallingPreferences};

    for(const auto& entry : preferences.preload_collection())
    {
        Poco::UUID uuid;
        if(UuidUtil::CopyFromBytes(entry.uuid(), uuid)) // an id that is not 16 bytes names no collection
            SetSampleCollectionPreload(uuid, entry.preload());
    }
}

uint64_t SoundLibrary::GetTotalFlurrowDataSizeBytes() const
{
    return 0;
}
} // namespace Orvane
