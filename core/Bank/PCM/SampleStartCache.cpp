/*
 * Holds a range of PCM bytes in memory and takes it through loading, use and release. Suggest
 * queues a load ahead of need, UsePcm counts a use and queues a load if the bytes are not there,
 * and the last ReleasePcm either puts the cache back on the suggestion list or asks for its data
 * to be dropped. The status and the atomic data pointer and use count link the voices with the
 * loader thread, which fills the cache in DoBackgroundLoad.
 */
#include "Bank/PCM/SampleStartCache.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "DynamicMemory/BackgroundLoader.h"
#include "DynamicMemory/DynamicHeap.h"
#include "DynamicMemory/DynamicObjectPoolBase.h"
#include "DynamicMemory/DynamicObjectPoolManager.h"
#include "Engine/ProductBase.h"
#include "Object/Context.h"

namespace Orvane
{
namespace
{
constexpr int kStartCacheReadAheadBytes = 32; // bytes held beyond the range, for reads that run past its end
} // namespace

SampleStartCache::SampleStartCache(SampleDataSourceBase& owner, DynamicObjectPoolBase& pool, int32_t first,
                                   int32_t last, bool backward)
    : PoolObject(&pool, reinterpret_cast<intptr_t>(this)), source(owner), startByte(first), endByte(last),
      reverse(backward), poolManaged(true)
{
}

// The block is borrowed: poolManaged being false keeps the destructor and DoDeleteAfterCancel from
// freeing it. The initial use keeps Suggest from listing the cache while it is held.
SampleStartCache::SampleStartCache(SampleDataSourceBase& owner, DynamicObjectPoolBase& pool, int32_t first,
                                   int32_t last, const char* preloadedData)
    : PoolObject(&pool, reinterpret_cast<intptr_t>(this)), source(owner), startByte(first), endByte(last),
      reverse(false), poolManaged(false), data(const_cast<char*>(preloadedData)), useCount(1)
{
    SetStatus(Loaded);
}

SampleStartCache::~SampleStartCache()
{
    if(!poolManaged)
        return;
    Context* const context = GetContext();
    // No load may run on the cache once it goes; then its data goes back to the heap.
    context->GetBackgroundLoader().CancelAllLoadRequestsForDestructingObject(this);
    // The manager must let go of the pointer before the object is gone.
    context->GetDynamicObjectPoolManager().RemoveSuggestion(this);
    GetPool()->RemoveObjectFromPool(this);
    context->GetDynamicHeap().Free(data.exchange(nullptr));
}

// Does not destroy the object. It marks a pool-managed cache for dropping before the cancel
// request, so the mark is in place when the cancel is handled; the bytes are freed in
// DoDeleteAfterCancel.
void SampleStartCache::DeleteFromPool()
{
    Context* const context = GetContext();
    context->GetDynamicObjectPoolManager().RemoveSuggestion(this);
    if(poolManaged)
        SetDeleteAfterCancel(true);
    context->GetBackgroundLoader().CancelLoadRequest(this, true);
}

PoolObject::Status SampleStartCache::DoBackgroundLoad(volatile bool* cancel)
{
    DynamicHeap& heap = GetContext()->GetDynamicHeap();
    // Both ends are inclusive, hence the 1: bytes 0 to 4095 take 4096 + 32 = 4128.
    const int size = endByte - startByte + 1 + kStartCacheReadAheadBytes;
    // A budget overrun passes to the loader as std::bad_alloc.
    char* block = static_cast<char*>(heap.Allocate(static_cast<size_t>(size), 1));
    if(block == nullptr)
        return OutOfMemory;
    // The bank keeps its PCM files open: the load reads through that descriptor at the range's position, with no
    // open, seek or close of its own.
    const int64_t position =
        source.GetAdditionalPcmFileStartOffset(source.GetPcmFileIndex()) + startByte + source.GetFileHeaderSizeBytes();
    // A negative descriptor or position fails the load without any read being tried.
    const int descriptor = source.GetFileHandle();
    const bool read = descriptor >= 0 && position >= 0 && ReadAtWithProgress(descriptor, position, block, size, cancel);
    // The cancel flag is tested again after a full read, so a late cancel still discards the
    // block.
    if(read && !IsCancelRequested(cancel))
    {
        // One atomic step installs the filled block and takes out the former pointer, so a reload
        // does not leak the old bytes.
        heap.Free(data.exchange(block));
        return Loaded;
    }
    heap.Free(block);
    return IsCancelRequested(cancel) ? Cancelled : LoadFailed;
}

void SampleStartCache::DoDeleteAfterCancel()
{
    // A use taken since the drop was requested keeps both the bytes and the status.
    if(!poolManaged || useCount.load() != 0)
        return;
    GetContext()->GetDynamicHeap().Free(data.exchange(nullptr));
    SetStatus(NotLoaded);
}

void SampleStartCache::Suggest()
{
    if(useCount.load() != 0)
        return;
    Context* const context = GetContext();
    const Status status = GetStatus();
    // Any other status is queued again, so a load that failed or was cancelled gets another try
    // with the next suggestion.
    if(status != Loading && status != Loaded)
        context->GetBackgroundLoader().AddLoadRequest(this, BackgroundLoader::BackgroundPriority);
    context->GetDynamicObjectPoolManager().AddSuggestion(this);
}

// The use counts even while the bytes are still loading, so each call needs its own ReleasePcm.
void SampleStartCache::UsePcm(Context* context, int priority, LoadStatusListener* listener)
{
    if(context == nullptr)
        context = GetContext();
    if(useCount.load() == 0)
        context->GetDynamicObjectPoolManager().RemoveSuggestion(this);
    if(GetStatus() != Loaded)
    {
        // The listener is attached before the load is queued; otherwise the load could finish
        // before anyone listens.
        if(listener != nullptr)
            listener->StartListeningToLoadingPoolObject(this);
        context->GetBackgroundLoader().AddLoadRequest(this, static_cast<BackgroundLoader::LoadPriority>(priority));
    }
    ++useCount;
}

void SampleStartCache::ReleasePcm(Context* context, bool force)
{
    if(context == nullptr)
        context = GetContext();
    int count = useCount.load();
    // Lowers the count by one but not below 0; a failed exchange refreshes count and tries again.
    // Afterwards count holds the value from before: 3 means two uses remain, while 1, or 0 for a
    // surplus release, goes on to the decision below.
    while(count > 0 && !useCount.compare_exchange_weak(count, count - 1))
    {
    }
    if(count > 1)
        return; // still in use

    const ProductBase* product = ProductBase::sInstance;
    // Without a product instance nothing is kept, and force overrides a product that wants to keep
    // the cache.
    const bool keep = product != nullptr && product->ShouldKeepReleasedSampleStartCache(context, force);
    if(!keep || force)
    {
        context->GetDynamicObjectPoolManager().RemoveSuggestion(this);
        if(poolManaged)
            SetDeleteAfterCancel(true);
        context->GetBackgroundLoader().CancelLoadRequest(this, true);
    }
    else if(useCount.load() == 0)
    {
        // The use count was read once more above because another voice may have taken the cache
        // since the decrement; such a cache stays off the list.
        const Status status = GetStatus();
        if(status != Loading && status != Loaded)
            context->GetBackgroundLoader().AddLoadRequest(this, BackgroundLoader::BackgroundPriority);
        context->GetDynamicObjectPoolManager().AddSuggestion(this);
    }
}

// The position is not checked, so Covers must hold for it. With bytes 1000 to 1999, position 1200
// gives offset 200 and 800 available bytes; a reverse cache gives offset 799 and 201. The
// read-ahead bytes are not counted in available, which is set even when null is returned.
const char* SampleStartCache::GetDataPointerWithinCache(int64_t position, int32_t& available) const
{
    const int64_t offset = reverse ? int64_t(endByte) - position : position - startByte;
    available = static_cast<int32_t>(int64_t(endByte) - startByte - offset + 1);
    const char* bytes = data.load();
    return bytes != nullptr ? bytes + offset : nullptr;
}
} // namespace Orvane
