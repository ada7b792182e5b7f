#pragma once
#include <atomic>
#include <cstddef>
#include <pthread.h>
#include <semaphore>
#include <string>

namespace Orvane
{

/** The core library's thread: a named platform thread whose body is the virtual Run(). The thread is given a
    quality-of-service class from a priority of 0 to 9 (on Linux its nice value, as far as the process may set it),
    and sets flush-to-zero, denormals-are-zero and masks all floating-point exceptions before its body runs.

    Run() should leave its loop soon after IsStopRequested() becomes true. StopThread() sets the stop request, waits
    about 5 s for the body to return and then cancels it. A derived class must call StopThread() in its own
    destructor, before its members go, because the body may be using them.

    StartThread(), StopThread() and destruction are called by the owner, one at a time; any thread may ask whether the
    thread runs or whether a stop was requested. */
class Thread
{
public:
    // Accepted by StartThread and not used; the numbers are the POSIX policies.
    enum SchedulingPolicy
    {
        SchedulingPolicyOther = 0,
        SchedulingPolicyFifo = 1,
        SchedulingPolicyRoundRobin = 2
    };

    enum class QualityOfServiceClass
    {
        Background,
        Utility,
        UserInitiated,
        UserInteractive
    };

    struct QualityOfService
    {
        QualityOfServiceClass serviceClass;
        int relativePriority; // -15 .. 0 within the class
    };

    // The name is cut to its first 15 characters, the limit of the platform's thread names.
    explicit Thread(const char* name);
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Ends a thread of this object that still runs (as StopThread), then starts a new one. `priority` 0 .. 9, values
    // outside are clamped; `processor` is kept and not used for placement. False when no thread could be created.
    bool StartThread(int priority, SchedulingPolicy policy, int processor);

    // True from StartThread until the body returns (or the thread is cancelled).
    bool IsThreadRunning() const { return runningGeneration.load() != 0; }

    void RequestStop() { stopRequested.store(true); }
    bool IsStopRequested() const { return stopRequested.load(); }

    // Sets the stop request and, when a thread of this object runs, waits for its body to return, polling every
    // 10 ms at most stopWaitPolls times; then cancels it and waits until it has ended. A body that never reaches a
    // cancellation point is waited for. Called from the thread's own body it only sets the stop request.
    void StopThread();

    const std::string& GetThreadName() const { return name; }

    // Sleeps the whole seconds, then the remaining milliseconds.
    static void Sleep(int milliseconds);
    static pthread_t GetCurrentThreadID();
    // The Thread whose body runs on the calling thread, or null on threads not started by this class.
    static Thread* GetCurrentThread() { return mCurrentThread; }

    // The quality-of-service class and relative priority of a priority: 0 .. 4 background, 5 utility, 6 and 7
    // user-initiated, 8 and 9 user-interactive.
    static QualityOfService GetQualityOfService(int priority);
    // The nice value that stands for a quality of service on Linux, from 19 (priority 0) to -5 (priority 9).
    static int GetNiceValue(QualityOfService qualityOfService);

protected:
    // The body of the thread.
    virtual void Run() = 0;

    int stopWaitPolls = 501; // polls of 10 ms before a body that ignores the stop request is cancelled

private:
    static void* ThreadEntry(void* object);
    void LetThreadGo(); // detaches the thread: nobody will wait for it

    static thread_local Thread* mCurrentThread;

    std::string name;
    std::atomic<int> runningGeneration{0}; // the start that runs, 0 when none; cleared by the thread at its end
    int startCount = 0;
    std::atomic<bool> stopRequested{false};
    size_t stackSize = 0; // after a start, the actual size of the new thread's stack
    size_t guardSize = 0;
    pthread_t threadHandle{};
    bool hasThreadHandle = false; // a thread was created and not yet joined or let go
    int processor = -1;
    int niceValue = 0;
    std::binary_semaphore startGate{0}; // holds the body back until StartThread has stored the handle
};

} // namespace Orvane
