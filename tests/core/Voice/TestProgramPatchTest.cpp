/*
 * Checks that a test patch answers service calls from values the test sets and records each call
 * with the voice's index, in call order.
 */
#include "Object/Context.h"
#include "Voice/Program.h"
#include "Voice/Voice.h"
#include "Voice/VoiceInitialState.h"

#include "TestProgramPatch.h"

#include <gtest/gtest.h>

#include <vector>

using EngineTestKit::TestProgramPatch;

TEST(EngineTestKitProgramPatch, ServicesAnswerFromTheTestsBlocksAndEveryCallIsRecorded)
{
    Orvane::Context context;
    EngineTestKit::TestProgramPatchVoiceModel model;
    Orvane::Program program(&context);
    auto& patch = static_cast<TestProgramPatch&>(*program.AddPatch(model));
    EXPECT_GT(patch.GetNumChildObjects(), 0); // built in full

    int32_t flags[4] = {};
    patch.blocks.sampleSeqReInitializeVoiceFlags = flags;
    patch.blocks.retriggerSyncNotesVoice = false;
    Orvane::VoiceInitialState state;
    state.mPatch = &patch;
    Orvane::Voice voice;
    // The recorded calls should carry this index; a call made without a voice is recorded with -1.
    voice.mIndex = 5;
    voice.mInitialState = &state;

    EXPECT_EQ(patch.AccessSampleSeqReInitializeVoiceFlags(&voice), flags);
    EXPECT_EQ(patch.AccessPcmOsc(), nullptr);
    // Passing true while the block holds false shows that the answer comes from the block and not
    // from the argument.
    EXPECT_FALSE(patch.ShouldRetriggerSyncNotesVoice(&voice, true));
    model.QuickReleaseVoice(&voice);
    EXPECT_EQ(patch.TakeCalls(), (std::vector<TestProgramPatch::Call>{{"AccessSampleSeqReInitializeVoiceFlags", 5},
                                                                      {"AccessPcmOsc", -1},
                                                                      {"ShouldRetriggerSyncNotesVoice", 5},
                                                                      {"DoQuickReleaseVoice", 5}}));
    // Taking the calls also empties the record, so a later check starts from nothing.
    EXPECT_TRUE(patch.TakeCalls().empty());
}
