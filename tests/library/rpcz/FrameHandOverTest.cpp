// What a frame tells ThreadSanitizer of its hand-over between threads: the sender's writes before the send come
// before the receiver's reads of what the frame carries (its bytes, the object a pointer frame names), and a frame
// orders nothing else.
#include "rpcz/zmq_utils.h"

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace rpcz_test
{
namespace
{
// One in-process PUSH/PULL pair.
struct InProcessPipe
{
    InProcessPipe(zmq::context_t& context, const std::string& name)
        : push(context, zmq::socket_type::push), pull(context, zmq::socket_type::pull)
    {
        pull.bind("inproc://" + name);
        push.connect("inproc://" + name);
    }
    zmq::socket_t push;
    zmq::socket_t pull;
};

// Larger than ZeroMQ's small messages: the receiver gets the sender's buffer.
const std::string kLargeText(200, 'x');
} // namespace

TEST(FrameHandOver, TheReceiverReadsWhatTheSenderWroteIntoTheFrameAndTheObjectItNames)
{
    zmq::context_t context;
    InProcessPipe pipe(context, "hand-over");
    struct Carried
    {
        int value = 0;
    } carried;
    std::thread sender(
        [&]
        {
            carried.value = 7;
            ASSERT_TRUE(rpcz::send_pointer(pipe.push, &carried, ZMQ_SNDMORE));
            zmq::message_t bytes(kLargeText.size());
            std::memcpy(bytes.data(), kLargeText.data(), kLargeText.size());
            ASSERT_TRUE(rpcz::send_message(pipe.push, bytes));
        });
    {
        rpcz::message_iterator frames(pipe.pull);
        Carried* received = rpcz::interpret_pointer<Carried>(frames.next());
        ASSERT_EQ(received, &carried);
        EXPECT_EQ(received->value, 7);
        EXPECT_EQ(rpcz::message_to_string(frames.next()), kLargeText);
    }
    sender.join();
}

#if defined(__SANITIZE_THREAD__)
namespace
{
// One thread writes a value, then sends a frame; the other, once that send has happened, sends and receives a frame
// of its own and reads the value. No frame passed between them: ThreadSanitizer must report the race.
[[noreturn]] void RaceBesideUnrelatedFrames()
{
    zmq::context_t context;
    InProcessPipe first(context, "first"), second(context, "second");
    // Apart, so that the loads of the flag while this thread waits never take the place of the write in
    // ThreadSanitizer's few records of one 8-byte word (under load the wait makes many).
    alignas(64) int shared = 0;
    alignas(64) std::atomic<bool> sent{false}; // relaxed: tells when, orders nothing
    std::thread writer(
        [&]
        {
            shared = 1;
            rpcz::send_string(first.push, kLargeText);
            sent.store(true, std::memory_order_relaxed);
        });
    while(!sent.load(std::memory_order_relaxed))
        std::this_thread::yield();
    rpcz::send_string(second.push, kLargeText);
    {
        rpcz::message_iterator frames(second.pull);
        frames.next();
    }
    const int seen = shared;
    writer.join();
    std::exit(seen);
}
} // namespace

TEST(FrameHandOverDeathTest, ASendAndAnUnrelatedReceiveLeaveARaceBetweenTwoThreadsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RaceBesideUnrelatedFrames(), testing::ExitedWithCode(66), "ThreadSanitizer: data race");
}
#endif
} // namespace rpcz_test
