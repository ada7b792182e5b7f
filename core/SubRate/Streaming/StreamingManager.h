#pragma once
#include "SubRate/Streaming/StreamingBuffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <semaphore>

namespace Orvane
{
class SampleDataSourceBase;

/** The engine context's fixed set of sample streaming buffers, which sample oscillators take when a sample is too
    long for memory, and the streaming side: a thread ("Streaming") that fills the buffers in use from their
    sources' PCM files. It wakes when mWake is set (a buffer taken or freed, or Wake() after a reader took data) and
    otherwise looks at the buffers every poll interval.

    The buffers are allocated once, at construction, from zeroed memory that is touched only when a buffer is used.

    Threads: PrepareBuffer and FreeBuffer on the sub-rate thread: they neither allocate nor wait. Start, Stop and the
    settings by the owner. ServiceBuffers is the streaming side's pass, run by its thread, or by a test while the
    thread does not run. */
class StreamingManager
{
public:
    static constexpr std::chrono::milliseconds kDefaultPollInterval{10};

    /** numBuffers buffers whose data areas hold bufferBytes (clamped to 1 .. StreamingBuffer::kRingBytes; a buffer
        that the playback DSP reads needs all of kRingBytes). */
    explicit StreamingManager(int numBuffers, int32_t bufferBytes = StreamingBuffer::kRingBytes);
    ~StreamingManager(); // stops the streaming side

    StreamingManager(const StreamingManager&) = delete;
    StreamingManager& operator=(const StreamingManager&) = delete;

    /** The first free buffer, prepared for the range and in use; null when the source has no open PCM file or
        every buffer is taken. */
    StreamingBuffer* PrepareBuffer(SampleDataSourceBase* source, int32_t firstFrame, int32_t endFrame, bool looped,
                                   int32_t loopStartFrame, bool flag);
    /** Gives a buffer of PrepareBuffer back: free at once when in use; while it is being filled it is marked
        released, and the streaming side frees it when its fill ends. A buffer that is free or already released is
        left alone. */
    void FreeBuffer(StreamingBuffer* buffer);
    /** Sets mWake and wakes the streaming side. Any thread; never waits. */
    void Wake();

    int GetNumBuffers() const { return mNumBuffers; }
    StreamingBuffer& GetBuffer(int index) { return mBuffers[index]; }
    int GetNumBuffersInUse() const { return mNumBuffersInUse.load(std::memory_order_acquire); }

    // The streaming side.
    bool Start(); // false when the thread could not be started
    void Stop();  // returns once the thread has ended
    void SetPollInterval(std::chrono::milliseconds interval) { pollInterval.store(interval); }
    /** One pass: each buffer in use is filled as far as its room, its range and its file allow (2 while it is
        filled, then 1, or 0 when it was released meanwhile). True when any bytes were written. */
    bool ServiceBuffers();

    StreamingBuffer* mBuffers = nullptr; // mNumBuffers of them
    std::atomic<bool> mWake{false};
    std::atomic<int32_t> mNumBuffersInUse{0};

private:
    class StreamingThread;
    struct FreeMemory
    {
        void operator()(void* memory) const;
    };

    bool FillBuffer(StreamingBuffer& buffer);
    void RunStreamingSide(const StreamingThread& runner);

    int mNumBuffers = 0;
    std::unique_ptr<void, FreeMemory> memory;
    std::counting_semaphore<> wakeSignal{0};
    std::atomic<std::chrono::milliseconds> pollInterval{kDefaultPollInterval};
    std::unique_ptr<StreamingThread> thread;
};
} // namespace Orvane
