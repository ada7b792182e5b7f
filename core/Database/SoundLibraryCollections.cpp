// The sound library's import of flat sample banks and collection files, and its record of sample collections.
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Engine/SharedRecursiveMutex.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressItem.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CollectionFileCacheManager.h"
#include "Util/UuidUtil.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane
{
namespace
{
namespace CollectionDb = VelkProtocolMessage::SoundDatabase;

constexpr uint8_t kUserVendor = 2;
constexpr uint8_t kMultiSampleCollectionType = 2;

// The 16 bytes of a maker id with byte 9 (collection type) replaced, and bytes 12-15 zeroed when asked.
Poco::UUID collectionUuidWithType(const VelkUuid& uuid, uint8_t collectionType, bool zeroIndex)
{
    unsigned char bytes[16];
    std::memcpy(bytes, uuid.GetBytes(), 16);
    bytes[9] = collectionType;
    if(zeroIndex)
        std::memset(bytes + 12, 0, 4);
    Poco::UUID result;
    result.copyFrom(reinterpret_cast<const char*>(bytes));
    return result;
}

std::unique_lock<SharedRecursiveMutex> collectionLockContext(Context* context)
{
    if(context == nullptr)
        return std::unique_lock<SharedRecursiveMutex>();
    return std::unique_lock<SharedRecursiveMutex>(context->GetLock());
}

// The object informations of the items of one pair of payloads of a collection file.
struct CollectionItemGroup
{
    std::string type;
    std::vector<VelkProtocolMessage::ObjectInfo> infos;
};

// Reads the object informations of every pair of payloads up to the first pair whose item counts differ; false
// when an item does not read.
bool readCollectionItemGroups(const std::string& path, const CollectionFileCache& cache,
                              std::vector<CollectionItemGroup>& groups)
{
    CodedStreamInput input;
    if(!input.Open(path, 0))
        return false;
    const auto& payloads = cache.GetFileHeader().GetFileInfo().payload_info();
    for(int first = 0; first + 1 < payloads.size(); first += 2)
    {
        const int count = payloads[first].num_items();
        if(count != payloads[first + 1].num_items())
            break;
        CollectionItemGroup& group = groups.emplace_back();
        group.type = payloads[first].type();
        if(count == 0)
            continue;
        // The items of the type payload are not read: step to the first object information.
        const int64_t position = input.GetCodedStream()->CurrentPosition();
        const int64_t start = cache.GetItemOffsets(first + 1).front();
        if(start < position || !input.Skip(static_cast<int>(start - position)))
            return false;
        group.infos.resize(static_cast<size_t>(count));
        for(VelkProtocolMessage::ObjectInfo& info : group.infos)
            if(!input.ReadSizedMessage(&info, nullptr))
                return false;
    }
    return true;
}
} // namespace

bool SoundLibrary::DoImportFlatSampleBank(const Poco::File& file, ImportContext& context)
{
    Context* const owner = context.mOption.context;
    if(owner == nullptr)
        return false; // no registry to load the bank into
    SampleBankManager& registry = owner->GetSampleBankManager();
    std::unique_ptr<SampleBankFlat> bank;
    try
    {
        bank = registry.OpenBankForImport(Poco::Path(file.path()));
        if(bank == nullptr)
            return false;
        DoImportMultiSamplesForBank(bank.get(), file.path(), context);
    }
    catch(const std::exception&)
    {
        return false;
    }
    const uint32_t key = SampleBankManager::GetBankKey(bank->GetBankUuid());
    registry.AddBank(key, std::move(bank));
    return true;
}

void SoundLibrary::DoImportMultiSamplesForBank(SampleBankBase* bank, const std::string& filePath,
                                               ImportContext& context)
{
    const VelkUuid bankUuid = bank->GetBankUuid();
    RemoveSampleCollectionRecords(context.mOption.context, bankUuid);

    const bool userBank = bankUuid.GetVendor() == kUserVendor;
    Record record;
    VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
    info.set_collection_name(bank->GetBankName());
    if(userBank)
        info.add_tag("UserBank");

    const int count = bank->GetNumMultiSamples();
    for(int i = 0; i < count; ++i)
    {
        const MultiSampleBase* multiSample = bank->GetMultiSample(i);
        if(multiSample == nullptr)
            continue;
        info.set_index_in_collection(static_cast<uint32_t>(i));
        info.set_name(multiSample->GetMultiSampleName());
        info.set_author(multiSample->GetMultiSampleAuthor());
        info.clear_instrument_main_category();
        for(const std::string& category : multiSample->GetCategories())
            info.add_instrument_main_category(category);
        uint8_t uuid[16];
        multiSample->GetUuid(uuid);
        info.set_uuid(reinterpret_cast<const char*>(uuid), 16);
        info.clear_reference_uuid();
        if(userBank)
        {
            const VelkUuid reference(kUserVendor, kMultiSampleCollectionType, bankUuid.GetCollectionNumber(),
                                     static_cast<uint32_t>(i));
            info.add_reference_uuid(reinterpret_cast<const char*>(reference.GetBytes()), 16);
        }
        DoImportRecord("MultiSample", filePath, record, context, nullptr);
    }

    if(!context.mAddedRowIds.IsEmpty())
    {
        const Rows added = context.mAddedRowIds;
        listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundAdded(this, added); });
    }
}

