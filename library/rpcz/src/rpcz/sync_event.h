#pragma once
#include <condition_variable>
#include <mutex>

namespace rpcz
{
/** A one-shot event: wait() blocks until signal() has been called once; nothing clears it.
    Any thread may wait or signal; the flag is guarded by `lock`. */
class sync_event
{
public:
    sync_event() = default;
    sync_event(const sync_event&) = delete;
    sync_event& operator=(const sync_event&) = delete;

    void wait();
    void signal();

private:
    std::mutex lock;
    std::condition_variable condition;
    bool ready = false; // guarded by lock
};
} // namespace rpcz
