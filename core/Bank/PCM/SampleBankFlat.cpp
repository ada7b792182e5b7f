/*
 * Presents a flat buffer as a sample bank and, when the bank is marked for it, fills all start
 * caches from one precache file. The constructor decides on preloading, then builds samples before
 * multisamples, since key zones hold pointers to sample views. A bank that is not preloaded gets
 * its start caches set up there; otherwise they wait for PreloadSampleCache, which reads the file
 * into a single heap block shared by the owning samples. A single-file bank needs
 * SetSingleFileBankOffsets before that call. The views point into the buffer and the caches into
 * the block, so both must outlive them.
 */
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/MonolithicPcmFile.h"
#include "DynamicMemory/DynamicHeap.h"
#include "DynamicMemory/PoolObject.h"
#include "Engine/ProductBase.h"
#include "File/BinaryFileRead.h"
#include "Object/Context.h"
#include "Progress/ProgressItem.h"
#include "Util/UuidUtil.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace Orvane
{
namespace
{
// A bank without a vendor name gets 255; otherwise the low byte of the identifier is kept.
uint8_t VendorOf(const VelkFlatSampleBank::Bank* root)
{
    return root->vendor_name() != nullptr
               ? static_cast<uint8_t>(VelkUuid::GetVendorIdentifier(root->vendor_name()->c_str()))
               : uint8_t(255);
}

// Reads the little-endian 32-bit value at offset; false when the file is shorter.
bool ReadInt32At(BinaryFileRead& file, int64_t offset, int32_t& value)
{
    unsigned char bytes[4];
    if(offset < 0 || !file.Seek(static_cast<unsigned long>(offset), DataStreamReadBase::FromStart) ||
       !file.Read(bytes, 4))
        return false;
    // Assembled byte by byte, so the result does not depend on the host's byte order: 00 01 00 00
    // gives 256.
    value = static_cast<int32_t>(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                                 uint32_t(bytes[3]) << 24);
    return true;
}
} // namespace

// The base is constructed before the members buffer and root, so its arguments must come from the
// flatBuffer parameter. Of the stored bank id the low 16 bits are kept.
SampleBankFlat::SampleBankFlat(Context* context, void* flatBuffer, const std::string& folderPath, bool singleFile)
    : SampleBankBase(context, VendorOf(VelkFlatSampleBank::GetBank(flatBuffer)),
                     static_cast<uint16_t>(VelkFlatSampleBank::GetBank(flatBuffer)->bank_id() & 0xFFFF), folderPath),
      buffer(flatBuffer), root(VelkFlatSampleBank::GetBank(flatBuffer)), singleFileBank(singleFile)
{
    const ProductBase* product = ProductBase::sInstance;
    std::error_code error;
    // The tests run in this order so that the hook is called only when set, and the file system is
    // asked last. With the error code overload a failing lookup counts as no precache file instead
    // of throwing.
    toBePreloaded = product != nullptr && product->ShouldPreloadSampleBanks() &&
                    sCollectionPreloadFlagHook != nullptr && sCollectionPreloadFlagHook(GetBankUuid()) &&
                    std::filesystem::exists(GetPcmFilePath(MonolithicPcmFile::precacheFileIndex), error);

    // Samples first: the key zones point at their views. A sample plays another's data only when that one owns
    // its data; a reference out of range, to itself or to a referencing sample leaves it without data.
    const auto* sampleTables = root->samples();
    const flatbuffers::uoffset_t numSamples = sampleTables != nullptr ? sampleTables->size() : 0;
    samples.reserve(numSamples);
    // Null marks a slot as not built yet; the second pass uses this to find the samples that own
    // no data.
    for(flatbuffers::uoffset_t i = 0; i < numSamples; ++i)
        samples.push_back(nullptr);
    const auto ownsData = [](const VelkFlatSampleBank::Sample* sample)
    {
        return sample->data_type() == VelkFlatSampleBank::SampleData_SampleDataSource &&
               sample->data_as_SampleDataSource() != nullptr;
    };
    // Owners are built in a pass of their own so that a reference may point forward: sample 0
    // referring to sample 3 finds that view ready in the second pass.
    for(flatbuffers::uoffset_t i = 0; i < numSamples; ++i)
    {
        const VelkFlatSampleBank::Sample* sample = sampleTables->Get(i);
        if(ownsData(sample))
            samples[i] = std::make_unique<SampleFlat>(this, sample, nullptr);
    }
    for(flatbuffers::uoffset_t i = 0; i < numSamples; ++i)
    {
        if(samples[i] != nullptr)
            continue;
        const VelkFlatSampleBank::Sample* sample = sampleTables->Get(i);
        SampleFlat* shared = nullptr;
        if(const auto* reference = sample->data_as_SampleReference())
        {
            const flatbuffers::uoffset_t target = reference->sample_index();
            if(target < numSamples && target != i && ownsData(sampleTables->Get(target)))
                shared = samples[target].get();
        }
        samples[i] = std::make_unique<SampleFlat>(this, sample, shared);
    }

    int largestFileIndex = -1;
    for(const auto& sample : samples)
        if(sample->OwnsData())
        {
            // A bank to be preloaded has no block yet, so its caches are left to
            // PreloadSampleCache.
            if(!toBePreloaded)
                sample->GetOwnDataSource().InitializeSampleStartCache(nullptr, 0);
            largestFileIndex = std::max(largestFileIndex, sample->GetOwnDataSource().GetPcmFileIndex());
        }
    // A largest index of 2 makes three entries; without any owning sample, -1 + 1 leaves the table
    // empty.
    SizePcmFileTable(largestFileIndex + 1);

    if(const auto* multiSampleTables = root->multi_samples())
        for(flatbuffers::uoffset_t i = 0; i < multiSampleTables->size(); ++i)
        {
            multiSamples.push_back(std::make_unique<MultiSampleFlat>(multiSampleTables->Get(i), *this, int(i)));
            // A single multisample with another kind of id clears the flag for the whole bank.
            if(!UuidUtil::IsVelkUuid(multiSamples.back()->GetUuid()))
                usesVelkUuids = false;
        }
}

SampleBankFlat::~SampleBankFlat()
{
    // The caches first: they wait for their running loads and give their data back.
    multiSamples.clear();
    // Must come before the block and the buffer are freed, because the samples still refer to
    // both.
    samples.clear();
    // A block exists only if PreloadSampleCache found a context, so GetContext() is not null here.
    if(preloadedBlock != nullptr)
        GetContext()->GetDynamicHeap().Free(preloadedBlock);
    std::free(buffer);
}

std::string SampleBankFlat::GetBankName() const
{
    return root->name() != nullptr ? root->name()->str() : std::string();
}

MultiSampleBase* SampleBankFlat::GetMultiSample(int index) const
{
    return index >= 0 && index < GetNumMultiSamples() ? multiSamples[size_t(index)].get() : nullptr;
}

SampleBase* SampleBankFlat::GetSample(int index) const
{
    return index >= 0 && index < GetNumSamples() ? samples[size_t(index)].get() : nullptr;
}

int64_t SampleBankFlat::GetSingleFileBankPcmOffsetBytes(int pcmFileIndex) const
{
    if(!singleFileBank || pcmFileIndex < 0 || static_cast<size_t>(pcmFileIndex) >= pcmFileOffsetBytes.size())
        return 0;
    return pcmFileOffsetBytes[size_t(pcmFileIndex)];
}

void SampleBankFlat::SetSingleFileBankOffsets(int64_t precacheOffset, std::vector<int64_t> pcmOffsets)
{
    // Until this is called the precache offset is 0, which makes PreloadSampleCache look for the
    // header at the start of the file.
    precacheOffsetBytes = precacheOffset;
    pcmFileOffsetBytes = std::move(pcmOffsets);
}

int32_t SampleBankFlat::GetPreloadSampleCacheSizeBytes(const std::string& path)
{
    BinaryFileRead file;
    int32_t size = 0;
    if(!file.Open(path.c_str()) || !ReadInt32At(file, MonolithicPcmFile::dataSizeFieldOffset, size))
        return 0;
    return size;
}

bool SampleBankFlat::PreloadSampleCache(ProgressItem* progressItem, volatile bool* cancel)
{
    if(sampleCachePreloaded.load())
        return true;
    Context* const context = GetContext();
    if(!toBePreloaded || context == nullptr)
        return false;

    BinaryFileRead file;
    int32_t size = 0;
    if(!file.Open(GetPcmFilePath(MonolithicPcmFile::precacheFileIndex).c_str()) ||
       !ReadInt32At(file, precacheOffsetBytes + MonolithicPcmFile::dataSizeFieldOffset, size))
        return false;
    // The stored size must fit the file before it sizes anything.
    const int64_t dataStart = precacheOffsetBytes + MonolithicPcmFile::fileHeaderSizeBytes;
    // With offset 0 and size 1000 the file must hold at least 1064 bytes. The sum is formed in 64
    // bits, so a size near the 32-bit limit cannot wrap round and pass.
    if(size < 0 || dataStart + int64_t(size) > static_cast<int64_t>(file.GetSize()))
        return false;

    DynamicHeap& heap = context->GetDynamicHeap();
    char* block = nullptr;
    {
        std::lock_guard<SharedRecursiveMutex> lock(context->GetLock());
        // A failed attempt's block goes before the new one comes, so that the heap never holds two.
        heap.Free(preloadedBlock);
        // Cleared before allocating: if that fails, neither a retry nor the destructor may free
        // the old block a second time.
        preloadedBlock = nullptr;
        try
        {
            // An empty precache still asks for one byte, so that a null result can only mean
            // failure.
            block = static_cast<char*>(heap.Allocate(static_cast<size_t>(std::max(size, 1)), 4));
        }
        catch(const std::bad_alloc&)
        {
            return false; // beyond the heap's budget: no memory
        }
        if(block == nullptr)
            return false;
        // Recorded before the read, so that the bank owns the block even when reading fails or is
        // cancelled.
        preloadedBlock = block;
    }

    if(!file.Seek(static_cast<unsigned long>(dataStart), DataStreamReadBase::FromStart))
        return false;
    // The file is read without the context lock; it is taken just for each report, so other
    // threads are not held up for the whole load.
    const auto progress = [context, progressItem](int bytes)
    {
        if(progressItem == nullptr)
            return;
        std::lock_guard<SharedRecursiveMutex> lock(context->GetLock());
        progressItem->IncrementCurrentProgressValue(bytes);
    };
    if(!PoolObject::ReadFileToSharedMemoryWithProgress(file, block, size, progress, cancel))
        return false;

    // Reached only with the block completely read, so no cache is ever set over partial data. The
    // flag is stored last: whoever sees it true finds the caches of all owning samples
    // initialised.
    std::lock_guard<SharedRecursiveMutex> lock(context->GetLock());
    for(const auto& sample : samples)
        if(sample->OwnsData())
            sample->GetOwnDataSource().InitializeSampleStartCache(block, size);
    sampleCachePreloaded.store(true);
    return true;
}
} // namespace Orvane
