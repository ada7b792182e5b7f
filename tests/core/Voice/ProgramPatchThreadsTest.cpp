/*
 * Tests how edits to a program patch coordinate with a running sub-rate thread: which edits have
 * to go through that thread, in what order things happen, and whether a paused patch is left
 * alone. A shared fixture starts the engine threads around a small patch world, and its helpers
 * either run work on the sub-rate thread or hold that thread to see whether an edit blocks. Each
 * test sets a patch's activation state through a transaction, performs edits from another thread,
 * then compares the hooks the patch recorded with the expected list. Tick counters show whether
 * processing really stopped during a pause and resumed after it.
 */
#include "Engine/EditTransactionConsumer.h"
#include "Engine/SubrateThread.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"

#include "core/Voice/ProgramPatchTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::ProgramPatchBase;
using namespace ProgramPatchTest;

namespace
{
/** An engine context whose sub-rate thread runs, ticking every 200 microseconds, with the patch world on it. Each
    tick counts the ticks in which the patch set with Process was not paused, as a patch's processing would. */
class ProgramPatchThreadsTest : public ::testing::Test
{
protected:
    // The block function and both intervals are set before StartEngineThreads, so the first tick
    // already runs the counting function. It captures this, but the atomics it reads are members
    // that are constructed before this body runs.
    ProgramPatchThreadsTest()
    {
        context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
        context.GetSubrateThread().SetBlockFunction(
            [this]
            {
                // The pointer is loaded once into a local, so the null check and the pause query
                // see the same patch even if the test stores nullptr in between.
                if(const ProgramPatchBase* patch = processed.load(); patch != nullptr && !patch->IsSubratePaused())
                    processedTicks.fetch_add(1);
            });
        context.GetEditTransactionConsumer().SetPollInterval(std::chrono::microseconds(200));
        context.StartEngineThreads();
    }
    // Stopping the threads here, before any member is destroyed, keeps the block function from
    // reading processed or a patch that is already gone.
    ~ProgramPatchThreadsTest() override { context.StopEngineThreads(); }

    // Blocks until the function has run, so callers may capture locals by reference. It must not
    // be called while the sub-rate thread is held, since nothing would then complete the
    // transaction.
    void RunOnSubRateThread(const std::function<void()>& function)
    {
        context.GetSubrateTransactionFifo()->AddTransactionAndWaitForCompletion(function);
    }
    void SetActivationState(ProgramPatchBase& patch, int state)
    {
        RunOnSubRateThread([&patch, state] { patch.SetActivationState(state); });
    }
    void WaitForTicks(uint64_t count)
    {
        // The target is relative to the current tick: at tick 40 with a count of 3, the loop ends
        // once the counter reaches 43. With the sub-rate thread held it would spin on.
        const uint64_t end = context.GetSubrateThread().GetNumTicks() + count;
        while(context.GetSubrateThread().GetNumTicks() < end)
            std::this_thread::yield();
    }
    /** Runs the edit on another thread while the sub-rate thread is held; answers whether the edit had to wait for
        a sub-rate transaction (it then completes once the thread goes on). */
    bool EditWaitsForTheSubRateThread(const std::function<void()>& edit)
    {
        Orvane::SubrateThread& thread = context.GetSubrateThread();
        Orvane::SubrateTransactionFifo& fifo = *context.GetSubrateTransactionFifo();
        thread.Hold();
        std::atomic<bool> done{false};
        std::thread editor(
            [&]
            {
                edit();
                done.store(true);
            });
        // With the thread held, a queued transaction stays pending, so the loop ends in one of two
        // ways: the edit finished by itself, or it is stuck behind the fifo. That makes the later
        // reading of done a reliable answer.
        while(!done.load() && fifo.GetNumPendingTransactions() == 0)
            std::this_thread::yield();
        const bool waited = !done.load();
        // Release has to come before join, because an editor waiting on a transaction can finish
        // only when the sub-rate thread runs again.
        thread.Release();
        editor.join();
        return waited;
    }

