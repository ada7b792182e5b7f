#pragma once
#include "Object/DynamicSizeObjectGroup.h"
#include "Object/StorableServerObject.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

namespace Orvane
{
class ModulationSourceData;

/** One step of a volume lane: its "Volume" (tenths of a dB up to +6.0 dB; the lowest value is silence) and its
    "Probability". Threads: parameters and storage on the editing thread; GetVolumeLevel on the sub-rate thread. */
class VolumeStep : public StorableServerObject<VelkProtocolMessage::VolumeStep, RhythmicStepGeneratorStepBase, false>
{
public:
    explicit VolumeStep(const char* name);
    ~VolumeStep() override;

    /** "Volume" with its modulations for the voice (0 to 3) as a linear gain; 0 for silence. */
    float GetVolumeLevel(const ModulationSourceData* data, int voice) const;

    void Store(VelkProtocolMessage::VolumeStep& message) const override;
    /** "Volume" from volume_db (a missing one as 0 dB); "Probability" only from a message that is not the default
        instance and has it. */
    void Recall(const VelkProtocolMessage::VolumeStep& message) override;

    IntParameter& GetVolume() { return mVolume; }

    static MinusInfinityGainDecibelParameterDescriptor sVolumeDescriptor; // "Volume", up to +6 dB, modulatable

private:
    IntParameter mVolume;
};

/** The steps of a volume lane, at most 64, named by their index. */
class VolumeStepList : public DynamicSizeObjectGroup<VolumeStep, 64>, public SequenceControlledStepList
{
public:
    explicit VolumeStepList(const char* name) : DynamicSizeObjectGroup(name) {}
    Object* GetDynamicSizedGroupObject() const override { return const_cast<VolumeStepList*>(this); }
};
} // namespace Orvane
