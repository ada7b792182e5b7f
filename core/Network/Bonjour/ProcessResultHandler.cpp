#include "Network/Bonjour/ProcessResultHandler.h"
#include "Network/Bonjour/DNSServiceAPI.h"
#include "Network/Bonjour/HandlerThread.h"
#include <cstdio>

namespace Bonjour
{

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

std::recursive_mutex& ProcessResultHandler::GetCallbackLock()
{
    // Never destroyed: callbacks and owners may still use it while static objects are destroyed.
    static auto* lock = new std::recursive_mutex;
    return *lock;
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
