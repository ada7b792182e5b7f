/*
 * Checks how linked parameter values constrain each other, first with a small group defined here,
 * then with DiscreteRange and SlopedDiscreteRange. The fixture structs declare a context, a root
 * and the object under test in that order, so the object is destroyed first and the context last.
 * A test sets one value, the group that owns it adjusts the siblings, and the raw values are read
 * back. The linked values are changed as user edits so that the root's undo manager records them;
 * the range tests set their values with Internal. Recall may store bounds that cross, which a
 * single SetValue may not.
 */
#include "core/Object/ServerObjectTestSupport.h"

#include "Object/UndoManager.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/DiscreteRange.pb.h"
#include "Parameter/SlopedDiscreteRange.h"

#include <gtest/gtest.h>

#include <cmath>

namespace DiscreteRangeTest
{
using namespace ServerObjectTest;
using Orvane::DiscreteRange;
using Orvane::LinkedValueGroup;
using Orvane::LinkedValueObject;
using Orvane::SlopedDiscreteRange;

// The function-local static is built on the first call and lives until the program ends, so the
// values and ranges that are handed its address can't outlive it.
const Orvane::BasicParameterDescriptor& KeyRangeDescriptor()
{
    static const Orvane::BasicParameterDescriptor descriptor(
        "Test Key", 0, 127, nullptr, Orvane::ParameterDescriptor::NumericInt, nullptr, true, false);
    return descriptor;
}

/** A sounding root with an undo manager that keeps history. */
class UndoRoot : public TestRoot
{
public:
    explicit UndoRoot(Context* rootContext) : TestRoot(rootContext) { sounding = true; }
    // The getter is const but hands out a non-const manager, which is why undoManager is mutable.
    Orvane::UndoManagerBase* GetUndoManager() const override { return &undoManager; }
    mutable Orvane::UndoManager undoManager{30000, 30};
};

/** Three linked values: after "a" changed, "b" and "c" follow as a + 1 and a + 2. Counts the group's hooks. */
class FollowingGroup : public LinkedValueGroup
{
public:
    FollowingGroup() : LinkedValueGroup("group")
    {
        // The three values start at 0 and share one descriptor, so an untouched group reads 0, 0,
        // 0.
        for(auto [value, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}, std::pair{&c, "c"}})
            RegisterParameter(*value, name, &KeyRangeDescriptor(), ParameterValue::Int32(0), Enabled);
    }
    // Runs while a, b and c still exist: members are destroyed after this body and before the
    // LinkedValueGroup base.
    ~FollowingGroup() override { HandleObjectDestruction(); }

    void HandleChildLinkedValueAboutToChange(Object*, ParameterValue&) override { ++hooks; }
    // A change of b or c is counted and then ignored, so the values set below don't start another
    // round of following.
    void HandleChildLinkedValueChanged(Object* child, ChangeType) override
    {
        ++hooks;
        if(child != &a)
            return;
        // By now a holds its new value: after a was set to 10, b becomes 11 and c becomes 12.
        b.SetValue(ParameterValue::Int32(a.GetRawValue() + 1), Internal);
        c.SetValue(ParameterValue::Int32(a.GetRawValue() + 2), Internal);
    }

    LinkedValueObject a, b, c;
    // Reset by a test to show whether a later operation went through the group.
    int hooks = 0;
};

struct LinkedTree
{
    LinkedTree()
    {
        // The root is made known to the context before the group is added below it.
        context.SetRootObject(&root);
        Object* child = &group;
        root.AddChildObjects(&child, 1, -1);
    }
    // The context drops its pointer before the members go, since root is destroyed earlier than
    // context.
    ~LinkedTree() { context.SetRootObject(nullptr); }

    std::vector<int> Values() const { return {group.a.GetRawValue(), group.b.GetRawValue(), group.c.GetRawValue()}; }

    Context context;
    UndoRoot root{&context};
    FollowingGroup group;
};

// Undo writes back the recorded values of a, b and c as one step and leaves the group's hooks out.
// Redo works from the record in the same way.
TEST(LinkedValue, AnEditThatMovedSiblingsIsUndoneInOneStepWithoutTheGroup)
{
    LinkedTree t;
    t.group.a.SetValue(ParameterValue::Int32(10), Object::UserEdit);
    ASSERT_EQ(t.Values(), (std::vector<int>{10, 11, 12}));

    // The edit itself has already run the hooks, so the count starts afresh for the undo.
    t.group.hooks = 0;
    ASSERT_TRUE(t.root.undoManager.Undo());
    EXPECT_EQ(t.Values(), (std::vector<int>{0, 0, 0}));
    // Had the hooks run, setting a back to 0 would have made b 1 and c 2.
    EXPECT_EQ(t.group.hooks, 0);
    EXPECT_TRUE(t.group.IsLinkingEnabled());

    ASSERT_TRUE(t.root.undoManager.Redo());
    EXPECT_EQ(t.Values(), (std::vector<int>{10, 11, 12}));
}

