#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace Orvane
{
class ServerObject;

/** Keeps the sub-rate thread away from one slot's subtree while a task edits it. When the slot's parent cannot take
    edits without pausing, the pause period starts and ends with sub-rate transactions (between two ticks) that
    raise and lower the slot's pause count and report the change up through the slot's ancestors; the task runs in
    the caller between them. While a period lasts, a nested pause on or below the slot runs its task at once.

    Threads: PauseSubrateWhileRunningTask on editing threads (never on the sub-rate thread while it waits for a
    transaction); the count changes on the sub-rate thread and may be read on any thread. */
class SubratePauserBase
{
public:
    explicit SubratePauserBase(ServerObject& slot) : slot(slot) {}
    SubratePauserBase(const SubratePauserBase&) = delete;
    SubratePauserBase& operator=(const SubratePauserBase&) = delete;

    /** Returns once the task has run. A task that throws still ends its pause period; the exception goes on to the
        caller. */
    void PauseSubrateWhileRunningTask(const std::function<void()>& task);

    /** The number of pause periods in force for the slot. */
    int32_t GetPauseCount() const { return mPauseCount.load(std::memory_order_acquire); }

private:
    void ChangePauseCount(int delta);

    ServerObject& slot;
    std::atomic<int32_t> mPauseCount{0};
};

/** The pauser member of a slot of class SlotClass. */
template <class SlotClass>
class SubratePauser : public SubratePauserBase
{
public:
    explicit SubratePauser(SlotClass& slot) : SubratePauserBase(slot) {}
};
} // namespace Orvane
