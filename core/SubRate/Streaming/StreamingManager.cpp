/*
 * Keeps a fixed array of ring buffers filled from PCM files by a background thread. PrepareBuffer
 * moves a buffer from Free to InUse; a pass of ServiceBuffers claims it as Filling, lets
 * FillBuffer read into its ring and returns it to InUse. FreeBuffer ends the cycle, directly from
 * InUse or through ReleaseRequested while a fill is running. The atomic mState hands a buffer from
 * one side to the other without a lock. mWake and the semaphore cut the thread's sleep short when
 * a buffer needs attention.
 */
#include "SubRate/Streaming/StreamingManager.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Threading/Thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace Orvane
{
class StreamingManager::StreamingThread : public Thread
{
public:
    explicit StreamingThread(StreamingManager& owner) : Thread("Streaming"), owner(owner) {}
    // Stops here rather than leaving it to the base destructor, because Run uses owner, which
    // belongs to this class.
    ~StreamingThread() override { StopThread(); }

protected:
    void Run() override { owner.RunStreamingSide(*this); }

private:
    StreamingManager& owner;
};

namespace
{
constexpr int kStreamingThreadPriority = 7;

// Reads exactly count bytes at the file position; false on an error or a short read.
bool ReadStreamBytes(int fileHandle, uint8_t* destination, int32_t count, int64_t position)
{
    while(count > 0)
    {
        const ssize_t done = pread(fileHandle, destination, size_t(count), off_t(position));
        if(done < 0 && errno == EINTR)
            continue;
        // pread returns 0 at the end of the file, so a range that runs past it fails. A partial
        // count is no failure: the loop asks for the rest.
        if(done <= 0)
            return false;
        destination += done;
        count -= int32_t(done);
        position += done;
    }
    return true;
}
} // namespace

void StreamingManager::FreeMemory::operator()(void* block) const
{
    std::free(block);
}

StreamingManager::StreamingManager(int numBuffers, int32_t bufferBytes)
    : thread(std::make_unique<StreamingThread>(*this))
{
    const int count = std::max(numBuffers, 0);
    const int32_t capacity = std::clamp(bufferBytes, int32_t(1), int32_t(StreamingBuffer::kRingBytes));
    if(count == 0)
        return;
    // calloc leaves the large block's pages untouched until a buffer's data is written.
    memory.reset(std::calloc(size_t(count), sizeof(StreamingBuffer)));
    if(memory == nullptr)
        throw std::bad_alloc();
    mBuffers = static_cast<StreamingBuffer*>(memory.get());
    // No parentheses after the type: value-initialisation could zero the whole object and so touch
    // the pages that calloc left alone.
    for(int i = 0; i < count; ++i)
        new(&mBuffers[i]) StreamingBuffer;
    for(int i = 0; i < count; ++i)
        mBuffers[i].mCapacity = capacity;
    mNumBuffers = count;
}

StreamingManager::~StreamingManager()
{
    // The thread must end before the buffers are destroyed, as a pass may still be writing into
    // one.
    Stop();
    for(int i = 0; i < mNumBuffers; ++i)
        mBuffers[i].~StreamingBuffer();
}

StreamingBuffer* StreamingManager::PrepareBuffer(SampleDataSourceBase* source, int32_t firstFrame, int32_t endFrame,
                                                 bool looped, int32_t loopStartFrame, bool flag)
{
    if(source == nullptr || source->GetFileHandle() == -1)
        return nullptr;
    for(int i = 0; i < mNumBuffers; ++i)
    {
        StreamingBuffer& buffer = mBuffers[i];
        // Only this thread takes free buffers, so a free buffer stays free until it is handed out below.
        if(buffer.mState.load(std::memory_order_acquire) != StreamingBuffer::Free)
            continue;
        // Set up while still Free, a state the streaming side skips; the exchange to InUse then
        // publishes these fields to it.
        buffer.Prepare(source, firstFrame, endFrame, looped, loopStartFrame, flag);
        buffer.mState.exchange(StreamingBuffer::InUse, std::memory_order_acq_rel);
        mNumBuffersInUse.fetch_add(1, std::memory_order_acq_rel);
        Wake();
        return &buffer;
    }
    return nullptr;
}

void StreamingManager::FreeBuffer(StreamingBuffer* buffer)
{
    if(buffer == nullptr)
        return;
    for(;;)
    {
        int32_t state = buffer->mState.load(std::memory_order_acquire);
        if(state == StreamingBuffer::Free || state == StreamingBuffer::ReleaseRequested)
            return;
        // The state can move on after the load. If the fill has just ended, this exchange fails
        // and the next one takes the buffer from InUse to Free. If a fill has just begun, the
        // exchange from InUse fails and the loop looks again.
        if(state == StreamingBuffer::Filling &&
           buffer->mState.compare_exchange_strong(state, StreamingBuffer::ReleaseRequested, std::memory_order_acq_rel))
            break;
        state = StreamingBuffer::InUse;
        if(buffer->mState.compare_exchange_strong(state, StreamingBuffer::Free, std::memory_order_acq_rel))
        {
            // Counted down here only for InUse to Free; ServiceBuffers does it for a
            // ReleaseRequested buffer, so a release is counted once.
            mNumBuffersInUse.fetch_sub(1, std::memory_order_acq_rel);
            break;
        }
    }
    Wake();
}

void StreamingManager::Wake()
{
    // The semaphore is raised only when the flag goes up, so it never counts more than a pass or two.
    if(!mWake.exchange(true, std::memory_order_acq_rel))
        wakeSignal.release();
}

bool StreamingManager::Start()
{
    if(thread->IsThreadRunning())
        return true;
    return thread->StartThread(kStreamingThreadPriority, Thread::SchedulingPolicyOther, -1);
}

void StreamingManager::Stop()
{
    if(!thread->IsThreadRunning())
        return;
    thread->RequestStop();
    // Raised directly because Wake would skip the semaphore if mWake were already set. It follows
    // RequestStop so that the woken loop finds the request.
    wakeSignal.release();
    thread->StopThread();
}

void StreamingManager::RunStreamingSide(const StreamingThread& runner)
{
    while(!runner.IsStopRequested())
    {
        // Cleared before the pass, so that a Wake during the pass sets it again and brings another
        // one. Clearing it afterwards could lose that request until the poll interval ran out.
        const bool woken = mWake.exchange(false, std::memory_order_acq_rel);
        const bool wrote = ServiceBuffers();
        if(!woken && !wrote)
            wakeSignal.try_acquire_for(pollInterval.load());
    }
}

bool StreamingManager::ServiceBuffers()
{
    bool wrote = false;
    for(int i = 0; i < mNumBuffers; ++i)
    {
        StreamingBuffer& buffer = mBuffers[i];
        int32_t state = StreamingBuffer::InUse;
        if(!buffer.mState.compare_exchange_strong(state, StreamingBuffer::Filling, std::memory_order_acq_rel))
            continue;
        wrote |= FillBuffer(buffer);
        state = StreamingBuffer::Filling;
        // FreeBuffer is the only other code here that changes a Filling buffer, so a failed
        // exchange means ReleaseRequested.
        if(!buffer.mState.compare_exchange_strong(state, StreamingBuffer::InUse, std::memory_order_acq_rel))
        {
            // Released while it was filled: the streaming side frees it.
            mNumBuffersInUse.fetch_sub(1, std::memory_order_acq_rel);
            // Stored last, because from here on PrepareBuffer may take the buffer and count it
            // again.
            buffer.mState.store(StreamingBuffer::Free, std::memory_order_release);
        }
    }
    return wrote;
}

bool StreamingManager::FillBuffer(StreamingBuffer& buffer)
{
    const SampleDataSourceBase* source = buffer.mSource;
    if(source == nullptr || buffer.mFileHandle < 0 || buffer.mEndReached || buffer.mReadFailed)
        return false;
    const int32_t frameBytes = source->GetNumChannels() * source->GetSampleSizeBytes();
    const int32_t capacity = buffer.mCapacity;
    // A frame size of zero would divide by zero below, and a frame larger than the ring would
    // never fit.
    if(frameBytes <= 0 || frameBytes > capacity)
        return false;
    const int64_t dataStart = source->GetAdditionalPcmFileStartOffset(source->GetPcmFileIndex()) +
                              source->GetFileHeaderSizeBytes() + int64_t(source->GetFileOffsetBytes());
    const bool loopIsValid =
        buffer.mLooped && buffer.mLoopStartFrame >= 0 && buffer.mLoopStartFrame <= buffer.mEndFrame;
    bool wrote = false;
    for(;;)
    {
        // A range that starts outside itself streams nothing.
        if(buffer.mNextFrame < 0 || buffer.mNextFrame > buffer.mEndFrame)
        {
            buffer.mEndReached = true;
            return wrote;
        }
        const int32_t room = capacity - buffer.mAvailable.load(std::memory_order_acquire);
        // Whole frames only, and mEndFrame is itself played, hence the + 1. As mNextFrame is
        // within the range here, a result of 0 means there is no room for one frame.
        const int64_t frames = std::min<int64_t>(room / frameBytes, int64_t(buffer.mEndFrame) - buffer.mNextFrame + 1);
        if(frames <= 0)
            return wrote;
        const int32_t bytes = int32_t(frames * frameBytes);
        const int64_t position = dataStart + int64_t(buffer.mNextFrame) * frameBytes;
        int32_t& fill = buffer.mPositions[StreamingBuffer::kFillPosition];
        // A read may wrap, even inside a frame. With capacity 20, 6-byte frames, fill at 18 and 6
        // bytes available, room is 14, so 2 frames or 12 bytes are read: 2 at the end of the ring,
        // 10 at its start, and fill becomes 30 % 20 = 10.
        const int32_t first = std::min(bytes, capacity - fill);
        uint8_t* data = buffer.GetMutableData();
        if(!ReadStreamBytes(buffer.mFileHandle, data + fill, first, position) ||
           (first < bytes && !ReadStreamBytes(buffer.mFileHandle, data, bytes - first, position + first)))
        {
            // Neither fill nor mAvailable has moved, so a partly read block is not offered to the
            // reader. The flag makes later passes skip this buffer.
            buffer.mReadFailed = true;
            return wrote;
        }
        fill = int32_t((int64_t(fill) + bytes) % capacity);
        // Added only after the bytes are in place, so a reader that acquires the new count also
        // sees the data.
        buffer.mAvailable.fetch_add(bytes, std::memory_order_acq_rel);
        wrote = true;
        // 64-bit, since an mEndFrame of 2147483647 would overflow int32_t. For frames 10 to 14
        // with loop start 12, next reaches 15 and streaming goes on at 12; without a valid loop it
        // ends there.
        const int64_t next = int64_t(buffer.mNextFrame) + frames;
        if(next <= buffer.mEndFrame)
        {
            buffer.mNextFrame = int32_t(next);
        }
        else if(loopIsValid)
        {
            buffer.mNextFrame = buffer.mLoopStartFrame;
        }
        else
        {
            buffer.mEndReached = true;
            return wrote;
        }
    }
}
} // namespace Orvane
