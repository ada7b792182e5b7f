#include "Database/SoundLibrary.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundDatabaseView.h"
#include "File/BinaryFileRead.h"
#include "File/FileSystem.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "Util/UuidUtil.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>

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

// Maker ids of collection files: the tag, bytes 6 and 7 zero, and index 0xFFFFFFFF or collection type 4.
bool namesCollectionFile(const unsigned char* bytes)
{
    static const unsigned char wholeCollection[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(bytes, "Velk", 4) == 0 && bytes[6] == 0 && bytes[7] == 0 &&
           (std::memcmp(bytes + 12, wholeCollection, 4) == 0 || bytes[9] == 4);
}
} // namespace

std::unique_lock<std::recursive_mutex> SoundLibrary::LockDatabaseConnection()
{
    static std::recursive_mutex connectionMutex;
    return std::unique_lock<std::recursive_mutex>(connectionMutex);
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
    SoundLibrary* self = this;
    if(_singletonInstance.compare_exchange_strong(self, nullptr) &&
       SampleBankBase::sCollectionPreloadFlagHook == &libraryCollectionPreloadFlag)
        SampleBankBase::sCollectionPreloadFlagHook = nullptr;
}

bool SoundLibrary::SetUp()
{
    FileSystem* fileSystem = FileSystem::GetInstance();
    const Poco::Path internalRoot = fileSystem != nullptr ? fileSystem->GetInternalRootPath() : Poco::Path();
    if(internalRoot.toString().empty())
    {
        std::cerr << "The sound library needs the file system's root.\n";
        return false;
    }
    mLibraryFolder = Poco::Path(internalRoot).pushDirectory("SoundLibrary");
    mSoundFolder = Poco::Path(mLibraryFolder).pushDirectory("Sounds");
    mCollectionFolder = fileSystem->GetCollectionsPath();
    mDatabaseFile = Poco::Path(internalRoot).setFileName("SoundDatabase.db");

    std::error_code error;
    for(const Poco::Path* folder : {&mSoundFolder, &mCollectionFolder})
        std::filesystem::create_directories(folder->toString(), error);
    if(!OpenOrRecoverDatabase())
        return false;
    ResolveImportJournal(); // an import killed before its end leaves no file without its row, nor a source lost
    SampleBankBase::sCollectionPreloadFlagHook = &libraryCollectionPreloadFlag;
    RecallPreferencesFile(); // a missing file leaves every collection as it is
    return true;
}

