/*
 * Runs real threads through a small subclass whose body is a std::function and checks what the
 * body sees from inside: its name, float mode, nice value and stop request. Results come back
 * through promises, so a get() blocks until the body has reached that point. A set promise does
 * not mean that the thread has ended, so tests that need the end poll for it or call StopThread.
 * The later tests cover the life cycle: stopping, restarting over a stubborn body, restarting
 * after a return, and deletion from within.
 */
#include "Threading/Thread.h"
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xmmintrin.h>

using Orvane::Thread;

namespace
{

// A thread whose body is a function; it waits for its body in its destructor, as every derived class must.
class FunctionThread : public Thread
{
public:
    // The poll count is stored before any start, so it already holds for the first stop; the
    // cancellation test passes 3 to keep its wait short.
    FunctionThread(const char* name, std::function<void(FunctionThread&)> body, int waitPolls = 501)
        : Thread(name), body(std::move(body))
    {
        stopWaitPolls = waitPolls;
    }
    // Stopping has to happen here: once the base destructor runs, the body member is destroyed and
    // Run no longer resolves to this class.
    ~FunctionThread() override { StopThread(); }

    void SetBody(std::function<void(FunctionThread&)> newBody) { body = std::move(newBody); }

protected:
    void Run() override { body(*this); }

private:
    std::function<void(FunctionThread&)> body;
};

// Polls because a body sets its last promise while it is still running; only the running flag
// tells that it has returned.
void WaitUntilEnded(const Thread& thread)
{
    while(thread.IsThreadRunning())
        Thread::Sleep(1);
}

} // namespace

TEST(Thread, BodyRunsNamedWithItsFirst15CharactersAfterTheHandleIsStored)
{
    // The promises are declared before the thread, so they are destroyed after its destructor has
    // stopped the body that refers to them.
    std::promise<std::string> platformName;
    std::promise<bool> sawItself;
    FunctionThread thread("ABCDEFGHIJKLMNOPQRST",
                          [&](FunctionThread& self)
                          {
                              // Far larger than a thread name can be, so a cut seen below comes
                              // from the name set and not from this buffer.
                              char buffer[64] = {};
                              pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
                              platformName.set_value(buffer);
                              // Asked inside the body: both hold only if the object and its handle
                              // were registered before Run was entered.
                              sawItself.set_value(Thread::GetCurrentThread() == &self && self.IsThreadRunning());
                          });
    // Linux allows 16 bytes for a thread name with its terminator, so the 20 letters lose P to T.
    // The object reports the same cut name even before a start.
    EXPECT_EQ(thread.GetThreadName(), "ABCDEFGHIJKLMNO");
    EXPECT_FALSE(thread.IsThreadRunning());

    ASSERT_TRUE(thread.StartThread(5, Thread::SchedulingPolicyRoundRobin, -1));
    EXPECT_EQ(platformName.get_future().get(), "ABCDEFGHIJKLMNO");
    EXPECT_TRUE(sawItself.get_future().get());
    WaitUntilEnded(thread);
    EXPECT_EQ(Thread::GetCurrentThread(), nullptr); // the test's own thread was not started by the class
}

