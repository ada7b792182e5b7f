#pragma once
#include "Engine/ThreadHoldGate.h"
#include "Threading/Thread.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace Orvane
{
class AudioThreadManager;
class SubrateTransactionFifo;

/** The context's sub-rate thread: it records itself as the thread that processes the context, then runs one tick
    per interval (one 64-frame block at 48000 Hz by default): the sub-rate transactions queued since the last tick,
    the engine's part of the tick, then the block, all under the fifo's processing mutex
    (SubrateTransactionFifo::ProcessTick).

    Owned by the context, which starts and stops it; the settings are made before it starts, Hold and Release on
    any thread. */
class SubrateThread : public Thread
{
public:
    static constexpr std::chrono::microseconds kDefaultTickInterval{1333};

    SubrateThread(SubrateTransactionFifo& fifo, AudioThreadManager& audioThreadManager);
    ~SubrateThread() override;

    bool Start();
    void Stop(); // returns once the thread has ended

    // 0 runs ticks back to back.
    void SetTickInterval(std::chrono::microseconds interval) { tickInterval.store(interval); }
    // The engine's part of each tick (its owner sets it); none by default.
    void SetEngineFunction(std::function<void()> function) { engineFunction = std::move(function); }
    // The processing of each block; none by default.
    void SetBlockFunction(std::function<void()> function) { blockFunction = std::move(function); }

    // Holds the thread before it takes the processing mutex for its next tick, and lets it go again.
    void Hold() { holdGate.Hold(*this); }
    void Release() { holdGate.Release(); }

    uint64_t GetNumTicks() const { return numTicks.load(); }

protected:
    void Run() override;

private:
    SubrateTransactionFifo& fifo;
    AudioThreadManager& audioThreadManager;
    std::atomic<std::chrono::microseconds> tickInterval{kDefaultTickInterval};
    std::function<void()> engineFunction;
    std::function<void()> blockFunction;
    std::atomic<uint64_t> numTicks{0};
    ThreadHoldGate holdGate;
};
} // namespace Orvane
