/*
 * Follows streaming buffers through their life: PrepareBuffer takes a free one for a range of
 * frames, the streaming side fills its ring from the source's file, a reader consumes the bytes
 * and FreeBuffer gives the buffer back. The state decides who ends the use: the caller frees a
 * buffer directly while it is InUse, but during Filling it can only request the release, which the
 * streaming side completes. Fills run on the test's own thread through ServiceBuffers, which makes
 * their moment exact, except in the last test, where Start launches the streaming thread against
 * several readers.
 */
#include "SubRate/Streaming/StreamingManager.h"
#include "StreamingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using Orvane::SampleDataSourceBase;
using Orvane::StreamingBuffer;
using Orvane::StreamingManager;
using Orvane::FileTest::Sandbox;
using namespace StreamingTest;

namespace
{
// Every buffer of the manager is free and none is counted in use.
void ExpectAllBuffersFree(StreamingManager& manager)
{
    // The count is kept apart from the states and can disagree with them once a test sets a state
    // by hand, so both are checked.
    EXPECT_EQ(manager.GetNumBuffersInUse(), 0);
    for(int i = 0; i < manager.GetNumBuffers(); ++i)
        EXPECT_EQ(manager.GetBuffer(i).mState.load(), StreamingBuffer::Free) << i;
}
} // namespace

TEST(StreamingManager, PrepareBufferHandsOutTheFirstFreeBufferSetUpForTheRange)
{
    Sandbox sandbox;
    StreamFile file(sandbox, 100, 4, 0);
    // The two sources differ only in their compression type, so nothing else can account for the
    // different mCompressed values below.
    StreamSource source(&file.bank, 2, 2, 0, SampleDataSourceBase::MuLaw);
    StreamSource uncompressed(&file.bank, 2, 2, 0);
    StreamingManager manager(3, 4000);

    StreamingBuffer* first = manager.PrepareBuffer(&source, 5, 90, true, 20, true);
    ASSERT_EQ(first, &manager.GetBuffer(0));
    first->mPositions[0] = 7; // as a reader leaves it, so that a later Prepare must clear it
    // The first PrepareBuffer may have raised the flag already; clearing it shows that the second
    // call raises it by itself.
    manager.mWake.store(false);
    StreamingBuffer* second = manager.PrepareBuffer(&uncompressed, 0, 99, false, 0, false);
    ASSERT_EQ(second, &manager.GetBuffer(1));
    EXPECT_TRUE(manager.mWake.load());
    EXPECT_EQ(manager.GetNumBuffersInUse(), 2);

    EXPECT_EQ(first->mState.load(), StreamingBuffer::InUse);
    EXPECT_EQ(first->mCapacity, 4000);
    EXPECT_EQ(first->mSource, &source);
    EXPECT_EQ(first->mFileHandle, source.GetFileHandle());
    EXPECT_GE(first->mFileHandle, 0);
    EXPECT_EQ(first->mFirstFrame, 5);
    // Nothing has been read yet, so the next frame to read is the first frame of the range.
    EXPECT_EQ(first->mNextFrame, 5);
    EXPECT_EQ(first->mEndFrame, 90);
    EXPECT_EQ(first->mLoopStartFrame, 20);
    EXPECT_TRUE(first->mLooped);
    EXPECT_TRUE(first->mFlag);
    EXPECT_TRUE(first->mCompressed);
    EXPECT_FALSE(second->mCompressed);

    // Buffer 2 has never been used, yet buffer 0 is handed out again: the search starts at the
    // front each time.
    manager.FreeBuffer(first);
    EXPECT_EQ(manager.PrepareBuffer(&source, 1, 2, false, 0, false), first);
    EXPECT_EQ(first->mPositions[0], 0);
    EXPECT_EQ(first->mPositions[1], 0);
    EXPECT_EQ(first->GetNumAvailableBytes(), 0);
    EXPECT_EQ(first->mNextFrame, 1);
}

