#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeStep.h"

namespace Orvane
{
class RhythmicStepGenerator;
class Voice;
struct SampleSeqVoiceAmpSubRateParams;
struct SampleSequencerSubRateParams;

/** The volume lane (lane type 7, and the lane every slot without a lane class of its own holds): at each step start
    it writes the step's "Volume" as a linear gain into the amplifier state of the generator's current step voice,
    which that voice's program patch hands out; with "Use Shape" the level follows the shape value every tick. A
    voice whose patch has no amplifier state is left alone.

    Threads: as RhythmicStepGeneratorLaneBase. */
class VolumeLane : public StorableServerObject<
                       VelkProtocolMessage::VolumeLane,
                       RhythmicStepGeneratorLaneWithStepList<VolumeStepList, VelkProtocolMessage::VolumeLane>, false>
{
public:
    /** name is static; the lane creates no steps. */
    VolumeLane(const char* name, int laneIndex, bool loopOnly);
    ~VolumeLane() override;

    std::string GetLaneTypeName() const override; // "Volume Lane "
    void SlaveStart(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params) override;
    void OnPulseWidthElapsed(const ModulationSourceData* data, int voice,
                             RhythmicStepGeneratorSubRateParams* params) override;
    void ProcessSubRate(const ModulationSourceData* data, int voice,
                        RhythmicStepGeneratorSubRateParams* params) override;
    void OnStepChanged(const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params) override;

    void Store(VelkProtocolMessage::VolumeLane& message) const override;
    /** "Use Shape" (missing: off), then the steps anew from the message (at most 64). */
    void Recall(const VelkProtocolMessage::VolumeLane& message) override;
    /** Sets the voice's amplifier level from its start step, without the shape factor, before the lane runs.
        Nothing for an empty lane, a voice without sample-sequencer state or amplifier state. */
    virtual void ApplyInitialVolumeLaneOffset(const Voice* voice, RhythmicStepGenerator* generator);

    /** The voice's start step and states: the generator of its sample-sequencer state decides through
        GetMasterStartStepIndex whether the master gives the start, which is then limited to the last step and put
        in the lane's position. generator is not used. Returns false without a sample-sequencer state. */
    bool GetStartStepAndParams(const Voice* voice, RhythmicStepGenerator* generator,
                               SampleSequencerSubRateParams*& sampleSequencerState, VolumeStep*& step,
                               SampleSeqVoiceAmpSubRateParams*& amplifier);

    BoolParameter& GetUseShape() { return mUseShape; }

private:
    /** The amplifier state of the state's current step voice and that voice's lane; null without one. */
    static SampleSeqVoiceAmpSubRateParams*
    FindCurrentStepVoiceAmplifier(const RhythmicStepGeneratorSubRateParams* params, int& lane);

    BoolParameter mUseShape;
};
} // namespace Orvane
