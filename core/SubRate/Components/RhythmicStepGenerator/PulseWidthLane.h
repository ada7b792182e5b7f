#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthStep.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"

#include <cstdint>

namespace Orvane
{
class RhythmicStepGenerator;
class Voice;

/** The gate lane (lane type 8): gives each step its pulse width, the percentage of the step's duration during which
    the gate stays open, which the generator asks for whenever the timing lane sets up a step. A step of 0 closes the
    gate of the sounding step voice as soon as the step begins: the gate flag in the amplifier state that the step
    voice's program patch hands out (the voice model opens it again). A voice whose patch has no such state, or a
    generator without step voices, is left alone.

    Threads: as RhythmicStepGeneratorLaneBase. */
class PulseWidthLane
    : public StorableServerObject<
          VelkProtocolMessage::PulseWidthLane,
          RhythmicStepGeneratorLaneWithStepList<PulseWidthStepList, VelkProtocolMessage::PulseWidthLane>, false>
{
public:
    /** name is static; the lane creates no steps. */
    PulseWidthLane(const char* name, int laneIndex, bool loopOnly);
    ~PulseWidthLane() override;

    std::string GetLaneTypeName() const override; // "Gate Lane "
    /** The current step's "Step Value" with its modulations for the voice, 0 to 100; 100 without a current step.
        The current step goes through the lane's random map, whose entry it may take. Sub-rate thread. */
    int16_t GetStepPulseWidth(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** A current step of value 0 closes the current step voice's gate. */
    void OnStepChanged(const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params) override;
    void SlaveStart(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params) override;

    /** For the voice model at the start of a voice: the lane's start step for the voice (see
        FindLaneStartStepForVoice); when its value is 0 the voice's own gate is closed. Nothing for an empty lane or
        a voice without sample-sequencer state. generator is not used. */
    void ApplyInitialGateLaneOffset(Voice* voice, RhythmicStepGenerator* generator);

    void Store(VelkProtocolMessage::PulseWidthLane& message) const override;
    /** The steps anew from the message (at most 64). */
    void Recall(const VelkProtocolMessage::PulseWidthLane& message) override;

private:
    const PulseWidthStep* FindCurrentStep(const ModulationSourceData* data, int voice,
                                          RhythmicStepGeneratorSubRateParams* params);
};
} // namespace Orvane
