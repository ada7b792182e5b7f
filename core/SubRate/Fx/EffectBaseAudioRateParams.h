#pragma once
#include <cstdint>

namespace Orvane
{
/** The audio-rate block that every effect fills on the sub-rate thread and its DSP reads: the wet and dry gains,
    each as a Q31 integer and as a float. Algorithms build it, or a block derived from it, in memory the slot
    provides (EffectAlgorithmBase::CreateEffectAudioRateParams). Threads: written on the sub-rate thread, read on the
    audio thread, handed over by the slot. */
struct EffectBaseAudioRateParams
{
    virtual ~EffectBaseAudioRateParams() = default;

    /** A new block in memory (at least the algorithm's block size) holding this block's fields. */
    virtual EffectBaseAudioRateParams* Clone(void* memory) const = 0;

    int32_t mWetGainQ31 = 0;
    int32_t mDryGainQ31 = 0;
    float mWetGain = 0.0f;
    float mDryGain = 0.0f;

protected:
    EffectBaseAudioRateParams() = default;
    EffectBaseAudioRateParams(const EffectBaseAudioRateParams&) = default;
    EffectBaseAudioRateParams& operator=(const EffectBaseAudioRateParams&) = default;
};
} // namespace Orvane
