/*
 * Wraps an editing task in two count changes, +1 before it and -1 after it. Each change waits for
 * its transaction when it has to go through the sub-rate queue, so the task starts only after the
 * raised count has been set and reported through the slot.
 */
#include "Object/SubratePauser.h"
#include "Engine/SubrateTransactionFifo.h"
#include "Object/Context.h"
#include "Object/ServerObject.h"

namespace Orvane
{
namespace
{
// On the sub-rate thread, waiting for it; in the caller without a context or when the caller is that thread.
void RunPauseTransaction(const ServerObject& slot, const std::function<void()>& function)
{
    Context* context = slot.GetContext();
    SubrateTransactionFifo* fifo = context != nullptr ? context->GetSubrateTransactionFifo() : nullptr;
    if(fifo != nullptr && !fifo->IsProcessingOnThisThread())
        fifo->AddTransactionAndWaitForCompletion(function);
    else
        function();
}
} // namespace

void SubratePauserBase::ChangePauseCount(int delta)
{
    RunPauseTransaction(slot,
                        [this, delta]
                        {
                            mPauseCount.fetch_add(delta, std::memory_order_acq_rel);
                            slot.HandleChildSubratePauseCountChange(delta);
                        });
}

void SubratePauserBase::PauseSubrateWhileRunningTask(const std::function<void()>& task)
{
    const auto* parent = dynamic_cast<const ServerObject*>(slot.GetParentObject());
    if(GetPauseCount() != 0 || parent == nullptr || parent->CanPerformEditWithoutPausingSubrate())
    {
        task();
        return;
    }
    ChangePauseCount(+1);
    try
    {
        task();
    }
    catch(...)
    {
        // The count must come down on this path too, or GetPauseCount would stay above zero and
        // later tasks would run without a pause period of their own.
        ChangePauseCount(-1);
        throw;
    }
    ChangePauseCount(-1);
}
} // namespace Orvane
