#pragma once
#include <cstdint>

namespace Orvane
{
class PatchAudioRateParamsBase;

/** The record of one patch slot: which track's patch holds it and, while bound, the patch audio-rate block that its
    voice model built in the slot's memory. Written on control threads under the real-time resource mutex; the
    audio thread reads a record only while its slot is in use. */
struct PatchAudioRateParams
{
    uint8_t mQvnPerformanceIndex = 255;          // 255 when unbound
    uint8_t mTrackNumber = 255;                  // 255 when unbound
    int32_t mVoiceModelIndex = 0;                // registry index of the voice model; 0 when unbound
    PatchAudioRateParamsBase* mParams = nullptr; // null when unbound
    void* mMemory = nullptr;                     // where the model builds the block (sized for the largest model)
};
} // namespace Orvane