    // Declared first because world is built from its address; members are destroyed in reverse
    // order, so the context outlives the world.
    Orvane::Context context;
    PatchTestModel model;
    PatchWorld world{&context};
    std::atomic<const ProgramPatchBase*> processed{nullptr};
    std::atomic<uint64_t> processedTicks{0};
};

/** Records the slot's pause count whenever "Type" changes. */
class PauseCountAtTypeChange : public Object::Listener
{
public:
    explicit PauseCountAtTypeChange(Orvane::DynamicCommonModulator& slot) : slot(slot) {}
    void ObjectValueChanged(Object*, Object::ChangeType) override { counts.push_back(slot.GetSubratePauseCount()); }

    Orvane::DynamicCommonModulator& slot;
    std::vector<int> counts;
};

std::vector<PatchCall> PatchCallsNamed(const std::vector<PatchCall>& calls, const std::string& name)
{
    std::vector<PatchCall> named;
    for(const PatchCall& call : calls)
        if(call.name == name)
            named.push_back(call);
    return named;
}
} // namespace

TEST_F(ProgramPatchThreadsTest, ThreadsTriggerOnKeyOffQuickReleasesAnActivePatchsVoicesOnTheSubRateThreadFirst)
{
    RecordingPatch& patch = world.AddPatch(model, 1);
    RecordingPatch& neighbour = world.AddPatch(model, 2);
    Orvane::TimbreVoiceAllocator& allocator = world.trackData->GetVoiceAllocator();
    SoundingVoices neighbours(neighbour, allocator, 20, 2, 3);

    // Pairs an activation state with whether the edit should quick-release voices: states 0 and 1
    // leave them sounding, 2 and 3 release them.
    const std::pair<int, bool> cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
    int value = 0;
    for(const auto& [state, releases] : cases)
    {
        SCOPED_TRACE(state);
        SoundingVoices sounding(patch, allocator, 10, 3, 3);
        sounding.voices[1].mState = 4;
        // Voice 13 starts in state 5, the state that released voices end in, so it must get no
        // second quick release. Both voice groups unlink at the end of each pass, so every case
        // starts with just its own four voices.
        SoundingVoices alreadyReleased(patch, allocator, 13, 1, 5);
        SetActivationState(patch, state);
        patch.TakeCalls();

        const int old = value;
        // Flipping between 0 and 1 makes every pass a real change: the four cases set 1, 0, 1, 0.
        value = 1 - value;
        patch.GetTriggerOnKeyOff().SetValue(ParameterValue::Int32(value), Object::Internal);

        std::vector<PatchCall> expected;
        if(releases)
            for(const int index : {12, 11, 10}) // the allocator keeps the latest voice first
            {
                expected.push_back({"DoQuickReleaseVoice", true, index});
                expected.push_back({"Trigger on Key Off", true, old}); // not yet changed
            }
        EXPECT_EQ(patch.TakeCalls(), expected);
        EXPECT_EQ(patch.GetTriggerOnKeyOff().GetRawValue(), value);
        for(const Orvane::Voice& voice : sounding.voices)
            EXPECT_EQ(voice.mState, releases ? 5 : voice.mIndex == 11 ? 4 : 3);
        // Three sounding voices plus the one already released make 4 linked voices; a release
        // takes the three out of the patch's list and leaves only voice 13.
        EXPECT_EQ(allocator.GetPatchRecord(1)->mVoices.GetCount(), releases ? 1 : 4);
        EXPECT_EQ(alreadyReleased.voices[0].mState, 5);
    }
    EXPECT_TRUE(neighbour.TakeCalls().empty());
    for(const Orvane::Voice& voice : neighbours.voices)
        EXPECT_EQ(voice.mState, 3);
    SetActivationState(patch, 0);
}

