#pragma once
#include "Network/Bonjour/ProcessResultHandler.h"
#include "Threading/Thread.h"
#include "Util/DeletedAtShutdown.h"
#include <Poco/Event.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace Bonjour
{

/** The thread "Bonjour": starts DNS-SD operations for other threads, services the sockets of every registered
    operation, running their callbacks, and deletes the operations that their owners have let go. It never blocks
    on the sockets: each pass runs the calls handed to it, asks every socket how much can be read, processes those
    with data, then waits for a wake-up or the poll interval. Avahi's DNS-SD library is not safe across threads, so
    every call on an operation's reference is made here.

    A process-wide singleton, created on first need and deleted at shutdown. Activate, DeleteLater and RunAndWait
    may be called on any thread. */
class ProcessResultHandler::HandlerThread : public Orvane::Thread, public Orvane::DeletedAtShutdown
{
public:
    // The instance, created when there is none; null while one is being created. On a handler thread it is that
    // thread, also while it is being stopped: its destructor then deletes what callbacks let go meanwhile.
    static HandlerThread* GetInstance();

    HandlerThread();           // starts the thread at once
    ~HandlerThread() override; // ends the thread, then deletes the handlers let go and not yet deleted

    // Registers the handler (once) and clears its delete mark.
    void Activate(ProcessResultHandler* handler);
    // Marks the handler for deletion at the next pass; deletes it at once when the thread is not running.
    void DeleteLater(ProcessResultHandler* handler);

    // Runs the function on this thread before its next pass and returns when it has run. On this thread, or once
    // its loop has ended (at shutdown), the function runs at once on the calling thread. The caller must not hold
    // a lock that a callback may take, as the function waits for a callback running meanwhile.
    void RunAndWait(const std::function<void()>& function);

    // The longest wait between two passes, 1000 ms by default; tests shorten it. Any thread.
    static void SetPollInterval(int milliseconds);

protected:
    void Run() override;

private:
    static std::atomic<HandlerThread*> _singletonInstance;
    static bool sAlreadyInside; // guarded by the creation lock
    static std::atomic<int> sPollInterval;

    struct PendingCall
    {
        const std::function<void()>* function;
        bool done = false; // guarded by mutex
    };

    // Runs the calls handed over so far; mutex held on entry and on return, released while a call runs.
    void RunPendingCalls(std::unique_lock<std::mutex>& lock);

    std::mutex mutex;                            // guards handlers, their delete marks and the pending calls
    std::vector<ProcessResultHandler*> handlers; // registered, no duplicates; null for a slot cleared in a pass
    std::deque<PendingCall*> pendingCalls;       // guarded by mutex; each waited for by the thread that made it
    bool loopEnded = false;                      // guarded by mutex: calls are run by their callers from now on
    std::condition_variable callDone;
    Poco::Event wakeUp{Poco::Event::EVENT_AUTORESET};
};

} // namespace Bonjour
