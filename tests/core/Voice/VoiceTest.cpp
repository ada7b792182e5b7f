/*
 * Exercises a voice through its whole life, together with the pool of initial states it draws on
 * and the four-lane vector that holds its sounding data. Most tests build their own VoiceWorld, in
 * which allocating a cluster hands out voices in state 2 and triggering it makes them sound in
 * state 3. They then act on a voice directly and read the results from its lane in the shared
 * vector. The test patch logs the calls it receives, and taking the log empties it, so a test
 * drops the calls of its set-up before the step it checks.
 */
#include "MIDI/MidiMessage.h"
#include "Util/PearsonHashGenerator.h"
#include "Voice/VoiceInitialState.h"
#include "Voice/VoiceInitialStatePool.h"

#include "core/Voice/VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using EngineTestKit::TestProgramPatch;
using Orvane::MidiMessage;
using Orvane::SoundingVoiceVector;
using Orvane::Voice;
using VoiceTest::VoiceWorld;

namespace
{
// Reduces the patch's log to names, in call order. It goes through TakeCalls, so the same calls
// can't be read twice.
std::vector<std::string> CallNames(TestProgramPatch& patch)
{
    std::vector<std::string> names;
    for(const auto& call : patch.TakeCalls())
        names.push_back(call.name);
    return names;
}

// One step of a linear congruential generator. The modulus is the wrap-around of uint32_t at 2^32,
// so a wider type would give another sequence.
uint32_t NextRandom(uint32_t x)
{
    return x * 196314165u + 907633515u;
}
} // namespace

TEST(Voice, NotesFoldIntoTheKeyboardKeepingTheirPitchClass)
{
    struct Case
    {
        int note, transpose, folded;
    };
    // A sum outside 0 to 127 moves by whole octaves until it fits: 60 + 72 = 132 becomes 120, 5 -
    // 17 = -12 becomes 0, and 100 + 40 = 140 needs two octaves down to 116. Sums in range, 127 + 0
    // among them, stay as they are.
    const Case cases[] = {{60, 72, 120}, {5, -17, 0},   {2, -5, 9},  {127, 0, 127},
                          {0, 0, 0},     {127, 1, 116}, {0, -1, 11}, {100, 40, 116 + (140 - 128) % 12}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.note) + " + " + std::to_string(c.transpose));
        EXPECT_EQ(Voice::FoldNote(c.note, c.transpose), c.folded);
    }
}

TEST(Voice, VelocityIsScaledAndClampedAndOnlyNotesHaveOne)
{
    struct Case
    {
        const char* name;
        MidiMessage message;
        int percent, velocity;
    };
    // A note-on of velocity 0 counts as 64. 127 at 150 percent would be 190 and stops at 127, 101
    // at 50 percent is 50.5 and gives 50, and a negative percentage stops at 0. The low half of
    // the status byte is the MIDI channel, so 0x93 is a note-on just as 0x90 is.
    const Case cases[] = {
        {"note-on 0 at 100 %", {0x90, 60, 0}, 100, 64},   {"note-on 127 at 150 %", {0x93, 60, 127}, 150, 127},
        {"note-on 100 at 50 %", {0x90, 60, 101}, 50, 50}, {"note-off 40 at 100 %", {0x80, 60, 40}, 100, 40},
        {"controller", {0xB0, 60, 90}, 100, 0},           {"negative percent", {0x90, 60, 90}, -20, 0},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Voice::ScaleVelocity(c.message, c.percent), c.velocity);
    }
}

