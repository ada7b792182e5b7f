#pragma once
#include <cstdint>

namespace Orvane
{
class PatchDspBase;
struct PatchAudioRateParams;

/** The patch DSP of one patch slot: the voice model's DSP, built in the slot's memory when the slot's patch is
    activated. Activated and deactivated with the slot's record; the audio side reads it while the slot is in use. */
class DynamicPatchDsp
{
public:
    /** The DSP of the record's voice model, built in mMemory (null when the model has none or its registry entry is
        empty); raises std::out_of_range for an index beyond the registry. */
    void Activate(const PatchAudioRateParams& record);
    /** Unbinds the DSP, which stays in the slot's memory. */
    void Deactivate();

    uint8_t mStartFlag = 0; // cleared on activation, read by the audio side
    int32_t mVoiceModelIndex = 0;
    PatchDspBase* mDsp = nullptr;
    void* mMemory = nullptr;
};
} // namespace Orvane
