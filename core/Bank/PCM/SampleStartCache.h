#pragma once
#include "DynamicMemory/PoolObject.h"

#include <atomic>
#include <cstdint>

namespace Orvane
{
class Context;
class SampleDataSourceBase;

/** The bytes of a sample's PCM data around one start position, so that a voice can start before streaming catches
    up: either a range of the bank's preloaded block (loaded for good, in use once for the bank's lifetime) or a
    pool object that the background loader reads from the PCM file on demand into the context's heap, holding 32
    bytes beyond its range.

    Threads: voices suggest, use and release from any thread (the use count is atomic); loads run on the loader
    thread; the data pointer is valid while the status is 2 and the use count above 0. */
class SampleStartCache : public PoolObject
{
public:
    // An on-demand cache of bytes startByte .. endByte (inclusive) of the source's PCM data area; a reverse cache
    // holds them in backward order.
    SampleStartCache(SampleDataSourceBase& source, DynamicObjectPoolBase& pool, int32_t startByte, int32_t endByte,
                     bool reverse = false);
    // A cache over the preloaded block: loaded, in use once.
    SampleStartCache(SampleDataSourceBase& source, DynamicObjectPoolBase& pool, int32_t startByte, int32_t endByte,
                     const char* preloadedData);
    ~SampleStartCache() override;

    const char* GetPoolName() const override { return "SampleStartCache"; }
    void DeleteFromPool() override;
    Status DoBackgroundLoad(volatile bool* cancel) override;
    int64_t GetSizeToLoadBytes() const override { return int64_t(endByte) - startByte + 1; }
    void DoDeleteAfterCancel() override;

    // Queues a load at priority 1 and heads the suggestion list, unless the cache is in use.
    void Suggest();
    // Takes a use: off the suggestion list when it was unused; a load at `priority` (and the listener waiting for
    // it) when it is not loaded.
    void UsePcm(Context* context, int priority, LoadStatusListener* listener);
    // Gives a use back; the last one keeps the cache suggested or drops its data, as the product says (force:
    // always dropped).
    void ReleasePcm(Context* context, bool force);
    // The bytes from `position` (a byte of the PCM data area within the range) and how many follow in the cache.
    const char* GetDataPointerWithinCache(int64_t position, int32_t& available) const;

    bool Covers(int64_t position) const { return position >= startByte && position <= endByte; }
    int32_t GetStartByte() const { return startByte; }
    int32_t GetEndByte() const { return endByte; }
    bool IsReverse() const { return reverse; }
    bool IsPoolManaged() const { return poolManaged; }
    int GetUseCount() const { return useCount.load(); }
    const char* GetData() const { return data.load(); }

private:
    SampleDataSourceBase& source;
    const int32_t startByte;
    const int32_t endByte;
    const bool reverse; // the flat bank reader makes forward caches only
    const bool poolManaged;
    std::atomic<char*> data{nullptr};
    std::atomic<int> useCount{0};
};
} // namespace Orvane
