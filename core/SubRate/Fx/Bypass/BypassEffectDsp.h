#pragma once
#include "SubRate/Fx/EffectDspBase.h"

namespace Orvane
{
/** The DSP of the algorithm "Off": while its slot is active the output is the input, otherwise the shared silent
    block. Audio thread; touches only its arguments and the silent block. */
class BypassEffectDsp : public EffectDspBase
{
public:
    using EffectDspBase::Process;
    void Process(const EffectSlotDsp& slotDsp, const StereoAudioSignal<float, 64>& in,
                 StereoAudioSignal<float, 64>* out) override;
};
} // namespace Orvane
