// Allocation and free through DynamicHeap (a TLSF arena under a mutex, with the budget charge) beside malloc/free
// of the same sequence: sizes from 24 bytes to 64 KiB (log-uniform), with about as many frees as allocations,
// up to 2000 blocks live. Each operation is timed on its own; the figures are mean and worst nanoseconds per
// operation, and the 99.9th percentile, median of 5 rounds that alternate between the two. Each round runs the
// sequence once untimed first, so that neither side pays the first touch of its memory pages in the figures.
#include "DynamicMemory/DynamicHeap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
struct Operation
{
    bool allocate;
    size_t size;  // for an allocation
    size_t index; // the slot the block goes into, or is freed from
};

std::vector<Operation> MakeSequence(size_t count)
{
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> logSize(std::log(24.0), std::log(65536.0));
    std::vector<Operation> operations;
    std::vector<size_t> live, freeSlots;
    size_t nextSlot = 0;
    while(operations.size() < count)
    {
        const bool allocate = live.empty() || (live.size() < 2000 && random() % 2 == 0);
        if(allocate)
        {
            size_t slot;
            if(!freeSlots.empty())
            {
                slot = freeSlots.back();
                freeSlots.pop_back();
            }
            else
                slot = nextSlot++;
            operations.push_back({true, static_cast<size_t>(std::exp(logSize(random))), slot});
            live.push_back(slot);
        }
        else
        {
            const size_t at = random() % live.size();
            operations.push_back({false, 0, live[at]});
            freeSlots.push_back(live[at]);
            live[at] = live.back();
            live.pop_back();
        }
    }
    for(size_t slot : live)
        operations.push_back({false, 0, slot});
    return operations;
}

struct Figures
{
    double mean;
    double p999;
    double worst;
};

template <typename Allocate, typename Free>
Figures Run(const std::vector<Operation>& operations, size_t slots, Allocate allocate, Free release)
{
    std::vector<void*> blocks(slots, nullptr);
    std::vector<double> times;
    times.reserve(operations.size());
    for(const Operation& operation : operations)
    {
        const auto start = std::chrono::steady_clock::now();
        if(operation.allocate)
            blocks[operation.index] = allocate(operation.size);
        else
            release(blocks[operation.index]);
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        if(operation.allocate && blocks[operation.index] != nullptr)
            static_cast<volatile char*>(blocks[operation.index])[0] = 1; // touch, as a load would
    }
    double sum = 0;
    for(double t : times)
        sum += t;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    return {sum / double(times.size()), sorted[sorted.size() * 999 / 1000], sorted.back()};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main()
{
    const std::vector<Operation> operations = MakeSequence(200000);
    size_t slots = 0;
    for(const Operation& operation : operations)
        slots = std::max(slots, operation.index + 1);

    constexpr int kRounds = 5;
    std::vector<double> heapMean, heapP999, heapWorst, mallocMean, mallocP999, mallocWorst;
    for(int round = 0; round < kRounds; ++round)
    {
        Orvane::DynamicHeap heap(size_t(256) << 20, int32_t(256) << 20);
        for(int timed = 0; timed < 2; ++timed)
        {
            const Figures h = Run(
                operations, slots, [&heap](size_t size) { return heap.Allocate(size, 1); },
                [&heap](void* block) { heap.Free(block); });
            const Figures m = Run(
                operations, slots, [](size_t size) { return std::malloc(size); },
                [](void* block) { std::free(block); });
            if(timed == 0)
                continue;
            heapMean.push_back(h.mean);
            heapP999.push_back(h.p999);
            heapWorst.push_back(h.worst);
            mallocMean.push_back(m.mean);
            mallocP999.push_back(m.p999);
            mallocWorst.push_back(m.worst);
        }
    }
    std::printf("%zu operations (24 B .. 64 KiB), median of %d rounds, ns per operation\n", operations.size(), kRounds);
    std::printf("%-22s %10s %10s %10s\n", "", "mean", "p99.9", "worst");
    std::printf("%-22s %10.1f %10.1f %10.1f\n", "DynamicHeap (TLSF)", Median(heapMean), Median(heapP999),
                Median(heapWorst));
    std::printf("%-22s %10.1f %10.1f %10.1f\n", "malloc/free", Median(mallocMean), Median(mallocP999),
                Median(mallocWorst));
    return 0;
}
