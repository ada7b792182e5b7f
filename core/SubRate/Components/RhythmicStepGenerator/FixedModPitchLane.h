#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/LaneLevelStepTransitionTypeParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLaneScales.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchStep.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"

namespace Orvane
{
/** The fixed-mod pitch lane's "Scale Type": the pitch lane's scale list under its own instance. */
extern const ParameterDescriptorScaleTypes sParamDescScaleTypes;

/** The fixed-modulation pitch lane (lane type 10): each step's transpose and tune becomes the step generator's pitch
    offset in the pitch block of every sounding voice of the vector, at the voice's own index. With "Step Smoothing"
    (or the step's own "Step Transition Type") the offset glides towards the next step's pitch over the step's gate.
    The offset may be scaled by the shape value and pulled onto a scale as the pitch lane does; a rest step of the
    timing lane writes 0.

    Per voice the lane keeps in its position record the look-ahead step and the step value (the current step's pitch
    in Q16 semitones, without glide, shape or scale).

    Threads: as RhythmicStepGeneratorLaneBase; nothing on the sub-rate path allocates or locks. */
class FixedModPitchLane
    : public StorableServerObject<
          VelkProtocolMessage::FixedModPitchLane,
          RhythmicStepGeneratorLaneWithStepList<PitchStepList, VelkProtocolMessage::FixedModPitchLane>, false>
{
public:
    /** name is static; the lane creates no steps. */
    FixedModPitchLane(const char* name, int laneIndex, bool loopOnly);
    ~FixedModPitchLane() override;

    std::string GetLaneTypeName() const override; // "Fixed Mod Pitch Lane "
    /** Records the look-ahead step and the step value and writes the current step's pitch; nothing without a step. */
    void OnStepChanged(const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params) override;
    void SlaveStart(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params) override;
    /** The glide towards the look-ahead step by the gate progress; the plain step pitch without a transition or a
        next step; nothing without a current step. */
    void ProcessSubRate(const ModulationSourceData* data, int voice,
                        RhythmicStepGeneratorSubRateParams* params) override;

    /** Writes pitch(step) + glide (Q16 semitones; shaped, then scaled) into the pitch block of the vector's voice at
        the voice index, at that index, as semitones; 0 while the timing lane plays a rest or the generator withholds
        its output. Nothing without that voice, its patch or its pitch block. */
    void SetPitchOutput(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                        const PitchStep* step, float glide);

    void Store(VelkProtocolMessage::FixedModPitchLane& message) const override;
    /** All five parameters (a missing field as its default message: "Step Smoothing" 0), then the steps anew (at
        most 64). */
    void Recall(const VelkProtocolMessage::FixedModPitchLane& message) override;

    BoolParameter& GetUseShape() { return mUseShape; }
    IntParameter& GetStepSmoothing() { return mStepSmoothing; }
    BoolParameter& GetUseScale() { return mUseScale; }
    IntParameter& GetBaseKey() { return mBaseKey; }
    IntParameter& GetScaleType() { return mScaleType; }

    /** The lane's "Step Smoothing" descriptor, "Types". */
    static const LaneLevelStepTransitionTypeParameterDescriptor sParamDescLaneLevelStepTransitionType;

private:
    BoolParameter mUseShape;
    IntParameter mStepSmoothing;
    BoolParameter mUseScale;
    IntParameter mBaseKey;
    IntParameter mScaleType;
};
} // namespace Orvane
