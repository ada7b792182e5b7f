#pragma once
#include "Util/StereoAudioSignal.h"

namespace Orvane
{
/** One shared block of silence of a signal type, for sources that have nothing to play: zero from start-up (static
    storage) and never written. Any thread may read it. */
template <typename Signal>
struct SilentAudioSignal
{
    static const Signal sInstance;
};

template <typename Signal>
const Signal SilentAudioSignal<Signal>::sInstance{};

// The engine's block: 64 stereo frames of float, 512 bytes.
extern template struct SilentAudioSignal<StereoAudioSignal<float, 64>>;
} // namespace Orvane