TEST(StreamingManager, PrepareBufferGivesNullWithoutAFileOrAFreeBuffer)
{
    Sandbox sandbox;
    StreamFile file(sandbox, 10, 2, 0);
    StreamSource withFile(&file.bank, 1, 2, 0);
    // The folder is never created, so this bank has no PCM file to open.
    StreamBank emptyBank((sandbox.base / "missing").string());
    StreamSource withoutFile(&emptyBank, 1, 2, 0);
    StreamSource withoutBank(nullptr, 1, 2, 0);

    StreamingManager manager(2, 4000);
    EXPECT_EQ(manager.PrepareBuffer(&withoutFile, 0, 9, false, 0, false), nullptr);
    EXPECT_EQ(manager.PrepareBuffer(&withoutBank, 0, 9, false, 0, false), nullptr);
    EXPECT_EQ(manager.PrepareBuffer(nullptr, 0, 9, false, 0, false), nullptr);
    // A refused request must leave no buffer taken or counted, or the pool would shrink with each
    // failure.
    ExpectAllBuffersFree(manager);

    ASSERT_NE(manager.PrepareBuffer(&withFile, 0, 9, false, 0, false), nullptr);
    ASSERT_NE(manager.PrepareBuffer(&withFile, 0, 9, false, 0, false), nullptr);
    EXPECT_EQ(manager.PrepareBuffer(&withFile, 0, 9, false, 0, false), nullptr);
    EXPECT_EQ(manager.GetNumBuffersInUse(), 2);

    StreamingManager none(0);
    EXPECT_EQ(none.PrepareBuffer(&withFile, 0, 9, false, 0, false), nullptr);
}

TEST(StreamingManager, LoopFitsInBufferCountsTheLoopsBytes)
{
    Sandbox sandbox;
    StreamFile file(sandbox, 10, 4, 0);
    StreamSource stereo16(&file.bank, 2, 2, 0);
    StreamingManager manager(1, 4000);
    struct StreamLoopCase
    {
        int loopStart;
        int end;
        bool fits;
    };
    // Both ends belong to the loop and a frame has 4 bytes. 0..999 is 1000 frames or 4000 bytes
    // and just fits; 0..1000 needs 4004 and does not. 500..1499 is again 1000 frames, which shows
    // that the loop start counts and not the end alone.
    const StreamLoopCase cases[] = {{0, 999, true}, {0, 1000, false}, {500, 1499, true}, {500, 1500, false}};
    for(const StreamLoopCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.loopStart) + ".." + std::to_string(c.end));
        // The end may lie far beyond the file's 10 frames, because this test never fills the
        // buffer.
        StreamingBuffer* buffer = manager.PrepareBuffer(&stereo16, 0, c.end, true, c.loopStart, false);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->mLoopFitsInBuffer, c.fits);
        // The manager has a single buffer, so the next case gets one only if this one is given
        // back.
        manager.FreeBuffer(buffer);
    }
}

TEST(StreamingManager, FreeBufferFollowsTheBuffersState)
{
    Sandbox sandbox;
    StreamFile file(sandbox, 10, 2, 0);
    StreamSource source(&file.bank, 1, 2, 0);
    struct StreamFreeCase
    {
        const char* name;
        int32_t before;
        int32_t after;
        int inUseAfter; // of one buffer counted in use before
    };
    // A buffer being filled cannot be freed at once, since the streaming side could still write
    // into a ring that has a new owner; it stays counted until that side lets go of it.
    const StreamFreeCase cases[] = {
        {"in use: freed at once", StreamingBuffer::InUse, StreamingBuffer::Free, 0},
        {"being filled: released for the streaming side", StreamingBuffer::Filling, StreamingBuffer::ReleaseRequested,
         1},
        {"free: left alone", StreamingBuffer::Free, StreamingBuffer::Free, 1},
        {"already released: left alone", StreamingBuffer::ReleaseRequested, StreamingBuffer::ReleaseRequested, 1},
    };
    for(const StreamFreeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        StreamingManager manager(1, 4000);
        StreamingBuffer* buffer = manager.PrepareBuffer(&source, 0, 9, false, 0, false);
        ASSERT_NE(buffer, nullptr);
        // Setting the state directly leaves the count at 1, which is why the cases that are left
        // alone still expect 1.
        buffer->mState.store(c.before);
        manager.mWake.store(false);
        manager.FreeBuffer(buffer); // returns, whatever the state
        EXPECT_EQ(buffer->mState.load(), c.after);
        EXPECT_EQ(manager.GetNumBuffersInUse(), c.inUseAfter);
    }
}

TEST(StreamingManager, StreamingSideFreesABufferReleasedWhileItWasFilled)
{
    Sandbox sandbox;
    StreamFile file(sandbox, 1000, 2, 0);
    StreamSource source(&file.bank, 1, 2, 0);
    StreamingManager manager(2, 4000);
    StreamingBuffer* buffer = manager.PrepareBuffer(&source, 0, 999, false, 0, false);
    ASSERT_NE(buffer, nullptr);
    int32_t stateDuringFill = -1;
    // The hook runs when the fill asks the source for its file offset, so the release falls in the
    // middle of ServiceBuffers without a second thread.
    source.onFill = [&]
    {
        stateDuringFill = buffer->mState.load();
        manager.FreeBuffer(buffer);
        source.onFill = nullptr;
    };

    // On finishing the fill, the streaming side finds the requested release, frees the buffer and
    // takes it out of the count within this same call.
    manager.ServiceBuffers();
    EXPECT_EQ(stateDuringFill, StreamingBuffer::Filling);
    ExpectAllBuffersFree(manager);
    EXPECT_EQ(manager.PrepareBuffer(&source, 0, 999, false, 0, false), buffer);
}

