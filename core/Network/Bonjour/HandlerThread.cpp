/*
 * Polls the registered DNS-SD sockets in a loop and runs work that other threads queue for it. One
 * mutex covers the handler list, the delete marks and the queue, and it is released whenever a
 * callback, a queued function or a handler's destructor runs, because these may come back into
 * this class. While the loop runs, other threads only append to the list or set marks, and the
 * loop alone removes entries. Shutdown first ends the loop, which drains the queue, and then
 * sweeps up what was let go later.
 */
#include "Network/Bonjour/HandlerThread.h"
#include "Network/Bonjour/DNSServiceAPI.h"
#include <algorithm>
#include <sys/ioctl.h>

namespace Bonjour
{
namespace
{
std::recursive_mutex& CreationLock()
{
    // Allocated and never freed, so the lock stays usable while static objects are destroyed.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}
} // namespace

std::atomic<ProcessResultHandler::HandlerThread*> ProcessResultHandler::HandlerThread::_singletonInstance{nullptr};
bool ProcessResultHandler::HandlerThread::sAlreadyInside = false;
std::atomic<int> ProcessResultHandler::HandlerThread::sPollInterval{1000};

ProcessResultHandler::HandlerThread* ProcessResultHandler::HandlerThread::GetInstance()
{
    // The handler thread leaves here without the creation lock, even after the destructor has
    // cleared the singleton pointer.
    if(auto* current = dynamic_cast<HandlerThread*>(Orvane::Thread::GetCurrentThread()))
        return current;

    std::lock_guard<std::recursive_mutex> lock(CreationLock());
    // A nested call on the creating thread passes the recursive lock, finds the flag set and gets
    // null instead of building a second instance.
    if(_singletonInstance.load() == nullptr && !sAlreadyInside)
    {
        sAlreadyInside = true;
        auto* created = new HandlerThread();
        sAlreadyInside = false;
        _singletonInstance.store(created);
    }
    return _singletonInstance.load();
}

ProcessResultHandler::HandlerThread::HandlerThread() : Orvane::Thread("Bonjour")
{
    if(!StartThread(5, SchedulingPolicyRoundRobin, -1))
    {
        std::lock_guard<std::mutex> lock(mutex);
        // With no loop to serve the queue, this makes RunAndWait run functions on the caller
        // instead of waiting forever.
        loopEnded = true;
    }
}

ProcessResultHandler::HandlerThread::~HandlerThread()
{
    RequestStop();
    // Set after the stop request, so the loop wakes and sees the request without sitting out the
    // poll interval.
    wakeUp.set();
    HandlerThread* self = this;
    _singletonInstance.compare_exchange_strong(self, nullptr);
    StopThread();

    // Let go after the loop ended; their owners let them go, so nobody else will delete them. The others still
    // belong to their owners.
    std::vector<ProcessResultHandler*> released;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for(ProcessResultHandler* handler : handlers)
            if(handler != nullptr && handler->deleteMark)
                released.push_back(handler);
        handlers.clear();
    }
    for(ProcessResultHandler* handler : released)
        delete handler;
}

void ProcessResultHandler::HandlerThread::Activate(ProcessResultHandler* handler)
{
    std::lock_guard<std::mutex> lock(mutex);
    if(std::find(handlers.begin(), handlers.end(), handler) == handlers.end())
        handlers.push_back(handler);
    handler->deleteMark = false;
    wakeUp.set();
}

void ProcessResultHandler::HandlerThread::DeleteLater(ProcessResultHandler* handler)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto registered = std::find(handlers.begin(), handlers.end(), handler);
        if(IsThreadRunning())
        {
            handler->deleteMark = true;
            // A handler whose start failed was never registered; without an entry here the loop
            // would not find and delete it.
            if(registered == handlers.end())
                handlers.push_back(handler);
            wakeUp.set();
            return;
        }
        // Nothing walks the list: take the handler out so that no dangling pointer stays behind.
        if(registered != handlers.end())
            handlers.erase(registered);
    }
    delete handler;
}

