/*
 * Supplies the 64-frame float block that the header declares extern.
 */
#include "Util/SilentAudioSignal.h"

namespace Orvane
{
template struct SilentAudioSignal<StereoAudioSignal<float, 64>>;
} // namespace Orvane