namespace
{
struct StreamRingCase
{
    const char* name;
    int channels;
    int sampleBytes;
    uint32_t fileOffset;
    int capacity;
    int firstFrame;
    // The last frame itself is played, so the file needs endFrame + 1 frames.
    int endFrame;
    bool looped;
    int loopStart;
    int framesToRead; // more than the ring holds; an unlooped range's length
    int takeBytes;    // what the slow reader takes at a time
};

// Frame k of the streamed range, counted from the first frame and going on from the loop start past the end.
int StreamedFrame(const StreamRingCase& c, int k)
{
    const int played = c.firstFrame + k;
    if(!c.looped || played <= c.endFrame)
        return played;
    // Both ends are part of the loop, hence the added 1.
    const int loopLength = c.endFrame - c.loopStart + 1;
    // With the loop 17..20 and first frame 3, k = 18 gives played = 21 and (21 - 20 - 1) % 4 = 0,
    // so frame 17 follows frame 20; k = 22 comes back to 17.
    return c.loopStart + (played - c.endFrame - 1) % loopLength;
}
} // namespace

// A slow reader that takes a little at a time from ring byte n modulo the capacity for stream byte n sees the file's
// frames in stream order: bytes it has not taken are never overwritten, and an unlooped range ends at its last frame.
TEST(StreamingManager, StreamingSideFillsTheRingInStreamOrderWithoutOverwritingUnreadBytes)
{
    // The numbers put the ring's edges under stress. Six-byte frames do not divide 1000, so 166
    // frames leave 4 bytes and the next frame wraps; taking 333 bytes also stops inside frames.
    // The loop 17..20 has 16 bytes, so filling a 4096-byte ring means going round it many times.
    // The unlooped cases read their whole range, for example 50..1499, which is 1450 frames.
    const StreamRingCase cases[] = {
        {"mono 16-bit, loop", 1, 2, 0, 4000, 0, 2999, true, 1000, 6000, 700},
        {"stereo 24-bit straddles the ring's end", 2, 3, 10, 1000, 5, 400, true, 100, 1500, 333},
        {"loop shorter than a pass", 2, 2, 0, 4096, 3, 20, true, 17, 3000, 4096},
        {"unlooped, to its end", 2, 2, 6, 4000, 50, 1499, false, 0, 1450, 1000},
        {"the playback ring", 2, 2, 0, StreamingBuffer::kRingBytes, 100, 99999, false, 0, 99900, 50000},
    };
    for(const StreamRingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const int frameBytes = c.channels * c.sampleBytes;
        StreamFile file(sandbox, c.endFrame + 1, frameBytes, c.fileOffset);
        StreamSource source(&file.bank, c.channels, c.sampleBytes, c.fileOffset);
        StreamingManager manager(1, c.capacity);
        StreamingBuffer* buffer =
            manager.PrepareBuffer(&source, c.firstFrame, c.endFrame, c.looped, c.loopStart, false);
        ASSERT_NE(buffer, nullptr);

        std::string expected;
        for(int k = 0; k < c.framesToRead; ++k)
            expected += file.Frame(StreamedFrame(c, k));
        std::string taken;
        int pass = 0;
        // The limit on passes ends the test if the stream never completes; the size check after
        // the loop then fails.
        while(taken.size() < expected.size() && pass++ < 10000)
        {
            manager.ServiceBuffers();
            const int32_t available = buffer->GetNumAvailableBytes();
            // More available bytes than the ring holds would mean that unread ones had been
            // overwritten.
            ASSERT_LE(available, c.capacity);
            if(available == 0)
                break;
            // The third limit matters for looped ranges, which go on past the expected bytes.
            const int32_t count = std::min({c.takeBytes, available, int32_t(expected.size() - taken.size())});
            const std::string bytes = TakeBytes(*buffer, count);
            ASSERT_EQ(bytes, expected.substr(taken.size(), size_t(count))) << "at stream byte " << taken.size();
            taken += bytes;
        }
        EXPECT_EQ(taken.size(), expected.size());
        if(!c.looped)
        {
            // Nothing follows the last frame.
            manager.ServiceBuffers();
            EXPECT_EQ(buffer->GetNumAvailableBytes(), 0);
            EXPECT_TRUE(buffer->mEndReached);
        }
        // Reaching the end of a range is not a failed read.
        EXPECT_FALSE(buffer->mReadFailed);
    }
}

