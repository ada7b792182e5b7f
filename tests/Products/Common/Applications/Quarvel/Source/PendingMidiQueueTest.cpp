/*
 * Checks the queue of short MIDI messages, first on one thread and then between two. The
 * single-threaded test fills the ring to its capacity, expects the next push to be refused, drains
 * it in order and repeats this so that the indices wrap. The threaded test lets one producer and
 * one consumer run at once and checks that the numbered messages arrive complete and in order.
 */
#include "PendingMidiQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace Orvane::Common
{
TEST(PendingMidiQueue, KeepsOrderRefusesWhenFullAndWrapsAround)
{
    auto queue = std::make_unique<PendingMidiQueue>();
    const uint8_t noteOn[3] = {0x90, 60, 100};
    const uint8_t clock[1] = {0xf8};
    EXPECT_FALSE(queue->Push(noteOn, 0));
    EXPECT_FALSE(queue->Push(noteOn, 4));

    PendingMidiQueue::Message message;
    EXPECT_FALSE(queue->Pop(message));
    for(uint32_t round = 0; round < 3; ++round) // the indices pass the end of the ring twice
    {
        for(uint32_t i = 0; i < PendingMidiQueue::capacity; ++i)
        {
            // The index is split over two data bytes of seven bits so that the consumer can
            // rebuild it: 300 becomes 44 and 2, and 44 | (2 << 7) is 300 again.
            const uint8_t bytes[3] = {0x90, static_cast<uint8_t>(i & 0x7f), static_cast<uint8_t>(i >> 7)};
            ASSERT_TRUE(queue->Push(bytes, 3));
        }
        EXPECT_FALSE(queue->Push(clock, 1)); // full: refused, nothing overwritten
        EXPECT_EQ(queue->GetNumReady(), PendingMidiQueue::capacity);
        for(uint32_t i = 0; i < PendingMidiQueue::capacity; ++i)
        {
            ASSERT_TRUE(queue->Pop(message));
            ASSERT_EQ(message.size, 3);
            ASSERT_EQ(message.bytes[1] | (message.bytes[2] << 7), static_cast<int>(i));
        }
        EXPECT_FALSE(queue->Pop(message));
    }
    ASSERT_TRUE(queue->Push(clock, 1));
    ASSERT_TRUE(queue->Pop(message));
    EXPECT_EQ(message.size, 1);
    EXPECT_EQ(message.bytes[0], 0xf8);
}

// Runs under ThreadSanitizer too (label "threads"): every message arrives once, in order, while both sides run.
TEST(PendingMidiQueue, ThreadsOneProducerOneConsumerLoseNothing)
{
    auto queue = std::make_unique<PendingMidiQueue>();
    constexpr uint32_t count = 300000;
    std::thread producer(
        [&]
        {
            for(uint32_t i = 0; i < count; ++i)
            {
                // Three bytes carry the low 24 bits of the index, enough for 300000 messages:
                // 70000 is sent as 0x70, 0x11, 0x01.
                const uint8_t bytes[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                          static_cast<uint8_t>(i >> 16)};
                while(!queue->Push(bytes, 3))
                    std::this_thread::yield();
            }
        });
    uint32_t next = 0;
    // The value count stands for "no fault seen", as no message has that index.
    uint32_t firstWrong = count;
    PendingMidiQueue::Message message;
    while(next < count) // drains everything even after a fault, so that the producer always ends
    {
        if(!queue->Pop(message))
        {
            std::this_thread::yield();
            continue;
        }
        const uint32_t value = message.bytes[0] | (message.bytes[1] << 8) | (message.bytes[2] << 16);
        if((value != next || message.size != 3) && firstWrong == count)
            firstWrong = next;
        ++next;
    }
    producer.join();
    EXPECT_EQ(firstWrong, count) << "the first message out of order";
    EXPECT_FALSE(queue->Pop(message));
}
} // namespace Orvane::Common
