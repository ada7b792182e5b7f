#pragma once
#include <array>
#include <atomic>
#include <cstdint>

namespace Orvane::Common
{
/** Short MIDI messages (up to three bytes) handed from one producing thread to one consuming thread, in order,
    through a fixed ring: neither side ever waits for the other and nothing is allocated after construction.
    Push is called by one producer thread at a time (callers serialise producers themselves); Pop by
    one consumer thread at a time. */
class PendingMidiQueue
{
public:
    static constexpr uint32_t capacity = 1024; // a power of two

    struct Message
    {
        uint8_t bytes[3] = {};
        uint8_t size = 0; // 1 to 3
    };

    // Appends the message; false (nothing stored) when the ring is full or size is not 1 to 3.
    bool Push(const uint8_t* bytes, int size);

    // Takes the oldest message; false when there is none.
    bool Pop(Message& message);

    // Messages waiting; exact on the consumer thread, a snapshot elsewhere.
    uint32_t GetNumReady() const;

private:
    std::array<Message, capacity> ring;
    alignas(64) std::atomic<uint32_t> writeIndex{0}; // written by the producer only
    alignas(64) std::atomic<uint32_t> readIndex{0};  // written by the consumer only
};
} // namespace Orvane::Common
