#include "Network/Bonjour/ProcessResultHandler.h"
#include "Network/Bonjour/DNSServiceAPI.h"
#include "Network/Bonjour/HandlerThread.h"
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace Bonjour
{
namespace
{
struct InFlight
{
    std::mutex mutex; // guards the in-flight marks of every handler
    std::condition_variable ended;
};

// Never destroyed: handlers may still be processed or let go while static objects are destroyed.
InFlight& GetInFlight()
{
    static auto* inFlight = new InFlight;
    return *inFlight;
}
} // namespace

ProcessResultHandler::ProcessResultHandler() : api(DNSServiceAPI::GetInstance()) {}

ProcessResultHandler::~ProcessResultHandler()
{
    if(reference != nullptr)
        api.RefDeallocate(reference);
}

bool ProcessResultHandler::Activate()
{
    // A failed start leaves no reference, and not every library accepts a null one.
    socket = reference != nullptr ? api.RefSockFD(reference) : -1;
    if(socket < 0)
    {
        std::fputs("mDNS service is not available.\n", stderr);
        return false;
    }
    HandlerThread* const thread = HandlerThread::GetInstance();
    if(thread == nullptr)
        return false;
    thread->Activate(this);
    return true;
}

void ProcessResultHandler::RunOnHandlerThread(const std::function<void()>& function)
{
    if(HandlerThread* const thread = HandlerThread::GetInstance())
        thread->RunAndWait(function);
    else
        function(); // only while the handler thread is being created
}

void ProcessResultHandler::ProcessResult()
{
    InFlight& inFlight = GetInFlight();
    {
        std::lock_guard<std::mutex> lock(inFlight.mutex);
        inCallback = true;
        callbackThread = pthread_self();
    }
    api.ProcessResult(reference);
    {
        std::lock_guard<std::mutex> lock(inFlight.mutex);
        inCallback = false;
    }
    inFlight.ended.notify_all();
}

void ProcessResultHandler::WaitForCallbackInFlight()
{
    InFlight& inFlight = GetInFlight();
    std::unique_lock<std::mutex> lock(inFlight.mutex);
    inFlight.ended.wait(lock, [&] { return !inCallback || pthread_equal(callbackThread, pthread_self()); });
}

void intrusive_ptr_add_ref(ProcessResultHandler* handler)
{
    handler->referenceCount.fetch_add(1);
}

void intrusive_ptr_release(ProcessResultHandler* handler)
{
    if(handler->referenceCount.fetch_sub(1) != 1)
        return;
    if(auto* thread = ProcessResultHandler::HandlerThread::GetInstance())
        thread->DeleteLater(handler);
    else
        delete handler; // only while the thread is being created, before any handler is registered
}

} // namespace Bonjour
