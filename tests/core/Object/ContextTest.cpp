/*
 * Checks which thread runs a Context's subrate transactions and when its Engine comes into being.
 * Each transaction records the thread it ran on, which is compared with the calling thread before
 * the engine threads start, while they run and after they stop.
 */
#include "Object/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/Engine.h"
#include "Engine/SubrateThread.h"
#include "Engine/SubrateTransactionFifo.h"
#include <gtest/gtest.h>
#include <pthread.h>

using Orvane::Context;

TEST(Context, SubrateFunctionsRunInTheCallerUnlessTheEngineThreadsRun)
{
    Context context;
    auto& fifo = *context.GetSubrateTransactionFifo();
    pthread_t ranOn{};
    // The lambda may write to a local by reference because the call returns only after the
    // transaction has completed.
    fifo.AddTransactionAndWaitForCompletion([&] { ranOn = pthread_self(); });
    EXPECT_TRUE(pthread_equal(ranOn, pthread_self()));
    EXPECT_EQ(context.GetAudioThreadManager()->GetThreadID(), pthread_t{});

    context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
    ASSERT_TRUE(context.StartEngineThreads());
    fifo.AddTransactionAndWaitForCompletion([&] { ranOn = pthread_self(); });
    EXPECT_FALSE(pthread_equal(ranOn, pthread_self()));
    EXPECT_TRUE(pthread_equal(ranOn, context.GetAudioThreadManager()->GetThreadID()));

    context.StopEngineThreads();
    EXPECT_EQ(context.GetAudioThreadManager()->GetThreadID(), pthread_t{});
    fifo.AddTransactionAndWaitForCompletion([&] { ranOn = pthread_self(); });
    EXPECT_TRUE(pthread_equal(ranOn, pthread_self()));
}

TEST(Context, EngineObjectExistsOnlyOnceCreated)
{
    Context context;
    EXPECT_EQ(context.GetEngine(), nullptr);
    Orvane::Engine* engine = context.CreateEngine();
    ASSERT_NE(engine, nullptr);
    // A second call returns the existing engine instead of replacing it, so pointers handed out
    // earlier stay valid.
    EXPECT_EQ(context.CreateEngine(), engine);
    EXPECT_EQ(context.GetEngine(), engine);
}
