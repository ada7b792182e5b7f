#pragma once
#include "SubRate/Streaming/DynamicPatchDsp.h"
#include "SubRate/Streaming/PatchAudioRateParams.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

namespace Orvane
{
/** The engine context's fixed table of patch slots. An active program patch holds one slot; in it its voice model
    builds the patch's audio-rate block and patch DSP, so that the audio thread finds every active patch's
    audio-rate state at a fixed index. The slots' memory is allocated once, at construction, for the largest
    blocks of the voice models registered by then.

    Threads: slots are taken, returned and bound by the program patch under the real-time resource mutex; the audio
    thread reads a record and its DSP only while its slot is in use. */
class PatchSlotManager
{
public:
    static constexpr int kMaxNumSlots = 320;

    /** numSlots slots (clamped to 0 .. kMaxNumSlots), each with memory for blocks of slotSizes. */
    explicit PatchSlotManager(int numSlots = kMaxNumSlots, PatchObjectSizes slotSizes = {});
    virtual ~PatchSlotManager();

    PatchSlotManager(const PatchSlotManager&) = delete;
    PatchSlotManager& operator=(const PatchSlotManager&) = delete;

    /** Told after a slot was taken or returned; nothing here. */
    virtual void PatchSlotsChanged();

    /** Binds record slot (nothing for a slot outside the records) to the block; the indexes keep their low byte. */
    void ActivatePatchAudioRateParams(int slot, int voiceModelIndex, PatchAudioRateParamsBase* params,
                                      int qvnPerformanceIndex, int trackNumber);
    /** Unbinds record slot: 255, 255, 0, null. Nothing for -1 or another slot outside the records. */
    void DeactivatePatchAudioRateParams(int slot);

    int GetNumRecords() const { return static_cast<int>(mSlotRecords.size()); }
    const PatchObjectSizes& GetSlotSizes() const { return slotSizes; }

    int32_t mNumSlots;
    std::bitset<kMaxNumSlots> mSlotsInUse;
    int32_t mNumUsed = 0;
    int32_t mNumReleasing = 0;
    int32_t mNumReserved = 0;
    std::vector<PatchAudioRateParams> mSlotRecords;
    std::array<DynamicPatchDsp, kMaxNumSlots> mPatchDsps;

private:
    struct FreeSlotMemory
    {
        void operator()(unsigned char* memory) const;
    };

    PatchObjectSizes slotSizes; // rounded up to whole cache lines
    std::unique_ptr<unsigned char, FreeSlotMemory> memory;
};
} // namespace Orvane
