#pragma once
#include "Util/VelkUuid.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane
{
class Context;
class DynamicObjectPoolBase;
class MultiSampleBase;
class ProgressItem;
class SampleBase;

/** One loaded sample bank as the engine reads it: its id, its multisamples and samples, and the open PCM data files
    of the bank, found by file index in the bank's folder. The flat bank implements it over a verified buffer.

    Threads: the views are read from any thread; the descriptor table is guarded by `mutex`. */
class SampleBankBase
{
public:
    // vendor: the vendor byte of the bank's ids; bankId: their 16-bit bank id; folderPath: the folder of the PCM
    // data files (a single-file bank: that file). context may be null for a bank that never loads start caches.
    SampleBankBase(Context* context, uint8_t vendor, uint16_t bankId, std::string folderPath);
    virtual ~SampleBankBase(); // closes every open PCM file

    SampleBankBase(const SampleBankBase&) = delete;
    SampleBankBase& operator=(const SampleBankBase&) = delete;

    virtual std::string GetBankName() const = 0;
    virtual int GetNumMultiSamples() const = 0;
    virtual int GetNumSamples() const = 0;
    // The view, or null for an index outside the list.
    virtual MultiSampleBase* GetMultiSample(int index) const = 0;
    virtual SampleBase* GetSample(int index) const = 0;
    virtual bool IsSampleCachePreloaded() const { return false; }
    virtual bool PreloadSampleCache(ProgressItem* progressItem, volatile bool* cancel);
    virtual std::string GetAuthor() const; // the vendor's name
    virtual bool UsesVelkUuidsForMultiSamples() const { return true; }
    virtual bool IsSingleFileBank() const { return false; }
    virtual int64_t GetSingleFileBankPcmOffsetBytes(int pcmFileIndex) const;

    // {"Velk", vendor, 0, 0, 0, 0, type 1, bank id, index 0xFFFFFFFF}.
    VelkUuid GetBankUuid() const;
    // The path of PCM data file `index` (-2: the precache file); a single-file bank answers its own path.
    std::string GetPcmFilePath(int index) const;
    // The open descriptor of PCM data file `index`, opened on first use; -1 when it cannot be opened (a later call
    // tries again) or for a negative index.
    int GetPcmFileHandle(int index);
    int OpenPcmFile(int index);
    int GetNumPcmFileTableEntries();

    Context* GetContext() const { return context; }
    uint8_t GetVendor() const { return vendor; }
    uint16_t GetBankId() const { return bankId; }
    const std::string& GetFolderPath() const { return folderPath; }
    // The pool of the bank's on-demand start caches; null without a context.
    DynamicObjectPoolBase* GetStartCachePool() const { return startCachePool.get(); }

    /** Whether the sample collection of a bank is marked for preloading; the sound library answers it once it
        keeps collection records. Null answers false. Set before banks are built. */
    static bool (*sCollectionPreloadFlagHook)(const VelkUuid& bankUuid);

protected:
    // Makes the table count entries long (new entries -1); never shrinks it.
    void SizePcmFileTable(int count);

private:
    Context* const context;
    const uint8_t vendor;
    const uint16_t bankId;
    const std::string folderPath;
    std::unique_ptr<DynamicObjectPoolBase> startCachePool;
    std::mutex mutex;
    std::vector<int> pcmFileDescriptors; // guarded by mutex; -1 while not open
};
} // namespace Orvane
