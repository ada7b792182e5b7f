/*
 * Keeps the loaded sample banks in a map under one number per bank and finds multisamples in them
 * by UUID. A bank file travels from OpenAndReadBank, as a checked malloc block, through
 * OpenBankForImport, which wraps it in a view, to the caller, who can hand the view to AddBank.
 * Multisamples known only by name come in another way: AddMultiSample creates a small in-memory
 * bank in the same map, so GetMultiSample treats both kinds alike. UUIDs that are not Velk UUIDs
 * are first translated through the sound library.
 */
#include "Bank/PCM/SampleBankManager.h"

#include "Bank/PCM/FlatSampleBankVerifier.h"
#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/CodedStreamInput.h"
#include "Util/UuidUtil.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

namespace Orvane
{
namespace
{
// The identifier check reads bytes 4 to 7, so a block needs at least 8 bytes before it may run.
constexpr int64_t kMinimumBankFileBytes = 8;

// A multisample known only by its name, as AddMultiSample registers it.
class ListedMultiSample : public MultiSampleBase
{
public:
    ListedMultiSample(SampleBankBase* bank, int index, const Poco::UUID& uuid, std::string name)
        : MultiSampleBase(bank, index), uuid(uuid), name(std::move(name))
    {
    }

    std::string GetMultiSampleName() const override { return name; }
    std::string GetMultiSampleAuthor() const override { return std::string(); }
    int GetNumKeyZones() const override { return 0; }
    MultiSampleKeyZoneBase* GetZone(int) const override { return nullptr; }
    void GetUuid(uint8_t bytes[16]) const override { uuid.copyTo(reinterpret_cast<char*>(bytes)); }
    const std::vector<std::string>& GetCategories() const override { return categories; }

private:
    const Poco::UUID uuid;
    const std::string name;
    const std::vector<std::string> categories;
};

// The bank of the multisamples registered by name under one key; it has no file and no samples.
class ListedMultiSampleBank : public SampleBankBase
{
public:
    ListedMultiSampleBank(uint8_t vendor, uint16_t bankId) : SampleBankBase(nullptr, vendor, bankId, std::string()) {}

    std::string GetBankName() const override { return std::string(); }
    int GetNumMultiSamples() const override { return static_cast<int>(multiSamples.size()); }
    int GetNumSamples() const override { return 0; }
    MultiSampleBase* GetMultiSample(int index) const override
    {
        const auto found = multiSamples.find(index);
        return found != multiSamples.end() ? found->second.get() : nullptr;
    }
    SampleBase* GetSample(int) const override { return nullptr; }

    bool Add(int index, const Poco::UUID& uuid, const std::string& name)
    {
        // AddMultiSample casts the id's index to int, so 0xFFFFFFFF arrives as -1 and is refused
        // here. A taken index is refused too, and the name registered first stays.
        if(index < 0 || multiSamples.count(index) != 0)
            return false;
        multiSamples.emplace(index, std::make_unique<ListedMultiSample>(this, index, uuid, name));
        return true;
    }

private:
    std::map<int, std::unique_ptr<ListedMultiSample>> multiSamples;
};
} // namespace

SampleBankManager::SampleBankManager(Context* owner) : context(owner) {}

SampleBankManager::~SampleBankManager()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The map is declared before the mutex and the listeners, so left to itself it would be
    // destroyed after them; clearing it here deletes the banks while both still exist.
    banks.clear();
}

uint32_t SampleBankManager::GetBankKey(const VelkUuid& uuid)
{
    // Vendor 2 with collection 5 gives 0x00020005; the index takes no part, so all multisamples of
    // one bank share a key.
    return uint32_t(uuid.GetVendor()) << 16 | uuid.GetCollectionNumber();
}

VelkUuid SampleBankManager::GetBankUuidForKey(uint32_t key)
{
    return VelkUuid(static_cast<uint8_t>(key >> 16), 1, static_cast<uint16_t>(key & 0xFFFF), 0xFFFFFFFFu);
}