void ProcessResultHandler::HandlerThread::RunAndWait(const std::function<void()>& function)
{
    if(Orvane::Thread::GetCurrentThread() != this)
    {
        // The entry lives on this caller's stack, which is valid because the caller stays until
        // done is set.
        PendingCall call{&function};
        std::unique_lock<std::mutex> lock(mutex);
        if(!loopEnded)
        {
            pendingCalls.push_back(&call);
            wakeUp.set();
            callDone.wait(lock, [&] { return call.done; });
            return;
        }
    }
    // Queueing from the handler thread itself would deadlock, as it would wait for its own loop.
    function();
}

void ProcessResultHandler::HandlerThread::RunPendingCalls(std::unique_lock<std::mutex>& lock)
{
    while(!pendingCalls.empty())
    {
        PendingCall* const call = pendingCalls.front();
        pendingCalls.pop_front();
        // Released because a queued function may call Activate, which locks this same
        // non-recursive mutex.
        lock.unlock();
        (*call->function)();
        lock.lock();
        // Set under the mutex as the last access to the entry, since its caller may return and
        // destroy it once the lock is free. All callers share one condition variable, so all are
        // notified and each checks its own flag.
        call->done = true;
        callDone.notify_all();
    }
}

void ProcessResultHandler::HandlerThread::SetPollInterval(int milliseconds)
{
    // An interval of 0 or less becomes 1 ms, so the loop cannot spin without pausing.
    sPollInterval.store(std::max(milliseconds, 1));
}

void ProcessResultHandler::HandlerThread::Run()
{
    while(!IsStopRequested())
    {
        std::unique_lock<std::mutex> lock(mutex);
        RunPendingCalls(lock);
        // Handlers registered during the pass wait for the next one; only this thread clears slots, so the
        // indices stay valid while the mutex is released.
        const size_t count = handlers.size();
        for(size_t index = 0; index < count; ++index)
        {
            ProcessResultHandler* const handler = handlers[index];
            if(handler == nullptr)
                continue;
            if(handler->deleteMark)
            {
                // The slot is emptied before the mutex is released, so no other thread can find
                // the dying handler in the list.
                handlers[index] = nullptr;
                lock.unlock();
                delete handler;
                lock.lock();
                continue;
            }
            int available = 0;
            // FIONREAD counts the unread bytes without taking them; reading only when there are
            // some keeps a silent operation from blocking the others.
            if(handler->socket >= 0 && ioctl(handler->socket, FIONREAD, &available) == 0 && available != 0)
            {
                lock.unlock();
                handler->ProcessResult();
                lock.lock();
            }
        }
        // Compacting waits until the pass is over, as erasing earlier would shift the indices.
        // With B deleted and D added meanwhile, [A, null, C, D] becomes [A, C, D].
        handlers.erase(std::remove(handlers.begin(), handlers.end(), nullptr), handlers.end());
        lock.unlock();

        // The event remembers a set made during the pass, so work that arrived meanwhile starts
        // the next pass at once.
        wakeUp.tryWait(sPollInterval.load());
    }

    // The calls already handed over still run here, later ones on their callers' threads. What was let go is
    // deleted here too, so that its reference is deallocated on this thread.
    std::vector<ProcessResultHandler*> released;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Set under the mutex before the last drain: a caller has either queued already and is
        // served here, or sees the flag and runs its function itself.
        loopEnded = true;
        RunPendingCalls(lock);
        for(ProcessResultHandler*& handler : handlers)
            if(handler != nullptr && handler->deleteMark)
            {
                released.push_back(handler);
                // Emptied so that the destructor's own sweep does not delete the handler again.
                handler = nullptr;
            }
        handlers.erase(std::remove(handlers.begin(), handlers.end(), nullptr), handlers.end());
    }
    for(ProcessResultHandler* handler : released)
        delete handler;
}

} // namespace Bonjour
