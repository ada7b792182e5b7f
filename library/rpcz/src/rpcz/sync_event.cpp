#include "rpcz/sync_event.h"

namespace rpcz
{
void sync_event::wait()
{
    std::unique_lock<std::mutex> guard(lock);
    condition.wait(guard, [this] { return ready; });
}

void sync_event::signal()
{
    // Notified under the lock: a waiter may destroy the event as soon as it sees the flag.
    std::lock_guard<std::mutex> guard(lock);
    ready = true;
    condition.notify_all();
}
} // namespace rpcz
