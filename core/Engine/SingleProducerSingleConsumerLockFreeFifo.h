#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

namespace Orvane
{
/** A ring of Capacity + 1 slots holding at most Capacity items, for one producer thread and one consumer thread,
    without a lock. The producer writes a slot before it publishes the write index; the consumer moves the item out
    and empties the slot before it publishes the read index, so what an item owns is released on the consumer's
    thread. Nothing allocates beyond what the items themselves hold. */
template <typename T, int Capacity>
class SingleProducerSingleConsumerLockFreeFifo
{
public:
    static constexpr uint32_t kNumSlots = Capacity + 1;

    SingleProducerSingleConsumerLockFreeFifo() = default;
    SingleProducerSingleConsumerLockFreeFifo(const SingleProducerSingleConsumerLockFreeFifo&) = delete;
    SingleProducerSingleConsumerLockFreeFifo& operator=(const SingleProducerSingleConsumerLockFreeFifo&) = delete;

    // Producer: queues the item and answers true; when the ring is full, answers false and leaves the item alone.
    bool Push(T&& item)
    {
        const uint32_t write = writeIndex.load(std::memory_order_relaxed);
        const uint32_t next = Successor(write);
        if(next == readIndex.load(std::memory_order_acquire))
            return false;
        slots[write] = std::move(item);
        writeIndex.store(next, std::memory_order_release); // publishes the slot
        return true;
    }

    // Consumer: moves the oldest item into `item` and answers true; false when the ring is empty.
    bool Pop(T& item)
    {
        const uint32_t read = readIndex.load(std::memory_order_relaxed);
        if(read == writeIndex.load(std::memory_order_acquire))
            return false;
        item = std::move(slots[read]);
        slots[read] = T();
        readIndex.store(Successor(read), std::memory_order_release); // hands the slot back
        return true;
    }

    // Either side; exact only when the other side is idle.
    int GetNumItems() const { return static_cast<int>((writeIndex.load() + kNumSlots - readIndex.load()) % kNumSlots); }
    bool IsEmpty() const { return GetNumItems() == 0; }

private:
    static uint32_t Successor(uint32_t index) { return (index + 1) % kNumSlots; }

    T slots[kNumSlots];
    std::atomic<uint32_t> readIndex{0};
    std::atomic<uint32_t> writeIndex{0};
};
} // namespace Orvane
