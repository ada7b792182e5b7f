#pragma once
#include "Network/Bonjour/ProcessResultHandler.h"
#include "Threading/Thread.h"
#include "Util/DeletedAtShutdown.h"
#include <Poco/Event.h>
#include <atomic>
#include <mutex>
#include <vector>

namespace Bonjour
{

/** The thread "Bonjour": services the sockets of every registered DNS-SD operation, running their callbacks,
    and deletes the operations that their owners have let go. It never blocks on the sockets: each pass asks every
    socket how much can be read, processes those with data, then waits for a wake-up or the poll interval.

    A process-wide singleton, created on first need and deleted at shutdown. Activate and DeleteLater may be called
    on any thread. */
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

    // The longest wait between two passes, 1000 ms by default; tests shorten it. Any thread.
    static void SetPollInterval(int milliseconds);

protected:
    void Run() override;

private:
    static std::atomic<HandlerThread*> _singletonInstance;
    static bool sAlreadyInside; // guarded by the creation lock
    static std::atomic<int> sPollInterval;

    std::mutex mutex;                            // guards handlers and their delete marks
    std::vector<ProcessResultHandler*> handlers; // registered, no duplicates; null for a slot cleared in a pass
    Poco::Event wakeUp{Poco::Event::EVENT_AUTORESET};
};

} // namespace Bonjour
