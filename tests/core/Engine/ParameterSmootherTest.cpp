/*
 * Checks how the smoother moves a value towards its target tick by tick, and how glides and queued
 * requests end early. StartValueSmoother takes a slot, ProcessTick advances the active slots, and
 * a finished glide frees its slot and queues an edit that notifies listeners. No thread runs here:
 * tests tick the smoother and then call RunEdits, so values and notifications can be checked
 * apart. Log lines end with the change type, 1 for UndoAction and 2 for Internal.
 */
#include "Engine/ParameterSmoother.h"
#include "Engine/EditTransactionFifo.h"
#include "Engine/Engine.h"

#include "core/Object/ObjectTestSupport.h"
#include "core/Object/ServerObjectTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Orvane::Engine;
using Orvane::ParameterSmoother;
using ServerObjectTest::Context;
using ServerObjectTest::Object;
using ServerObjectTest::ParameterValue;
using ServerObjectTest::PercentDescriptor;
using ServerObjectTest::TestRoot;
using ServerObjectTest::ValueObject;

namespace
{
/** Integers from a minimum to a maximum, every one valid. */
class SpanDescriptor : public Orvane::ParameterDescriptor
{
public:
    // Equal bounds are allowed and give a range of 0, which the coefficient test uses. The bounds
    // don't limit validity: any Int32 passes IsValidValue.
    SpanDescriptor(int minimum, int maximum) : ParameterDescriptor("Span"), low(minimum), high(maximum) {}

    ParameterType GetParameterType() const override { return NumericInt; }
    int GetMinValue() const override { return low; }
    int GetMaxValue() const override { return high; }
    bool IsValidValue(const ParameterValue& v) const override { return v.GetType() == ParameterValue::Type::Int32; }
    ParameterValue ConvertTextToValue(const std::string& text) const override
    {
        return ParameterValue::Int32(std::stoi(text));
    }
    std::string ConvertValueToText(const ParameterValue& v) const override { return std::to_string(v.ToInt32()); }

private:
    int low;
    int high;
};

/** A sounding root of a context with an engine but no threads: the test is the sub-rate side, calls the smoother
    directly and runs the queued edits itself. */
class ParameterSmootherTest : public ::testing::Test
{
protected:
    ParameterSmootherTest() { root.sounding = true; }
    ~ParameterSmootherTest() override { root.RemoveChildObject(0, root.GetNumChildObjects(), false); }

    void Add(ValueObject& object)
    {
        Object* child[] = {&object};
        root.AddChildObjects(child, 1, -1);
    }
    void Listen(ValueObject& object) { object.AddListener(&listener); }
    // Returns how many edits ran, which the tests compare with the number of notifications they
    // expect.
    int RunEdits() { return context.GetEditTransactionFifo()->ProcessTransactions(); }
    void TickUntilIdle()
    {
        // The limit of 1000 ticks turns a glide that never ends into a failed expectation instead
        // of an endless loop.
        for(int tick = 0; tick < 1000 && smoother.GetNumActiveSmoothers() > 0; ++tick)
            smoother.ProcessTick();
        EXPECT_EQ(smoother.GetNumActiveSmoothers(), 0);
    }

    // Order matters: engine is made from context, smoother comes from engine, and listener writes
    // to log. Destruction goes the other way, so root goes before the context it points to.
    Context context;
    Engine& engine = *context.CreateEngine();
    ParameterSmoother& smoother = engine.GetParameterSmoother();
    TestRoot root{&context};
    PercentDescriptor percent;
    std::vector<std::string> log;
    ObjectTest::RecordingListener listener{"L", log};
};
} // namespace

TEST_F(ParameterSmootherTest, GlideEndsExactlyAtTheTargetAndFreesItsSlot)
{
    ValueObject level("Level", &percent);
    Add(level);
    Listen(level);
    smoother.StartValueSmoother(&level, 100, Object::UndoAction);
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 1);

    std::vector<int> sent;
    // Ticks by hand instead of with TickUntilIdle, to record each value and to look at the log
    // after every step.
    for(int tick = 0; tick < 1000 && smoother.GetNumActiveSmoothers() > 0; ++tick)
    {
        smoother.ProcessTick();
        sent.push_back(level.value.ToInt32());
        EXPECT_TRUE(log.empty()) << "nothing is notified while gliding";
    }
    // ASSERT, because front() and back() below need elements. Two or more values with the first
    // below 100 show a real glide and not a jump.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.back(), 100);
    EXPECT_LT(sent.front(), 100);
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 0);
    // The whole glide queues a single edit, at its end, however many ticks it took.
    EXPECT_EQ(RunEdits(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectValueChanged Level 1"}));
    level.RemoveListener(&listener);
}

TEST_F(ParameterSmootherTest, RestartKeepsTheSlotAndItsFirstChangeType)
{
    ValueObject level("Level", &percent);
    Add(level);
    Listen(level);
    smoother.StartValueSmoother(&level, 100, Object::UndoAction);
    smoother.ProcessTick();
    const int reached = level.value.ToInt32();
    // The same object is already gliding, so its slot is reused: the count stays at 1 and the
    // glide turns from the value reached towards 50.
    smoother.StartValueSmoother(&level, 50, Object::Internal);
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 1);
    EXPECT_EQ(level.value.ToInt32(), reached); // the new glide goes on from where the old one was

    EXPECT_EQ(RunEdits(), 1);
    // The restart notifies once with its own type, Internal. The end of the glide further down
    // still reports UndoAction, the type the slot was first started with.
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectValueChanged Level 2"}));
    log.clear();
    TickUntilIdle();
    EXPECT_EQ(level.value.ToInt32(), 50);
    RunEdits();
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectValueChanged Level 1"}));
    level.RemoveListener(&listener);
}

