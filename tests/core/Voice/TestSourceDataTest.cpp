/*
 * Builds a source with a vector of four voices and checks that the voices and the source agree
 * when asked through the normal voice interface. The steps build on each other: notes and links
 * set early are used by the later hold checks, and the change to channel level comes last because
 * it removes the voices from view.
 */
#include "Object/Context.h"
#include "Voice/Program.h"

#include "EngineTestKit.h"
#include "TestProgramPatch.h"

#include <gtest/gtest.h>

#include <set>

using EngineTestKit::TestSourceData;
using Orvane::Voice;

TEST(EngineTestKitSourceData, ItsVoicesAnswerThroughTheVoiceApiAsPoolVoicesDo)
{
    Orvane::Context context;
    TestSourceData data(&context, 2);
    ASSERT_EQ(data.GetSoundingVoiceVector(), &data.vector);
    std::set<uint32_t> ids;
    for(int lane = 0; lane < 4; ++lane)
    {
        SCOPED_TRACE(lane);
        const Voice* voice = data.GetSoundingVoice(lane);
        ASSERT_EQ(voice, data.vector.mVoices[static_cast<size_t>(lane)]);
        // The source was made with vector index 2, so its voices are numbered 2 * 4 + lane, 8 to
        // 11.
        EXPECT_EQ(voice->GetIndex(), 8 + lane);
        EXPECT_EQ(voice->GetLane(), lane);
        EXPECT_EQ(voice->GetModulationSourceData(), &data);
        EXPECT_EQ(voice->GetContext(), &context);
        EXPECT_EQ(voice->GetNoteState(), Voice::NoteActive);
        EXPECT_EQ(voice->GetNoteNumber(), 60);
        EXPECT_EQ(voice->GetSubRateParams(), data.modulatorBlocks.data());
        ids.insert(voice->GetVoiceId());
    }
    EXPECT_EQ(ids.size(), 4u);

    data.SetNoteOn(1, 72, &data.GetVoice(0));
    EXPECT_EQ(data.GetVoice(1).GetNoteNumber(), 72);
    EXPECT_EQ(data.GetVoice(1).GetNoteOnRecord().key, 72);
    EXPECT_EQ(data.GetVoice(1).GetNoteOnRecord().linkedVoice, &data.GetVoice(0));
    data.SetReferenceVoice(3, &data.GetVoice(0));
    EXPECT_TRUE(data.GetVoice(3).WantsReferenceVoiceStart());
    EXPECT_EQ(data.GetReferenceVoice(3), &data.GetVoice(0));
    EXPECT_EQ(data.GetReferenceVoice(2), nullptr);
    data.GetVoice(2).mState = 0;
    EXPECT_EQ(data.GetSoundingVoice(2), nullptr) << "a free voice leaves its lane empty";

    // The patch's program holds the notes of its hold range.
    EngineTestKit::TestProgramPatchVoiceModel model;
    Orvane::Program program(&context);
    Orvane::ProgramPatchBase* patch = program.AddPatch(model);
    data.SetProgramPatch(patch);
    // Voice 1 was moved to note 72, inside 70 to 80, while voice 0 is still at 60, so the same
    // program holds one and not the other.
    program.SetHold(true, 70, 80);
    EXPECT_EQ(data.GetVoice(1).GetProgramPatch(), patch);
    EXPECT_TRUE(data.GetVoice(1).ShouldHold());
    EXPECT_FALSE(data.GetVoice(0).ShouldHold());

    data.MakeChannelLevel();
    EXPECT_EQ(data.GetSoundingVoiceVector(), nullptr);
    EXPECT_EQ(data.GetSoundingVoice(0), nullptr);
    EXPECT_EQ(data.GetReferenceVoice(3), nullptr);
}
