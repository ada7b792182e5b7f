#pragma once
#include "SubRate/Fx/EffectAlgorithmBase.h"

namespace Orvane
{
/** The algorithm "Off" (id VelkUuid::Effect(0), type 0): an effect that does nothing, whose DSP passes its input
    through while its slot is active. Always entry 0 of the registry. Stateless; any thread. */
class EffectAlgorithmBypass : public EffectAlgorithmBase
{
public:
    EffectAlgorithmBypass();

    std::unique_ptr<EffectBase> CreateEffect(const EffectSlotConfiguration& configuration) const override;
    EffectDspBase* CreateEffectDsp(void* memory) const override;
    EffectBaseAudioRateParams* CreateEffectAudioRateParams(void* memory) const override;
    int GetEffectAlgorithmType() const override { return 0; }
    const char* GetEffectAlgorithmName() const override { return "Off"; }
    size_t GetEffectAlgorithmSpecificAudioRateParamsSize() const override { return 32; }
    int32_t GetEffectAlgorithmCost() const override { return 0; }
    int32_t GetDelayLength() const override { return 0; }
};
} // namespace Orvane