TEST_F(ParameterSmootherTest, SixtyFifthSmootherFinishesTheLatestAndTakesItsSlot)
{
    std::vector<std::string> names;
    // Reserving keeps the strings from moving as the vector grows, so the c_str() pointers given
    // to earlier objects stay valid.
    names.reserve(65);
    std::vector<std::unique_ptr<ValueObject>> objects;
    for(int i = 0; i < 65; ++i)
    {
        names.push_back("O" + std::to_string(i));
        objects.push_back(std::make_unique<ValueObject>(names.back().c_str(), &percent));
        Add(*objects.back());
        Listen(*objects.back());
    }
    for(int i = 0; i < 64; ++i)
        smoother.StartValueSmoother(objects[size_t(i)].get(), 10 + i, Object::UndoAction);
    EXPECT_TRUE(log.empty());

    // All 64 slots are taken. O63 started last, so it is the one finished at once: it jumps to its
    // target 10 + 63 = 73 and queues its notification, and object 64 glides in its place.
    smoother.StartValueSmoother(objects[64].get(), 90, Object::Internal);
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 64);
    EXPECT_EQ(objects[63]->value.ToInt32(), 73);
    EXPECT_EQ(RunEdits(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectValueChanged O63 1"}));

    TickUntilIdle();
    EXPECT_EQ(objects[64]->value.ToInt32(), 90);
    EXPECT_EQ(objects[63]->value.ToInt32(), 73);
    EXPECT_EQ(objects[0]->value.ToInt32(), 10);
    // Objects 0 to 62 and object 64 end now, which makes 63 + 1 = 64 edits. O63 was already
    // notified above and adds none.
    EXPECT_EQ(RunEdits(), 64);
    for(auto& object : objects)
        object->RemoveListener(&listener);
}

TEST_F(ParameterSmootherTest, CoefficientFollowsTheRelativeJump)
{
    struct JumpCase
    {
        const char* name;
        int minimum;
        int maximum;
        ParameterValue start;
        int target;
        int afterFirstTick;
    };
    // One tick moves the value by jump × coefficient: 0.0975 up to 0.2 of the range, 0.1719 up to 0.35, else 0.75.
    const JumpCase cases[] = {
        {"exactly 0.2 of the range", 0, 100, ParameterValue::Int32(0), 20, 2},
        {"just above 0.2", 0, 100, ParameterValue::Int32(0), 21, 4},
        {"exactly 0.35 of the range", 0, 100, ParameterValue::Int32(0), 35, 6},
        {"above 0.35", 0, 100, ParameterValue::Int32(0), 36, 27},
        {"downwards", 0, 100, ParameterValue::Int32(40), 20, 38},
        {"range of 0", 5, 5, ParameterValue::Int32(0), 10, 8},
        {"a start that is not an integer counts as 0", 0, 100, ParameterValue::Float(50.0f), 60, 45},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SpanDescriptor span(c.minimum, c.maximum);
        ValueObject object("Value", &span);
        object.value = c.start;
        smoother.StartValueSmoother(&object, c.target, Object::UndoAction);
        smoother.ProcessTick();
        EXPECT_EQ(object.value.ToInt32(), c.afterFirstTick);
        // The object and its descriptor go at the end of each pass, so no glide may be left that
        // refers to them.
        smoother.CancelSmoothersForDescendants(nullptr, false);
    }
}

TEST_F(ParameterSmootherTest, CancellingStopsGlidesWithOrWithoutFinalValues)
{
    ValueObject first("First", &percent), second("Second", &percent);
    Add(first);
    Add(second);
    Listen(first);
    Listen(second);

    smoother.StartValueSmoother(&first, 100, Object::UndoAction);
    smoother.StartValueSmoother(&second, 100, Object::Internal);
    smoother.ProcessTick();
    // A null ancestor covers every glide, and false leaves the values where they are. The one tick
    // before moved both by 100 × 0.75, hence 75 below, and the tick after the cancel changes
    // nothing.
    smoother.CancelSmoothersForDescendants(nullptr, false);
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 0);
    smoother.ProcessTick();
    EXPECT_EQ(first.value.ToInt32(), 75);
    EXPECT_EQ(second.value.ToInt32(), 75);
    // A glide dropped without its final value notifies nobody.
    EXPECT_EQ(RunEdits(), 0);

    // The slots are free again, so these are new glides from 75 and not restarts, which would
    // queue notifications of their own.
    smoother.StartValueSmoother(&first, 0, Object::UndoAction);
    smoother.StartValueSmoother(&second, 0, Object::Internal);
    // With true, each value jumps to its target and one edit per object is queued, carrying the
    // change type of its own glide.
    smoother.CancelSmoothersForDescendants(nullptr, true);
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 0);
    EXPECT_EQ(first.value.ToInt32(), 0);
    EXPECT_EQ(second.value.ToInt32(), 0);
    RunEdits();
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectValueChanged First 1", "L ObjectValueChanged Second 2"}));
    first.RemoveListener(&listener);
    second.RemoveListener(&listener);
}

