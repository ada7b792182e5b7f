#pragma once
#include "Object/DynamicSizeObjectGroup.h"
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

namespace Orvane
{
class ModulationSourceData;

/** One step of a gate lane: the part of the step's duration, in whole percent (0 to 100), during which the gate
    stays open, and the step base's "Probability". Threads: parameters and storage on the editing thread;
    GetPulseWidth on the sub-rate thread. */
class PulseWidthStep
    : public StorableServerObject<VelkProtocolMessage::PulseWidthStep, RhythmicStepGeneratorStepBase, false>
{
public:
    explicit PulseWidthStep(const char* name);
    ~PulseWidthStep() override;

    /** "Step Value" with its modulations for the voice (0 to 3), within 0 to 100. */
    int GetPulseWidth(const ModulationSourceData* data, int voice) const;

    void Store(VelkProtocolMessage::PulseWidthStep& message) const override;
    /** "Step Value" always (missing: 0); "Probability" only from a message that is not the default instance and
        has it. */
    void Recall(const VelkProtocolMessage::PulseWidthStep& message) override;

    IntParameter& GetStepValueParameter() { return mStepValue; }

private:
    IntParameter mStepValue;
};

/** The steps of a gate lane, at most 64, named by their index. */
class PulseWidthStepList : public DynamicSizeObjectGroup<PulseWidthStep, 64>, public SequenceControlledStepList
{
public:
    explicit PulseWidthStepList(const char* name) : DynamicSizeObjectGroup(name) {}
    Object* GetDynamicSizedGroupObject() const override { return const_cast<PulseWidthStepList*>(this); }
};
} // namespace Orvane
