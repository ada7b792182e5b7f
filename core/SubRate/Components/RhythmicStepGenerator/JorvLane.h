#pragma once
#include "Object/DynamicSizeObjectGroup.h"
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/JorvStep.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

namespace Orvane
{
class Voice;

/** The steps of a sample lane, at most 64, named by their index. */
class JorvStepList : public DynamicSizeObjectGroup<JorvStep, 64>, public SequenceControlledStepList
{
public:
    explicit JorvStepList(const char* name) : DynamicSizeObjectGroup(name) {}
    Object* GetDynamicSizedGroupObject() const override { return const_cast<JorvStepList*>(this); }
};

/** The sample lane (lane type 3): at each step change it restarts the sample oscillator of the voice that plays the
    new step with the step's multisample, start, pitch and trim, and on every tick it hands the crossfade levels of
    the two alternating step voices to their patches. It reaches the voice model that owns the step voices only
    through the program patch services; a missing block, component or step is skipped in silence.

    Threads: as RhythmicStepGeneratorLaneBase; nothing on the sub-rate path allocates or locks (the steps'
    resolved multisamples are read without their lock). */
class JorvLane
    : public StorableServerObject<VelkProtocolMessage::JorvLane,
                                  RhythmicStepGeneratorLaneWithStepList<JorvStepList, VelkProtocolMessage::JorvLane>,
                                  false>
{
public:
    /** name is static; the lane creates no steps. */
    JorvLane(const char* name, int laneIndex, bool loopOnly);
    ~JorvLane() override;

    std::string GetLaneTypeName() const override; // "Sample Lane "
    /** With reset, the step list starts afresh; then the step change of a start. */
    void Start(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
               bool reset) override;
    void SlaveStart(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params) override;
    void OnStepChanged(const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params) override;
    /** The current step voice's level follows the fade-in level, the previous one's the fade-out level. */
    void ProcessSubRate(const ModulationSourceData* data, int voice,
                        RhythmicStepGeneratorSubRateParams* params) override;

    /** Silences both step voices of the state (each at its own lane); the generator calls it before a delayed start,
        whose countdown then keeps the fade levels at 0. */
    void SilenceVoices(RhythmicStepGeneratorSubRateParams* params);
    /** False while the current step has "Fixed Pitch" "On"; true without a step. */
    bool AllowPitchChangeDuringCurrentSampleStep(const ModulationSourceData* data, int voice,
                                                 RhythmicStepGeneratorSubRateParams* params);

    void Store(VelkProtocolMessage::JorvLane& message) const override;
    /** The parameter (missing: off), then the steps anew from the message (at most 64). */
    void Recall(const VelkProtocolMessage::JorvLane& message) override;

    BoolParameter& GetUsePitchLaneForSampleSelect() { return mUsePitchLaneForSampleSelect; }

private:
    void OnStepChangedImpl(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                           bool start);
    /** The step at the lane's mapped position; null without one. */
    JorvStep* FindCurrentStep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** Whether the generator's timing lane plays a rest. */
    static bool TimingStepIsARest(const ModulationSourceData* data, int voice,
                                  RhythmicStepGeneratorSubRateParams* params);

    BoolParameter mUsePitchLaneForSampleSelect;
};
} // namespace Orvane
