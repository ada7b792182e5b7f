#pragma once
#include "Engine/AudioThreadManager.h"
#include "Engine/EditTransactionConsumer.h"
#include "Engine/EditTransactionFifo.h"
#include "Engine/SubrateThread.h"
#include "Engine/SubrateTransactionFifo.h"
#include "Object/Context.h"
#include "Threading/Thread.h"
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>

namespace EngineTest
{
// Polls every millisecond until the condition holds; false when it still does not after `limit`.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while(!condition())
    {
        if(std::chrono::steady_clock::now() > end)
            return false;
        Orvane::Thread::Sleep(1);
    }
    return true;
}

inline bool IsThread(pthread_t a, pthread_t b)
{
    return pthread_equal(a, b) != 0;
}

/** A context whose sub-rate thread and edit consumer run, with short ticks and polls. Each block marks itself, so
    that tests can see whether something ran during one. */
class RunningEngine : public ::testing::Test
{
protected:
    RunningEngine()
    {
        context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
        context.GetSubrateThread().SetBlockFunction(
            [this]
            {
                inBlock.store(true);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                inBlock.store(false);
            });
        context.GetEditTransactionConsumer().SetPollInterval(std::chrono::microseconds(200));
        EXPECT_TRUE(context.StartEngineThreads());
    }

    ~RunningEngine() override
    {
        // Whatever a test held must go before the threads can stop.
        context.GetSubrateThread().Release();
        context.GetEditTransactionConsumer().Release();
        context.StopEngineThreads();
    }

    pthread_t SubrateThreadID() const { return context.GetAudioThreadManager()->GetThreadID(); }

    Orvane::Context context;
    Orvane::SubrateTransactionFifo& fifo = *context.GetSubrateTransactionFifo();
    Orvane::EditTransactionFifo& edits = *context.GetEditTransactionFifo();
    std::atomic<bool> inBlock{false};
};
} // namespace EngineTest