TEST(LinkedValue, ActionsNeverMerge)
{
    LinkedTree t;
    // The caller owns the action it gets, hence the unique_ptr.
    std::unique_ptr<Orvane::UndoableAction> first(t.group.a.CreateValueChangeAction(ParameterValue::Int32(5)));
    std::unique_ptr<Orvane::UndoableAction> second(t.group.a.CreateValueChangeAction(ParameterValue::Int32(6)));
    // A null result means that the two actions stay separate.
    EXPECT_EQ(first->CreateCoalescedAction(second.get()), nullptr);

    // Two edits in one transaction are undone together, each restoring the values from before it.
    t.group.a.SetValue(ParameterValue::Int32(5), Object::UserEdit);
    t.group.a.SetValue(ParameterValue::Int32(6), Object::UserEdit);
    // The order counts: taking back the 6 gives 5, 6, 7, and taking back the 5 then gives 0, 0, 0.
    // Undone the other way round, the values would end at 5, 6, 7.
    ASSERT_TRUE(t.root.undoManager.Undo());
    EXPECT_EQ(t.Values(), (std::vector<int>{0, 0, 0}));
}

TEST(LinkedValue, AnActionWhoseObjectIsGoneFailsAndTheHistoryIsDiscarded)
{
    LinkedTree t;
    t.group.a.SetValue(ParameterValue::Int32(10), Object::UserEdit);
    // The group still exists, but under its new name the recorded action no longer finds it.
    t.group.SetName("renamed");
    t.root.undoManager.Undo();
    EXPECT_EQ(t.Values(), (std::vector<int>{10, 11, 12}));
    // One failed action empties both directions of the history, so no later step can start from a
    // state it wasn't recorded for.
    EXPECT_FALSE(t.root.undoManager.CanUndo());
    EXPECT_FALSE(t.root.undoManager.CanRedo());
}

// A root with one range below it. Without further calls the bounds sit at the descriptor's limits,
// 0 and 127.
struct RangeTree
{
    RangeTree()
    {
        Object* child = &range;
        root.AddChildObjects(&child, 1, -1);
        range.Initialize("Low", "High", &KeyRangeDescriptor());
    }

    Context context;
    TestRoot root{&context};
    DiscreteRange range{"range"};
};

// A bound set past the other one is held at it, from either side. Recall and Reset bypass that,
// because they write both bounds as a pair.
TEST(DiscreteRange, ABoundStopsAtTheOtherExceptDuringResetAndRecall)
{
    RangeTree t;
    EXPECT_EQ(t.range.GetMinimumValue(), 0);
    EXPECT_EQ(t.range.GetMaximumValue(), 127);

    t.range.GetMaximum().SetValue(ParameterValue::Int32(20), Object::Internal);
    t.range.GetMinimum().SetValue(ParameterValue::Int32(30), Object::Internal);
    EXPECT_EQ(t.range.GetMinimumValue(), 20);
    // Lowering the minimum to 5 first makes room, so the maximum asked for 2 moves from 20 down to
    // 5.
    t.range.GetMinimum().SetValue(ParameterValue::Int32(5), Object::Internal);
    t.range.GetMaximum().SetValue(ParameterValue::Int32(2), Object::Internal);
    EXPECT_EQ(t.range.GetMaximumValue(), 5);

    VelkProtocolMessage::DiscreteRange message;
    message.mutable_min()->set_value(100);
    message.mutable_max()->set_value(50);
    // With linking at work, a minimum of 100 and a maximum of 50 could not both be stored.
    t.range.Recall(message);
    EXPECT_EQ(t.range.GetMinimumValue(), 100);
    EXPECT_EQ(t.range.GetMaximumValue(), 50);
    EXPECT_TRUE(t.range.IsLinkingEnabled());

    t.range.Reset();
    EXPECT_EQ(t.range.GetMinimumValue(), 0);
    EXPECT_EQ(t.range.GetMaximumValue(), 127);
}

