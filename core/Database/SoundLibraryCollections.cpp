// The sound library's import of flat sample banks and collection files, and its record of sample collections.
#include "Database/CollectionIds.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Engine/SharedRecursiveMutex.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressItem.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "Util/Utf8Util.h"
#include "Util/UuidUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Orvane
{
namespace
{
namespace CollectionDb = VelkProtocolMessage::SoundDatabase;

constexpr uint8_t kUserVendor = 2;
constexpr uint8_t kMultiSampleCollectionType = 2;

std::unique_lock<SharedRecursiveMutex> collectionLockContext(Context* context)
{
    if(context == nullptr)
        return std::unique_lock<SharedRecursiveMutex>();
    return std::unique_lock<SharedRecursiveMutex>(context->GetLock());
}

// Walks the pairs of payloads of a collection file in order, up to the first pair whose item counts differ:
// each pair's items of its type are skipped and its object informations read one at a time into one message, so
// that the memory used does not grow with the file. group(type, count) is called at each pair, visit(type, info)
// for each item; false when the file does not read to the end of the last pair walked. Its bytes when held, else the
// file at path.
bool walkCollectionItems(const std::string& path, const std::string* held,
                         const std::function<void(const std::string&, int)>& group,
                         const std::function<void(const std::string&, VelkProtocolMessage::ObjectInfo&)>& visit)
{
    CodedStreamInput input;
    FileHeader header;
    const bool opened = held != nullptr ? input.OpenBuffer(reinterpret_cast<const unsigned char*>(held->data()),
                                                           static_cast<int>(held->size()))
                                        : input.Open(path, 0);
    if(!opened || !header.Read(input))
        return false;
    const auto& payloads = header.GetFileInfo().payload_info();
    const auto skipItems = [&](int count)
    {
        for(int i = 0; i < count; ++i)
            if(!input.SkipSizedMessage(nullptr))
                return false;
        return true;
    };
    VelkProtocolMessage::ObjectInfo info;
    for(int first = 0; first + 1 < payloads.size(); first += 2)
    {
        const int count = payloads[first].num_items();
        if(count < 0 || count != payloads[first + 1].num_items())
            break;
        group(payloads[first].type(), count);
        if(!skipItems(count))
            return false;
        for(int i = 0; i < count; ++i)
        {
            info.Clear();
            if(!input.ReadSizedMessage(&info, nullptr))
                return false;
            visit(payloads[first].type(), info);
        }
    }
    return true;
}
// Whether the bytes pass the verified read of a flat bank.
bool readsAsBank(const std::string* bytes)
{
    CodedStreamInput input;
    if(bytes == nullptr ||
       !input.OpenBuffer(reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size())))
        return false;
    SampleBankManager reader(nullptr);
    void* const block = reader.OpenAndReadBank(input, static_cast<int64_t>(bytes->size()), true);
    std::free(block);
    return block != nullptr;
}
} // namespace

bool SoundLibrary::DoImportFlatSampleBank(const Poco::File& file, const VelkUuid& named, ImportContext& context)
{
    Context* const owner = context.mOption.context;
    if(owner == nullptr && !context.mRebuilding)
        return false; // no registry to load the bank into
    const std::string origin = Poco::Path(file.path()).getFileName();
    const auto refuse = [&](const std::string& reason)
    {
        ListSkippedRecord(context, Utf8Util::ToValid(origin), Poco::UUID(named), reason);
        return false;
    };
    // The file would take the place of the bank its name says.
    if(!CollectionIds::NamesFlatBankFile(Poco::UUID(named)))
        return refuse("the bank file's name is not the id of a bank");
    std::string cause;
    switch(LookAtOwnFile(
        GetFilePathForUuid(Poco::UUID(CollectionIds::CollectionFileOf(CollectionIds::FirstMultiSampleOf(named))))
            .toString(),
        &cause))
    {
    case FileLook::absent:
        break;
    case FileLook::present:
        return refuse("a collection file holds the ids of the bank's multisamples");
    case FileLook::unreachable:
        return refuse("whether a collection file holds the ids of the bank's multisamples cannot be told: " + cause);
    }
    std::unique_ptr<SampleBankFlat> bank;
    bool unread = false;
    try
    {
        // A rebuild without an engine context (at set-up, or of a recovery) reads the bank for its rows alone,
        // through a registry of no context, and loads it nowhere.
        SampleBankManager reader(nullptr);
        SampleBankManager& registry = owner != nullptr ? owner->GetSampleBankManager() : reader;
        bank = registry.OpenBankForImport(Poco::Path(file.path()));
        // Only a bank that did not read is read again, by the descriptor the import holds: a rebuild tells a file
        // that does not open again from one that is no bank.
        if(bank == nullptr)
            unread = context.mRebuilding && context.mSource != nullptr &&
                     (!ReadImportSource(context, *context.mSource) || readsAsBank(HeldImportBytes(context)));
        else if(!(bank->GetBankUuid() == named))
            return refuse("the bank file holds the bank " + Poco::UUID(bank->GetBankUuid()).toString() +
                          ", not the bank its name says");
        else
            DoImportMultiSamplesForBank(bank.get(), file.path(), context);
    }
    catch(const std::exception&)
    {
        return false;
    }
    // The bytes a rebuild read make a bank: the file did not read again.
    if(bank == nullptr)
        return unread ? UnreadLibraryFile(context, file.path())
                      : refuse("the bank file does not read as a flat sample bank");
    // Registered only once the import's rows are committed: a failed import leaves the registry as it was.
    context.mBanksToRegister.push_back(std::move(bank));
    return true;
}

