/*
 * Checks the table of patch slot records, the aligned memory of each slot and the DSP object built
 * in that memory. PatchSlotManager binds and unbinds records by slot index, while DynamicPatchDsp
 * reads the voice model index from a record and builds that model's DSP. Activate gets only the
 * record, so the model comes from the shared registry, which the DSP tests replace with a fresh
 * one first.
 */
#include "SubRate/Streaming/PatchSlotManager.h"
#include "Engine/SynthLimits.h"
#include "Object/Context.h"
#include "SubRate/Streaming/StreamingManager.h"

#include "core/SubRate/VoiceModels/VoiceModelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

using Orvane::DynamicPatchDsp;
using Orvane::PatchAudioRateParams;
using Orvane::PatchAudioRateParamsBase;
using Orvane::PatchSlotManager;
using namespace VoiceModelTest;

namespace
{
bool IsUnboundSlotRecord(const PatchAudioRateParams& record)
{
    return record.mQvnPerformanceIndex == 255 && record.mTrackNumber == 255 && record.mVoiceModelIndex == 0 &&
           record.mParams == nullptr;
}
} // namespace

TEST(PatchSlotManager, RecordsBindAndUnbindOnlyInsideTheTable)
{
    PatchSlotManager manager(4);
    ASSERT_EQ(manager.GetNumRecords(), 4);
    PatchAudioRateParamsBase block;

    // Valid slots are 0 to 3, so 4 is the first index past the end. The whole table is checked
    // after each pair of calls, which would show a write that landed in another slot.
    for(const int outside : {-1, 4, 1000, -7})
    {
        SCOPED_TRACE(outside);
        manager.ActivatePatchAudioRateParams(outside, 3, &block, 1, 2);
        manager.DeactivatePatchAudioRateParams(outside);
        for(const PatchAudioRateParams& record : manager.mSlotRecords)
            EXPECT_TRUE(IsUnboundSlotRecord(record));
    }

    // 0x102 is stored as 0x02 and 0x1FE as 0xFE.
    manager.ActivatePatchAudioRateParams(3, 5, &block, 0x102, 0x1FE); // the indexes keep their low byte
    const PatchAudioRateParams& record = manager.mSlotRecords[3];
    EXPECT_EQ(record.mQvnPerformanceIndex, 0x02);
    EXPECT_EQ(record.mTrackNumber, 0xFE);
    EXPECT_EQ(record.mVoiceModelIndex, 5);
    EXPECT_EQ(record.mParams, &block);
    EXPECT_TRUE(IsUnboundSlotRecord(manager.mSlotRecords[2]));

    manager.DeactivatePatchAudioRateParams(3);
    EXPECT_TRUE(IsUnboundSlotRecord(record));
}

TEST(PatchSlotManager, EachSlotHasAlignedMemoryForTheLargestBlocks)
{
    PatchSlotManager manager(3, {100, 30});
    // Sizes are rounded up to multiples of 64: 100 becomes 128 and 30 becomes 64, which makes a
    // slot 192 bytes long.
    EXPECT_EQ(manager.GetSlotSizes().audioRateParams, 128u);
    EXPECT_EQ(manager.GetSlotSizes().dsp, 64u);
    for(int slot = 0; slot < 3; ++slot)
    {
        SCOPED_TRACE(slot);
        const auto* params = static_cast<unsigned char*>(manager.mSlotRecords[size_t(slot)].mMemory);
        const auto* dsp = static_cast<unsigned char*>(manager.mPatchDsps[size_t(slot)].mMemory);
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(params) % 64, 0u);
        EXPECT_EQ(dsp, params + 128);
        if(slot > 0)
        {
            EXPECT_EQ(params, static_cast<unsigned char*>(manager.mSlotRecords[size_t(slot) - 1].mMemory) + 192);
        }
    }

    PatchSlotManager withoutBlocks(2);
    EXPECT_EQ(withoutBlocks.mSlotRecords[0].mMemory, nullptr);
    EXPECT_EQ(withoutBlocks.mPatchDsps[0].mMemory, nullptr);
    // A request above the limit is cut down to kMaxNumSlots instead of failing.
    EXPECT_EQ(PatchSlotManager(1000).GetNumRecords(), PatchSlotManager::kMaxNumSlots);
}

TEST(DynamicPatchDsp, ActivationBuildsTheModelsDspInTheSlotsMemory)
{
    FreshVoiceModelRegistry registry;
    registry->RegisterNewVoiceModel(
        std::make_unique<TestVoiceModel>(3, "Dsp Model", Orvane::VoiceObjectSizes{}, Orvane::PatchObjectSizes{0, 64}));
    registry->RegisterNewVoiceModel(nullptr); // an empty entry
    // The manager comes after the registrations because its slots are sized by the largest blocks
    // registered so far; made earlier, it would have no room for the 64-byte DSP.
    PatchSlotManager manager(2, registry->GetMaxPatchObjectSizes());
    DynamicPatchDsp& dsp = manager.mPatchDsps[1];
    PatchAudioRateParams& record = manager.mSlotRecords[1];

    dsp.mStartFlag = 1;
    record.mVoiceModelIndex = 1;
    dsp.Activate(record);
    EXPECT_EQ(dsp.mVoiceModelIndex, 1);
    EXPECT_EQ(dsp.mStartFlag, 0);
    ASSERT_EQ(static_cast<void*>(dsp.mDsp), dsp.mMemory);
    EXPECT_EQ(static_cast<TestPatchDsp*>(dsp.mDsp)->marker, 1234);

    dsp.Deactivate();
    EXPECT_EQ(dsp.mVoiceModelIndex, 0);
    EXPECT_EQ(dsp.mDsp, nullptr);

    for(const int index : {0, 2}) // Off and the empty entry build none
    {
        // Activate cleared the flag in the round before, so it is set again to show that it is
        // cleared even when no DSP is built.
        dsp.mStartFlag = 1;
        record.mVoiceModelIndex = index;
        dsp.Activate(record);
        EXPECT_EQ(dsp.mDsp, nullptr) << index;
        EXPECT_EQ(dsp.mVoiceModelIndex, index);
        EXPECT_EQ(dsp.mStartFlag, 0);
    }
}

TEST(DynamicPatchDsp, AnIndexBeyondTheRegistryRaisesAndChangesNothing)
{
    FreshVoiceModelRegistry registry;
    DynamicPatchDsp dsp;
    dsp.mStartFlag = 1;
    // Only Off is registered, so index 1 is already out of range.
    for(const int index : {1, -1, 300})
    {
        PatchAudioRateParams record;
        record.mVoiceModelIndex = index;
        EXPECT_THROW(dsp.Activate(record), std::out_of_range) << index;
    }
    // The index must be looked up before any member changes: had the flag been cleared first, it
    // would read 0 here after the throw.
    EXPECT_EQ(dsp.mVoiceModelIndex, 0);
    EXPECT_EQ(dsp.mStartFlag, 1);
}

TEST(Context, HoldsThePatchSlotsAndTheStreamingBuffers)
{
    Orvane::Context context;
    EXPECT_EQ(context.GetPatchSlotManager().GetNumRecords(), PatchSlotManager::kMaxNumSlots);
    EXPECT_EQ(context.GetStreamingManager().GetNumBuffers(), Orvane::SynthLimits::GetMaxNumStreamingBuffers());
    EXPECT_EQ(context.GetStreamingManager().GetBuffer(0).mCapacity, Orvane::StreamingBuffer::kRingBytes);
}
