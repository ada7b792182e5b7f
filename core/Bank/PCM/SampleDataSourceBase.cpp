/*
 * Finds the start cache that holds a frame's bytes and passes requests for that frame on to it.
 * AddStartCache fills the list; later each operation turns a frame into a byte position with
 * BytePositionOfFrame and takes the first cache covering it. Without such a cache, suggesting and
 * releasing do nothing and using returns false.
 */
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleStartCache.h"

#include "DynamicMemory/DynamicObjectPoolBase.h"

#include <climits>

namespace Orvane
{
namespace
{
constexpr int kStartCacheExtraBytes = 32; // what an on-demand cache holds beyond its range
} // namespace

SampleDataSourceBase::~SampleDataSourceBase()
{
    DeleteStartCaches();
}

void SampleDataSourceBase::DeleteStartCaches()
{
    startCaches.clear();
}

int64_t SampleDataSourceBase::GetAdditionalPcmFileStartOffset(int pcmFileIndex) const
{
    return bank != nullptr ? bank->GetSingleFileBankPcmOffsetBytes(pcmFileIndex) : 0;
}

std::string SampleDataSourceBase::GetFilePath() const
{
    if(bank == nullptr || !HasData() || GetPcmFileIndex() < 0)
        return {};
    return bank->GetPcmFilePath(GetPcmFileIndex());
}

int SampleDataSourceBase::GetFileHandle() const
{
    if(bank == nullptr || !HasData() || GetPcmFileIndex() < 0)
        return -1;
    return bank->GetPcmFileHandle(GetPcmFileIndex());
}

void SampleDataSourceBase::AddStartCache(int32_t startByte, int32_t endByte, const char* block, int64_t blockSize,
                                         int32_t preloadOffset)
{
    DynamicObjectPoolBase* pool = bank != nullptr ? bank->GetStartCachePool() : nullptr;
    // endByte is inclusive, so 100 to 199 is 100 bytes, or 132 with the extra. The sum is done in
    // 64 bits because the length of a range from 0 to INT_MAX would overflow an int.
    if(pool == nullptr || startByte < 0 || endByte < startByte ||
       int64_t(endByte) - startByte + 1 + kStartCacheExtraBytes > INT_MAX)
        return;
    if(block != nullptr)
    {
        // With preloadOffset 50, a range of 100 bytes needs a blockSize of at least 150.
        if(preloadOffset < 0 || int64_t(preloadOffset) + (int64_t(endByte) - startByte + 1) > blockSize)
            return;
        startCaches.push_back(
            std::make_unique<SampleStartCache>(*this, *pool, startByte, endByte, block + preloadOffset));
        return;
    }
    startCaches.push_back(std::make_unique<SampleStartCache>(*this, *pool, startByte, endByte));
    // The pool gets a raw pointer to an object the list owns; it stays valid when the vector
    // grows, since only the unique_ptr moves. Caches over a given block are not added to the pool
    // here.
    pool->AddObjectToPool(startCaches.back().get());
}

int64_t SampleDataSourceBase::BytePositionOfFrame(int64_t frame) const
{
    // Offset 64, frame 10 and two channels of 2 bytes give 64 + 10 * 2 * 2 = 104. The cache ranges
    // have to be in these same terms.
    return int64_t(GetFileOffsetBytes()) + frame * GetNumChannels() * GetSampleSizeBytes();
}

SampleStartCache* SampleDataSourceBase::GetStartCacheContainingStartOffsetSampleFrames(int64_t frame,
                                                                                       bool reverse) const
{
    if(reverse)
        return nullptr;
    const int64_t position = BytePositionOfFrame(frame);
    for(const auto& cache : startCaches)
        if(cache->Covers(position))
            return cache.get();
    return nullptr;
}

bool SampleDataSourceBase::IsDataLoadedForStartOffset(int64_t frame, bool reverse) const
{
    const SampleStartCache* cache = GetStartCacheContainingStartOffsetSampleFrames(frame, reverse);
    // A frame that no cache covers counts as not loaded.
    return cache != nullptr && cache->GetStatus() == PoolObject::Loaded;
}

void SampleDataSourceBase::SuggestPcmForStartOffset(int64_t frame, bool reverse)
{
    if(SampleStartCache* cache = GetStartCacheContainingStartOffsetSampleFrames(frame, reverse))
        cache->Suggest();
}

bool SampleDataSourceBase::UsePcmForStartOffset(Context* context, int64_t frame, bool reverse, int priority,
                                                PoolObject::LoadStatusListener* listener)
{
    SampleStartCache* cache = GetStartCacheContainingStartOffsetSampleFrames(frame, reverse);
    if(cache == nullptr)
        return false;
    cache->UsePcm(context, priority, listener);
    return true;
}

void SampleDataSourceBase::ReleasePcmForStartOffset(Context* context, int64_t frame, bool reverse, bool force)
{
    if(SampleStartCache* cache = GetStartCacheContainingStartOffsetSampleFrames(frame, reverse))
        cache->ReleasePcm(context, force);
}

const char* SampleDataSourceBase::GetSampleDataForStartOffsetImpl(const SampleStartCache* cache, int64_t frame,
                                                                  int32_t& framesAvailable) const
{
    // Set first so that a missing cache reports zero frames.
    framesAvailable = 0;
    if(cache == nullptr)
        return nullptr;
    int32_t bytesAvailable = 0;
    const char* bytes = cache->GetDataPointerWithinCache(BytePositionOfFrame(frame), bytesAvailable);
    const int frameBytes = GetNumChannels() * GetSampleSizeBytes();
    // A partial frame at the cache's end is dropped: 10 bytes at 4 per frame give 2. The test
    // avoids dividing by zero.
    framesAvailable = frameBytes > 0 ? bytesAvailable / frameBytes : 0;
    return bytes;
}
} // namespace Orvane