// A bound that the message lacks goes back to its descriptor's limit, whatever it held before, and
// its child modulations are removed with it.
TEST(DiscreteRange, AMissingBoundTakesTheLimitAndLosesItsModulations)
{
    RangeTree t;
    t.range.GetMinimum().SetValue(ParameterValue::Int32(40), Object::Internal);
    ASSERT_EQ(t.range.GetMinimum().CreateChildObjectsAt(-1, 1, Object::Internal), 1);
    ASSERT_EQ(t.range.GetMaximum().CreateChildObjectsAt(-1, 1, Object::Internal), 1);

    VelkProtocolMessage::DiscreteRange message;
    // The minimum is left out, so it must go from 40 to 0 and lose its routing.
    message.mutable_max()->set_value(90);
    t.range.Recall(message);
    EXPECT_EQ(t.range.GetMinimumValue(), 0);
    EXPECT_EQ(t.range.GetMinimum().GetNumChildObjects(), 0);
    EXPECT_EQ(t.range.GetMaximumValue(), 90);

    // The default message has neither bound.
    t.range.GetMaximum().CreateChildObjectsAt(-1, 1, Object::Internal);
    t.range.Recall(VelkProtocolMessage::DiscreteRange::default_instance());
    EXPECT_EQ(t.range.GetMaximumValue(), 127);
    EXPECT_EQ(t.range.GetMaximum().GetNumChildObjects(), 0);

    VelkProtocolMessage::DiscreteRange stored;
    // 12 differs from the starting value 0, so the copy can only have it from the stored message.
    t.range.GetMinimum().SetValue(ParameterValue::Int32(12), Object::Internal);
    t.range.Store(stored);
    DiscreteRange copy("copy");
    copy.Initialize("Low", "High", &KeyRangeDescriptor());
    copy.Recall(stored);
    EXPECT_EQ(copy.GetMinimumValue(), 12);
    EXPECT_EQ(copy.GetMaximumValue(), 127);
}

// Like RangeTree, with fades at both ends. The independent flag decides whether the slope starts
// are values of their own or are derived from the bounds and widths.
struct SlopedTree
{
    explicit SlopedTree(bool independent)
    {
        Object* child = &range;
        root.AddChildObjects(&child, 1, -1);
        range.Initialize("Low", "High", &KeyRangeDescriptor(), "Low Fade", "High Fade", "Low Start", "High Start",
                         "Low Curve", "High Curve", &KeyRangeDescriptor(), independent, &KeyRangeDescriptor());
    }
    void Set(LinkedValueObject& value, int v) { value.SetValue(ParameterValue::Int32(v), Object::Internal); }
    // The minimum is set while the old maximum still holds. The callers here pass a lower bound
    // below that maximum, such as 10 under 127.
    void SetRange(int lo, int hi)
    {
        Set(range.GetMinimum(), lo);
        Set(range.GetMaximum(), hi);
    }

    Context context;
    TestRoot root{&context};
    SlopedDiscreteRange range{"range"};
};

