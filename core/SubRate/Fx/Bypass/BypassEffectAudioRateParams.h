#pragma once
#include "SubRate/Fx/EffectBaseAudioRateParams.h"

#include <new>

namespace Orvane
{
/** The audio-rate block of the algorithm "Off": the base block alone. Threads: as EffectBaseAudioRateParams. */
struct BypassEffectAudioRateParams : EffectBaseAudioRateParams
{
    BypassEffectAudioRateParams() = default;

    EffectBaseAudioRateParams* Clone(void* memory) const override
    {
        return new(memory) BypassEffectAudioRateParams(*this);
    }

private:
    BypassEffectAudioRateParams(const BypassEffectAudioRateParams&) = default;
};
} // namespace Orvane
