#include "Engine/SubrateThread.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/SubrateTransactionFifo.h"
#include <thread>

namespace Orvane
{
SubrateThread::SubrateThread(SubrateTransactionFifo& transactionFifo, AudioThreadManager& manager)
    : Thread("Subrate"), fifo(transactionFifo), audioThreadManager(manager)
{
}

SubrateThread::~SubrateThread()
{
    Stop();
}

bool SubrateThread::Start()
{
    return StartThread(9, SchedulingPolicyFifo, -1);
}

void SubrateThread::Stop()
{
    RequestStop();
    holdGate.Wake();
    // The body sees the request within one interval: wait for it in finer steps than StopThread does.
    for(int poll = 0; poll < 5000 && IsThreadRunning(); ++poll)
        Sleep(1);
    StopThread();
}

void SubrateThread::Run()
{
    audioThreadManager.SetThreadID(GetCurrentThreadID());
    auto nextTick = std::chrono::steady_clock::now();
    while(!IsStopRequested())
    {
        holdGate.Pass(*this);
        if(IsStopRequested())
            break;

        fifo.ProcessTick(
            [this]
            {
                if(engineFunction)
                    engineFunction();
                if(blockFunction)
                    blockFunction();
            });
        numTicks.fetch_add(1);

        const auto interval = tickInterval.load();
        if(interval.count() <= 0)
        {
            std::this_thread::yield();
            continue;
        }
        // A late tick is not made up for: the next one follows a whole interval later.
        nextTick = std::max(nextTick + interval, std::chrono::steady_clock::now());
        std::this_thread::sleep_until(nextTick);
    }
    audioThreadManager.SetThreadID(0);
}
} // namespace Orvane