// A fade of width 4 has 5 steps, so a position inside it weighs (position - 10 + 1) / 5: 10 gives
// 0.2 and 14 gives 1. Outside the bounds the weight is 0.
TEST(SlopedDiscreteRange, WeightsRiseInEqualStepsAcrossTheLowerFade)
{
    SlopedTree t(false);
    t.SetRange(10, 20);
    t.Set(t.range.GetMinSlope(), 4);
    EXPECT_FALSE(t.range.GetMinSlopeStart().IsEnabled());
    const std::pair<int, float> weights[] = {{9, 0.0f},  {10, 0.2f}, {11, 0.4f}, {12, 0.6f}, {13, 0.8f},
                                             {14, 1.0f}, {15, 1.0f}, {20, 1.0f}, {21, 0.0f}};
    for(const auto& [position, weight] : weights)
    {
        SCOPED_TRACE(position);
        EXPECT_FLOAT_EQ(t.range.GetMultiplier(position), weight);
    }

    t.range.GetMinCurveType().SetValue(ParameterValue::Int32(SlopedDiscreteRange::Exponential), Object::Internal);
    // The curve bends the linear weight w into sin(w * pi / 2). Position 12 has w = 0.6 and so
    // about 0.81.
    EXPECT_FLOAT_EQ(t.range.GetMultiplier(12), std::sin(0.5f * 3.14159274f * 0.6f));

    // The upper fade: 18 ... 20 fall in steps of a third.
    t.Set(t.range.GetMaxSlope(), 2);
    EXPECT_FLOAT_EQ(t.range.GetMultiplier(17), 1.0f);
    EXPECT_FLOAT_EQ(t.range.GetMultiplier(19), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(t.range.GetMultiplier(20), 1.0f / 3.0f);
}

// The range 10 ... 20 has room for 10 in fades. The width set last wins and the other one shrinks:
// 8 leaves 2. The starts are then 10 + 2 and 20 - 8, both 12.
TEST(SlopedDiscreteRange, FadeWidthsFitTheRangeAndTheSlopeStartsFollow)
{
    SlopedTree t(false);
    t.SetRange(10, 20);
    t.Set(t.range.GetMinSlope(), 4);
    t.Set(t.range.GetMaxSlope(), 8);
    EXPECT_EQ(t.range.GetMaxSlope().GetRawValue(), 8);
    EXPECT_EQ(t.range.GetMinSlope().GetRawValue(), 2);
    EXPECT_EQ(t.range.GetMinSlopeStart().GetRawValue(), 12);
    EXPECT_EQ(t.range.GetMaxSlopeStart().GetRawValue(), 12);

    // 15 is cut to the whole room of 10, which leaves nothing for the upper fade.
    t.Set(t.range.GetMinSlope(), 15);
    EXPECT_EQ(t.range.GetMinSlope().GetRawValue(), 10);
    EXPECT_EQ(t.range.GetMaxSlope().GetRawValue(), 0);

    // Narrowing the range shrinks the fades.
    t.Set(t.range.GetMaximum(), 16);
    // The range is now 10 ... 16, so the width 10 falls to 6, and the upper start is 16 - 0.
    EXPECT_EQ(t.range.GetMinSlope().GetRawValue(), 6);
    EXPECT_EQ(t.range.GetMaxSlopeStart().GetRawValue(), 16);
}

// Here the fades lie outside the two starts. Below 20 a weight is 1 - (20 - position) / 5, so 16
// gives 0.2; above 80 it is 1 - (position - 80) / 10, so 89 gives 0.1.
TEST(SlopedDiscreteRange, IndependentSlopeStartsLeaveTheWidthsUnconstrained)
{
    SlopedTree t(true);
    t.SetRange(0, 100);
    t.Set(t.range.GetMinSlope(), 4);
    t.Set(t.range.GetMinSlopeStart(), 20);
    t.Set(t.range.GetMaxSlope(), 9);
    t.Set(t.range.GetMaxSlopeStart(), 80);
    EXPECT_TRUE(t.range.GetMinSlopeStart().IsEnabled());
    const std::pair<int, float> weights[] = {{15, 0.0f}, {16, 0.2f}, {20, 1.0f}, {50, 1.0f},
                                             {80, 1.0f}, {89, 0.1f}, {90, 0.0f}};
    for(const auto& [position, weight] : weights)
    {
        SCOPED_TRACE(position);
        EXPECT_FLOAT_EQ(t.range.GetMultiplier(position), weight);
    }

    // In a range of 10 the width 15 is kept, and the start stays at 20 although it lies beyond the
    // maximum.
    t.SetRange(0, 10);
    t.Set(t.range.GetMinSlope(), 15);
    EXPECT_EQ(t.range.GetMinSlope().GetRawValue(), 15);
    EXPECT_EQ(t.range.GetMinSlopeStart().GetRawValue(), 20);
}

TEST(SlopedDiscreteRange, RecallFromADiscreteRangeClearsTheFades)
{
    SlopedTree t(false);
    t.SetRange(10, 20);
    t.Set(t.range.GetMinSlope(), 3);
    // Set to something other than 0, so that the recall has a curve to clear.
    t.range.GetMaxCurveType().SetValue(ParameterValue::Int32(1), Object::Internal);

    VelkProtocolMessage::DiscreteRange message;
    message.mutable_min()->set_value(30);
    t.range.Recall(message);
    EXPECT_EQ(t.range.GetMinimumValue(), 30);
    EXPECT_EQ(t.range.GetMaximumValue(), 127);
    // The slope starts read 0 as well, not the 30 and 127 that following the bounds would give.
    // The casts are needed because a braced list must have one element type.
    for(Orvane::IntParameter* value : {static_cast<Orvane::IntParameter*>(&t.range.GetMinSlope()),
                                       static_cast<Orvane::IntParameter*>(&t.range.GetMaxSlope()),
                                       static_cast<Orvane::IntParameter*>(&t.range.GetMinSlopeStart()),
                                       static_cast<Orvane::IntParameter*>(&t.range.GetMaxSlopeStart()),
                                       &t.range.GetMinCurveType(), &t.range.GetMaxCurveType()})
        EXPECT_EQ(value->GetRawValue(), 0) << value->GetName();

    // The curve type descriptor stores the schema's numbers.
    const auto& curve = SlopedDiscreteRange::sParamDescCurveType;
    EXPECT_EQ(curve.ConvertValueToText(ParameterValue::Int32(1)), "Exponential");
    EXPECT_EQ(curve.ConvertValueToStorage(ParameterValue::Int32(1)),
              ParameterValue::Int32(VelkProtocolMessage::SlopedDiscreteRange::CURVE_EXPONENTIAL));
}
} // namespace DiscreteRangeTest
