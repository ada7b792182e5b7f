#include "PendingMidiQueue.h"

namespace Orvane::Common
{
// The indices run freely and wrap at 2^32; their difference is the number of messages waiting.

bool PendingMidiQueue::Push(const uint8_t* bytes, int size)
{
    if(bytes == nullptr || size < 1 || size > 3)
        return false;
    const uint32_t write = writeIndex.load(std::memory_order_relaxed);
    const uint32_t read = readIndex.load(std::memory_order_acquire); // the slot below was given back
    if(write - read >= capacity)
        return false;
    Message& slot = ring[write & (capacity - 1)];
    for(int i = 0; i < 3; ++i)
        slot.bytes[i] = i < size ? bytes[i] : 0;
    slot.size = static_cast<uint8_t>(size);
    writeIndex.store(write + 1, std::memory_order_release); // publishes the slot
    return true;
}

bool PendingMidiQueue::Pop(Message& message)
{
    const uint32_t read = readIndex.load(std::memory_order_relaxed);
    const uint32_t write = writeIndex.load(std::memory_order_acquire);
    if(read == write)
        return false;
    message = ring[read & (capacity - 1)];
    readIndex.store(read + 1, std::memory_order_release); // gives the slot back
    return true;
}

uint32_t PendingMidiQueue::GetNumReady() const
{
    return writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_acquire);
}
} // namespace Orvane::Common
