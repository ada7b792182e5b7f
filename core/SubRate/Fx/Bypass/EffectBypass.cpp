/*
 * Gives the fixed answers of an effect that is never on, whatever the modulation values.
 */
#include "SubRate/Fx/Bypass/EffectBypass.h"

namespace Orvane
{
// ServerObject is a virtual base, so the most derived class has to construct it.
EffectBypass::EffectBypass(const EffectSlotConfiguration& configuration)
    : ServerObject(""), EffectBase(configuration, WetDryUnipolar, 0, kNoFeatures)
{
}

bool EffectBypass::IsEffectEnabled() const
{
    return false;
}

bool EffectBypass::ProcessEnableParam(const ModulationChannelValues*)
{
    return false;
}

void EffectBypass::UpdateWetDryCoeffs(const ModulationChannelValues* values, EffectBaseAudioRateParams* params)
{
    UpdateWetDryCoeffsBypass(values, params);
}
} // namespace Orvane