TEST_F(ParameterSmootherTest, CancellingForAnAncestorLeavesItsOwnGlide)
{
    ValueObject parent("Parent", &percent), child("Child", &percent);
    Add(parent);
    Object* grandChild[] = {&child};
    parent.AddChildObjects(grandChild, 1, -1);

    smoother.StartValueSmoother(&parent, 100, Object::UndoAction);
    smoother.StartValueSmoother(&child, 100, Object::UndoAction);
    // Only objects below `parent` are meant. The child jumps to 100 and frees its slot, while the
    // parent's own glide stays active and moves on with the next tick.
    smoother.CancelSmoothersForDescendants(&parent, true);
    EXPECT_EQ(child.value.ToInt32(), 100);
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 1);
    smoother.ProcessTick();
    EXPECT_GT(parent.value.ToInt32(), 0);
    EXPECT_LT(parent.value.ToInt32(), 100);
    parent.RemoveChildObject(0, 1, false);
}

TEST_F(ParameterSmootherTest, ServerObjectCancelsOnlyWithAnEngineAndBothStopFlagsClear)
{
    ValueObject parent("Parent"), child("Child", &percent);
    Add(parent);
    Object* grandChild[] = {&child};
    parent.AddChildObjects(grandChild, 1, -1);
    smoother.StartValueSmoother(&child, 100, Object::UndoAction);

    // Each of these four calls has one obstacle: no context, a context without an engine, the gone
    // flag, and the cancellation flag. The flags are set one at a time, so each is shown to block
    // by itself, and the child's glide is still there afterwards.
    parent.CancelSmoothersForDescendants(nullptr, false);
    Context withoutEngine;
    parent.CancelSmoothersForDescendants(&withoutEngine, false);
    engine.SetSmootherGone(true);
    parent.CancelSmoothersForDescendants(&context, false);
    engine.SetSmootherGone(false);
    engine.SetSmootherCancellationStopped(true);
    parent.CancelSmoothersForDescendants(&context, false);
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 1);

    engine.SetSmootherCancellationStopped(false);
    // The same call as before, now with an engine and both flags clear, reaches the child's glide.
    parent.CancelSmoothersForDescendants(&context, false);
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 0);
    parent.RemoveChildObject(0, 1, false);
}

TEST_F(ParameterSmootherTest, CancellingDiscardsRequestsAlsoOfObjectsDestroyedMeanwhile)
{
    ValueObject kept("Kept", &percent);
    auto doomed = std::make_unique<ValueObject>("Doomed", &percent);
    Add(kept);
    Add(*doomed);

    EXPECT_TRUE(smoother.AddRequest(&kept, 10));
    EXPECT_FALSE(smoother.AddRequest(&kept, 20)); // one entry per object
    EXPECT_TRUE(smoother.AddRequest(doomed.get(), 30));
    doomed.reset(); // clears its entry; the discard below must not reach it
    // Still 2: the destroyed object's entry is emptied but keeps its place in the queue until the
    // discard.
    EXPECT_EQ(smoother.GetNumPendingRequests(), 2);

    smoother.CancelSmoothersForDescendants(nullptr, false);
    EXPECT_EQ(smoother.GetNumPendingRequests(), 0);
    EXPECT_TRUE(smoother.AddRequest(&kept, 40)); // the discard cleared the object's reference
    // Drops the last request while `kept` still exists.
    smoother.CancelSmoothersForDescendants(nullptr, false);
}

TEST_F(ParameterSmootherTest, DestroyedGlidingObjectLeavesItsSlotFree)
{
    ValueObject survivor("Survivor", &percent);
    Add(survivor);
    auto doomed = std::make_unique<ValueObject>("Doomed", &percent);
    Add(*doomed);
    // The object to be destroyed starts first, so the slot that becomes free is not the latest one
    // and the survivor's glide has to go on regardless of it.
    smoother.StartValueSmoother(doomed.get(), 100, Object::UndoAction);
    smoother.StartValueSmoother(&survivor, 100, Object::UndoAction);

    doomed.reset();
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 1);
    TickUntilIdle(); // touches only the survivor
    EXPECT_EQ(survivor.value.ToInt32(), 100);
    // One edit, from the survivor's end; the destroyed object queues no notification.
    EXPECT_EQ(RunEdits(), 1);
}
