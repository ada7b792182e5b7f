#pragma once
#include "Object/DynamicSizeObjectGroup.h"
#include "Object/StorableServerObject.h"
#include "SubRate/Components/PitchMod/PitchModParamDescriptors.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

namespace Orvane
{
class ModulationSourceData;

/** "Pitch Transpose" of a pitch step: -24 to 24 semitones, "+" before positive values, stored as the integer. */
extern TransposeSemitonesParameterDescriptor sParamDescPitchLaneTranspose;

/** One step of a pitch lane (and of the fixed-mod pitch lane): a transpose in semitones, a tune in cents, the
    transition into the next step and the step base's "Probability".

    Threads: parameters and storage on the editing thread; the value reads on the sub-rate thread. */
class PitchStep : public StorableServerObject<VelkProtocolMessage::PitchStep, RhythmicStepGeneratorStepBase, false>
{
public:
    explicit PitchStep(const char* name);
    ~PitchStep() override;

    /** "Transpose" with its modulations for the voice (0 to 3), in semitones. */
    int GetTransposeWithModulations(const ModulationSourceData* data, int voice) const;
    /** "Tune" with its modulations for the voice (0 to 3), in cents. */
    int GetTuneWithModulations(const ModulationSourceData* data, int voice) const;
    /** The step's pitch in Q16 semitones: transpose x 65536 + trunc(tune x 655.36), the cents product in single
        precision, both with their modulations for the voice. */
    float GetPitchQ16(const ModulationSourceData* data, int voice) const;

    void Store(VelkProtocolMessage::PitchStep& message) const override;
    /** Transpose and tune always (a missing field as 0 without modulations); probability and transition only from
        a message that is not the default instance and has them. */
    void Recall(const VelkProtocolMessage::PitchStep& message) override;
    /** The stored defaults when there are any; else every parameter back to its default, without modulations.
        Always true. */
    bool RecallDefaultSettings() override;

    IntParameter& GetTranspose() { return mTranspose; }
    IntParameter& GetTune() { return mTune; }
    IntParameter& GetStepTransitionType() { return mStepTransitionType; }
    const IntParameter& GetStepTransitionType() const { return mStepTransitionType; }

private:
    IntParameter mTranspose;
    IntParameter mTune;
    IntParameter mStepTransitionType;
};

/** The steps of a pitch lane, at most 64, named by their index. */
class PitchStepList : public DynamicSizeObjectGroup<PitchStep, 64>, public SequenceControlledStepList
{
public:
    explicit PitchStepList(const char* name) : DynamicSizeObjectGroup(name) {}
    Object* GetDynamicSizedGroupObject() const override { return const_cast<PitchStepList*>(this); }
};
} // namespace Orvane
