/*
 * Creates the objects of the algorithm "Off": the effect on the heap, the DSP and the audio-rate
 * block in memory from the caller.
 */
#include "SubRate/Fx/Bypass/EffectAlgorithmBypass.h"
#include "SubRate/Fx/Bypass/BypassEffectAudioRateParams.h"
#include "SubRate/Fx/Bypass/BypassEffectDsp.h"
#include "SubRate/Fx/Bypass/EffectBypass.h"

#include <new>

namespace Orvane
{
EffectAlgorithmBypass::EffectAlgorithmBypass() : EffectAlgorithmBase(VelkUuid::Effect(0)) {}

std::unique_ptr<EffectBase> EffectAlgorithmBypass::CreateEffect(const EffectSlotConfiguration& configuration) const
{
    return std::make_unique<EffectBypass>(configuration);
}

EffectDspBase* EffectAlgorithmBypass::CreateEffectDsp(void* memory) const
{
    // Placement new allocates nothing: the memory must be suitably aligned and stays the caller's,
    // so the object must not be deleted.
    return new(memory) BypassEffectDsp();
}

EffectBaseAudioRateParams* EffectAlgorithmBypass::CreateEffectAudioRateParams(void* memory) const
{
    return new(memory) BypassEffectAudioRateParams();
}
} // namespace Orvane
