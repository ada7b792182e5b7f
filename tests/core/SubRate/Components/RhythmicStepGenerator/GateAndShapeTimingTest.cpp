/*
 * Runs whole generators tick by tick and checks how lanes depend on each other in time. The first
 * test follows the gate through one step of 250 ticks: its length comes from a pulse width in
 * percent, and the fade levels drop once it has elapsed. The second runs a shape lane and a
 * step-sequencer lane that uses the shape, in both execution orders, and compares the recorded
 * output with the shape value of the same or the previous tick.
 */
#include "TimingLaneTestSupport.h"

#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthStep.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeStep.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace GateAndShapeTimingTest
{
using Orvane::Object;
using TimingLaneTest::TimingFixture;

TEST(PulseWidthLane, WithTheTimingLaneTheGateEndsAfterPulseWidthTimesTwoAndAHalfTicksAndTheFadesFallWithinThree)
{
    // 98 is the widest whose fade ends before the next step at tick 250 opens the gate again.
    for(const int width : {1, 40, 98})
    {
        SCOPED_TRACE(width);
        TimingFixture f;
        f.TimeSteps({250});
        auto& gate = dynamic_cast<Orvane::PulseWidthLane&>(*f.AddSlot(Orvane::LaneTypeGate).GetDynamicObject());
        gate.GetStepList().CreateChildObjectsAt(-1, 1, Object::Internal);
        TimingFixture::Set(gate.GetStepList().GetChild(0)->GetStepValueParameter(), width);
        TimingFixture::LoopForever(gate.GetSequenceControl(), 1);
        f.Trigger();
        // One percent of 250 ticks is 2.5 ticks, so the widths 1, 40 and 98 give gates of 2.5, 100
        // and 245 ticks.
        const float length = static_cast<float>(width) * 2.5f;
        EXPECT_FLOAT_EQ(f.Timing().gateLength, length) << "a hundredth of the step per percent";

        // A length of 2.5 rounds up to 3: the gate is still open on ticks 1 and 2 and has ended on
        // tick 3. For width 98 the fade is over at tick 247; width 99 would end at 248 and need
        // tick 250, where the next step begins.
        const int end = static_cast<int>(std::ceil(length)); // the first tick at or past the gate's length
        for(int tick = 1; tick < end; ++tick)
        {
            f.Run(1);
            ASSERT_LT(f.Timing().gateProgress, 1.0f) << "tick " << tick;
            ASSERT_EQ(f.Timing().fadeInLevel, 1.0f) << "tick " << tick;
        }
        f.Run(1);
        EXPECT_EQ(f.Timing().gateProgress, 1.0f);
        EXPECT_LT(f.Timing().fadeInLevel, 1.0f);
        f.Run(2);
        EXPECT_EQ(f.Timing().fadeInLevel, 0.0f) << "within three ticks of the gate's end";
        EXPECT_EQ(f.Timing().fadeOutLevel, 0.0f);
        // The progress stays at exactly 1 after the gate's end and does not go on counting.
        EXPECT_EQ(f.Timing().gateProgress, 1.0f);
    }
}

TEST(ShapeLane, ALaneThatRunsBeforeTheShapeLaneReadsThePreviousTicksShapeValue)
{
    for(const bool shapeFirst : {false, true})
    {
        SCOPED_TRACE(shapeFirst);
        TimingFixture f;
        f.TimeSteps({250});
        auto& values = dynamic_cast<Orvane::StepSeqLane&>(*f.AddSlot(Orvane::LaneTypeStepSequencer).GetDynamicObject());
        values.GetStepList().CreateChildObjectsAt(-1, 1, Object::Internal);
        // A value of 100 percent makes the output equal to the shape value that the lane read, so
        // the two can be compared directly.
        TimingFixture::Set(values.GetStepList().GetChild(0)->GetStepValueParameter(), 100);
        TimingFixture::Set(values.GetUseShape(), 1);
        TimingFixture::LoopForever(values.GetSequenceControl(), 1);
        auto& shape = dynamic_cast<Orvane::ShapeLane&>(*f.AddSlot(Orvane::LaneTypeShape).GetDynamicObject());
        shape.GetStepList().CreateChildObjectsAt(-1, 1, Object::Internal);
        TimingFixture::Set(shape.GetStepList().GetChild(0)->GetShapeParameter(), Orvane::ShapeTables::kTriangle);
        TimingFixture::Set(shape.GetStepList().GetChild(0)->GetLevelParameter(), 100);
        TimingFixture::LoopForever(shape.GetSequenceControl(), 1);

        Orvane::RhythmicStepGeneratorLaneList& lanes = f.generator.GetValueLanes();
        if(shapeFirst)
        {
            int priorities[Orvane::RhythmicStepGeneratorLaneList::kNumPriorities];
            // Each type starts with its own number as priority; giving the shape type 0 then moves
            // it to the front, as a lower number runs earlier.
            for(int type = 0; type < Orvane::RhythmicStepGeneratorLaneList::kNumPriorities; ++type)
                priorities[type] = type;
            priorities[Orvane::LaneTypeShape] = 0;
            lanes.SetTypePriorities(priorities);
        }
        // The execution order is a stored list, so it has to be rebuilt after lanes are added or
        // priorities change.
        lanes.UpdateActiveValueLaneExecutionOrderList();
        // Entries are slot indexes: the step sequencer was added first as 0, the shape lane second
        // as 1.
        ASSERT_EQ(lanes.GetExecutionOrderEntry(0), shapeFirst ? 1 : 0);

        f.Trigger();
        // The values right after the trigger take index 0, so an index into either vector is also
        // the tick number.
        std::vector<float> shapes{f.state->shapeValue};
        std::vector<float> outputs{f.state->outputs[0].value[0]};
        for(int tick = 1; tick <= 100; ++tick)
        {
            f.Run(1);
            shapes.push_back(f.state->shapeValue);
            outputs.push_back(f.state->outputs[0].value[0]);
        }
        int changes = 0;
        for(int tick = 2; tick <= 100; ++tick)
        {
            changes += shapes[static_cast<size_t>(tick)] != shapes[static_cast<size_t>(tick - 1)] ? 1 : 0;
            // At tick 50 the output must match shape 50 when the shape lane runs first, and shape
            // 49 when it runs second.
            const float expected = shapes[static_cast<size_t>(shapeFirst ? tick : tick - 1)];
            ASSERT_FLOAT_EQ(outputs[static_cast<size_t>(tick)], expected) << "tick " << tick;
        }
        // Out of 99 comparisons more than 90 must differ; with a shape that stands still, both
        // orders would give the same output and the test would show nothing.
        EXPECT_GT(changes, 90) << "the triangle moves every tick";
    }
}
} // namespace GateAndShapeTimingTest