void SoundLibrary::DoImportMultiSamplesForBank(SampleBankBase* bank, const std::string& filePath,
                                               ImportContext& context)
{
    const VelkUuid bankUuid = bank->GetBankUuid();
    RemoveSampleCollectionRecords(context, bankUuid);
    const ImportRecordOwner previousOwner = context.mOwner;
    context.mOwner = ImportRecordOwner{ImportRecordOwner::Bank, bankUuid, {}};

    const bool userBank = bankUuid.GetVendor() == kUserVendor;
    Record record;
    VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
    // A bank's text is bytes of its file: taken as UTF-8, or else as Latin-1, like a file's name.
    info.set_collection_name(Utf8Util::ToValid(bank->GetBankName()));
    if(userBank)
        info.add_tag("UserBank");

    const int count = bank->GetNumMultiSamples();
    for(int i = 0; i < count; ++i)
    {
        const MultiSampleBase* multiSample = bank->GetMultiSample(i);
        if(multiSample == nullptr)
            continue;
        info.set_index_in_collection(static_cast<uint32_t>(i));
        info.set_name(Utf8Util::ToValid(multiSample->GetMultiSampleName()));
        info.set_author(Utf8Util::ToValid(multiSample->GetMultiSampleAuthor()));
        info.clear_instrument_main_category();
        for(const std::string& category : multiSample->GetCategories())
            info.add_instrument_main_category(Utf8Util::ToValid(category));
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
        Record written = record; // DoImportRecord sets the row's id and type
        DoImportRecord("MultiSample", filePath, written, context, nullptr);
    }
    context.mOwner = previousOwner;

    if(!context.mAddedRowIds.IsEmpty())
        AnnounceAfterCommit(
            context, [this, added = context.mAddedRowIds]
            { listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundAdded(this, added); }); });
}

void SoundLibrary::RemoveSampleCollectionRecords(ImportContext& context, const VelkUuid& bankUuid)
{
    // Only the rows the bank wrote, never a user's sound that carries one of its ids.
    Rows owned;
    FindBankRows(bankUuid, owned);
    mDatabase->DeleteRecords(owned);
    AnnounceAfterCommit(
        context, [this, owned]
        { listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundRemoved(this, owned); }); });
}

bool SoundLibrary::DoImportCollectionFile(const Poco::File& file, const VelkUuid& collection, ImportContext& context)
{
    const std::string path = file.path();
    const auto refuse = [&](const std::string& reason)
    {
        ListSkippedRecord(context, Utf8Util::ToValid(Poco::Path(path).getFileName()), Poco::UUID(collection), reason);
        return false;
    };
    // The positional ids of a flat bank's multisamples are the bank's alone.
    if(collection.GetCollectionType() == CollectionIds::FirstMultiSampleOf(collection).GetCollectionType())
    {
        std::string cause;
        switch(
            LookAtOwnFile(GetFilePathForUuid(Poco::UUID(CollectionIds::FlatBankFileOf(collection))).toString(), &cause))
        {
        case FileLook::absent:
            break;
        case FileLook::present:
            return refuse("its ids are those of an installed sample bank's multisamples");
        case FileLook::unreachable:
            return refuse("whether its ids are those of an installed sample bank's multisamples cannot be told: " +
                          cause);
        }
    }
    const std::string* held = HeldImportBytes(context);
    if(!(held != nullptr ? CheckStoredMessageSizesInBuffer(*held, true) : CheckStoredMessageSizes(path, true)))
        return refuse("an item is larger than the limit of a stored message");

    // Every item is read once before a row changes, one at a time: a file that does not read to its end leaves
    // the rows of its earlier import as they were, and the memory used does not grow with the file.
    try
    {
        if(!walkCollectionItems(
               path, held, [](const std::string&, int) {}, [](const std::string&, VelkProtocolMessage::ObjectInfo&) {}))
            return refuse("an item does not read");
    }
    catch(const std::exception&)
    {
        return false;
    }

    // The rows of the collection's earlier import: rows of its ids without a file of their own.
    Rows previous, owned;
    mDatabase->GetIdsLikeKeyPrefix(previous, CollectionDb::COLUMN_UUID,
                                   SQLiteUtil::PartialUUIDToFieldString(Poco::UUID(collection), 12));
    for(int k = 0; k < previous.GetNumRanges(); ++k)
        for(int64_t id = previous.GetRange(k).start; id < previous.GetRange(k).end; ++id)
        {
            Record row;
            if(mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), id, row) && !RowHasOwnFile(row))
                owned.AddRange({id, id + 1});
        }
    mDatabase->DeleteRecords(owned);

    Context* const owner = context.mOption.context;
    std::string progressText; // the item keeps a pointer to it
    std::unique_ptr<GlobalProgressItem> progress;
    const auto endProgress = [&]
    {
        auto lock = collectionLockContext(owner);
        progress.reset();
    };
    const ImportRecordOwner previousOwner = context.mOwner;
    context.mOwner = ImportRecordOwner{ImportRecordOwner::Collection, collection, {}};
    bool read = false;
    try
    {
        read = walkCollectionItems(
            path, held,
            [&](const std::string& type, int count)
            {
                if(owner == nullptr)
                    return;
                auto lock = collectionLockContext(owner);
                progress.reset();
                progressText = "Importing " + type + "s";
                progress = std::make_unique<GlobalProgressItem>(owner, progressText.c_str(), count);
            },
            [&](const std::string& type, VelkProtocolMessage::ObjectInfo& info)
            {
                Record record;
                record.mutable_info()->Swap(&info);
                DoImportRecord(type, path, record, context, nullptr);
                if(progress != nullptr)
                {
                    auto lock = collectionLockContext(owner);
                    progress->IncrementCurrentProgressValue(1);
                }
            });
    }
    catch(...)
    {
        context.mOwner = previousOwner;
        endProgress();
        throw;
    }
    context.mOwner = previousOwner;
    endProgress();
    // It read to its end a moment ago: a file changed under the import ends the whole import, rolling back.
    if(!read)
        throw std::runtime_error("The collection file \"" + path + "\" changed while it was imported");
    return true;
}

