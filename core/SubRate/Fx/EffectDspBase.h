#pragma once
#include "Util/FloatVectorBase.h"
#include "Util/StereoAudioSignal.h"

namespace Orvane
{
class Context;
class EffectSlotDsp;

/** A block of 64 stereo frames with one lane per voice of a voice vector. */
using StereoVoiceSignal = StereoAudioSignal<FloatVectorBase, 64>;

/** The audio-rate side of an effect, built by its algorithm in memory the slot provides. Process runs on the audio
    thread: it must not allocate, lock or touch files. */
class EffectDspBase
{
public:
    virtual ~EffectDspBase() = default;

    virtual void DoInitialize(const EffectSlotDsp& slotDsp); // nothing
    virtual void Process(const EffectSlotDsp& slotDsp, const StereoAudioSignal<float, 64>& in,
                         StereoAudioSignal<float, 64>* out) = 0;
    /** The former; for effects that need the engine context. */
    virtual void Process(Context* context, const EffectSlotDsp& slotDsp, const StereoAudioSignal<float, 64>& in,
                         StereoAudioSignal<float, 64>* out);
    /** Per-voice signals; nothing by default. */
    virtual void Process(const EffectSlotDsp& slotDsp, const StereoVoiceSignal& in, StereoVoiceSignal* out);
};
} // namespace Orvane
