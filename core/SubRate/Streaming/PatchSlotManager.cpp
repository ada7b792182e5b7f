/*
 * Lays out one aligned memory block as equal slots and binds or unbinds the records that describe
 * them. The constructor gives each record and each patch DSP its fixed address; activation and
 * deactivation change just the record's binding and leave those addresses alone, so a slot can be
 * reused without allocating.
 */
#include "SubRate/Streaming/PatchSlotManager.h"

#include <algorithm>
#include <new>

namespace Orvane
{
namespace
{
constexpr size_t kSlotMemoryAlignment = 64;

// Rounds up to a multiple of 64: 100 becomes 128, 128 stays 128 and 0 stays 0.
size_t RoundUpToSlotAlignment(size_t bytes)
{
    return (bytes + kSlotMemoryAlignment - 1) / kSlotMemoryAlignment * kSlotMemoryAlignment;
}
} // namespace

// Memory from the aligned operator new must be freed with the same alignment, which the default
// deleter would not pass.
void PatchSlotManager::FreeSlotMemory::operator()(unsigned char* block) const
{
    ::operator delete(block, std::align_val_t(kSlotMemoryAlignment));
}

PatchSlotManager::PatchSlotManager(int numSlots, PatchObjectSizes sizes)
    : mNumSlots(std::clamp(numSlots, 0, kMaxNumSlots)),
      mSlotRecords(size_t(mNumSlots)), slotSizes{RoundUpToSlotAlignment(sizes.audioRateParams),
                                                 RoundUpToSlotAlignment(sizes.dsp)}
{
    const size_t perSlot = slotSizes.audioRateParams + slotSizes.dsp;
    if(perSlot == 0 || mNumSlots == 0)
        return;
    memory.reset(static_cast<unsigned char*>(
        ::operator new(perSlot* size_t(mNumSlots), std::align_val_t(kSlotMemoryAlignment))));
    for(int slot = 0; slot < mNumSlots; ++slot)
    {
        // With rounded sizes 128 and 192 a slot takes 320 bytes, so slot 2 has its parameter block
        // at 640 and its DSP at 768.
        unsigned char* base = memory.get() + perSlot * size_t(slot);
        if(slotSizes.audioRateParams > 0)
            mSlotRecords[size_t(slot)].mMemory = base;
        if(slotSizes.dsp > 0)
            mPatchDsps[size_t(slot)].mMemory = base + slotSizes.audioRateParams;
    }
}

PatchSlotManager::~PatchSlotManager() = default;

void PatchSlotManager::PatchSlotsChanged() {}

void PatchSlotManager::ActivatePatchAudioRateParams(int slot, int voiceModelIndex, PatchAudioRateParamsBase* params,
                                                    int qvnPerformanceIndex, int trackNumber)
{
    if(slot < 0 || slot >= GetNumRecords())
        return;
    PatchAudioRateParams& record = mSlotRecords[size_t(slot)];
    record.mQvnPerformanceIndex = uint8_t(qvnPerformanceIndex);
    record.mTrackNumber = uint8_t(trackNumber);
    record.mVoiceModelIndex = voiceModelIndex;
    record.mParams = params;
}

void PatchSlotManager::DeactivatePatchAudioRateParams(int slot)
{
    if(slot < 0 || slot >= GetNumRecords())
        return;
    PatchAudioRateParams& record = mSlotRecords[size_t(slot)];
    record.mQvnPerformanceIndex = 255;
    record.mTrackNumber = 255;
    record.mVoiceModelIndex = 0;
    record.mParams = nullptr;
}
} // namespace Orvane
