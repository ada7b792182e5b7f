#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchStep.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"

namespace Orvane
{
class Voice;

/** The pitch lane (lane type 4): each step's transpose and tune, optionally scaled by the shape value and pulled
    onto a scale around "Base Key", becomes the step generator's pitch offset in the pitch block of the voice that
    plays the current sample step. A sample step with fixed pitch "On" keeps the offset where it is.

    Threads: as RhythmicStepGeneratorLaneBase; nothing on the sub-rate path allocates or locks. */
class PitchLane
    : public StorableServerObject<VelkProtocolMessage::PitchLane,
                                  RhythmicStepGeneratorLaneWithStepList<PitchStepList, VelkProtocolMessage::PitchLane>,
                                  false>
{
public:
    /** name is static; the lane creates no steps. */
    PitchLane(const char* name, int laneIndex, bool loopOnly);
    ~PitchLane() override;

    std::string GetLaneTypeName() const override; // "Pitch Lane "
    void SlaveStart(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params) override;
    /** Applies the current step's pitch, unless the current sample step forbids pitch changes. */
    void OnStepChanged(const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params) override;
    /** With "Use Shape", the current step's pitch again (following the shape value). */
    void ProcessSubRate(const ModulationSourceData* data, int voice,
                        RhythmicStepGeneratorSubRateParams* params) override;

    /** Writes the step's offset into the pitch block of the state's current step voice, at that voice's own lane;
        nothing without that voice, its patch or its pitch block. */
    void ApplyPitchToSubRateParams(const ModulationSourceData* data, int voice,
                                   RhythmicStepGeneratorSubRateParams* params, const PitchStep* step, bool useShape);
    /** The current step's "Transpose" with modulations for the step voice (at its own lane), in semitones; 0
        without a step. */
    float GetCurrentStepSampleSelectOffset(const Voice* stepVoice, RhythmicStepGeneratorSubRateParams* params);

    void Store(VelkProtocolMessage::PitchLane& message) const override;
    /** "Use Shape" always (missing: off); the other three only from a message that is not the default instance and
        has them; then the steps anew (at most 64). */
    void Recall(const VelkProtocolMessage::PitchLane& message) override;

    BoolParameter& GetUseShape() { return mUseShape; }
    BoolParameter& GetUseScale() { return mUseScale; }
    IntParameter& GetBaseKey() { return mBaseKey; }
    IntParameter& GetScaleType() { return mScaleType; }

private:
    /** False while the generator's sample lane plays a step with fixed pitch "On". */
    static bool SampleLaneAllowsPitchChange(const ModulationSourceData* data, int voice,
                                            RhythmicStepGeneratorSubRateParams* params);

    BoolParameter mUseShape;
    BoolParameter mUseScale;
    IntParameter mBaseKey;
    IntParameter mScaleType;
};
} // namespace Orvane
