#pragma once
#include "Bank/PCM/FlatSampleBank_generated.h"
#include "Bank/PCM/MultiSampleFlat.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleFlat.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Orvane
{
/** A user sample bank read in place from its verified flat buffer: views over its multisamples, key zones, samples
    and data sources; the start caches of every sample, on demand or, for a bank to be preloaded, over the
    precache file read into one block of the context's heap.

    Threads: the views are read from any thread; PreloadSampleCache runs on one loader thread and takes the context
    lock around the allocation, each progress report and the creation of the caches. */
class SampleBankFlat : public SampleBankBase
{
public:
    /** Takes the buffer (allocated with malloc; freed with free by the bank), which must have passed
        FlatSampleBankVerifier. folderPath is the folder of the PCM data files (a single-file bank: that file). */
    SampleBankFlat(Context* context, void* buffer, const std::string& folderPath, bool singleFileBank);
    ~SampleBankFlat() override;

    std::string GetBankName() const override;
    int GetNumMultiSamples() const override { return static_cast<int>(multiSamples.size()); }
    int GetNumSamples() const override { return static_cast<int>(samples.size()); }
    MultiSampleBase* GetMultiSample(int index) const override;
    SampleBase* GetSample(int index) const override;
    bool IsSampleCachePreloaded() const override { return sampleCachePreloaded.load(); }
    /** Reads the precache file into one heap block and builds every start cache over it; false when the file
        cannot be read, its size does not fit it, the heap has no room, or cancel becomes true (the block then
        stays until a retry or the bank's end). Only for a bank to be preloaded; true once preloaded. */
    bool PreloadSampleCache(ProgressItem* progressItem, volatile bool* cancel) override;
    std::string GetAuthor() const override { return author; }
    bool UsesVelkUuidsForMultiSamples() const override { return usesVelkUuids; }
    bool IsSingleFileBank() const override { return singleFileBank; }
    int64_t GetSingleFileBankPcmOffsetBytes(int pcmFileIndex) const override;

    // The precache size stored at byte 60 of a PCM data file; 0 when the file cannot be opened or read.
    static int32_t GetPreloadSampleCacheSizeBytes(const std::string& path);

    // Whether the bank was found to be preloaded (product, collection flag, precache file) when it was built.
    bool IsToBePreloaded() const { return toBePreloaded; }
    // For a single-file bank: where the precache and each PCM file begin inside the file. Set before use.
    void SetSingleFileBankOffsets(int64_t precacheOffsetBytes, std::vector<int64_t> pcmFileOffsetBytes);
    const VelkFlatSampleBank::Bank* GetRoot() const { return root; }

private:
    void* const buffer;
    const VelkFlatSampleBank::Bank* const root;
    const bool singleFileBank;
    std::vector<std::unique_ptr<SampleFlat>> samples;
    std::vector<std::unique_ptr<MultiSampleFlat>> multiSamples;
    std::string author; // empty: nothing sets the author of a flat bank
    bool usesVelkUuids = true;
    bool toBePreloaded = false;
    char* preloadedBlock = nullptr; // in the context's heap; guarded by the context lock
    std::atomic<bool> sampleCachePreloaded{false};
    int64_t precacheOffsetBytes = 0;
    std::vector<int64_t> pcmFileOffsetBytes;
};
} // namespace Orvane
