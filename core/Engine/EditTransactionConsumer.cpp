#include "Engine/EditTransactionConsumer.h"
#include "Engine/EditTransactionFifo.h"
#include <thread>

namespace Orvane
{
EditTransactionConsumer::EditTransactionConsumer(EditTransactionFifo& transactionFifo)
    : Thread("EditConsumer"), fifo(transactionFifo)
{
}

EditTransactionConsumer::~EditTransactionConsumer()
{
    Stop();
}

bool EditTransactionConsumer::Start()
{
    return StartThread(6, SchedulingPolicyOther, -1);
}

void EditTransactionConsumer::Stop()
{
    RequestStop();
    holdGate.Wake();
    // The body sees the request within one interval: wait for it in finer steps than StopThread does.
    for(int poll = 0; poll < 5000 && IsThreadRunning(); ++poll)
        Sleep(1);
    StopThread();
}

void EditTransactionConsumer::Run()
{
    while(!IsStopRequested())
    {
        holdGate.Pass(*this);
        if(IsStopRequested())
            break;
        fifo.ProcessTransactions();
        const auto interval = pollInterval.load();
        if(interval.count() > 0)
            std::this_thread::sleep_for(interval);
        else
            std::this_thread::yield();
    }
    // Edits posted before the stop are not lost.
    fifo.ProcessTransactions();
}
} // namespace Orvane