bool SoundLibrary::DoImportCollectionFile(const Poco::File& file, const VelkUuid& collection, ImportContext& context)
{
    const std::string path = file.path();
    CollectionFileCacheManager* caches = CollectionFileCacheManager::GetInstance();
    const CollectionFileCache* cache = caches != nullptr ? caches->FindOrCreateCollectionFileCache(path) : nullptr;
    if(cache == nullptr)
        return false;

    // Every item is read before a row changes: a file that does not read to its end leaves the rows of its
    // earlier import as they were.
    std::vector<CollectionItemGroup> groups;
    try
    {
        if(!readCollectionItemGroups(path, *cache, groups))
            return false;
    }
    catch(const std::exception&)
    {
        return false;
    }

    Rows previous;
    mDatabase->GetIdsLikeKeyPrefix(previous, CollectionDb::COLUMN_UUID,
                                   SQLiteUtil::PartialUUIDToFieldString(Poco::UUID(collection), 12));
    mDatabase->DeleteRecords(previous);

    Context* const owner = context.mOption.context;
    std::string progressText; // the item keeps a pointer to it
    std::unique_ptr<GlobalProgressItem> progress;
    const auto endProgress = [&]
    {
        auto lock = collectionLockContext(owner);
        progress.reset();
    };
    try
    {
        for(CollectionItemGroup& group : groups)
        {
            if(owner != nullptr)
            {
                auto lock = collectionLockContext(owner);
                progress.reset();
                progressText = "Importing " + group.type + "s";
                progress = std::make_unique<GlobalProgressItem>(owner, progressText.c_str(),
                                                                static_cast<int>(group.infos.size()));
            }
            for(VelkProtocolMessage::ObjectInfo& info : group.infos)
            {
                Record record;
                record.mutable_info()->Swap(&info);
                DoImportRecord(group.type, path, record, context, nullptr);
                if(progress != nullptr)
                {
                    auto lock = collectionLockContext(owner);
                    progress->IncrementCurrentProgressValue(1);
                }
            }
        }
    }
    catch(...)
    {
        endProgress();
        throw;
    }
    endProgress();
    return true;
}

void SoundLibrary::RemoveSampleCollectionRecords(Context* owner, const VelkUuid& bankUuid)
{
    const auto connection = LockDatabaseConnection();
    if(!HasDatabase())
        return;
    Rows rows;
    bool collected = false;
    if(owner != nullptr)
    {
        SampleBankManager& registry = owner->GetSampleBankManager();
        const VelkUuid velk = registry.GetVelkUuidForUuid(Poco::UUID(bankUuid));
        const SampleBankBase* loaded = registry.GetBank(SampleBankManager::GetBankKey(velk));
        if(loaded != nullptr && !loaded->UsesVelkUuidsForMultiSamples())
        {
            // Ids of their own cannot be found by prefix: take the rows of the multisamples of the loaded bank.
            for(int i = 0; i < loaded->GetNumMultiSamples(); ++i)
            {
                const MultiSampleBase* multiSample = loaded->GetMultiSample(i);
                if(multiSample == nullptr)
                    continue;
                int64_t row = 0;
                mDatabase->GetSingleFieldWithKey(CollectionDb::COLUMN_UUID,
                                                 SQLiteUtil::UUIDToFieldString(multiSample->GetUuid()),
                                                 CollectionDb::COLUMN_ID, row, 0, 1);
                rows.AddRange({row, row + 1});
            }
            collected = true;
        }
    }
    if(!collected)
        mDatabase->GetIdsLikeKeyPrefix(rows, CollectionDb::COLUMN_UUID,
                                       SQLiteUtil::PartialUUIDToFieldString(
                                           collectionUuidWithType(bankUuid, kMultiSampleCollectionType, false), 12));
    mDatabase->DeleteRecords(rows);
    const Rows removed = rows;
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundRemoved(this, removed); });
}

void SoundLibrary::AddBankToSampleCollectionInfo(const VelkUuid& bankUuid, bool preload)
{
    const auto connection = LockDatabaseConnection();
    std::string name;
    if(HasDatabase())
        mDatabase->GetFirstMatchingFieldValue(
            CollectionDb::COLUMN_UUID,
            SQLiteUtil::UUIDToFieldString(collectionUuidWithType(bankUuid, kMultiSampleCollectionType, true)),
            CollectionDb::COLUMN_COLLECTION_NAME, name);
    int64_t preloadBytes = 0;
    const int64_t size = SampleBankManager::GetTotalSizeBytesForBankOnDisk(bankUuid, &preloadBytes);

    std::lock_guard<std::mutex> lock(sampleCollectionsMutex);
    SampleCollectionInfo& info = sampleCollections[Poco::UUID(bankUuid)];
    info.name = name;
    info.vendor_name = VelkUuid::GetVendorName(bankUuid.GetVendor());
    info.preload = false;
    info.storage_size_bytes = static_cast<uint64_t>(size);
    if(preloadBytes != 0)
    {
        info.preload = preload;
        info.ram_size_bytes = static_cast<uint64_t>(preloadBytes);
    }
}

void SoundLibrary::AddSampleCollection(const VelkUuid& bankUuid, bool preload)
{
    AddBankToSampleCollectionInfo(bankUuid, preload);
    std::map<Poco::UUID, std::string> added;
    {
        std::lock_guard<std::mutex> lock(sampleCollectionsMutex);
        added.emplace(Poco::UUID(bankUuid), sampleCollections[Poco::UUID(bankUuid)].name);
    }
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySampleCollectionAdded(this, added); });
}

bool SoundLibrary::GetSampleCollectionInfo(const Poco::UUID& collection, SampleCollectionInfo& info) const
{
    std::lock_guard<std::mutex> lock(sampleCollectionsMutex);
    const auto found = sampleCollections.find(collection);
    if(found == sampleCollections.end())
        return false;
    info = found->second;
    return true;
}
} // namespace Orvane