TEST_F(ProgramPatchThreadsTest, ThreadsEditsBelowAnActivePatchPauseOrQueueAndBelowAnInactiveOneRunAtOnce)
{
    for(const bool active : {true, false})
    {
        SCOPED_TRACE(active ? "active" : "inactive");
        RecordingPatch& patch = world.AddPatch(model, 0);
        Orvane::CommonModulatorList& list = patch.GetModulators();
        list.CreateChildObjectsAt(-1, 1, Object::Internal);
        Orvane::DynamicCommonModulator& slot = *list.GetModulator(0);
        SetActivationState(patch, active ? 2 : 0);
        EXPECT_EQ(patch.IsSounding(), active);
        EXPECT_EQ(slot.IsSounding(), active);
        EXPECT_EQ(slot.CanPerformEditWithoutPausingSubrate(), !active);
        // Discards the calls recorded during activation, so that only those caused by the edits
        // below are compared.
        patch.TakeCalls();

        // A type change of a slot runs inside one pause period, begun and ended on the sub-rate thread.
        PauseCountAtTypeChange listener(slot);
        Object& type = *slot.GetMutableChildObject("Type");
        type.AddListener(&listener);
        type.SetValue(ParameterValue::Int32(2), Object::Internal);
        type.RemoveListener(&listener);
        // Exactly one notification is expected, seen with a pause count of 1 when active and 0
        // when inactive; the count is back at 0 afterwards.
        EXPECT_EQ(listener.counts, std::vector<int>{active ? 1 : 0});
        EXPECT_EQ(slot.GetSubratePauseCount(), 0);
        const std::vector<PatchCall> pauses = PatchCallsNamed(patch.TakeCalls(), "HandleChildSubratePauseCountChange");
        if(active)
        {
            EXPECT_EQ(pauses, (std::vector<PatchCall>{{"HandleChildSubratePauseCountChange", true, 1},
                                                      {"HandleChildSubratePauseCountChange", true, -1}}));
        }
        else
        {
            EXPECT_TRUE(pauses.empty());
        }

        // A new slot of the list is installed by a sub-rate transaction.
        EXPECT_EQ(EditWaitsForTheSubRateThread([&] { list.CreateChildObjectsAt(-1, 1, Object::Internal); }), active);
        EXPECT_EQ(list.GetNumChildObjects(), 2);

        // So is the patch's own pause period.
        bool paused = false;
        // The pause is requested on a child parameter, yet the task checks the patch itself, which
        // shows that the child's request reaches its owner.
        EXPECT_EQ(EditWaitsForTheSubRateThread(
                      [&] {
                          patch.GetTransposeParameter().PauseSubrateWhileRunningTask(
                              [&] { paused = patch.IsSubratePaused(); });
                      }),
                  active);
        EXPECT_EQ(paused, active);
        EXPECT_FALSE(patch.IsSubratePaused());
        SetActivationState(patch, 0);
    }
}

TEST_F(ProgramPatchThreadsTest, ThreadsThePatchsPauseSpansTicksNestsAndEndsBeforeTheTaskReturns)
{
    RecordingPatch& patch = world.AddPatch(model, 0);
    SetActivationState(patch, 3);
    processed.store(&patch);
    WaitForTicks(2);
    ASSERT_GT(processedTicks.load(), 0u);

    bool nestedRan = false;
    patch.PauseSubrateWhileRunningTask(
        [&]
        {
            // Read inside the pause, so ticks processed earlier are already included and the later
            // equality covers paused ticks only.
            const uint64_t before = processedTicks.load();
            EXPECT_TRUE(patch.IsSubratePaused());
            EXPECT_TRUE(patch.CanPerformEditWithoutPausingSubrate());
            // A nested pause runs at once, inside the same period.
            patch.GetKeyZone().PauseSubrateWhileRunningTask([&] { nestedRan = patch.IsSubratePaused(); });
            // Returns only if the thread keeps ticking, so the unchanged count means the patch was
            // skipped, not that the thread stood still.
            WaitForTicks(3);
            EXPECT_EQ(processedTicks.load(), before); // no tick processed the paused patch
        });
    EXPECT_TRUE(nestedRan);
    EXPECT_FALSE(patch.IsSubratePaused());
    EXPECT_FALSE(patch.CanPerformEditWithoutPausingSubrate());
    const uint64_t after = processedTicks.load();
    WaitForTicks(2);
    EXPECT_GT(processedTicks.load(), after);
    processed.store(nullptr);
    // An empty transaction acts as a barrier: once it completes, a tick that had loaded the old
    // pointer has finished, and later ticks see nullptr.
    RunOnSubRateThread([] {});
    SetActivationState(patch, 0);
}
