#pragma once
#include <atomic>
#include <dns_sd.h>
#include <mutex>

namespace Bonjour
{
class DNSServiceAPI;

/** One active DNS-SD operation (a browse or a resolve) whose results the shared thread "Bonjour" picks up.

    The subclass starts the operation into `reference` and calls Activate(). Its owner holds it through an
    intrusive pointer; the last release hands it to the handler thread, which deletes it (and so deallocates the
    DNS-SD reference) on its own thread, never while one of its results is being processed.

    Callbacks of the operations run on the thread "Bonjour" with GetCallbackLock() held. Owners detach from
    their operations and change their records under the same lock, so that no callback is in flight while they
    do. The lock is recursive, so an owner may do that from inside a callback too; a thread that holds a lock of
    its own which a callback may wait for must not take it. */
class ProcessResultHandler
{
public:
    class HandlerThread;

    ProcessResultHandler();
    virtual ~ProcessResultHandler(); // deallocates the DNS-SD reference

    ProcessResultHandler(const ProcessResultHandler&) = delete;
    ProcessResultHandler& operator=(const ProcessResultHandler&) = delete;

    // Registers the handler with the handler thread (creating that thread when there is none). False, with
    // "mDNS service is not available." on standard error, when the operation has no socket; the handler then
    // stays unregistered and no callback ever comes.
    bool Activate();

    // Guards owner pointers and the owners' records against callbacks in flight.
    static std::recursive_mutex& GetCallbackLock();

protected:
    DNSServiceAPI& api; // the DNS-SD calls this operation was started with
    DNSServiceRef reference = nullptr;

private:
    friend class HandlerThread;
    friend void intrusive_ptr_add_ref(ProcessResultHandler* handler);
    friend void intrusive_ptr_release(ProcessResultHandler* handler);

    int socket = -1;         // the reference's socket; -1 until activated
    bool deleteMark = false; // guarded by the handler thread's mutex
    std::atomic<int> referenceCount{0};
};

void intrusive_ptr_add_ref(ProcessResultHandler* handler);
// At 0 the handler goes to HandlerThread::DeleteLater; it is never deleted here.
void intrusive_ptr_release(ProcessResultHandler* handler);

} // namespace Bonjour