bool SoundLibrary::FileNameIsCollectionFileId(const std::string& path, const Poco::UUID& named)
{
    if(named.isNull())
        return false;
    const std::string name = Poco::Path(path).getFileName();
    std::string text = named.toString();
    if(name.size() == 32)
        text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    if(name.size() != text.size())
        return false;
    for(size_t i = 0; i < name.size(); ++i)
        if(std::tolower((unsigned char) name[i]) != text[i])
            return false;
    return true;
}

void SoundLibrary::FindBankRows(const VelkUuid& bank, Rows& rows)
{
    Rows candidates;
    mDatabase->GetIdsLikeKeyPrefix(
        candidates, CollectionDb::COLUMN_UUID,
        SQLiteUtil::PartialUUIDToFieldString(Poco::UUID(CollectionIds::FirstMultiSampleOf(bank)), 12));
    // Ids of their own: the multisample rows whose file path begins with the bank file's id, in either of its
    // forms and any letter case (RowBelongsToBank decides each).
    const std::string path = mDatabase->GetColumnDescriptor(CollectionDb::COLUMN_FILE_PATH)->MakeIdentifier();
    const std::string type = mDatabase->GetColumnDescriptor(CollectionDb::COLUMN_DATA_TYPE)->MakeIdentifier();
    std::string plain = Poco::UUID(bank).toString();
    const std::string hyphenated = plain;
    plain.erase(std::remove(plain.begin(), plain.end(), '-'), plain.end());
    Rows named;
    mDatabase->GetSession()->ExecuteInto(
        "SELECT rowid FROM " + mDatabase->GetTableName() + " WHERE " + type + "=" +
            std::to_string((int) CollectionDb::DATA_TYPE_MULTISAMPLE) + " AND (lower(substr(" + path +
            ",1,36))=" + SQLiteUtil::MakeStringLiteral(hyphenated) + " OR lower(substr(" + path +
            ",1,32))=" + SQLiteUtil::MakeStringLiteral(plain) + ") ORDER BY rowid",
        named);
    for(int k = 0; k < named.GetNumRanges(); ++k)
        candidates.AddRange(named.GetRange(k));
    rows.Clear();
    for(int k = 0; k < candidates.GetNumRanges(); ++k)
        for(int64_t id = candidates.GetRange(k).start; id < candidates.GetRange(k).end; ++id)
        {
            Record row;
            if(mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), id, row) && RowBelongsToBank(row, bank))
                rows.AddRange({id, id + 1});
        }
}

void SoundLibrary::AddBankToSampleCollectionInfo(const VelkUuid& bankUuid, bool preload)
{
    const auto connection = LockDatabaseConnection();
    std::string name;
    if(HasDatabase())
        mDatabase->GetFirstMatchingFieldValue(
            CollectionDb::COLUMN_UUID,
            SQLiteUtil::UUIDToFieldString(Poco::UUID(CollectionIds::FirstMultiSampleOf(bankUuid))),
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