bool SoundLibrary::OpenOrRecoverDatabase()
{
    const std::string file = mDatabaseFile.toString();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if(std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    {
        std::cerr << "The sound database '" << file << "' cannot be opened: it is not a file.\n";
        return false;
    }

    std::string problem;
    try
    {
        // Checked before opening the table, which could add columns to a table that is not ours.
        if(mDatabase == nullptr)
            mDatabase = std::make_unique<SoundDatabase>();
        if(mDatabase->CheckFile(file, problem))
            InitializeDatabase(false);
    }
    catch(const Poco::Exception& exception)
    {
        problem = exception.displayText();
    }
    catch(const std::exception& exception)
    {
        problem = exception.what();
        if(problem.empty())
            problem = "it does not open";
    }
    if(problem.empty())
        return true;

    // The sounds' files are intact: keep the damaged file for inspection and rebuild the rows from them.
    mDatabase.reset(); // releases the file's session
    const std::string aside = MoveDamagedDatabaseAside();
    if(aside.empty())
    {
        std::cerr << "The sound database '" << file << "' is damaged (" << problem << ") and cannot be moved aside.\n";
        return false;
    }
    std::cerr << "The sound database '" << file << "' is damaged (" << problem << "); it was moved to '" << aside
              << "' and is rebuilt from the library's files.\n";
    try
    {
        InitializeDatabase(true);
        ImportOption option;
        ImportResult result;
        const bool rebuilt = RebuildDatabase(option, result);
        std::cerr << "The sound database was rebuilt with " << result.num_records_imported << " sounds"
                  << (rebuilt ? "" : ", some files could not be read") << ".\n";
    }
    catch(const Poco::Exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << exception.displayText() << "\n";
        mDatabase.reset();
        return false;
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << exception.what() << "\n";
        mDatabase.reset();
        return false;
    }
    return true;
}

std::string SoundLibrary::MoveDamagedDatabaseAside() const
{
    const std::string file = mDatabaseFile.toString();
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
    std::string aside = file + ".corrupt-" + stamp;
    std::error_code error;
    for(int n = 2; std::filesystem::exists(aside, error) || error; ++n)
    {
        if(error || n > 1000)
            return std::string();
        aside = file + ".corrupt-" + stamp + "-" + std::to_string(n);
    }
    std::filesystem::rename(file, aside, error);
    if(error)
        return std::string();
    // The journal files belong to the damaged file: they go with it, so that the new file starts without them.
    for(const char* suffix : {"-wal", "-shm", "-journal"})
    {
        std::error_code ignored;
        if(std::filesystem::exists(file + suffix, ignored))
            std::filesystem::rename(file + suffix, aside + suffix, ignored);
    }
    return aside;
}

bool SoundLibrary::CheckStoredMessageSizes(const std::string& path, bool wholeFile)
{
    const auto refuse = [&](const char* what, uint32_t length)
    {
        std::cerr << "The stored file '" << path << "' is refused: its " << what << " of " << length
                  << " bytes exceeds the limit of " << MaxStoredMessageBytes << " bytes.\n";
        return false;
    };
    try
    {
        // The header's length first, before the header itself is parsed.
        {
            CodedStreamInput input;
            uint32_t headerLength = 0;
            if(!input.Open(path, 0) || !input.Skip(4) || !input.GetCodedStream()->ReadLittleEndian32(&headerLength))
                return true;
            if(headerLength > MaxStoredMessageBytes)
                return refuse("header", headerLength);
        }
        CodedStreamInput input;
        FileHeader header;
        if(!input.Open(path, 0) || !header.Read(input))
            return true;
        for(const VelkProtocolMessage::PayloadInfo& payload : header.GetFileInfo().payload_info())
        {
            const bool parsed = wholeFile || payload.type() == "ObjectInfo";
            for(int item = 0; item < std::max(payload.num_items(), 1); ++item)
            {
                unsigned length = 0;
                const bool skipped = input.SkipSizedMessage(&length);
                if(parsed && length > MaxStoredMessageBytes)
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
}

bool SoundLibrary::HasDatabase() const
{
    return mDatabase != nullptr && mDatabase->GetSession() != nullptr;
}

Poco::Path SoundLibrary::GetFilePathForUuid(const Poco::UUID& uuid) const
{
    std::string bytes;
    UuidUtil::CopyToBytes(uuid, bytes);
    if(namesCollectionFile(reinterpret_cast<const unsigned char*>(bytes.data())))
    {
        VelkUuid collection;
        UuidUtil::CopyFromBytes(bytes, collection);
        return UuidUtil::GetFilePathForCollectionUuid(mCollectionFolder, collection);
    }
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
    if(!HasDatabase())
        return nullptr;
    return std::make_unique<SoundDatabaseView>(*mDatabase);
}

std::unique_ptr<SoundDatabaseViewBase>
SoundLibrary::CreateView(const google::protobuf::RepeatedField<int>& readColumns,
                         const VelkProtocolMessage::SoundDatabase::SortCondition& sort,
                         const VelkProtocolMessage::SoundDatabase::SearchCondition& search)
{
    if(!HasDatabase())
        return nullptr;
    return std::make_unique<SoundDatabaseView>(*mDatabase, nullptr, readColumns, sort, search);
}

bool SoundLibrary::ReadRecord(int64_t row, Record& record)
try
{
    const auto connection = LockDatabaseConnection();
    return HasDatabase() && mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), row, record);
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ReadRecord(const Poco::UUID& uuid, Record& record)
try
{
    const auto connection = LockDatabaseConnection();
    return HasDatabase() &&
           mDatabase->ReadRecordWithKey(LibraryDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid), record);
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ReadRecords(const Rows& rows, google::protobuf::RepeatedPtrField<Record>& records)
try
{
    const auto connection = LockDatabaseConnection();
    if(!HasDatabase())
        return false;
    std::vector<Record> read;
    if(!mDatabase->ReadRecords(rows, read))
        return false;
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
    const auto connection = LockDatabaseConnection();
    if(!HasDatabase())
        return false;
    mDatabase->GetIdsMatchingDataTypes(types, rows);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::GetRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<int64_t>& rows)
try
{
    const auto connection = LockDatabaseConnection();
    rows.clear();
    if(!HasDatabase())
        return false;
    rows.reserve(uuids.size());
    for(const Poco::UUID& uuid : uuids)
    {
        int64_t row = 0;
        // LIMIT 1: a UUID stored twice gives its first row instead of an error.
        mDatabase->GetSingleFieldWithKey(LibraryDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid),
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
    const auto connection = LockDatabaseConnection();
    if(!HasDatabase())
        return false;
    mDatabase->GetBankMultiSampleUuidNameList(bankNames, multiSamples);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::GetCollectionNames(const std::vector<DataType>& types, std::vector<std::string>& names)
try
{
    const auto connection = LockDatabaseConnection();
    if(!HasDatabase())
        return false;
    mDatabase->GetCollectionNames(types, names);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ExportToBuffer(int64_t row, std::string* buffer, bool excludeRating)
try
{
    const auto connection = LockDatabaseConnection();
    if(buffer == nullptr || !HasDatabase())
        return false;
    const std::string path = GetFilePathForUuid(mDatabase->GetUUID(row)).toString();
    std::error_code error;
    if(!std::filesystem::exists(path, error))
        return false;

    BinaryFileRead file; // closed by its destructor in every case
    try
    {
        if(!file.Open(path.c_str()))
            return false;
        std::string bytes;
        if(excludeRating)
        {
            if(!CheckStoredMessageSizes(path, false) || !file.ReadEntireFile(bytes))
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
        }
        else
        {
            bytes.resize((size_t) file.GetSize());
            for(size_t offset = 0; offset < bytes.size(); offset += ExportChunkSizeBytes)
                if(!file.Read(&bytes[offset],
                              (unsigned long) std::min<size_t>(ExportChunkSizeBytes, bytes.size() - offset)))
                    return false;
        }
        buffer->swap(bytes);
        return true;
    }
    catch(const std::exception&)
    {
        return false;
    }
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ExportToBuffers(const std::vector<int64_t>& rows, std::vector<std::string>* buffers,
                                   bool excludeRating, int)
try
{
    const auto connection = LockDatabaseConnection();
    if(buffers == nullptr)
        return false;
    buffers->resize(rows.size());
    for(size_t i = 0; i < rows.size(); ++i)
        if(!ExportToBuffer(rows[i], &(*buffers)[i], excludeRating))
            return false;
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::GetStorageSize(const Rows& rows, uint64_t* totalBytes)
try
{
    const auto connection = LockDatabaseConnection();
    if(totalBytes == nullptr)
        return false;
    *totalBytes = 0;
    if(!HasDatabase())
        return false;
    for(int k = 0; k < rows.GetNumRanges(); ++k)
    {
        std::vector<Record> records;
        mDatabase->ReadRecords(rows.GetRange(k), records);
        for(const Record& record : records)
        {
            Poco::UUID uuid;
            UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(GetFilePathForUuid(uuid).toString(), error);
            if(error)
                return false;
            *totalBytes += size;
        }
    }
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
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