TEST(Thread, BodyRunsWithFlushToZeroDenormalsAreZeroAndAllExceptionsMasked)
{
    // Leave the starting thread's mode plain, so the new thread cannot just have inherited the flags.
    const unsigned int savedMode = _mm_getcsr();
    // 0x8040 joins the two bits tested below, flush-to-zero (0x8000) and denormals-are-zero
    // (0x0040).
    _mm_setcsr(savedMode & ~0x8040u);

    struct Observed
    {
        unsigned int mode;
        float flushedProduct;
        float denormalInput;
    };
    std::promise<Observed> observed;
    FunctionThread thread("FloatMode",
                          [&](FunctionThread&)
                          {
                              // Volatile keeps the products from being folded at compile time,
                              // where the thread's mode would not count. 1e-30 times 1e-10 is
                              // 1e-40, below the smallest normal float (about 1.2e-38) but still a
                              // nonzero denormal in plain mode.
                              volatile float tiny = 1e-30f;
                              volatile float scale = 1e-10f;
                              uint32_t denormalBits = 1; // the smallest denormal
                              float denormal;
                              std::memcpy(&denormal, &denormalBits, sizeof(denormal));
                              // Bit pattern 1 is about 1.4e-45; doubled in plain mode it would
                              // stay above zero.
                              volatile float denormalOperand = denormal;
                              volatile float two = 2.0f;
                              observed.set_value({_mm_getcsr(), tiny * scale, denormalOperand * two});
                          });
    ASSERT_TRUE(thread.StartThread(5, Thread::SchedulingPolicyOther, -1));
    const Observed result = observed.get_future().get();
    // The test's own thread gets its mode back once the body has reported, so later tests run as
    // before.
    _mm_setcsr(savedMode);

    EXPECT_EQ(result.mode & 0x8000u, 0x8000u) << "flush-to-zero";
    EXPECT_EQ(result.mode & 0x0040u, 0x0040u) << "denormals-are-zero";
    EXPECT_EQ(result.mode & 0x1f80u, 0x1f80u) << "exception masks";
    EXPECT_EQ(result.flushedProduct, 0.0f);
    EXPECT_EQ(result.denormalInput, 0.0f);
}

TEST(Thread, PriorityMapsToQualityOfServiceAndNiceValue)
{
    using Class = Thread::QualityOfServiceClass;
    struct Case
    {
        int priority;
        Class serviceClass;
        int relativePriority;
        int nice;
    };
    // Each nice value is a base for the class minus the relative priority: Background 4, Utility
    // 2, UserInitiated 0, UserInteractive -5. Priority 1 thus gives 4 - (-12) = 16, and 8 gives -5
    // - (-1) = -4. Priorities outside 0 to 9 act as the nearest end: -3 like 0, 12 like 9.
    const Case cases[] = {
        {-3, Class::Background, -15, 19},    {0, Class::Background, -15, 19},    {1, Class::Background, -12, 16},
        {2, Class::Background, -8, 12},      {3, Class::Background, -4, 8},      {4, Class::Background, 0, 4},
        {5, Class::Utility, 0, 2},           {6, Class::UserInitiated, -1, 1},   {7, Class::UserInitiated, 0, 0},
        {8, Class::UserInteractive, -1, -4}, {9, Class::UserInteractive, 0, -5}, {12, Class::UserInteractive, 0, -5},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.priority);
        const auto qualityOfService = Thread::GetQualityOfService(c.priority);
        EXPECT_EQ(qualityOfService.serviceClass, c.serviceClass);
        EXPECT_EQ(qualityOfService.relativePriority, c.relativePriority);
        EXPECT_EQ(Thread::GetNiceValue(qualityOfService), c.nice);
    }
}