TEST(Voice, RetriggerFillsTheLaneAndDrawsRandomValuesFromTheVectorsSequenceUnlessKeepingState)
{
    VoiceWorld world;
    // Keeps the program's transpose at 0, so that the notes expected below rest on the initial
    // state's 72 alone.
    world.program.SetTranspose(0);
    Orvane::VoiceCluster* cluster = world.AllocateNote(60, 2);
    Voice* first = VoiceWorld::FirstVoice(cluster);
    Voice* second = cluster->mVoices.GetLast()->element;
    // The rest follows one seed through both voices and indexes one vector by both lanes, so the
    // test stops here if they were placed apart.
    ASSERT_EQ(first->mVector, second->mVector);
    SoundingVoiceVector& vector = *first->mVector;
    // A known seed lets the test replay the same sequence with NextRandom.
    vector.mRandomSeed = 12345;
    first->mInitialState->mTranspose = 72;
    first->mInitialState->mVelocityPercent = 150;

    // The third argument, false here, asks for new random values; the later call with true keeps
    // them. The first voice must go before the second, since the order decides which draws each
    // one gets.
    first->Retrigger(MidiMessage{0x90, 60, 127}, MidiMessage{0x90, 62, 127}, false, true);
    second->Retrigger(MidiMessage{0x90, 5, 0}, MidiMessage{0x90, 5, 0}, false, false);

    // Four draws for each voice: r[0] to r[3] belong to the first, r[4] to r[7] to the second.
    uint32_t x = 12345;
    uint32_t r[8];
    for(uint32_t& value : r)
        value = x = NextRandom(x);
    const size_t a = size_t(first->GetLane()), b = size_t(second->GetLane());
    // The first two values are unsigned and scaled to 0 to 1, the other two take the same 32 bits
    // as signed and span -1 to 1. A draw of 0xC0000000 would be 0.75 in the first form and -0.5 in
    // the second.
    EXPECT_FLOAT_EQ(vector.mRandom1[a], float(double(r[0]) * 0x1p-32));
    EXPECT_FLOAT_EQ(vector.mRandom2[a], float(double(r[1]) * 0x1p-32));
    EXPECT_FLOAT_EQ(vector.mRandom3[a], float(double(int32_t(r[2])) * 0x1p-31));
    EXPECT_FLOAT_EQ(vector.mRandom4[a], float(double(int32_t(r[3])) * 0x1p-31));
    EXPECT_FLOAT_EQ(vector.mRandom1[b], float(double(r[4]) * 0x1p-32)); // the second voice goes on in the sequence
    EXPECT_FLOAT_EQ(vector.mRandom4[b], float(double(int32_t(r[7])) * 0x1p-31));
    // The seed is left at the last draw, from which the next retrigger goes on.
    EXPECT_EQ(vector.mRandomSeed, r[7]);

    // 60 + 72 = 132 folds to 120, and the paired note 62 + 72 = 134 to 122. The initial state's
    // transpose moves both.
    EXPECT_EQ(vector.mNoteNumber[a], 120);
    EXPECT_EQ(vector.mPairedNoteNumber[a], 116 + (134 - 128) % 12);
    EXPECT_EQ(vector.mVelocity[a], 127);
    EXPECT_EQ(vector.mVelocity[b], 64);
    EXPECT_TRUE(first->mInitialState->mRetriggerFlag);
    EXPECT_EQ(first->mState, 3);
    EXPECT_EQ(first->GetNoteNumber(), 120);
    EXPECT_EQ(first->GetNoteOnRecord().key, 60) << "the note-on's key, not the folded note";
    EXPECT_FLOAT_EQ(vector.mInitialPitch[a], 120.0f); // the patch's key-track pitch of the lane's note

    // Copied before the next retrigger so that the lane can be compared bit for bit, without the
    // tolerance used above.
    const float kept[4] = {vector.mRandom1[a], vector.mRandom2[a], vector.mRandom3[a], vector.mRandom4[a]};
    first->Retrigger(MidiMessage{0x90, 61, 100}, MidiMessage{0x90, 61, 100}, true, false);
    EXPECT_EQ(vector.mRandom1[a], kept[0]);
    EXPECT_EQ(vector.mRandom2[a], kept[1]);
    EXPECT_EQ(vector.mRandom3[a], kept[2]);
    EXPECT_EQ(vector.mRandom4[a], kept[3]);
    EXPECT_EQ(vector.mRandomSeed, r[7]);
    EXPECT_FALSE(first->mInitialState->mRetriggerFlag);

    // The modulation sources read the same lane data.
    EXPECT_EQ(vector.GetNoteNumbers()[int(a)], 116 + (133 - 128) % 12);
    // Only the first voice was retriggered again, so the second lane still has the 64 that its
    // note-on of velocity 0 gave.
    EXPECT_EQ(vector.GetVelocities()[int(b)], 64);
    EXPECT_EQ(vector.GetReleaseVelocities()[int(a)], 0);
    EXPECT_FLOAT_EQ(vector.GetModulationState()->randomValues[3][int(b)], vector.mRandom4[b]);
    EXPECT_EQ(vector.GetSoundingVoice(int(a)), first);
    EXPECT_EQ(vector.GetSoundingVoice(2), nullptr); // a free lane
}

