#pragma once
#include <atomic>
#include <cstdint>

namespace Orvane
{
class SampleDataSourceBase;

/** A voice's ring of sample data that the streaming side fills ahead of the play position from the sample's PCM
    file. Frame k of the streamed range (k counted from mFirstFrame; past mEndFrame of a looped range the frames go
    on from mLoopStartFrame) lies at byte (k x frame size) modulo mCapacity; the PCM playback DSP, whose rings hold
    exactly kRingBytes, reads frame f past its directly readable frames at byte (f x stride) modulo kRingBytes.

    The streaming side writes at the fill position into the room left (mCapacity - mAvailable) and raises mAvailable
    by what it wrote; the reader takes bytes from the read position with ConsumeBytes, which lowers mAvailable, so
    the streaming side never overwrites bytes not yet read. mState tells who may touch the buffer: 0 free, 1 in use
    (handed out by the streaming manager), 2 being filled by the streaming side, 3 released while being filled (the
    streaming side then frees it).

    Threads: Prepare on the thread that takes the buffer (the sub-rate thread) while it is free; the data and the fill
    position on the streaming side; the read position on the reader (the audio thread); mState and mAvailable are
    atomic. Never allocates. */
class StreamingBuffer
{
public:
    static constexpr int kRingBytes = 131072;

    enum State : int32_t
    {
        Free = 0,
        InUse = 1,
        Filling = 2,
        ReleaseRequested = 3,
    };

    const uint8_t* GetData() const { return data; }
    uint8_t* GetMutableData() { return data; }

    /** Sets the stream up for a new range of the source: positions and mAvailable 0, the source's file handle,
        compression and whether the loop (mEndFrame - loopStartFrame + 1 frames) fits in the data area. Only while
        the buffer is free. */
    void Prepare(SampleDataSourceBase* source, int32_t firstFrame, int32_t endFrame, bool looped,
                 int32_t loopStartFrame, bool flag);

    // The reader's side.
    int32_t GetNumAvailableBytes() const { return mAvailable.load(std::memory_order_acquire); }
    int32_t GetReadPosition() const { return mPositions[kReadPosition]; }
    /** Takes bytes (at most GetNumAvailableBytes()) from the read position, giving their room back to the streaming
        side. */
    void ConsumeBytes(int32_t bytes);

    static constexpr int kReadPosition = 0;
    static constexpr int kFillPosition = 1;

    int32_t mCapacity = kRingBytes; // bytes of the data area in use, 1 .. kRingBytes
    int32_t mPositions[2] = {0, 0}; // read and fill positions
    std::atomic<int32_t> mAvailable{0};
    std::atomic<int32_t> mState{Free};

private:
    // Not initialised here: the manager's buffers lie in zeroed memory whose pages are touched only when used; a
    // buffer made elsewhere starts zeroed when value-initialised (std::make_unique).
    alignas(16) uint8_t data[kRingBytes];

public:
    SampleDataSourceBase* mSource = nullptr;
    int32_t mFileHandle = -1;
    int32_t mNextFrame = 0;
    int32_t mFirstFrame = 0;
    int32_t mEndFrame = 0; // last frame of the played range
    int32_t mLoopStartFrame = 0;
    bool mLooped = false;
    bool mFlag = false;
    bool mCompressed = false;
    bool mLoopFitsInBuffer = false;
    bool mEndReached = false; // an unlooped range has been streamed to its end
    bool mReadFailed = false; // a file read came short; nothing more is streamed
};
} // namespace Orvane
