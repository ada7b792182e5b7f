#pragma once
#include "Object/DynamicSizeObjectGroup.h"
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"
#include <cstdint>

namespace Orvane
{
class FixedStringListParameterDescriptor;
class ModulationSourceData;

/** One step of a step-sequencer lane (and of the fixed-mod step-sequencer lane): a value in whole percent
    (-100 to 100), how the value is played ("Value Mode"), a transition to the next step that only the fixed-mod lane
    reads, and the step base's "Probability". Threads: parameters and storage on the editing thread; the values are
    read on the sub-rate thread. */
class StepSeqStep : public StorableServerObject<VelkProtocolMessage::StepSeqStep, RhythmicStepGeneratorStepBase, false>
{
public:
    /** The "Value Mode" indexes. */
    enum ValueMode
    {
        ValueModeContinuous = 0,     // "Value + Continuous Mod"
        ValueModeRandom = 1,         // "Value * Random +/-"
        ValueModeRandomUnipolar = 2, // "Value * Random +"
        ValueModeSampleHold = 3,     // "Value + S & H Mod"
    };

    explicit StepSeqStep(const char* name);
    ~StepSeqStep() override;

    /** "Step Value" with its modulations for the voice (0 to 3), divided by 100: -1 to 1. */
    float GetStepValue(const ModulationSourceData* data, int voice) const;
    int GetValueMode() const { return mValueMode.GetRawValue(); }
    /** Advances the random word and gives the factor of a random value mode: -1 to 1 ("Value * Random +/-") or,
        unipolar, 0 to 1 ("Value * Random +"). */
    static float DrawRandomFactor(uint32_t& randomWord, bool unipolar);

    /** value_mode holds the "Value Mode" index unchanged (without the descriptor's storage table). */
    void Store(VelkProtocolMessage::StepSeqStep& message) const override;
    /** "Value Mode" as a plain value (clipped to 0 to 3), "Step Value" always (missing: 0); "Probability" and
        "Step Transition Type" only from a message that is not the default instance and has them. */
    void Recall(const VelkProtocolMessage::StepSeqStep& message) override;
    /** A stored defaults file when one applies; otherwise value 100, mode 0, transition 0 and probability 100,
        the modulations of value and probability removed. Always true. */
    bool RecallDefaultSettings() override;

    IntParameter& GetValueModeParameter() { return mValueMode; }
    IntParameter& GetStepValueParameter() { return mStepValue; }
    IntParameter& GetStepTransitionType() { return mStepTransitionType; }

    static FixedStringListParameterDescriptor sValueModeDescriptor; // "Value Mode"

private:
    IntParameter mValueMode;
    IntParameter mStepValue;
    IntParameter mStepTransitionType;
};

/** The steps of a step-sequencer lane, at most 64, named by their index. */
class StepSeqStepList : public DynamicSizeObjectGroup<StepSeqStep, 64>, public SequenceControlledStepList
{
public:
    explicit StepSeqStepList(const char* name) : DynamicSizeObjectGroup(name) {}
    Object* GetDynamicSizedGroupObject() const override { return const_cast<StepSeqStepList*>(this); }
};
} // namespace Orvane