TEST(StreamingManager, AShortFileStopsTheStreamWithoutPublishingMissingBytes)
{
    Sandbox sandbox;
    StreamFile file(sandbox, 100, 2, 0); // frames 0..99 exist
    StreamSource source(&file.bank, 1, 2, 0);
    StreamingManager manager(1, 1000);
    StreamingBuffer* buffer = manager.PrepareBuffer(&source, 0, 1000, false, 0, false);
    ASSERT_NE(buffer, nullptr);

    manager.ServiceBuffers(); // asks for 500 frames in one read: the file ends first
    EXPECT_TRUE(buffer->mReadFailed);
    // The file does hold the first 200 bytes, but a read that comes up short publishes none of
    // them.
    EXPECT_EQ(buffer->GetNumAvailableBytes(), 0);
    // A failed read does not give the buffer back; its owner still has to free it.
    EXPECT_EQ(buffer->mState.load(), StreamingBuffer::InUse);
    manager.FreeBuffer(buffer);
    ExpectAllBuffersFree(manager);
}

// The streaming thread against readers on their own threads and a sub-rate thread that takes and frees buffers, some
// while they are being filled; meant for the sanitizer runs as well.
TEST(StreamingManager, ThreadsStreamToReadersWhileBuffersAreTakenAndFreed)
{
    constexpr int kReaders = 3;
    constexpr int kFrames = 3000;
    // One turn of the loop is 3000 frames of 4 bytes, or 12000 bytes, so each reader goes round
    // more than three times.
    constexpr int kStreamBytes = 40000;
    Sandbox sandbox;
    StreamFile file(sandbox, kFrames, 4, 0);
    StreamSource source(&file.bank, 2, 2, 0);
    std::string expected;
    for(int k = 0; expected.size() < size_t(kStreamBytes); ++k)
        expected += file.Frame(k % kFrames);

    // Two buffers beyond those of the readers let the sub-rate side take one while the other still
    // waits for its release.
    StreamingManager manager(kReaders + 2, 4096);
    manager.SetPollInterval(std::chrono::milliseconds(1));
    ASSERT_TRUE(manager.Start());

    std::vector<StreamingBuffer*> buffers;
    for(int i = 0; i < kReaders; ++i)
    {
        buffers.push_back(manager.PrepareBuffer(&source, 0, kFrames - 1, true, 0, false));
        ASSERT_NE(buffers.back(), nullptr);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    // The buffer pointer is captured by value because the loop variable changes; the rest is
    // captured by reference and outlives the threads, which are joined below.
    for(StreamingBuffer* buffer : buffers)
        readers.emplace_back(
            [&, buffer]
            {
                size_t taken = 0;
                // A stalled stream ends at the deadline with too few bytes taken, which counts as
                // a mismatch instead of hanging the test.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while(taken < expected.size() && std::chrono::steady_clock::now() < deadline)
                {
                    const int32_t available = buffer->GetNumAvailableBytes();
                    if(available == 0)
                    {
                        std::this_thread::yield();
                        continue;
                    }
                    const int32_t count = std::min<int32_t>({available, 1500, int32_t(expected.size() - taken)});
                    if(TakeBytes(*buffer, count) != expected.substr(taken, size_t(count)))
                        ++mismatches;
                    taken += size_t(count);
                    // Consuming made room in the ring, so the streaming thread is woken rather
                    // than left to its next poll.
                    manager.Wake();
                }
                if(taken != expected.size())
                    ++mismatches;
            });

    // The sub-rate side meanwhile takes the spare buffers and frees them again, during their fills or not.
    for(int round = 0; round < 300; ++round)
    {
        // The result may be null while both spare buffers await their release, so it is not
        // asserted. The start frame and looping vary from round to round.
        StreamingBuffer* spare = manager.PrepareBuffer(&source, round % 100, kFrames - 1, round % 2 == 0, 0, false);
        // Yielding in every third round gives a fill the chance to begin before the release; in
        // the other rounds the release follows at once.
        if(round % 3 == 0)
            std::this_thread::yield();
        manager.FreeBuffer(spare);
    }
    for(std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);

    // These buffers are freed only after the join, when no reader can still be taking bytes from
    // them.
    for(StreamingBuffer* buffer : buffers)
        manager.FreeBuffer(buffer);
    // Buffers released during a fill are freed by the streaming side once that fill ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(manager.GetNumBuffersInUse() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopping comes after the wait because the streaming thread has to be running to complete the
    // pending releases.
    manager.Stop();
    ExpectAllBuffersFree(manager);
}
