#pragma once
#include <atomic>
#include <dns_sd.h>
#include <functional>
#include <pthread.h>

namespace Bonjour
{
class DNSServiceAPI;

/** One active DNS-SD operation (a browse or a resolve) whose results the shared thread "Bonjour" picks up.

    Avahi's DNS-SD library is not safe across threads: every call on the reference is made on the handler thread.
    The subclass starts the operation into `reference` and calls Activate() inside RunOnHandlerThread. Its owner
    holds it through an intrusive pointer; the last release hands it to the handler thread, which deletes it (and
    so deallocates the DNS-SD reference) on its own thread, never while one of its results is being processed.

    Callbacks of the operation run on the thread "Bonjour" and check the subclass's owner pointer. An owner that
    lets its operation go clears that pointer and then calls WaitForCallbackInFlight(), so that no callback still
    uses the owner when it goes on; no lock is held during a callback. A thread that waits so must not hold a lock
    of its own that the callback may take. */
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
    // stays unregistered and no callback ever comes. On the handler thread.
    bool Activate();

protected:
    // Runs the function on the handler thread (creating it when there is none) and returns when it has run; at
    // once when called on that thread. For the calls that start the operation. The caller must not hold a lock
    // that a callback may take.
    static void RunOnHandlerThread(const std::function<void()>& function);

    // Returns once no callback of this operation runs, unless that callback runs on the calling thread (an owner
    // letting its operation go from inside a callback). Any thread.
    void WaitForCallbackInFlight();

    DNSServiceAPI& api; // the DNS-SD calls this operation was started with
    DNSServiceRef reference = nullptr;

private:
    friend class HandlerThread;
    friend void intrusive_ptr_add_ref(ProcessResultHandler* handler);
    friend void intrusive_ptr_release(ProcessResultHandler* handler);

    // Runs the callback of one result on the handler thread, marked as in flight meanwhile.
    void ProcessResult();

    int socket = -1;         // the reference's socket; -1 until activated
    bool deleteMark = false; // guarded by the handler thread's mutex
    std::atomic<int> referenceCount{0};
    bool inCallback = false;    // guarded by the in-flight mutex
    pthread_t callbackThread{}; // guarded by the in-flight mutex
};

void intrusive_ptr_add_ref(ProcessResultHandler* handler);
// At 0 the handler goes to HandlerThread::DeleteLater; it is never deleted here.
void intrusive_ptr_release(ProcessResultHandler* handler);

} // namespace Bonjour
