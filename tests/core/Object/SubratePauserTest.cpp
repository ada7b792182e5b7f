/*
 * Checks how work that needs the sub-rate thread paused is bracketed by a pause period. The
 * fixture hangs a typed slot below a root that counts pauses, and the root's observer appends one
 * Report for each change of the count. The tests read those reports, and the root's sums and
 * period counters, after the pausing call has returned. They cover plain and nested tasks, type
 * changes by several routes, a task that throws, a slot with no root above it, and value glides
 * that are running when their object is replaced.
 */
#include "DynamicTypedObjectTestSupport.h"
#include "core/Engine/EngineTestSupport.h"

#include "Engine/Engine.h"
#include "TestProduct.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace DynamicTypedObjectTest;

namespace
{
/** A named slot below a root that cannot take edits without pausing, in a context whose sub-rate thread ticks. */
class SlotPauseTest : public EngineTest::RunningEngine
{
protected:
    // One change of the root's pause count, with delta 1 for the start of a period and -1 for its
    // end. A single complete period therefore leaves two entries.
    struct Report
    {
        int delta;
        bool onSubrateThread;
        bool duringBlock;
        uint64_t tick;
    };

    SlotPauseTest()
    {
        // Makes edits below the root need a pause, which is why the slot refuses unpaused edits
        // once a period is over.
        root.pausesSubrate = true;
        Object* child = &slot;
        root.AddChildObjects(&child, 1, -1);
        // The thread, block state and tick are sampled inside the observer because they describe
        // the moment of the change. The test thread could not work them out afterwards.
        root.observer = [this](int delta)
        {
            reports.push_back({delta, EngineTest::IsThread(pthread_self(), SubrateThreadID()), inBlock.load(),
                               context.GetSubrateThread().GetNumTicks()});
        };
    }
    ~SlotPauseTest() override
    {
        // The observer writes to reports, which is destroyed before root because members go in
        // reverse order. The slot goes before the root too, so both ties are cut here first.
        root.observer = nullptr;
        root.RemoveChildObject(0, 1, false);
    }

    // The pause sum as text, which the change log adds to its entries so that each one shows
    // whether a period was open, as in "sum 1".
    std::string PauseSum() const { return "sum " + std::to_string(root.pauseSum.load()); }

    PauseRecordingRoot root{&context};
    NamedTestSlot slot{"Slot"};
    // Written on the sub-rate thread inside transactions that the test thread waited for.
    std::vector<Report> reports;
};
} // namespace

TEST_F(SlotPauseTest, ThreadsTaskRunsInsideOnePausePeriodThatStartsAndEndsBetweenTicks)
{
    // The task has to run on the thread that asked for the pause, so that thread is remembered for
    // the check inside.
    const pthread_t caller = pthread_self();
    bool ran = false;
    slot.PauseSubrateWhileRunningTask(
        [&]
        {
            ran = EngineTest::IsThread(pthread_self(), caller);
            EXPECT_EQ(root.pauseSum.load(), 1);
            EXPECT_EQ(slot.GetSubratePauseCount(), 1);
            EXPECT_TRUE(slot.CanPerformEditWithoutPausingSubrate());
            EXPECT_TRUE(slot.GetDynamicObject()->CanPerformEditWithoutPausingSubrate());
            // The sub-rate thread goes on ticking during the period.
            const uint64_t ticks = context.GetSubrateThread().GetNumTicks();
            // With a count of 10 read above, this waits for 12 or more. A single tick that was
            // already under way when the count was read is not enough.
            EXPECT_TRUE(EngineTest::WaitUntil([&] { return context.GetSubrateThread().GetNumTicks() > ticks + 1; }));
        });
    EXPECT_TRUE(ran);
    EXPECT_EQ(root.pauseSum.load(), 0);
    EXPECT_EQ(slot.GetSubratePauseCount(), 0);
    EXPECT_FALSE(slot.CanPerformEditWithoutPausingSubrate());
    // A fatal check, because the two entries are indexed right after it.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].delta, 1);
    EXPECT_EQ(reports[1].delta, -1);
    for(const Report& report : reports)
    {
        EXPECT_TRUE(report.onSubrateThread);
        EXPECT_FALSE(report.duringBlock);
    }
    // The end lies on a later tick than the start because the task itself waited for ticks to
    // pass.
    EXPECT_GT(reports[1].tick, reports[0].tick);
}