TEST(Voice, FreeFromEveryStateReturnsTheInitialStateAndOnlySoundingVoicesGoThroughTheModel)
{
    // Each state is written straight into a started voice instead of being reached by its own
    // route, which tests Free by the state number alone.
    for(int state = 1; state <= 6; ++state)
    {
        SCOPED_TRACE("state " + std::to_string(state));
        VoiceWorld world;
        Orvane::VoiceInitialStatePool& states = world.context.GetVoiceInitialStatePool();
        const int freeBefore = states.GetNumFree();
        Voice* voice = VoiceWorld::FirstVoice(world.StartNote(60));
        voice->mState = state;
        // Any other voice will do: the link only has to be non-null for its clearing to show.
        voice->mNoteOnRecord.linkedVoice = &world.pool.GetVoice(5);
        world.patch->TakeCalls();
        EXPECT_EQ(states.GetNumFree(), freeBefore - 1);

        voice->Free();
        EXPECT_EQ(voice->mState, 0);
        EXPECT_EQ(voice->mInitialState, nullptr);
        EXPECT_EQ(voice->GetNoteOnRecord().key, 0);
        EXPECT_EQ(voice->GetNoteOnRecord().linkedVoice, nullptr);
        EXPECT_EQ(states.GetNumFree(), freeBefore);
        EXPECT_EQ(voice->mVector->mLaneActive[size_t(voice->GetLane())], 0);
        // From state 3 on the patch is told and the gate closes. In states 1 and 2 the patch hears
        // nothing.
        if(state >= 3)
        {
            EXPECT_EQ(CallNames(*world.patch), (std::vector<std::string>{"DoFreeVoice"}));
            EXPECT_EQ(voice->mVector->mAudioRateParams.mGate[size_t(voice->GetLane())], 0);
        }
        else
            EXPECT_TRUE(world.patch->TakeCalls().empty());
    }
}

TEST(Voice, QuickReleaseStealAndFreeTouchTheTimeStamp)
{
    VoiceWorld world;
    Voice* voice = VoiceWorld::FirstVoice(world.StartNote(60));
    Orvane::VoiceAudioRateParams& params = voice->mVector->mAudioRateParams;
    // Drops the calls made by starting the note, so that the list checked at the end begins with
    // the quick release.
    world.patch->TakeCalls();

    // Each step gets a tick of its own, so a stamp left over from the step before would be
    // noticed.
    world.context.SetCurrentSubrateTick(700);
    voice->QuickRelease();
    EXPECT_EQ(voice->mState, 5);
    EXPECT_EQ(params.mTimeStamp, 700u);
    EXPECT_NE(voice->mVector->mLaneActive[size_t(voice->GetLane())], 0); // still audible while it releases

    world.context.SetCurrentSubrateTick(701);
    voice->Steal();
    EXPECT_EQ(voice->mState, 6);
    EXPECT_EQ(params.mTimeStamp, 701u);
    EXPECT_EQ(voice->mVector->mLaneActive[size_t(voice->GetLane())], 0);

    world.context.SetCurrentSubrateTick(702);
    voice->Free();
    EXPECT_EQ(params.mTimeStamp, 702u);
    EXPECT_EQ(CallNames(*world.patch),
              (std::vector<std::string>{"DoQuickReleaseVoice", "DoStealVoice", "DoFreeVoice"}));
}