TEST(Thread, LowestPriorityIsAppliedAsTheThreadsNiceValue)
{
    // Raising the nice value needs no privilege, so this holds for any user.
    std::promise<int> nice;
    FunctionThread thread("Background",
                          [&](FunctionThread&)
                          {
                              errno = 0;
                              // Linux keeps a nice value for each thread, and PRIO_PROCESS accepts
                              // a thread id, so this reads the new thread's value and not the
                              // whole process's.
                              nice.set_value(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
                          });
    ASSERT_TRUE(thread.StartThread(-3, Thread::SchedulingPolicyOther, -1));
    EXPECT_EQ(nice.get_future().get(), 19);
}

TEST(Thread, StopThreadEndsABodyThatWatchesTheStopRequest)
{
    std::promise<void> started;
    std::atomic<int> loops{0};
    FunctionThread thread("Loop",
                          [&](FunctionThread& self)
                          {
                              started.set_value();
                              while(!self.IsStopRequested())
                              {
                                  ++loops;
                                  Thread::Sleep(1);
                              }
                          });
    ASSERT_TRUE(thread.StartThread(5, Thread::SchedulingPolicyOther, -1));
    // Without this wait the stop could arrive before the body runs, and the loop would not be
    // tested.
    started.get_future().wait();
    EXPECT_TRUE(thread.IsThreadRunning());
    EXPECT_FALSE(thread.IsStopRequested());

    thread.StopThread();
    EXPECT_FALSE(thread.IsThreadRunning());
    // The request stays set after the stop; the next start clears it, as the restart test below
    // checks.
    EXPECT_TRUE(thread.IsStopRequested());
    // A body still alive would count about once a millisecond, so an unchanged count after 5 ms
    // shows that it has ended.
    const int loopsAfterStop = loops.load();
    Thread::Sleep(5);
    EXPECT_EQ(loops.load(), loopsAfterStop);
}

TEST(Thread, RestartCancelsABodyThatIgnoresTheStopRequestThenRunsTheNewOne)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's stack bookkeeping fails on the unwinding of a cancelled thread";
#endif
    // Cancelling a thread unwinds its stack here, so this destructor runs although the body never
    // returns.
    struct UnwindMarker
    {
        std::atomic<bool>* unwound;
        ~UnwindMarker() { unwound->store(true); }
    };
    std::atomic<bool> firstUnwound{false};
    std::promise<void> firstStarted;
    // This body never looks at the stop request, so only cancellation can end it, after the 3
    // polls given as the last argument.
    FunctionThread thread(
        "Stubborn",
        [&](FunctionThread&)
        {
            UnwindMarker marker{&firstUnwound};
            firstStarted.set_value();
            for(;;)
                Thread::Sleep(1);
        },
        3);
    ASSERT_TRUE(thread.StartThread(5, Thread::SchedulingPolicyOther, -1));
    firstStarted.get_future().wait();

    std::promise<bool> secondSawStopClear;
    thread.SetBody([&](FunctionThread& self) { secondSawStopClear.set_value(!self.IsStopRequested()); });
    // Starting again must first get rid of the running body; its flag is checked right after this
    // call, with no further wait.
    ASSERT_TRUE(thread.StartThread(5, Thread::SchedulingPolicyOther, -1));
    EXPECT_TRUE(firstUnwound.load()) << "the first body must have ended before the second starts";
    EXPECT_TRUE(secondSawStopClear.get_future().get());
    WaitUntilEnded(thread);
}

TEST(Thread, RestartAfterTheBodyReturnedRunsAgain)
{
    std::atomic<int> runs{0};
    FunctionThread thread("Again", [&](FunctionThread&) { ++runs; });
    // The same object is started three times; the count must equal the round, so no start is lost
    // or runs the body twice.
    for(int start = 1; start <= 3; ++start)
    {
        ASSERT_TRUE(thread.StartThread(5, Thread::SchedulingPolicyOther, -1));
        WaitUntilEnded(thread);
        EXPECT_EQ(runs.load(), start);
    }
}

TEST(Thread, BodyMayDeleteItsOwnThreadObject)
{
    std::promise<void> deleted;
    auto* thread = new FunctionThread("SelfDelete",
                                      [&](FunctionThread& self)
                                      {
                                          auto* const done = &deleted; // the closure goes with the object
                                          // The destructor calls StopThread on the very thread
                                          // that it would wait for. The promise is set only if
                                          // that call neither waits for itself nor cancels the
                                          // caller.
                                          delete &self;
                                          done->set_value();
                                      });
    ASSERT_TRUE(thread->StartThread(5, Thread::SchedulingPolicyOther, -1));
    // The object may already be gone, so from the start on only the promise is used.
    deleted.get_future().wait();
}

TEST(Thread, SleepLastsAtLeastTheGivenMilliseconds)
{
    const auto before = std::chrono::steady_clock::now();
    Thread::Sleep(15);
    // Only the lower bound is checked, since the scheduler may wake a sleeper late.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(15));
}
