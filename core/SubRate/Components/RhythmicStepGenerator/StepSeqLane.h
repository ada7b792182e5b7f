#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"

namespace Orvane
{
/** The step-sequencer lane (lane type 5): turns the step clock into a bipolar control value in the first element of
    the generator state's output 0 (its jump 0), from the current step's value by its "Value Mode": plain and
    following its modulation, times a random factor drawn at the step's start, or sampled at the step's start. With
    "Use Shape" the value is multiplied by the state's shape value. Before each change of the value at a step start
    or a gate end, output 1 takes a copy of output 0; after the gate the value is 0 until the next step.

    Threads: as RhythmicStepGeneratorLaneBase. */
class StepSeqLane : public StorableServerObject<
                        VelkProtocolMessage::StepSeqLane,
                        RhythmicStepGeneratorLaneWithStepList<StepSeqStepList, VelkProtocolMessage::StepSeqLane>, false>
{
public:
    /** name is static; the lane creates no steps. */
    StepSeqLane(const char* name, int laneIndex, bool loopOnly);
    ~StepSeqLane() override;

    std::string GetLaneTypeName() const override; // "Step Sequence Lane "
    /** Output 1 := output 0, then output 0 := 0, and it stays 0 until the next step (the flag of the lane's
        position record marks the gate's end). */
    void OnPulseWidthElapsed(const ModulationSourceData* data, int voice,
                             RhythmicStepGeneratorSubRateParams* params) override;
    /** Output 0 from the current step (looked up without touching the random map); 0 without a step and after the
        step's gate. */
    void ProcessSubRate(const ModulationSourceData* data, int voice,
                        RhythmicStepGeneratorSubRateParams* params) override;
    /** The new step's value (drawing the random factor or sampling the value); nothing without a step. */
    void OnStepChanged(const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params) override;

    void Store(VelkProtocolMessage::StepSeqLane& message) const override;
    /** "Use Shape" (missing: off), then the steps anew from the message (at most 64). */
    void Recall(const VelkProtocolMessage::StepSeqLane& message) override;

    BoolParameter& GetUseShape() { return mUseShape; }

private:
    BoolParameter mUseShape;
};
} // namespace Orvane
