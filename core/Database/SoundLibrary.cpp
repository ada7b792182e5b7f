#include "Database/SoundLibrary.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Database/CollectionIds.h"
#include "Database/LibraryFile.h"
#include "Database/LibraryFileProblem.h"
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
#include <optional>
#include <sstream>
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

RecursiveTimedMutex& databaseConnectionMutex();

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

std::unique_lock<RecursiveTimedMutex> SoundLibrary::LockDatabaseConnection()
{
    return std::unique_lock<RecursiveTimedMutex>(databaseConnectionMutex());
}

namespace
{
void removeOldPlacementGate(const Poco::Path& databaseFile);

thread_local int tReadHolds = 0;  // holds of the reading connection's lock by this thread
thread_local int tWriteHolds = 0; // holds of a library's writer lock by this thread

RecursiveTimedMutex& databaseConnectionMutex()
{
    static RecursiveTimedMutex mutex;
    return mutex;
}

RecursiveTimedMutex& readConnectionMutex()
{
    static RecursiveTimedMutex mutex;
    return mutex;
}
} // namespace

SoundLibrary::ConnectionLock::ConnectionLock(RecursiveTimedMutex& mutex, bool reading)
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
} // namespace

SoundLibrary::WriteLock SoundLibrary::AcquireWriteLock(const char* what,
                                                       std::optional<std::chrono::steady_clock::time_point> deadline)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Another thread's write may wait for another process's: this write waits for it only until its own deadline.
    std::unique_lock<RecursiveTimedMutex> connection(databaseConnectionMutex(), std::defer_lock);
    if(!deadline)
        connection.lock();
    else if(!connection.try_lock_until(*deadline))
    {
        if(what != nullptr)
            sayWriteLockNotTaken(what, nullptr, LibraryWriterLock::Result::TimedOut, Clock::now() - start, {});
        return WriteLock();
    }
    const auto connected = Clock::now();
    WriteLock lock;
    lock.mConnection = std::move(connection);
    if(mWriteLockDepth == 0 && !mDatabaseFile.toString().empty())
    {
        LibraryWriterLock writer(writeLockFilePath(mDatabaseFile));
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
    if(mWriteLockDepth == 0)
    {
        mWriteWaitLeft = deadline ? std::max(Clock::duration::zero(), *deadline - Clock::now()) : BusyTimeout();
        mWriteWhat = what;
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

namespace
{
// Makes the folder with its parents; when it cannot, says which path stands in the way and why, and answers false.
bool makeLibraryFolder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if(!error && std::filesystem::is_directory(folder, error))
        return true;
    std::cerr << "The sound library's folder '" + folder + "' cannot be made: " +
                     LibraryFileProblem::CannotMake(folder, error ? error.value() : ENOTDIR, true) +
                     "; the library is not set up.\n";
    return false;
}
} // namespace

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
    for(const Poco::Path& folder : {soundFolder, fileSystem->GetCollectionsPath()})
        if(!makeLibraryFolder(AbsoluteImportPath(folder).toString()))
            return false;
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
    bool resolved = true;
    if(const WriteLock writing = TryLockForWriting())
    {
        // A journal it cannot read may hold committed files: set-up refuses rather than go on over them.
        resolved = ResolveAbandonedImportJournals();
        if(resolved)
            RemoveOrphanedStagedFiles();
        if(resolved && !mRowsRebuiltBySetUp) // a rebuild has just read every file
            ReadUnreadLibraryFilesAgain();
    }
    else if(HasAbandonedImportJournals())
        std::cerr << "Another process is writing to the sound library; the journals of abandoned imports are left "
                  << "for a later set-up.\n";
    if(!resolved)
    {
        std::cerr << "The sound library is not set up.\n";
        ReleaseDatabases();
        return false;
    }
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
} // namespace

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

bool SoundLibrary::CheckStoredMessageSizesOfDescriptor(int descriptor, const std::string& path, bool wholeFile)
{
    return libraryCheckStoredMessageSizes(
        "file '" + path + "'", [&](CodedStreamInput& input) { return input.OpenDescriptor(descriptor, 4096); },
        wholeFile);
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
    // One listing of the waiting runs serves every open of the reader until it asks for another.
    auto runs = std::make_shared<WaitingRuns>();
    return CommittedFileReader(
        [this, runs](const std::string& path, bool listAgain)
        {
            if(listAgain)
                ListWaitingRuns(mReadDatabase.get(), *runs);
            if(listAgain && mWaitingRunsListingHook)
                mWaitingRunsListingHook();
            return LookUpWaitingFile(*runs, path);
        },
                               [this](const std::function<bool()>& attempt, std::string& problem, bool wait)
                               { return AttemptUnderWriterLock(attempt, problem, wait); });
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
    const WriteLock writing = wait ? LockForWriting("read of a sound's file")
                                   : AcquireWriteLock(nullptr, std::chrono::steady_clock::now());
    if(!writing)
    {
        if(wait)
            problem = "writes kept moving its file, and the writer lock could not be taken";
        return false;
    }
    const ConnectionLock reading = LockReadConnection();
    return attempt();
}

bool SoundLibrary::ExportRow(int64_t row, CommittedFileReader& files, bool excludeRating, std::string& bytes)
{
    const Poco::UUID uuid = mReadDatabase->GetUUID(row);
    if(uuid.isNull())
        return false;
    BinaryFileRead file; // opened without blocking, a regular file only; closed by its destructor
    const std::string path = GetFilePathForUuid(uuid).toString();
    std::string problem;
    try
    {
        // Its length is checked against its header and the limit of a sound before anything is read or sized.
        if(!files.Open(path, file, problem) || !LibraryFile::CheckLength(file, problem))
        {
            std::cerr << "The sound '" << path << "' is not exported: " << problem << ".\n";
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
            const std::string path = GetFilePathForUuid(uuid).toString();
            std::string problem;
            if(!files.Open(path, file, problem))
            {
                std::cerr << "The size of the sound '" << path << "' is not known: " << problem << ".\n";
                return false;
            }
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
        if(mRowReadHook)
            mRowReadHook(row);
        Poco::UUID uuid;
        UuidUtil::CopyFromBytes(first.info().uuid(), uuid);
        CommittedFileReader files = MakeCommittedFileReader();
        BinaryFileRead file;
        std::string problem;
        bytes.clear();
        const std::string path = uuid.isNull() ? std::string() : GetFilePathForUuid(uuid).toString();
        // Its length is checked against its header and the limit of a sound before it is read: no file is read
        // past what it declares.
        fileFound = !uuid.isNull() && files.Open(path, file, problem) && LibraryFile::ReadChecked(file, bytes, problem);
        // A maker collection's item has no file of its own: its loader reads the collection's file.
        if(!fileFound && !problem.empty() &&
           !(problem == CommittedFileReader::FileMissing && CollectionIds::IsMakerId(uuid)))
            std::cerr << "The file of the sound '" << path << "' cannot be read: " << problem << ".\n";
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