TEST_F(SlotPauseTest, ThreadsNestedPausesOnAndBelowTheSlotRunAtOnce)
{
    const pthread_t caller = pthread_self();
    std::vector<std::string> ran;
    slot.PauseSubrateWhileRunningTask(
        [&]
        {
            // The casts give the list one element type. It holds the slot, one of its parameters
            // and its inner object, so nesting is tried on the paused object and on two objects
            // below it.
            for(ServerObject* object : {static_cast<ServerObject*>(&slot), static_cast<ServerObject*>(&slot.enable),
                                        static_cast<ServerObject*>(slot.GetDynamicObject())})
                object->PauseSubrateWhileRunningTask(
                    [&, object]
                    {
                        // A name is recorded only if the nested task runs on the calling thread
                        // while the sum is still 1. The list compared below thus proves thread,
                        // sum and order together.
                        if(EngineTest::IsThread(pthread_self(), caller) && root.pauseSum.load() == 1)
                            ran.emplace_back(object->GetName());
                    });
        });
    EXPECT_EQ(ran, (std::vector<std::string>{"Slot", "Enable", "Object"}));
    // Four pausing calls share one period, so the root sees one start and one end.
    EXPECT_EQ(root.pausePeriods.load(), 1);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(SlotPauseTest, ThreadsEveryKindOfTypeChangeReplacesTheObjectInsideOnePausePeriod)
{
    // This parameter stays in place while the object beside it is replaced, so one reference
    // serves all five changes.
    Object& type = *slot.GetMutableChildObject("Type");
    ModulatorMessage generator;
    // The mutable accessor marks this part of the message as present although none of its fields
    // is set. That is enough for the recall below to end at type 2.
    generator.mutable_number_generator();
    // One way to change the type and the type expected afterwards. The cases build on each other
    // in order: 1, 2, 0, back to 2 by undo, and 0 again by redo.
    struct Change
    {
        const char* name;
        std::function<void()> run;
        int typeAfter;
    };
    const Change changes[] = {
        {"direct change", [&] { type.SetValue(ParameterValue::Int32(1), Object::Internal); }, 1},
        {"recall that changes the type", [&] { ASSERT_TRUE(slot.ReadFromBuffer(generator.SerializeAsString())); }, 2},
        {"user edit",
         [&]
         {
             // Gives the edit a transaction of its own, so that the undo in the next case returns
             // to type 2.
             root.undoManager.BeginNewTransaction("Type");
             type.SetValue(ParameterValue::Int32(0), Object::UserEdit);
         },
         0},
        {"undo of the user edit", [&] { ASSERT_TRUE(root.undoManager.Undo()); }, 2},
        {"redo of the user edit", [&] { ASSERT_TRUE(root.undoManager.Redo()); }, 0},
    };
    for(const Change& change : changes)
    {
        SCOPED_TRACE(change.name);
        std::vector<std::string> log;
        ChangeLog listener(log, [this] { return PauseSum(); });
        slot.AddListener(&listener);
        // This object is deleted by the change, which is the source of the "Deleted" entry.
        // Afterwards only the slot's registration is left to remove.
        slot.GetDynamicObject()->AddListener(&listener);
        const int periodsBefore = root.pausePeriods.load();

        change.run();
        slot.RemoveListener(&listener);
        EXPECT_EQ(slot.GetDynamicObject()->kind, change.typeAfter);
        // The deletion is logged with sum 1 as well, so the old object goes before the period
        // ends. A later deletion would read "sum 0".
        EXPECT_EQ(log, (std::vector<std::string>{"AboutToChange 3 sum 1", "Changed 3 sum 1", "Deleted sum 1"}));
        // The counter runs on through all the cases, hence the difference.
        EXPECT_EQ(root.pausePeriods.load() - periodsBefore, 1);
        EXPECT_EQ(root.pauseSum.load(), 0);
    }
}

TEST_F(SlotPauseTest, ThreadsTaskThatThrowsStillEndsItsPausePeriod)
{
    // The exception reaches the caller unchanged, and the pause count is back at 0 by then.
    EXPECT_THROW(slot.PauseSubrateWhileRunningTask([] { throw std::runtime_error("failed edit"); }),
                 std::runtime_error);
    EXPECT_EQ(root.pauseSum.load(), 0);
    EXPECT_EQ(slot.GetSubratePauseCount(), 0);
    EXPECT_EQ(reports.size(), 2u);
}

TEST(SubratePauser, SlotWithoutParentRunsTasksAtOnce)
{
    NamedTestSlot slot("Slot");
    // Starts at -1 so that a task that did not run differs from one that ran with a count of 0.
    int countInside = -1;
    slot.PauseSubrateWhileRunningTask([&] { countInside = slot.GetSubratePauseCount(); });
    EXPECT_EQ(countInside, 0);
    slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(2), Object::Internal);
    EXPECT_EQ(slot.GetDynamicObject()->kind, 2);
}

TEST(SlotReplacement, ThreadsGlidesBelowTheReplacedObjectEndWithIt)
{
    EngineTestKit::TestProduct product;
    product.smoothing = true;
    Orvane::Context context;
    context.CreateEngine();
    ASSERT_TRUE(context.StartEngineThreads());
    {
        // The inner scope destroys the slot and the root while the context they use still exists
        // and its threads run.
        PauseRecordingRoot root(&context);
        root.pausesSubrate = true;
        NamedTestSlot slot("Slot");
        Object* child = &slot;
        root.AddChildObjects(&child, 1, -1);
        slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(1), Object::Internal);
        const Orvane::ParameterSmoother& smoother = context.GetEngine()->GetParameterSmoother();

        // A jump of a tenth of the range glides for tens of ticks.
        slot.GetDynamicObject()->level.SetValue(ParameterValue::Int32(1000), Object::UndoAction);
        // Shows that a glide is really under way before the type change. Without it the later
        // count of 0 would prove nothing.
        EXPECT_EQ(smoother.GetNumActiveSmoothers(), 1);
        const int periodsBefore = root.pausePeriods.load();
        slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(2), Object::Internal);
        EXPECT_EQ(smoother.GetNumActiveSmoothers(), 0);
        // Ending the glide and replacing the object take one period together, not one each.
        EXPECT_EQ(root.pausePeriods.load() - periodsBefore, 1);
        root.RemoveChildObject(0, 1, false);
    }
    context.StopEngineThreads();
}
