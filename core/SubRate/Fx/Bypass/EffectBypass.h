#pragma once
#include "SubRate/Fx/EffectBase.h"

namespace Orvane
{
/** The effect of the algorithm "Off": no "Enable", no "Wet/Dry", never enabled, and its gains let the dry signal
    through. Threads: as EffectBase. */
class EffectBypass : public EffectBase
{
public:
    explicit EffectBypass(const EffectSlotConfiguration& configuration);

    bool IsEffectEnabled() const override;                                   // false
    bool ProcessEnableParam(const ModulationChannelValues* values) override; // false
    void UpdateWetDryCoeffs(const ModulationChannelValues* values, EffectBaseAudioRateParams* params) override;
};
} // namespace Orvane