void* SampleBankManager::OpenAndReadBank(const Poco::Path& path, bool verify)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The input opens only a regular file, without blocking, and checks the descriptor it opened.
    CodedStreamInput input;
    if(!input.Open(path.toString(), 0))
        return nullptr;
    // Protobuf reports -1 when the stream has no limit, and the size check of the overload turns
    // that into null.
    return OpenAndReadBank(input, input.GetCodedStream()->BytesUntilLimit(), verify);
}

void* SampleBankManager::OpenAndReadBank(CodedStreamInput& input, int64_t size, bool verify)
{
    google::protobuf::io::CodedInputStream* stream = input.GetCodedStream();
    // ReadRaw takes its length as an int, hence the upper bound.
    if(stream == nullptr || size < kMinimumBankFileBytes || size > INT_MAX)
        return nullptr;
    void* block = std::malloc(static_cast<size_t>(size));
    if(block == nullptr)
        return nullptr;
    const bool read = stream->ReadRaw(block, static_cast<int>(size));
    // The comparison runs only after a full read, since malloc leaves the block uninitialized and
    // a short read fills just part of it.
    const bool identified =
        read && std::memcmp(static_cast<const char*>(block) + 4, VelkFlatSampleBank::BankIdentifier(), 4) == 0;
    if(identified && (!verify || FlatSampleBankVerifier::IsValidBank(block, static_cast<size_t>(size))))
        return block;
    std::free(block);
    return nullptr;
}

std::unique_ptr<SampleBankFlat> SampleBankManager::OpenBankForImport(const Poco::Path& path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    void* block = OpenAndReadBank(path, true);
    if(block == nullptr)
        return nullptr;
    try
    {
        // makeParent changes the path it is called on, so it works on a copy: /banks/a.bin yields
        // /banks/. Once constructed, the view owns the block.
        return std::make_unique<SampleBankFlat>(context, block, Poco::Path(path).makeParent().toString(), false);
    }
    catch(...)
    {
        std::free(block); // the bank did not take it over
        throw;
    }
}

void SampleBankManager::AddBank(uint32_t key, std::unique_ptr<SampleBankBase> bank)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The listeners run before the new bank is stored, so one that looks up the key during a
    // replacement gets null.
    if(banks.count(key) != 0)
        DeleteBank(key);
    banks[key] = std::move(bank);
}

void SampleBankManager::DeleteBank(uint32_t key)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = banks.find(key);
    if(found == banks.end())
        return;
    // The bank leaves the map before anyone is told: a listener that looks up the key finds
    // nothing, and a nested DeleteBank for it returns at once, while the object itself stays alive
    // until the reset below.
    std::unique_ptr<SampleBankBase> bank = std::move(found->second);
    banks.erase(found);
    const Poco::UUID collection = GetBankUuidForKey(key);
    listeners.Notify([&](Listener* listener) { listener->SampleBankWillBeDeleted(this, collection); });
    bank.reset();
    listeners.Notify([&](Listener* listener) { listener->SampleBankDeleted(this, collection); });
}

SampleBankBase* SampleBankManager::GetBank(uint32_t key) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = banks.find(key);
    return found != banks.end() ? found->second.get() : nullptr;
}

