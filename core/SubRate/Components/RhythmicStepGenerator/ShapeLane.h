#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeStep.h"

namespace Orvane
{
class RhythmicStepGenerator;
class ShapeTables;
class Voice;

/** The shape lane (lane type 9): draws one curve per step and writes it, as the shape value, into the generator
    state every tick: the step's shape row read across the step from its start phase (across the gated part only
    with "Scale by Gate"), plus the offset, times the level. Lanes whose "Use Shape" is on multiply by it. Without
    a current step the shape value is 1.0; at the gate's end it is 0 until the next tick's value.

    Threads: as RhythmicStepGeneratorLaneBase; sShapeTables is built at start-up and only read. */
class ShapeLane
    : public StorableServerObject<VelkProtocolMessage::ShapeLane,
                                  RhythmicStepGeneratorLaneWithStepList<ShapeStepList, VelkProtocolMessage::ShapeLane>,
                                  false>
{
public:
    /** name is static; the lane creates no steps. */
    ShapeLane(const char* name, int laneIndex, bool loopOnly);
    ~ShapeLane() override;

    std::string GetLaneTypeName() const override; // "Shape Lane "
    /** The shape value at phase 0 of the new step, and its start phase; nothing without a step. */
    void OnStepChanged(const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params) override;
    /** The shape value of the tick from the gate or step progress of the timing record; 1.0 without a step. */
    void ProcessSubRate(const ModulationSourceData* data, int voice,
                        RhythmicStepGeneratorSubRateParams* params) override;
    /** The shape value becomes 0. */
    void OnPulseWidthElapsed(const ModulationSourceData* data, int voice,
                             RhythmicStepGeneratorSubRateParams* params) override;

    /** For the voice model at the start of a voice: the lane's start step for the voice (see
        FindLaneStartStepForVoice) sets the shape value and the start phase as a step change would. Nothing for an
        empty lane or a voice without sample-sequencer state. generator is not used. */
    void ApplyInitialShapeLaneOffset(Voice* voice, RhythmicStepGenerator* generator);

    void Store(VelkProtocolMessage::ShapeLane& message) const override;
    /** The steps anew from the message (at most 64). */
    void Recall(const VelkProtocolMessage::ShapeLane& message) override;

    static const ShapeTables sShapeTables;

private:
    static void StartStep(const ShapeStep& step, const ModulationSourceData* data, int voice,
                          RhythmicStepGeneratorSubRateParams* params);
};
} // namespace Orvane
