/*
 * Exercises the gate lane, whose steps give the share of a step, in percent, for which the step
 * voice's gate stays open. The lane answers with a width when asked, and at a start or step change
 * it also writes the step voice's gate flag if that width is 0. It only ever closes the gate, so
 * the tests set the flag back by hand wherever they need it open again.
 */
#include "StepLaneTestSupport.h"

#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

#include <gtest/gtest.h>

namespace PulseWidthLaneTest
{
using Orvane::PulseWidthLane;

class GateFixture : public StepLaneTest::LaneInSlot<PulseWidthLane>
{
public:
    GateFixture() : LaneInSlot(Orvane::LaneTypeGate) {}

    void SetSteps(std::initializer_list<int> values)
    {
        AddSteps(static_cast<int>(values.size()));
        int i = 0;
        for(const int value : values)
            Set(Step(i++).GetStepValueParameter(), value);
    }
    int PulseWidth(int voice = 0) { return GetLane().GetStepPulseWidth(&data, voice, &state); }
    // The flag is a mask: -1 is an open gate and 0 a closed one.
    int32_t StepVoiceGate() const { return amplifier.gateFlag[kStepVoiceLane]; }
};

TEST(PulseWidthLane, WithoutStepsEveryVoiceHasTheWholeStep)
{
    GateFixture f;
    EXPECT_EQ(f.GetLane().GetLaneTypeName(), "Gate Lane ");
    for(int voice = 0; voice < 4; ++voice)
        EXPECT_EQ(f.PulseWidth(voice), 100);
    f.GetLane().Start(&f.data, 0, &f.state, false);
    EXPECT_EQ(f.StepVoiceGate(), -1);
}

TEST(PulseWidthLane, AStepOfZeroClosesTheStepVoicesGateAtItsChangeAndOnePercentDoesNot)
{
    GateFixture f;
    // The smallest open gate lies on both sides of a zero, so the walk shows the closing at step 1
    // and then that step 2 does not undo it.
    f.SetSteps({1, 0, 1});
    f.GetLane().Start(&f.data, 0, &f.state, false);
    EXPECT_EQ(f.PulseWidth(), 1) << "a gate of one hundredth of the step";
    EXPECT_EQ(f.StepVoiceGate(), -1);
    f.GetLane().AdvanceStep(&f.data, 0, &f.state);
    EXPECT_EQ(f.PulseWidth(), 0);
    EXPECT_EQ(f.StepVoiceGate(), 0);
    EXPECT_EQ(f.amplifier.gateFlag[0], -1) << "only the step voice's own lane";

    // The lane never opens a gate; a slave start closes it as a step change does.
    f.GetLane().AdvanceStep(&f.data, 0, &f.state);
    EXPECT_EQ(f.StepVoiceGate(), 0);
    f.amplifier.gateFlag[f.kStepVoiceLane] = -1;
    // Puts the lane on the zero step directly, so the slave start finds it without any advance.
    f.state.lanePositions[0].step = 1;
    f.GetLane().SlaveStart(&f.data, 0, &f.state);
    EXPECT_EQ(f.StepVoiceGate(), 0);
}

TEST(PulseWidthLane, ModulatedPulseWidthIsClampedToTheRange)
{
    GateFixture f;
    f.SetSteps({60});
    f.Modulate(f.Step(0).GetStepValueParameter(), 100);
    f.GetLane().Start(&f.data, 0, &f.state, false);
    // The modulation adds its source times 100 to the base of 60: 160 is cut to 100, -40 is raised
    // to 0, 0 leaves 60, and 0.25 gives 85.
    f.tree.patch.laneSource.values = {1.0f, -1.0f, 0.0f, 0.25f};
    EXPECT_EQ(f.PulseWidth(0), 100);
    EXPECT_EQ(f.PulseWidth(1), 0);
    EXPECT_EQ(f.PulseWidth(2), 60);
    EXPECT_EQ(f.PulseWidth(3), 85);

    // A modulated 0 closes the gate as well.
    f.tree.patch.laneSource.Set(-1.0f);
    f.GetLane().OnStepChanged(&f.data, 0, &f.state);
    EXPECT_EQ(f.StepVoiceGate(), 0);
}

TEST(PulseWidthLane, WithoutAStepVoiceOrItsPatchOrItsBlockNothingIsWritten)
{
    GateFixture f;
    // A zero step would close the gate if anything could be written, so each flag still at -1 at
    // the end means the missing part was noticed. Each part is put back before the next one is
    // taken away.
    f.SetSteps({0});
    f.state.stepVoices[0] = nullptr; // a generator in a modulator slot has no step voices
    f.GetLane().Start(&f.data, 0, &f.state, false);
    f.state.stepVoices[0] = &f.data.GetVoice(f.kStepVoiceLane);
    f.patch.blocks.sampleSeqVoiceAmpSubRateParams = nullptr;
    f.GetLane().OnStepChanged(&f.data, 0, &f.state);
    f.patch.blocks.sampleSeqVoiceAmpSubRateParams = &f.amplifier;
    f.state.currentStepVoice = 1; // the other step voice is missing
    f.GetLane().OnStepChanged(&f.data, 0, &f.state);
    f.state.stepVoices[1] = &f.data.GetVoice(2); // a voice without a patch
    f.GetLane().OnStepChanged(&f.data, 0, &f.state);
    for(const int32_t gate : f.amplifier.gateFlag)
        EXPECT_EQ(gate, -1);
}

TEST(PulseWidthLane, AtVoiceStartAMasterStartPastTheLastStepIsPulledBackAndItsZeroClosesTheGate)
{
    GateFixture f;
    f.SetSteps({50, 50, 0});
    StepLaneTest::MasterStartGenerator master(&f.tree.patch);
    Orvane::Voice& voice = f.data.GetVoice(f.kStepVoiceLane);
    Orvane::RhythmicStepGeneratorSubRateParams& state = f.data.BuildStepGeneratorState(f.kStepVoiceLane, master);

    f.GetLane().ApplyInitialGateLaneOffset(&voice, nullptr);
    // The last of the three steps has index 2, so the master's start is limited to it, and that
    // step's value of 0 closes the gate.
    EXPECT_EQ(state.lanePositions[0].step, 2);
    EXPECT_EQ(f.StepVoiceGate(), 0);

    f.amplifier.gateFlag[f.kStepVoiceLane] = -1;
    master.decides = false;
    // A position outside the lane serves as a marker: it must still be 7 afterwards, because the
    // lane's own start does not write it.
    state.lanePositions[0].step = 7;
    f.GetLane().ApplyInitialGateLaneOffset(&voice, nullptr);
    EXPECT_EQ(f.StepVoiceGate(), -1) << "the lane's own start step, 50";
    EXPECT_EQ(state.lanePositions[0].step, 7) << "the position is only written for the master's step";

    master.decides = true;
    Orvane::Voice stranger; // no sample-sequencer state
    f.GetLane().ApplyInitialGateLaneOffset(&stranger, nullptr);
    EXPECT_EQ(f.StepVoiceGate(), -1);
}

TEST(PulseWidthStep, RecallsAnAbsentValueAsZeroAndProbabilityOnlyWhenPresent)
{
    GateFixture f;
    f.SetSteps({30, 100});
    f.Set(f.Step(0).GetProbabilityParameter(), 70);
    VelkProtocolMessage::RhythmicStepGeneratorLane stored;
    f.Slot().Store(stored);
    ASSERT_EQ(stored.lane_case(), VelkProtocolMessage::RhythmicStepGeneratorLane::kPulseWidth);
    ASSERT_EQ(stored.pulse_width().steps_size(), 2);
    EXPECT_EQ(stored.pulse_width().steps(0).value_unsigned_percent().value(), 30.0f);
    EXPECT_EQ(stored.pulse_width().steps(0).probability_unsigned_percent().value(), 70.0f);

    // The slot starts with a volume lane on purpose. Recalling the message has to replace it with
    // the lane type the message names, which the cast below confirms.
    StepLaneTest::LaneInSlot<Orvane::VolumeLane> other(Orvane::LaneTypeVolume);
    other.Slot().Recall(stored);
    auto& recalled = dynamic_cast<PulseWidthLane&>(*other.Slot().GetDynamicObject());
    ASSERT_EQ(recalled.GetNumSteps(), 2);
    Orvane::PulseWidthStep& step = *recalled.GetStepList().GetChild(0);
    EXPECT_EQ(other.Get(step.GetStepValueParameter()), 30);
    EXPECT_EQ(other.Get(step.GetProbabilityParameter()), 70);

    // The two fields treat absence differently: the value drops to 0, while the probability keeps
    // the 70 recalled before.
    step.Recall(VelkProtocolMessage::PulseWidthStep());
    EXPECT_EQ(other.Get(step.GetStepValueParameter()), 0) << "not the constructor's 100";
    EXPECT_EQ(other.Get(step.GetProbabilityParameter()), 70);
}
} // namespace PulseWidthLaneTest
