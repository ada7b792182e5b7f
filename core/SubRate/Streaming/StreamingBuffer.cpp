/*
 * Resets a ring for a new sample range and moves its read side forward as bytes are played.
 */
#include "SubRate/Streaming/StreamingBuffer.h"
#include "Bank/PCM/SampleDataSourceBase.h"

namespace Orvane
{
void StreamingBuffer::Prepare(SampleDataSourceBase* source, int32_t firstFrame, int32_t endFrame, bool looped,
                              int32_t loopStartFrame, bool flag)
{
    mPositions[kReadPosition] = 0;
    mPositions[kFillPosition] = 0;
    mAvailable.store(0, std::memory_order_relaxed);
    mSource = source;
    mFileHandle = source != nullptr ? source->GetFileHandle() : -1;
    mFirstFrame = firstFrame;
    mEndFrame = endFrame;
    mLooped = looped;
    mLoopStartFrame = loopStartFrame;
    mNextFrame = firstFrame;
    mCompressed = source != nullptr && source->GetCompressionType() == SampleDataSourceBase::MuLaw;
    mFlag = flag;
    mEndReached = false;
    mReadFailed = false;
    const int64_t frameBytes = source != nullptr ? int64_t(source->GetNumChannels()) * source->GetSampleSizeBytes() : 0;
    // Both end frames count: a loop from 100 to 163 at 4 bytes a frame needs 64 x 4 = 256 bytes.
    // The 64-bit product avoids overflow on long loops.
    mLoopFitsInBuffer = (int64_t(endFrame) - loopStartFrame + 1) * frameBytes <= mCapacity;
}

void StreamingBuffer::ConsumeBytes(int32_t bytes)
{
    if(bytes <= 0)
        return;
    // Wraps at the capacity: 131000 plus 200 in a ring of 131072 gives 128.
    mPositions[kReadPosition] = int32_t((int64_t(mPositions[kReadPosition]) + bytes) % mCapacity);
    mAvailable.fetch_sub(bytes, std::memory_order_acq_rel);
}
} // namespace Orvane