int64_t SampleBankManager::GetTotalSizeBytesForBankOnDisk(const VelkUuid& bankUuid, int64_t* preloadSizeBytes)
{
    FileSystem* fileSystem = FileSystem::GetInstance();
    if(fileSystem == nullptr)
        return 0;
    int64_t total = 0;
    try
    {
        const Poco::Path folder = UuidUtil::GetFolderPathForCollectionUuid(fileSystem->GetCollectionsPath(), bankUuid);
        std::error_code error;
        if(!std::filesystem::is_directory(folder.toString(), error))
            return 0;
        std::vector<FileNode> nodes;
        fileSystem->GetFileOrFolderList(folder, nodes, false, false);

        // The precache file's id from byte 6 on: the vendor byte does not take part in the match.
        const VelkUuid precache(0, 4, bankUuid.GetCollectionNumber(), 0xFFFFFFFEu);
        // A UUID's text has 36 characters; the first 13 cover bytes 0 to 5, so the suffix is the
        // 23 from the hyphen before byte 6.
        const std::string suffix = Poco::UUID(precache).toString().substr(13);
        for(const FileNode& node : nodes)
        {
            if(node.isFolder)
                continue;
            const std::string& name = node.name;
            // The length test comes first because the unsigned subtraction would wrap around for a
            // name shorter than the suffix.
            if(preloadSizeBytes != nullptr && name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                *preloadSizeBytes = SampleBankFlat::GetPreloadSampleCacheSizeBytes(name);
            total += node.size;
        }
    }
    catch(const std::exception&)
    {
        // The total so far.
    }
    return total;
}

bool SampleBankManager::ResolveVelkUuid(const Poco::UUID& uuid, VelkUuid& resolved) const
{
    std::string bytes;
    if(UuidUtil::IsVelkUuid(uuid))
    {
        UuidUtil::CopyToBytes(uuid, bytes);
        return UuidUtil::CopyFromBytes(bytes, resolved);
    }
    SoundLibrary* library = SoundLibrary::GetInstance();
    if(library == nullptr)
        return false;
    SoundLibraryBase::Record record;
    try
    {
        if(!library->ReadRecord(uuid, record))
            return false;
    }
    catch(const std::exception&)
    {
        return false; // a failing query finds nothing
    }
    // Exactly one reference is required, since none or several would leave the target undecided;
    // bytes beyond the first 16 are ignored.
    if(record.info().reference_uuid_size() != 1 || record.info().reference_uuid(0).size() < 16)
        return false;
    return UuidUtil::CopyFromBytes(record.info().reference_uuid(0).substr(0, 16), resolved);
}

VelkUuid SampleBankManager::GetVelkUuidForUuid(const Poco::UUID& uuid) const
{
    VelkUuid resolved;
    if(!ResolveVelkUuid(uuid, resolved))
        return VelkUuid();
    return resolved;
}

MultiSampleBase* SampleBankManager::GetMultiSample(const Poco::UUID& uuid) const
{
    // A UUID that resolves to nothing names no multisample, not index 0 of the bank under key 0.
    VelkUuid first, second;
    // The index comes from the first result and the bank key from the second. When the first
    // result already counts as a Velk UUID, the second pass only copies it to bytes and back, with
    // no library query.
    if(!ResolveVelkUuid(uuid, first) || !ResolveVelkUuid(Poco::UUID(first), second))
        return nullptr;
    const auto found = banks.find(GetBankKey(second));
    if(found == banks.end() || found->second == nullptr)
        return nullptr;
    return found->second->GetMultiSample(static_cast<int>(first.GetIndex()));
}

bool SampleBankManager::AddMultiSample(const Poco::UUID& uuid, const std::string& name)
{
    if(!UuidUtil::IsVelkUuid(uuid))
        return false;
    VelkUuid velk;
    std::string bytes;
    UuidUtil::CopyToBytes(uuid, bytes);
    UuidUtil::CopyFromBytes(bytes, velk);

    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::unique_ptr<SampleBankBase>& slot = banks[GetBankKey(velk)];
    if(slot == nullptr)
        slot = std::make_unique<ListedMultiSampleBank>(velk.GetVendor(), velk.GetCollectionNumber());
    // The cast gives null for a bank that was not created here, such as one read from a file, and
    // the name is then refused. In the other direction AddBank replaces a listed bank, and its
    // names go with it.
    auto* listed = dynamic_cast<ListedMultiSampleBank*>(slot.get());
    return listed != nullptr && listed->Add(static_cast<int>(velk.GetIndex()), uuid, name);
}
} // namespace Orvane
