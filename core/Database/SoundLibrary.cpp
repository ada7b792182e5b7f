/*
 * Creates the process's one sound library, opens a writing and a reading table on its database
 * file, and answers queries, exports stored sounds and keeps the preload setting of each
 * collection. A query enters through BeginRead or RunRead, checks that the reading table has a
 * session, and turns a database exception into false. Work that needs a sound's file derives the
 * path from the UUID and opens it through a CommittedFileReader, which also looks among the runs
 * still waiting. Set-up comes first: without a session queries fail, and without an open folder no
 * preferences are written. Where both locks are needed, the writer lock is taken before the
 * reading lock.
 */
#include "Database/SoundLibrary.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Database/CollectionIds.h"
#include "Database/LibraryFile.h"
#include "Database/LibraryFileProblem.h"
#include "Database/LibraryRebuild.h"
#include "Database/LibrarySetUp.h"
#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundDatabaseView.h"
#include "File/BinaryFileRead.h"
#include "File/FileSystem.h"
#include "File/FileUtil.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "Storage/StorableObjectBase.h"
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
// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// finished object. It is null before the first creation and again once the instance is destroyed,
// after which GetInstance would create a new one.
std::atomic<SoundLibrary*> SoundLibrary::_singletonInstance{nullptr};

namespace
{
namespace LibraryDb = VelkProtocolMessage::SoundDatabase;

// The sample banks' question whether their collection is to be preloaded, answered by the library.
bool libraryCollectionPreloadFlag(const VelkUuid& bankUuid)
{
    // A sample bank may ask while no library exists. The question must not create one, so the
    // answer is then false: no preload.
    SoundLibrary* library = SoundLibrary::GetInstanceWithoutCreating();
    return library != nullptr && library->GetSampleCollectionPreload(Poco::UUID(bankUuid));
}

} // namespace

SoundLibrary* SoundLibrary::GetInstance()
{
    // The usual case takes no lock. Only callers that find no instance go on to the mutex.
    if(SoundLibrary* instance = _singletonInstance.load(std::memory_order_acquire))
        return instance;

    // Recursive, so that a call from inside the constructor on the creating thread gets null instead of waiting.
    static std::recursive_mutex creationMutex;
    static bool alreadyInside = false;      // guarded by creationMutex
    static bool createdOnceAlready = false; // guarded by creationMutex; nothing reads it
    std::lock_guard<std::recursive_mutex> lock(creationMutex);
    // Tested again under the lock, because another thread may have finished the creation while
    // this one waited. The second test stops a nested call on the creating thread, which the
    // recursive mutex lets through, from constructing a second library.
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
            // Without this reset a failed construction would block creation for good: each later
            // call would skip the branch and return null. Now the next call tries again.
            alreadyInside = false;
            throw;
        }
        alreadyInside = false;
        // Published only after the constructor has returned, so no other thread can get hold of a
        // half-built library through the fast path.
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
    SQLiteSession::SetOpeningCheck(mDatabaseFile, this, {}); // it refers to this library's folder
    // compare_exchange_strong needs a variable it can overwrite on failure, hence the copy of
    // this. A library that is not the published instance leaves both the pointer and the hook
    // alone, and the hook is cleared only while it still points to this file's function.
    SoundLibrary* self = this;
    if(_singletonInstance.compare_exchange_strong(self, nullptr) &&
       SampleBankBase::sCollectionPreloadFlagHook == &libraryCollectionPreloadFlag)
        SampleBankBase::sCollectionPreloadFlagHook = nullptr;
}

// When set-up fails, neither the preload hook is installed nor the preferences are recalled. The
// result of the recall is ignored: the library is usable without its preferences file.
bool SoundLibrary::SetUp(bool checkWholeDatabase)
{
    StopDatabaseCheck(); // it reads the file that set-up may replace
    if(!LibrarySetUp(*this).Run(checkWholeDatabase))
        return false;
    SampleBankBase::sCollectionPreloadFlagHook = &libraryCollectionPreloadFlag;
    RecallPreferencesFile(); // a missing file leaves every collection as it is
    return true;
}

