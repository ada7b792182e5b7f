/*
 * Supplies the optional parts of the DSP interface: the form with a context drops it and calls the
 * pure virtual one.
 */
#include "SubRate/Fx/EffectDspBase.h"

namespace Orvane
{
void EffectDspBase::DoInitialize(const EffectSlotDsp&) {}

void EffectDspBase::Process(Context*, const EffectSlotDsp& slotDsp, const StereoAudioSignal<float, 64>& in,
                            StereoAudioSignal<float, 64>* out)
{
    Process(slotDsp, in, out);
}

void EffectDspBase::Process(const EffectSlotDsp&, const StereoVoiceSignal&, StereoVoiceSignal*) {}
} // namespace Orvane
