/*
 * Fills the output block with the input, or with silence for an inactive slot.
 */
#include "SubRate/Fx/Bypass/BypassEffectDsp.h"
#include "SubRate/Fx/EffectSlotDsp.h"
#include "Util/SilentAudioSignal.h"

#include <cstring>

namespace Orvane
{
void BypassEffectDsp::Process(const EffectSlotDsp& slotDsp, const StereoAudioSignal<float, 64>& in,
                              StereoAudioSignal<float, 64>* out)
{
    using Signal = StereoAudioSignal<float, 64>;
    const Signal& source = slotDsp.IsActive() ? in : SilentAudioSignal<Signal>::sInstance;
    // When processing in place the data is already there, and memcpy must not be given overlapping
    // blocks.
    if(&source != out)
        std::memcpy(out, &source, sizeof(Signal));
}
} // namespace Orvane