TEST(Voice, LaneDataIsResetOnlyWhenNoVoiceOfTheVectorSoundsOrWaitsToSound)
{
    VoiceWorld world;
    Orvane::VoiceCluster* cluster = world.AllocateNote(60, 2);
    Voice* sounding = VoiceWorld::FirstVoice(cluster);
    Voice* waiting = cluster->mVoices.GetLast()->element;
    world.pool.TriggerCluster(cluster, 0, 60, 60, 100);
    // Set by hand after the trigger, so the lane still holds the note's data while the voice
    // counts as waiting.
    waiting->mState = 2; // handed out again, not yet sounding
    SoundingVoiceVector& vector = *sounding->mVector;
    // A record unlike the reset one of -1 and null, to show whether the reset has run.
    vector.mSlotRecords[5] = {3, &vector};
    world.program.GetTranspose();

    sounding->Free();
    EXPECT_EQ(vector.mNoteNumber[size_t(waiting->GetLane())], 60); // untouched
    EXPECT_EQ(vector.mSlotRecords[5].index, 3);

    // The voice goes from state 2, where Free doesn't reach the patch, so the gate its trigger
    // opened is closed by hand first.
    vector.mAudioRateParams.mGate.fill(0);
    waiting->Free();
    // The last voice resets all four lanes, the unused ones too. Pitch goes back to 69, not to 0.
    for(int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(vector.mNoteNumber[size_t(lane)], 0);
        EXPECT_EQ(vector.mVelocity[size_t(lane)], 0);
        EXPECT_EQ(vector.mRandom1[size_t(lane)], 0.0f);
        EXPECT_EQ(vector.mInitialPitch[size_t(lane)], 69.0f);
    }
    for(const auto& record : vector.mSlotRecords)
    {
        EXPECT_EQ(record.index, -1);
        EXPECT_EQ(record.pointer, nullptr);
    }
}

TEST(Voice, ShouldHoldFollowsTheProgramsHoldRangeElseThePatch)
{
    VoiceWorld world;
    Voice* voice = VoiceWorld::FirstVoice(world.StartNote(50));
    EXPECT_FALSE(voice->ShouldHold()); // the test patch holds nothing
    // The range takes in both ends, and note 50 is tried at its top, then just below a range
    // starting at 51, then inside a range that is switched off.
    world.program.SetHold(true, 40, 50);
    EXPECT_TRUE(voice->ShouldHold()); // top key included
    world.program.SetHold(true, 51, 60);
    EXPECT_FALSE(voice->ShouldHold());
    world.program.SetHold(false, 40, 60);
    EXPECT_FALSE(voice->ShouldHold());

    Voice bare; // the modulators' test voices answer their own flag
    bare.mShouldHold = true;
    EXPECT_TRUE(bare.ShouldHold());
}

TEST(Voice, NoteStateIsActiveFromRetriggerUntilThePatchReleasesTheVoice)
{
    VoiceWorld world;
    Orvane::VoiceCluster* cluster = world.StartNote(50);
    Voice* voice = VoiceWorld::FirstVoice(cluster);
    EXPECT_EQ(voice->GetNoteState(), Voice::NoteActive);
    // Releasing through the patch changes the note state only; a retrigger of the cluster makes
    // the note active again.
    world.patch->ReleaseVoice(voice);
    EXPECT_EQ(voice->GetNoteState(), Voice::NoteReleased);
    EXPECT_EQ(voice->mState, 3); // the life-cycle state is another thing
    world.allocator().RetriggerCluster(cluster, 0, 52, 52, 90, false, false);
    EXPECT_EQ(voice->GetNoteState(), Voice::NoteActive);
    // A released note stays released through the steal and the return to the pool.
    world.patch->ReleaseVoice(voice);
    voice->Steal();
    world.pool.Free(voice, false);
    EXPECT_EQ(voice->GetNoteState(), Voice::NoteReleased);
}