bool SoundLibrary::RebuildDatabase(ImportOption& option, ImportResult& result)
{
    // Held through both the rebuild and a recovery after it, so that no other writer gets in
    // between the two.
    const WriteLock writing = LockForWriting("rebuild");
    if(!writing)
        return false;
    const bool rebuilt = LibraryRebuild(*this).Run(option, result);
    // A failure that met no damage is returned as it is. Only damage leads on to the recovery,
    // which starts with a fresh result so that counts of the abandoned attempt do not mix with its
    // own.
    if(rebuilt || !mDamage.Met())
        return rebuilt;
    // The old file is damaged beyond what the rebuild's own statements survive: it goes aside, and the rows are
    // rebuilt into a new one.
    result = ImportResult();
    return mDamage.Recover(&option, &result);
}

namespace
{
// CheckStoredMessageSizes over the stored object that open opens; what names it in the error.
bool libraryCheckStoredMessageSizes(const std::string& what, const std::function<bool(CodedStreamInput&)>& open,
                                    bool wholeFile)
{
    // Always gives false, so that a caller can report and return in one step. It is the one way to
    // a false result here.
    const auto refuse = [&](const char* part, uint32_t length)
    {
        std::cerr << "The stored " << what << " is refused: its " << part << " of " << length
                  << " bytes exceeds the limit of " << SoundLibrary::MaxStoredMessageBytes << " bytes.\n";
        return false;
    };
    try
    {
        // The header's length first, before the header itself is parsed: read from the first bytes where the
        // first read holds them, from a stream of its own otherwise.
        CodedStreamInput input;
        // True means that no length over the limit was found, not that the object is readable.
        // What cannot be opened, is cut short or does not parse therefore passes as well.
        if(!open(input))
            return true;
        const void* head = nullptr;
        int headBytes = 0;
        uint32_t headerLength = 0;
        // The length is the little-endian number in bytes 4 to 7, so 8 bytes must be at hand.
        // Looking into the buffer does not advance the stream, and the header is still read from
        // its first byte below.
        if(input.GetCodedStream()->GetDirectBufferPointer(&head, &headBytes) && headBytes >= 8)
            google::protobuf::io::CodedInputStream::ReadLittleEndian32FromArray(static_cast<const uint8_t*>(head) + 4,
                                                                                &headerLength);
        else
        {
            // A second stream, because skipping 4 bytes and reading the length on the first one
            // would leave it at byte 8, where the header no longer parses.
            CodedStreamInput lengthInput;
            if(!open(lengthInput) || !lengthInput.Skip(4) ||
               !lengthInput.GetCodedStream()->ReadLittleEndian32(&headerLength))
                return true;
        }
        if(headerLength > SoundLibrary::MaxStoredMessageBytes)
            return refuse("header", headerLength);
        FileHeader header;
        if(!header.Read(input))
            return true;
        for(const VelkProtocolMessage::PayloadInfo& payload : header.GetFileInfo().payload_info())
        {
            // With wholeFile every message is held to the limit, otherwise only those of the
            // ObjectInfo payload. The others are still skipped one by one, since an ObjectInfo may
            // come after them.
            const bool parsed = wholeFile || payload.type() == "ObjectInfo";
            // A payload that gives no item count still holds one message: num_items 0 gives one
            // pass, 3 gives three.
            for(int item = 0; item < std::max(payload.num_items(), 1); ++item)
            {
                unsigned length = 0;
                const bool skipped = input.SkipSizedMessage(&length);
                // The length is judged before the outcome of the skip, so a message that declares
                // too much is refused even when the data ends before it does.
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

// The path only names the file in the error message; the bytes come from the descriptor.
bool SoundLibrary::CheckStoredMessageSizesOfDescriptor(int descriptor, const std::string& path, bool wholeFile)
{
    return libraryCheckStoredMessageSizes(
        "file '" + path + "'", [&](CodedStreamInput& input) { return input.OpenDescriptor(descriptor, 4096); },
        wholeFile);
}

bool SoundLibrary::CheckStoredMessageSizesInBuffer(const std::string& bytes, bool wholeFile)
{
    // The stream takes its size as an int. A longer buffer, from 2147483648 bytes on, is refused
    // here without a message, as the cast below would change its size.
    if(bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    return libraryCheckStoredMessageSizes(
        "buffer",
        [&](CodedStreamInput& input) {
            return input.OpenBuffer(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
        },
        wholeFile);
}

// Returns true only when preferences were read. A missing file is the normal state before the
// first setting is written and is passed over silently; other failures are reported.
bool SoundLibrary::RecallPreferencesFile()
{
    const std::string path = GetPreferencesFilePath();
    if(path.empty())
        return false;
    std::string bytes, problem;
    int error = 0;
    if(!LibraryFile::Read(mFolder, path, bytes, problem, error))
    {
        if(error != ENOENT) // missing: nothing to recall
            std::cerr << "The sound library's preferences '" << path << "' cannot be read: " << problem
                      << "; every collection keeps its preload setting.\n";
        return false;
    }
    if(ReadFromFileBuffer(bytes, nullptr))
        return true;
    std::cerr << "The sound library's preferences '" << path << "' do not read as preferences; every collection "
              << "keeps its preload setting.\n";
    return false;
}

std::string SoundLibrary::GetPreferencesFilePath() const
{
    if(!mFolder.IsOpen())
        return std::string(); // before set-up the library has no folder of its own to write into
    return mFolder.RootPath() + PreferencesFileName;
}

// Replaces the file as a whole: the bytes go into a new file beside it, reach the disk, and then
// take its name. A failure at any step leaves the old preferences in place, and the setting in
// memory stays as it was made.
bool SoundLibrary::WritePreferencesFile() const
{
    const std::string path = GetPreferencesFilePath();
    if(path.empty())
    {
        std::cerr << "The sound library's preferences are not written: the library is not set up.\n";
        return false;
    }
    const auto cannot = [&](const std::string& cause)
    {
        std::cerr << "The sound library's preferences '" << path << "' cannot be written: " << cause
                  << "; the setting holds until the program ends.\n";
        return false;
    };
    struct stat status
    {
    };
    // Nothing at the path is fine, as on the first write. Something other than a regular file,
    // such as a directory, is left alone, and any other error of the status call ends the write.
    if(mFolder.Status(path, status))
    {
        if(!S_ISREG(status.st_mode))
        {
            LibraryFolder::Place place;
            mFolder.Find(path, place);
            return cannot("it is " + LibraryFolder::KindAt(place.Folder(), place.Name()) +
                          ", which the library does not replace");
        }
    }
    else if(errno != ENOENT)
        return cannot(mFolder.Refusal(path, errno));
    std::string bytes;
    if(!WriteToFileBuffer(bytes, nullptr))
        return cannot("the preferences do not serialize");
    // The process id keeps processes apart and the counter keeps the threads and calls of one
    // process apart: the first write of process 4711 uses the ending ".4711-1.new", its second
    // ".4711-2.new".
    static std::atomic<unsigned> written{0};
    const std::string temporary = path + "." + std::to_string(::getpid()) + "-" + std::to_string(++written) + ".new";
    // O_EXCL makes the open fail when the name is taken, so a file that is already there is never
    // written over.
    const int descriptor = mFolder.OpenFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if(descriptor < 0)
        return cannot(LibraryFileProblem::CannotMake(temporary, errno, false));
    // The sync comes before the rename. Otherwise a crash could leave the final name on a file
    // whose contents never reached the disk.
    bool ok = FileUtil::WriteAll(descriptor, bytes.data(), bytes.size()) && ::fsync(descriptor) == 0;
    int error = errno;
    // The close stands first in the condition so that it runs even after a failed write, and its
    // own failure counts too, since some write errors show only there.
    ok = ::close(descriptor) == 0 && ok;
    if(ok && !mFolder.Rename(temporary, path, true))
        ok = false;
    if(!ok)
    {
        // Taken before the unlink, which may set errno itself and hide the cause that is to be
        // reported.
        error = errno != 0 ? errno : error;
        mFolder.Unlink(temporary);
        return cannot(std::strerror(error));
    }
    return true;
}

void SoundLibrary::InitializeDatabase(bool recreate)
{
    if(mDatabase == nullptr)
        mDatabase = std::make_unique<SoundDatabase>();
    // The writing table is opened before the reading one, because this open may create the file
    // anew and the reading table must see the result. The identity is then taken of the file now
    // in use.
    mDatabase->OpenTable(mDatabaseFile.toString(), recreate, true);
    mDatabaseIdentity = DatabaseFileIdentity::Of(mFolder, mDatabaseFile.toString());
    mDatabase->GetSession()->SetDamageHandler(mDamage.MakeHandler());
    OpenReadDatabase();
}

void SoundLibrary::OpenReadDatabase()
{
    const auto reading = LockReadConnection();
    // An existing table object is opened again rather than replaced: views keep a reference to it
    // and would otherwise be left with a destroyed table.
    if(mReadDatabase == nullptr)
        mReadDatabase = std::make_unique<SoundDatabase>();
    mReadDatabase->OpenForReading(mDatabaseFile.toString());
    mReadDatabase->GetSession()->SetDamageHandler(mDamage.MakeHandler());
}

void SoundLibrary::ReleaseDatabases()
{
    {
        // The reading lock covers only the reading table and is released at the end of this block.
        // The damage handler goes before the table, as the session may have other holders that
        // keep it alive.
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

// A table object can exist without a session, so both are tested. Callers ask while they hold the
// reading lock, since ReleaseDatabases drops the table under it.
bool SoundLibrary::HasReadDatabase() const
{
    return mReadDatabase != nullptr && mReadDatabase->GetSession() != nullptr;
}

// A UUID that names a file of the collection folder leads there under its maker id. Every other
// UUID, also one whose conversion fails, leads to the hashed place in the sound folder.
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
    // The lock covers only the construction. The view keeps a reference to the reading table, so
    // the table has to outlive it.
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
    // The null sound list makes this a view of the database, filtered by the search, instead of
    // one that follows a list's items.
    return std::make_unique<SoundDatabaseView>(*mReadDatabase, nullptr, readColumns, sort, search);
}

bool SoundLibrary::ReadRecord(int64_t row, Record& record)
try
{
    return RunRead("read",
                   [&]
                   {
                       if(!HasReadDatabase())
                           return false;
                       if(mReadDatabase->ReadRecordWithKey(mReadDatabase->GetPrimaryKeyColumn(), row, record))
                           return true;
                       // The row was not found, so the answer is false either way. The check is
                       // made for what it does with an id given before a rebuild, and its result
                       // is not needed.
                       Rows asked;
                       asked.AddSortedValue(row);
                       LibraryRebuild(*this).RefusesIdsGivenBefore(*mReadDatabase, asked, "read");
                       return false;
                   });
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ReadRecord(const Poco::UUID& uuid, Record& record)
try
{
    return RunRead("read",
                   [&]
                   {
                       return HasReadDatabase() &&
                              mReadDatabase->ReadRecordWithKey(LibraryDb::COLUMN_UUID,
                                                               SQLiteUtil::UUIDToFieldString(uuid), record);
                   });
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ReadRecords(const Rows& rows, google::protobuf::RepeatedPtrField<Record>& records)
try
{
    // Records are gathered here first, so that a failed read leaves the caller's list untouched.
    // Fewer records than ids is no failure by itself: of 5 ids asked, 4 found still succeed unless
    // the ids are refused as given before a rebuild.
    std::vector<Record> read;
    const bool found = RunRead("read",
                               [&]
                               {
                                   if(!HasReadDatabase() || !mReadDatabase->ReadRecords(rows, read))
                                       return false;
                                   // Ids given before a rebuild name no sound: refused, never an empty answer.
                                   return (int64_t) read.size() == rows.Size() ||
                                          !LibraryRebuild(*this).RefusesIdsGivenBefore(*mReadDatabase, rows, "read");
                               });
    if(!found)
        return false;
    // Long runs are read before the short ids: the interface promises ascending rows.
    std::stable_sort(read.begin(), read.end(), [](const Record& a, const Record& b) { return a.id() < b.id(); });
    // Appends to what the list already holds. Swapping moves the contents without copying each
    // record.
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
    return RunRead("listing",
                   [&]
                   {
                       if(!HasReadDatabase())
                           return false;
                       mReadDatabase->GetIdsMatchingDataTypes(types, rows);
                       return true;
                   });
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::GetRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<int64_t>& rows)
try
{
    return RunRead("lookup",
                   [&]
                   {
                       // The answer runs parallel to the UUIDs, one id for each in the same order,
                       // so leftovers must go first. After a false result the list may be only
                       // partly filled.
                       rows.clear();
                       if(!HasReadDatabase())
                           return false;
                       rows.reserve(uuids.size());
                       for(const Poco::UUID& uuid : uuids)
                       {
                           int64_t row = 0;
                           // LIMIT 1: a UUID stored twice gives its first row instead of an error.
                           mReadDatabase->GetSingleFieldWithKey(LibraryDb::COLUMN_UUID,
                                                                SQLiteUtil::UUIDToFieldString(uuid),
                                                                LibraryDb::COLUMN_ID, row, 0, 1);
                           rows.push_back(row);
                       }
                       return true;
                   });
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
    // The reader keeps this library and its folder by pointer, so it must not outlive the library.
    // Listing uses the reading table, so the reader is to be used while the reading lock is held;
    // the users in this file all hold it.
    return CommittedFileReader(
        [this, runs](const std::string& path, bool listAgain)
        {
            if(listAgain)
                ListWaitingRuns(mReadDatabase.get(), *runs);
            // Called between a fresh listing and the lookup in it, the moment at which a listed
            // file could already have moved on.
            if(listAgain && mWaitingRunsListingHook)
                mWaitingRunsListingHook();
            return LookUpWaitingFile(*runs, path);
        },
        [this](const std::function<bool()>& attempt, std::string& problem, bool wait)
        { return AttemptUnderWriterLock(attempt, problem, wait); },
        &mFolder);
}

// The caller holds the reading lock and has checked that the reading table has a session, as
// neither is tested here. The bytes may be partly filled after a false result, so callers pass a
// local string.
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
            // Only the header and the object info are checked against the limit, because the
            // object info is the one message parsed from the buffer here.
            if(!file.ReadEntireFile(bytes) || !CheckStoredMessageSizesInBuffer(bytes, false))
                return false;
            VelkProtocolMessage::ObjectInfo info;
            StorableObjectBase::ReadObjectInfoFromBuffer(bytes, &info);
            // A sound without a rating is exported byte for byte. Otherwise the object info is
            // rewritten into a second string, since the old bytes are the source of everything
            // else in the file.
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
        // Reads in chunks, the last one shortened to what remains: a file of two and a half chunks
        // takes three reads. An empty file takes none and succeeds.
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
    // Reached only on success, so a failed export leaves the caller's buffer as it was.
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
    // Buffer i belongs to row i, which needs the full size up front. The first row that fails ends
    // the export: the buffers before it are filled, and the rest keep what they held.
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
    // One range at a time, so that only the records of that range are in memory together.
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
            // One file that cannot be opened makes the whole size unknown. The total then holds
            // the sum up to that file and is not to be used.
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

// Gives a record and file bytes that belong together, without blocking writers at first: the row
// is read before and after the file, and a change between the two discards the attempt. A missing
// or unreadable file is no failure; it is told through fileFound while the call still returns
// true.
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
        // Comparing the serialized records catches a change of any field, and a row deleted
        // meanwhile counts as inconsistent too. The outputs are set even then, so they are valid
        // only when the method returns true.
        consistent = mReadDatabase->ReadRecordWithKey(mReadDatabase->GetPrimaryKeyColumn(), row, again) &&
                     again.SerializeAsString() == first.SerializeAsString();
        record.Swap(&first);
        return true;
    };
    bool consistent = false;
    // An attempt that fails outright leaves consistent at false, so this one return serves both
    // ends: false for a row that cannot be read, true for a matching pair.
    for(int k = 0; k < MaxConsistentReadAttempts; ++k)
        if(!attempt(consistent) || consistent)
            return consistent;
    // Writers changed the row between its reads each time: under the writer lock nothing changes. A thread that
    // holds the reading lock may not take it (the writer lock comes first).
    if(ReadHoldsOfThisThread() > 0)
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
    // The setting takes effect in memory first and stays even when the file cannot be written; the
    // result then tells only that it was not saved.
    SoundLibraryBase::SetSampleCollectionPreload(collection, preload);
    // While Recall runs on this thread the value comes from the preferences themselves, and
    // writing would save a half-recalled state. Store also locks the mutex that Recall already
    // holds. Calls from other threads still write.
    if(mIsRecallingPreferences.load() && mRecallingThread.load() == std::this_thread::get_id())
        return true;
    return WritePreferencesFile();
}

void SoundLibrary::Store(VelkProtocolMessage::SoundLibraryPreferences& preferences) const
{
    // Both mutexes are held while copying, the preferences one first. Any code that takes both
    // must keep this order, or two threads could wait for each other.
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
    // The thread is stored before the flag is raised, so that whoever sees the flag set compares
    // with the right thread.
    mRecallingThread = std::this_thread::get_id();
    mIsRecallingPreferences = true;
    // Lowers the flag on every way out, exceptions included. Declared after the lock, it is
    // destroyed before the mutex is released, so it cannot clear the flag of a recall that starts
    // next.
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
