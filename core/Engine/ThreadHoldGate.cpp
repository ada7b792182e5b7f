/*
 * Parks a thread at Pass between Hold and Release. The request flag and the held flag change under
 * one mutex, and one condition variable signals both ways.
 */
#include "Engine/ThreadHoldGate.h"
#include <chrono>

namespace Orvane
{
void ThreadHoldGate::Hold(const Thread& thread)
{
    std::unique_lock<std::mutex> lock(mutex);
    holdRequested.store(true);
    // Polled as well, because a thread that ends does not notify.
    while(!held && thread.IsThreadRunning())
        condition.wait_for(lock, std::chrono::milliseconds(1));
}

void ThreadHoldGate::Release()
{
    std::lock_guard<std::mutex> lock(mutex);
    holdRequested.store(false);
    condition.notify_all();
}

void ThreadHoldGate::Pass(const Thread& thread)
{
    if(!holdRequested.load())
        return;
    std::unique_lock<std::mutex> lock(mutex);
    held = true;
    condition.notify_all();
    // If Release came before the lock was taken, this returns at once.
    condition.wait(lock, [&] { return !holdRequested.load() || thread.IsStopRequested(); });
    held = false;
}

void ThreadHoldGate::Wake()
{
    // Locking keeps the notification from falling between Pass's check and its wait.
    std::lock_guard<std::mutex> lock(mutex);
    condition.notify_all();
}
} // namespace Orvane
