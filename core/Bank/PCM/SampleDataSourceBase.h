#pragma once
#include "Bank/PCM/SampleStartCache.h"
#include "DynamicMemory/PoolObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Orvane
{
class Context;
class SampleBankBase;
class SampleStartCache;

/** Where a sample's PCM data lies (file, offset, format) and the start caches that hold the bytes around its start
    positions. A data source without data (of a sample that has none) answers the format defaults and names no
    file.

    Threads: read from any thread; the start-cache operations follow SampleStartCache's rules. */
class SampleDataSourceBase
{
public:
    enum CompressionType
    {
        Uncompressed = 0,
        MuLaw = 1,
    };

    explicit SampleDataSourceBase(SampleBankBase* bank) : bank(bank) {}
    virtual ~SampleDataSourceBase(); // deletes the start caches

    SampleDataSourceBase(const SampleDataSourceBase&) = delete;
    SampleDataSourceBase& operator=(const SampleDataSourceBase&) = delete;

    virtual int64_t GetAdditionalPcmFileStartOffset(int pcmFileIndex) const;
    virtual int GetFileHeaderSizeBytes() const { return 64; }
    virtual int GetPcmFileIndex() const { return 0; }
    virtual uint32_t GetFileOffsetBytes() const = 0;
    virtual uint32_t GetNumSampleFrames() const = 0;
    virtual int GetNumChannels() const = 0;
    virtual int GetSampleSizeBytes() const = 0;
    virtual int32_t GetBasePitch() const = 0; // semitones, signed 16.16
    virtual uint32_t GetSampleRateHz() const = 0;
    virtual CompressionType GetCompressionType() const = 0;
    virtual void GetMuLawCoefficients(int channel, int16_t& a, int16_t& b) const = 0;
    virtual float GetNormalizationFactor(int channel) const = 0;
    // False for the data source of a sample without data, which names no file.
    virtual bool HasData() const { return true; }

    // The bank's path and open descriptor of this source's PCM file; empty and -1 without a file.
    std::string GetFilePath() const;
    int GetFileHandle() const;

    // Start caches: the covering cache of a frame is the first whose range holds the frame's byte position; a
    // backward start has none.
    SampleStartCache* GetStartCacheContainingStartOffsetSampleFrames(int64_t frame, bool reverse) const;
    bool IsDataLoadedForStartOffset(int64_t frame, bool reverse) const;
    void SuggestPcmForStartOffset(int64_t frame, bool reverse);
    // True exactly when a cache covers the frame, loaded or not.
    bool UsePcmForStartOffset(Context* context, int64_t frame, bool reverse, int priority,
                              PoolObject::LoadStatusListener* listener);
    void ReleasePcmForStartOffset(Context* context, int64_t frame, bool reverse, bool force);
    // The frame's bytes inside the cache and the whole frames from there to the cache's end.
    const char* GetSampleDataForStartOffsetImpl(const SampleStartCache* cache, int64_t frame,
                                                int32_t& framesAvailable) const;

    int GetNumStartCaches() const { return static_cast<int>(startCaches.size()); }
    SampleStartCache* GetStartCache(int index) const { return startCaches[size_t(index)].get(); }
    SampleBankBase* GetBank() const { return bank; }

protected:
    // Adds a cache of the range: over block + preloadOffset when a block is given (its bytes must lie within
    // blockSize), else on demand. A range that is empty, negative or outside the block makes none.
    void AddStartCache(int32_t startByte, int32_t endByte, const char* block, int64_t blockSize, int32_t preloadOffset);
    void DeleteStartCaches();

private:
    int64_t BytePositionOfFrame(int64_t frame) const;

    SampleBankBase* const bank;
    std::vector<std::unique_ptr<SampleStartCache>> startCaches; // made once, before other threads read them
};
} // namespace Orvane
