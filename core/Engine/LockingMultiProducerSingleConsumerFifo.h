#pragma once
#include "Engine/SingleProducerSingleConsumerLockFreeFifo.h"
#include <mutex>

namespace Orvane
{
/** The ring of SingleProducerSingleConsumerLockFreeFifo for any number of producer threads, which hold a mutex
    while they push; the one consumer takes no lock. */
template <typename T, int Capacity>
class LockingMultiProducerSingleConsumerFifo
{
public:
    LockingMultiProducerSingleConsumerFifo() = default;
    LockingMultiProducerSingleConsumerFifo(const LockingMultiProducerSingleConsumerFifo&) = delete;
    LockingMultiProducerSingleConsumerFifo& operator=(const LockingMultiProducerSingleConsumerFifo&) = delete;

    // Any thread: queues the item and answers true; when the ring is full, answers false and leaves the item alone.
    bool Push(T&& item)
    {
        std::lock_guard<std::mutex> lock(producerMutex);
        return ring.Push(std::move(item));
    }

    // Consumer only.
    bool Pop(T& item) { return ring.Pop(item); }

    int GetNumItems() const { return ring.GetNumItems(); }
    bool IsEmpty() const { return ring.IsEmpty(); }

private:
    SingleProducerSingleConsumerLockFreeFifo<T, Capacity> ring;
    std::mutex producerMutex;
};
} // namespace Orvane
