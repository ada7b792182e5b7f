#include "Threading/Thread.h"
#include "Util/MathUtil.h"
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Orvane
{

thread_local Thread* Thread::mCurrentThread = nullptr;

Thread::Thread(const char* threadName) : name(threadName != nullptr ? threadName : "")
{
    if(name.size() > 15)
        name.resize(15);

    pthread_attr_t attributes;
    if(pthread_attr_init(&attributes) == 0)
    {
        pthread_attr_getstacksize(&attributes, &stackSize);
        pthread_attr_getguardsize(&attributes, &guardSize);
        pthread_attr_destroy(&attributes);
    }
}

Thread::~Thread()
{
    StopThread();
    if(mCurrentThread == this)
    {
        // Deleted by its own body: nobody is left to join the thread, and the entry must not touch the object.
        LetThreadGo();
        mCurrentThread = nullptr;
    }
}

void Thread::LetThreadGo()
{
    if(hasThreadHandle)
        pthread_detach(threadHandle);
    hasThreadHandle = false;
}

Thread::QualityOfService Thread::GetQualityOfService(int priority)
{
    priority = std::clamp(priority, 0, 9);
    if(priority <= 4)
        return {QualityOfServiceClass::Background, (priority * 15) / 4 - 15};
    if(priority == 5)
        return {QualityOfServiceClass::Utility, 0};
    if(priority <= 7)
        return {QualityOfServiceClass::UserInitiated, priority - 7};
    if(priority == 8)
        return {QualityOfServiceClass::UserInteractive, -1};
    return {QualityOfServiceClass::UserInteractive, 0};
}

int Thread::GetNiceValue(QualityOfService qualityOfService)
{
    int base = 0;
    switch(qualityOfService.serviceClass)
    {
    case QualityOfServiceClass::Background:
        base = 4;
        break;
    case QualityOfServiceClass::Utility:
        base = 2;
        break;
    case QualityOfServiceClass::UserInitiated:
        base = 0;
        break;
    case QualityOfServiceClass::UserInteractive:
        base = -5;
        break;
    }
    return std::clamp(base - qualityOfService.relativePriority, -20, 19);
}

bool Thread::StartThread(int priority, SchedulingPolicy /*policy*/, int processorIndex)
{
    StopThread();
    if(mCurrentThread == this)
        LetThreadGo(); // restarted from its own body: that body ends by itself

    stopRequested.store(false);
    processor = processorIndex;
    niceValue = GetNiceValue(GetQualityOfService(priority));

    pthread_attr_t attributes;
    if(pthread_attr_init(&attributes) != 0)
        return false;
    // Explicit scheduling, so the new thread does not inherit a real-time policy of its creator.
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    sched_param parameters{};
    parameters.sched_priority = 0;
    pthread_attr_setschedparam(&attributes, &parameters);
    if(stackSize != 0)
        pthread_attr_setstacksize(&attributes, stackSize);
    if(guardSize != 0)
        pthread_attr_setguardsize(&attributes, guardSize);

    runningGeneration.store(++startCount);
    pthread_t handle;
    const int result = pthread_create(&handle, &attributes, &Thread::ThreadEntry, this);
    pthread_attr_destroy(&attributes);
    if(result != 0)
    {
        runningGeneration.store(0);
        return false;
    }

    threadHandle = handle;
    hasThreadHandle = true;
    pthread_attr_t actual;
    if(pthread_getattr_np(handle, &actual) == 0)
    {
        pthread_attr_getstacksize(&actual, &stackSize);
        pthread_attr_destroy(&actual);
    }

    startGate.release();
    return true;
}

void Thread::StopThread()
{
    stopRequested.store(true);
    if(!hasThreadHandle)
        return;

    if(pthread_equal(threadHandle, pthread_self()))
        return; // a thread cannot wait for itself; the owner still joins it later

    for(int poll = 0; poll < stopWaitPolls && IsThreadRunning(); ++poll)
        Sleep(10);
    if(IsThreadRunning())
        pthread_cancel(threadHandle);
    // Joined, not detached: the body must have left before the object can be reused or destroyed.
    pthread_join(threadHandle, nullptr);
    hasThreadHandle = false;
    runningGeneration.store(0);
}

void* Thread::ThreadEntry(void* object)
{
    auto* const self = static_cast<Thread*>(object);
    mCurrentThread = self;
    self->startGate.acquire();
    int generation = self->runningGeneration.load();

    pthread_setname_np(pthread_self(), self->name.c_str());
    MathUtil::ConfigureMath();
    // As far as the process may: lowering the nice value needs a privilege, and a refusal is not an error.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), self->niceValue);

    self->Run();

    if(mCurrentThread == self)
        self->runningGeneration.compare_exchange_strong(generation, 0);
    mCurrentThread = nullptr;
    return nullptr;
}

void Thread::Sleep(int milliseconds)
{
    if(milliseconds <= 0)
        return;
    timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while(nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

pthread_t Thread::GetCurrentThreadID()
{
    return pthread_self();
}

} // namespace Orvane