TEST(Voice, PatchVoiceNumbersHashWithThePatchHashModulo256)
{
    VoiceWorld world;
    Voice* voice = VoiceWorld::FirstVoice(world.StartNote(50));
    const auto& table = Orvane::PearsonHashGenerator::DefaultTable;
    // 300 is kept whole as the voice number but wraps to 44 for the hash, which indexes a table of
    // 256 entries.
    voice->SetPatchVoiceNumber(300);
    EXPECT_EQ(voice->GetPatchVoiceNumber(), 300);
    EXPECT_EQ(voice->GetHashedVoiceNumber(), table[(300 % 256) ^ table[world.patch->GetPatchHash()]]);
}

TEST(VoiceInitialStatePool, TakesResetStatesUntilEmptyAndFreeingBringsThemBack)
{
    Orvane::VoiceInitialStatePool pool;
    pool.Reserve(2);
    Orvane::VoiceInitialState* a = pool.Take();
    // Leaves traces in the state, so that the later Take shows they are gone.
    a->mTranspose = 5;
    a->mNoteOn.SetShort(0x90, 1, 2);
    Orvane::VoiceInitialState* b = pool.Take();
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(pool.Take(), nullptr);
    pool.Free(a);
    // With b still out, a is the only state the pool can give. Its velocity percentage comes back
    // as 100, not 0.
    Orvane::VoiceInitialState* again = pool.Take();
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->mTranspose, 0);
    EXPECT_EQ(again->mNoteOn.GetSize(), 0u);
    EXPECT_EQ(again->mVelocityPercent, 100);
}

TEST(SoundingVoiceVector, AsModulationDataItAnswersFromItsLanesAndItsProgramsTrackData)
{
    VoiceWorld world;
    // Set before the note starts, because the lane's smoothed aftertouch takes its starting value
    // from the track data at that moment.
    world.trackData.mPolyAftertouch[60] = 77;
    world.trackData.mChannelValues.pitchBend = 0.5f;
    world.trackData.mChannelValues.noteOnCount = 5;
    world.trackData.mChannelValues.noteOffCount = 3;
    Voice* voice = VoiceWorld::FirstVoice(world.StartNote(60, 1, 0, 90));
    const SoundingVoiceVector& vector = *voice->mVector;
    const int lane = voice->GetLane();

    EXPECT_FLOAT_EQ(vector.GetPolyAftertouch()[lane], 77.0f); // the smoother starts at the note's value
    EXPECT_FLOAT_EQ(vector.mPolyAftertouchGain[size_t(lane)], 1.0f);
    EXPECT_EQ(vector.GetVelocities()[lane], 90);
    EXPECT_EQ(vector.GetReleaseVelocities()[lane], 0);
    EXPECT_EQ(vector.GetModulationState()->polyLegatoMask[lane], 0);
    EXPECT_FLOAT_EQ(vector.GetChannelValues().pitchBend, 0.5f);
    EXPECT_EQ(vector.GetVoiceModifiers(), &world.trackData.mVoiceModifiers);
    // Five note-ons less three note-offs leave two held notes.
    EXPECT_EQ(vector.GetPerformanceHeldNoteCount(), 2);
    EXPECT_EQ(vector.GetNumProgramVoices(), 1);
    EXPECT_FALSE(vector.HasPerformance());
    EXPECT_EQ(vector.GetSoundingVoiceVector(), &vector);
    EXPECT_EQ(voice->GetModulationSourceData(), &vector);

    SoundingVoiceVector unbound; // the modulators' test data: no patch, no track data
    EXPECT_FLOAT_EQ(unbound.GetChannelValues().pitchBend, 0.0f);
    EXPECT_EQ(unbound.GetVoiceModifiers(), nullptr);
    EXPECT_EQ(unbound.GetNumProgramVoices(), 0);
    EXPECT_FLOAT_EQ(unbound.mInitialPitch[0], 69.0f);
}
