/*
 * Holds the volume of one step, turns it into a linear gain for a voice, and moves the step to and
 * from its message.
 */
#include "SubRate/Components/RhythmicStepGenerator/VolumeStep.h"

namespace Orvane
{
MinusInfinityGainDecibelParameterDescriptor VolumeStep::sVolumeDescriptor("Volume", 6.0f, true);

VolumeStep::VolumeStep(const char* name) : StorableServerObject(name)
{
    RegisterParameter(mVolume, "Volume", &sVolumeDescriptor, ParameterValue::Int32(0), Enabled);
}

VolumeStep::~VolumeStep()
{
    PrepareForDestruction();
}

float VolumeStep::GetVolumeLevel(const ModulationSourceData* data, int voice) const
{
    // The descriptor's result is indexed by voice lane; the mask keeps the index at 0 to 3, so 5
    // would read entry 1.
    return sVolumeDescriptor.GetLevelWithModulationsImp(mVolume, data)[voice & 3];
}

void VolumeStep::Store(VelkProtocolMessage::VolumeStep& message) const
{
    mVolume.StoreParameter(message.mutable_volume_db());
    GetProbabilityParameter().StoreParameter(message.mutable_probability_unsigned_percent());
}

void VolumeStep::Recall(const VelkProtocolMessage::VolumeStep& message)
{
    mVolume.RecallParameter(message.volume_db());
    // Protobuf returns the default instance for an unset submessage, which the address test
    // detects; the probability then stays as it was.
    if(&message != &VelkProtocolMessage::VolumeStep::default_instance() && message.has_probability_unsigned_percent())
        GetProbabilityParameter().RecallParameter(message.probability_unsigned_percent());
}
} // namespace Orvane
