/*
 * Plays notes through the processor and checks the samples, voice order and levels that come out,
 * in part against a scalar model of one voice. Zones are built in an editable multisample, and
 * Publish hands the processor a snapshot of it; note messages are queued and take effect when the
 * next block is rendered. A test therefore publishes, sends notes and then renders, in that order,
 * because a note handled before a snapshot exists is ignored. The last test runs the same path
 * with the keyboard, the editing and the audio on separate threads.
 */
#include "QuarvelAudioProcessor.h"
#include "../../../../../core/SubRate/Components/PcmOsc/PcmOscReference.h"
#include "MultiSample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Orvane::Common
{
namespace
{
// Increment that advances one sample frame per output frame, so playback speed is increment /
// unity. The cap of sixteen times is 2^30, which still fits an int32_t.
constexpr int32_t unity = 1 << 26;
constexpr float tolerance = 1e-6f;

// Both vectors hold one value per frame. ExpectNear compares only the left sizes and then indexes
// the right side with the same count, so fill the two together.
struct Stereo
{
    std::vector<float> left, right;
};

// Word of channel `channel` at frame `frame` of a test sample: distinct slow waves per channel.
int16_t TestWord(int channel, int frame)
{
    // The peak of 12000 stays well inside int16_t. The channels differ from the first frame:
    // channel 0 starts at 0 and channel 1 at 12000 x sin(1), about 10098, so a swapped channel
    // shows at once.
    return static_cast<int16_t>(std::lround(12000.0 * std::sin(0.013 * frame * (channel + 1) + channel)));
}

class QuarvelAudioProcessorTest : public ::testing::Test
{
protected:
    QuarvelAudioProcessorTest()
    {
        // The tests need bounds and offsets to stay exactly as they write them, for example the
        // overlapping zones 50..70 and 60..80.
        multiSample.adjustNeighbourZones = false;
        multiSample.clampLoopStartOnLoopOn = false;
    }

    // A zone over bottom..top (original key 60) whose sample has `frames` frames of TestWord, played one-shot
    // from frame 0 to the last frame.
    KeyZone::Ptr AddZone(int bottom, int top, int channels = 1, int frames = 4000,
                         std::function<int16_t(int, int)> word = TestWord)
    {
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        zone->bottomKey = bottom;
        zone->topKey = top;
        zone->originalKey = 60;
        SetSource(*zone, channels, frames, word);
        zone->sample->normalStartOffsetSampleFrames = 0;
        zone->sample->loopStartOffsetSampleFrames = 0;
        // The end offset names the last frame played, not one past it: 4000 frames end at 3999.
        zone->sample->endOffsetSampleFrames = frames - 1;
        zone->sample->oneShot = true;
        multiSample.AddKeyZone(zone);
        return zone;
    }

    // Replaces the zone's audio with freshly allocated interleaved words: frame f of channel c
    // lies at f x channels + c. Old audio is never overwritten, so a voice that still holds it
    // plays on undisturbed.
    static void SetSource(KeyZone& zone, int channels, int frames, const std::function<int16_t(int, int)>& word,
                          float basePitch = 0.0f)
    {
        auto source = std::make_unique<SampleSource>();
        source->numChannels = channels;
        source->numFrames = frames;
        source->sampleRate = 48000;
        source->pitchOffsetSemitones = basePitch;
        source->data = std::shared_ptr<int16_t[]>(new int16_t[static_cast<size_t>(channels) * frames]);
        for(int frame = 0; frame < frames; ++frame)
            for(int channel = 0; channel < channels; ++channel)
                source->data[static_cast<size_t>(frame) * channels + channel] = word(channel, frame);
        // The source is filled completely before the lock is taken, so another thread waits only
        // for the pointer swap and cannot see half-written audio.
        const std::lock_guard<std::mutex> lock(zone.sample->sourceLock);
        zone.sample->source = std::move(source);
    }

    // Edits to multiSample are not heard until this is called; the processor plays from the
    // snapshot published last.
    void Publish() { processor.PublishMultiSample(multiSample); }
    // Only queues the message; the voice starts inside the next Render. Velocity does not scale
    // the expected output: the model comparisons use gain 1 although 0.8 is sent here. A failed
    // ASSERT leaves this helper, not the calling test.
    void NoteOn(int note) { ASSERT_TRUE(processor.AddPendingMidiMessage(juce::MidiMessage::noteOn(1, note, 0.8f))); }
    void NoteOff(int note) { ASSERT_TRUE(processor.AddPendingMidiMessage(juce::MidiMessage::noteOff(1, note))); }

    // Renders `frames` frames in host blocks of `blockSize` (the last one shorter) on `channels` channels.
    Stereo Render(int frames, int blockSize = 64, int channels = 2)
    {
        Stereo out;
        juce::MidiBuffer midi;
        for(int done = 0; done < frames; done += blockSize)
        {
            const int length = std::min(blockSize, frames - done);
            // JUCE leaves the contents of a new buffer undefined, so the processor has to write
            // each frame itself, silence included.
            juce::AudioBuffer<float> buffer(channels, length);
            processor.processBlock(buffer, midi);
            for(int frame = 0; frame < length; ++frame)
            {
                out.left.push_back(buffer.getSample(0, frame));
                // With one channel the left output is copied to the right, which keeps both
                // vectors the same length.
                out.right.push_back(buffer.getSample(channels > 1 ? 1 : 0, frame));
            }
        }
        return out;
    }

    // Notes in the order of the active list, oldest voice first, which is also the order in which
    // voices are stolen.
    std::vector<int> ActiveNotes() const
    {
        std::vector<int> notes;
        for(int position = 0; position < processor.GetNumActiveVoices(); ++position)
            notes.push_back(processor.GetActiveVoice(position)->note);
        return notes;
    }

    // Slot numbers in the same order. GetActiveVoice takes a position in this list while GetVoice
    // takes a slot; the two drift apart as soon as a voice is stolen or freed.
    std::vector<int> ActiveVoiceIndices() const
    {
        std::vector<int> indices;
        for(int position = 0; position < processor.GetNumActiveVoices(); ++position)
            indices.push_back(processor.GetActiveVoice(position)->index);
        return indices;
    }

    // Declared before multiSample, which keeps its address: members are built in this order and
    // destroyed in reverse, so the undo manager outlives its user.
    juce::UndoManager undoManager;
    MultiSample multiSample{&undoManager};
    // The fixture does not call prepareToPlay, so the 48 kHz mix reaches the output without rate
    // conversion.
    QuarvelAudioProcessor processor;
};

// The scalar model of one voice: the test sample from frame 0 on with the given layout, gains and increment.
Orvane::Test::ReferenceNote ReferenceFor(int channels, int frames, bool stereo, int channelSelect, float gainLeft,
                                         float gainRight, int32_t increment)
{
    // The loop fields keep their defaults, since the note is one-shot; a test of a looped zone
    // sets them afterwards.
    Orvane::Test::ReferenceNote note;
    note.channels = channels;
    note.stereo = stereo;
    note.channelSelect = channelSelect;
    for(int frame = 0; frame < frames; ++frame)
        for(int channel = 0; channel < channels; ++channel)
            note.words.push_back(TestWord(channel, frame));
    note.endFrame = frames - 1;
    note.oneShot = true;
    note.gainLeft = gainLeft;
    note.gainRight = gainRight;
    note.increment = increment;
    return note;
}

// What the processor mixes for one voice at gain 1: right is the DSP's right output for stereo lanes, else left.
Stereo RenderReference(const Test::ReferenceNote& note, int frames)
{
    Orvane::Test::ReferenceLane lane(note);
    Stereo out;
    for(int frame = 0; frame < frames; ++frame)
    {
        float left, right;
        lane.Render(left, right);
        out.left.push_back(left);
        out.right.push_back(note.stereo ? right : left);
    }
    return out;
}

// Stops at the first frame that differs, so a drift gives one message with its frame number
// instead of thousands.
void ExpectNear(const Stereo& actual, const Stereo& expected)
{
    ASSERT_EQ(actual.left.size(), expected.left.size());
    for(size_t frame = 0; frame < actual.left.size(); ++frame)
    {
        ASSERT_NEAR(actual.left[frame], expected.left[frame], tolerance) << "left, frame " << frame;
        ASSERT_NEAR(actual.right[frame], expected.right[frame], tolerance) << "right, frame " << frame;
    }
}

// Largest absolute value, 0 for an empty vector. A peak of exactly 0 means that every sample was
// silent.
float Peak(const std::vector<float>& values)
{
    float peak = 0.0f;
    for(float value : values)
        peak = std::max(peak, std::fabs(value));
    return peak;
}
} // namespace

// The rate and block size are read before any prepareToPlay, so they are the defaults of a new
// processor.
TEST_F(QuarvelAudioProcessorTest, AnswersAsTheApplicationsOnlyProcessor)
{
    EXPECT_EQ(processor.getName(), "VELK Quarvel");
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_TRUE(processor.producesMidi());
    EXPECT_EQ(processor.getTailLengthSeconds(), 60.0);
    EXPECT_FALSE(processor.hasEditor());
    EXPECT_EQ(processor.createEditor(), nullptr);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getProgramName(0), "Program Name");
    EXPECT_EQ(processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor.getSampleRate(), 48000.0);
    EXPECT_EQ(processor.getBlockSize(), 64);
}

TEST_F(QuarvelAudioProcessorTest, ChannelLayoutsAndLevelsSoundAsTheScalarModel)
{
    struct Case
    {
        const char* name;
        int channels;
        int channelSelect;
        int leftLevel, rightLevel; // tenths of percent
        bool boost;
        bool stereo;  // both channels played
        int selected; // channel played on a single-channel lane
        float gainLeft, gainRight;
    };
    // A level of L tenths of a percent gives the gain 1 + L / 1000: -250 becomes 0.75 and 400
    // becomes 1.4. A lane that plays one channel uses the left level only, so the right level of
    // 300 in the second case has no effect. Boost is a factor of exactly 4, not the 3.98 of a true
    // 12 dB; -500 with boost gives 0.5 x 4 = 2.
    const Case cases[] = {
        {"mono sounds equally on both outputs", 1, 0, 0, 0, false, false, 0, 1.0f, 0.0f},
        {"mono ignores the channel choice", 1, 2, -500, 300, false, false, 0, 0.5f, 0.0f},
        {"stereo plays both channels with their levels", 2, 0, -250, 400, false, true, 0, 0.75f, 1.4f},
        {"left channel on both outputs at the left level", 2, 1, 200, -900, false, false, 0, 1.2f, 1.2f},
        {"right channel on both outputs at the left level", 2, 2, -100, 500, false, false, 2, 0.9f, 0.9f},
        {"boost multiplies both gains by four", 2, 0, 0, -500, true, true, 0, 4.0f, 2.0f},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        multiSample.Clear({});
        KeyZone::Ptr zone = AddZone(0, 127, c.channels);
        zone->channelSelect = c.channelSelect;
        zone->leftLevelSignedTenthsOfPercent = c.leftLevel;
        zone->rightLevelSignedTenthsOfPercent = c.rightLevel;
        zone->sample->boost12dB = c.boost;
        Publish();
        NoteOn(67); // a fifth up: the 8 taps run over fractional positions
        // 640 frames at about 1.5 times the speed use some 960 of the 4000 sample frames, so the
        // one-shot end is not reached.
        const Stereo actual = Render(640);
        NoteOff(67);
        Render(256); // released and freed before the next case

        // The model takes its increment from the processor's own function, so this test checks the
        // rendering and leaves the pitch to the next one. The temporary snapshot lives until the
        // end of the full expression, which keeps the found zone valid during the call.
        const int32_t increment =
            QuarvelAudioProcessor::ComputeIncrement(*MultiSampleSnapshot::Create(multiSample)->FindZoneForNote(67), 67);
        ExpectNear(actual,
                   RenderReference(
                       ReferenceFor(c.channels, 4000, c.stereo, c.selected, c.gainLeft, c.gainRight, increment), 640));
        EXPECT_EQ(processor.GetNumActiveVoices(), 0);
    }
}

// Fills snapshot zones by hand and needs no audio. The ratio is 2 to the power of the semitones /
// 12, where the semitones are note - original key (0 at fixed pitch) + tune / 1000 + base pitch.
TEST_F(QuarvelAudioProcessorTest, IncrementFollowsKeyOriginalKeyTuneAndSampleRateUpToSixteenTimes)
{
    struct Case
    {
        const char* name;
        int note;
        int originalKey;
        bool fixedPitch;
        int tune; // tenths of cents
        float basePitch;
        double ratio; // expected playback speed
    };
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    // In the last case 127 - 10 = 117 semitones would be about 861 times the speed, far past the
    // cap.
    const Case cases[] = {
        {"original key plays at the recorded rate", 60, 60, false, 0, 0.0f, 1.0},
        {"an octave up doubles", 72, 60, false, 0, 0.0f, 2.0},
        {"two octaves down", 36, 60, false, 0, 0.0f, 0.25},
        {"tune of one semitone", 60, 60, false, 1000, 0.0f, semitone},
        {"tune of minus half a semitone", 60, 60, false, -500, 0.0f, 1.0 / std::sqrt(semitone)},
        {"fixed pitch ignores the key", 90, 60, true, 0, 0.0f, 1.0},
        {"fixed pitch keeps the tune", 20, 60, true, 1000, 0.0f, semitone},
        {"a 44.1 kHz sample plays slower", 60, 60, false, 0, 12.0f * std::log2(44100.0f / 48000.0f), 44100.0 / 48000.0},
        {"beyond sixteen times is capped", 127, 10, false, 0, 0.0f, 16.0},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MultiSampleSnapshot::Zone zone;
        zone.originalKey = c.originalKey;
        zone.fixedPitch = c.fixedPitch;
        zone.tuneTenthsOfCents = c.tune;
        zone.basePitchSemitones = c.basePitch;
        const int32_t increment = QuarvelAudioProcessor::ComputeIncrement(zone, c.note);
        // The tolerance is relative to the ratio, so 0.25 and 16 are held to the same precision in
        // pitch.
        EXPECT_NEAR(increment / static_cast<double>(unity), c.ratio, c.ratio * 1e-4);
        // The cap lies just below sixteen times: the increment must stay strictly under 2^30 and
        // still be within 1e-4 of the ratio 16.
        EXPECT_LT(increment, 16 * unity);
    }
}

TEST_F(QuarvelAudioProcessorTest, NoteOnTakesTheFirstZoneThatHoldsTheNoteAndIgnoresNotesOfNoZone)
{
    // Two overlapping zones of constant, different levels; the first in order wins where they overlap.
    KeyZone::Ptr first = AddZone(50, 70, 1, 4000, [](int, int) { return int16_t(8000); });
    // Note 65 lies in both zones and must take the first; note 75 lies only in this one. Constant
    // words make the level independent of pitch, so two different keys can simply be summed.
    KeyZone::Ptr second = AddZone(60, 80, 1, 4000, [](int, int) { return int16_t(16000); });
    Publish();

    NoteOn(65);
    NoteOn(75);
    NoteOn(90); // no zone
    NoteOn(10); // no zone
    Render(64);
    ASSERT_EQ(ActiveNotes(), (std::vector<int>{65, 75}));
    // The identity is the address of the model's zone as a number. It tells which zone was chosen
    // without following a pointer into the model.
    EXPECT_EQ(processor.GetActiveVoice(0)->zone->identity, reinterpret_cast<uintptr_t>(first.get()));
    EXPECT_EQ(processor.GetActiveVoice(1)->zone->identity, reinterpret_cast<uintptr_t>(second.get()));

    // Past the pre-roll both constant levels add up: (8000 + 16000) / 32768 x 0.25 on each output.
    const Stereo out = Render(128);
    EXPECT_NEAR(out.left.back(), 24000.0f / 32768.0f * 0.25f, 1e-5f);
    EXPECT_NEAR(out.right.back(), out.left.back(), 1e-7f);
}

// Slots are followed through retrigger, theft and release. The expected lists depend on the order
// in which messages are queued, so moving a NoteOn changes them.
TEST_F(QuarvelAudioProcessorTest, VoicesAreRetriggeredTakenFromTheFreeListOrStolenOldestFirst)
{
    AddZone(0, 127);
    Publish();

    for(int note = 60; note < 68; ++note)
        NoteOn(note);
    Render(64);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{60, 61, 62, 63, 64, 65, 66, 67}));
    EXPECT_EQ(ActiveVoiceIndices(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    // A repeated note restarts its voice in place; a ninth note steals the oldest and moves it to the end.
    NoteOn(62);
    // All eight voices are busy, so 70 takes slot 0 from note 60, the oldest. The repeated 62
    // keeps slot 2 and its place in the list: a retrigger does not make a voice younger.
    NoteOn(70);
    Render(64);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{61, 62, 63, 64, 65, 66, 67, 70}));
    EXPECT_EQ(ActiveVoiceIndices(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(processor.GetVoice(0).note, 70);

    // Freed voices go to the end of the free list and are taken in that order.
    NoteOff(61);
    // Slot 1 (note 61) and slot 5 (note 65) become free in this order, so 40 gets slot 1 and 41
    // gets slot 5.
    NoteOff(65);
    // 128 frames are exactly one release fade; a shorter render would leave both voices in the
    // active list.
    Render(128);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{62, 63, 64, 66, 67, 70}));
    NoteOn(40);
    NoteOn(41);
    Render(64);
    EXPECT_EQ(ActiveVoiceIndices(), (std::vector<int>{2, 3, 4, 6, 7, 0, 1, 5}));
}

TEST_F(QuarvelAudioProcessorTest, NoteOffFadesOverOneHundredTwentyEightFramesAndFreesTheVoice)
{
    AddZone(0, 127, 1, 4000, [](int, int) { return int16_t(16384); });
    Publish();
    NoteOn(60);
    NoteOn(64); // the same group
    // Renders past the pre-roll, so that the fade starts from a settled level.
    Render(128);

    NoteOff(99); // not sounding: nothing changes
    NoteOff(60);
    const Stereo fade = Render(64);
    // Half of the fade is done: 1 - 64 / 128 = 0.5.
    EXPECT_FLOAT_EQ(processor.GetVoiceGain(0), 0.5f);
    EXPECT_FLOAT_EQ(processor.GetVoiceGain(1), 1.0f);
    EXPECT_EQ(processor.GetNumActiveVoices(), 2);
    // Two voices of 0.125 each (within the interpolator's gain); the released one falls by 1/128 per frame.
    const float level = 16384.0f / 32768.0f * 0.25f;
    // The first frame after the note-off still has full gain, so both voices add up to 0.25. At
    // frame 63 the released one has lost 63 / 128: 0.125 + 0.125 x 0.5078 = 0.1885.
    EXPECT_NEAR(fade.left[0], 2.0f * level, 1e-5f);
    EXPECT_NEAR(fade.left[63], level + level * (1.0f - 63.0f / 128.0f), 1e-5f);

    const Stereo rest = Render(64);
    // Frame 127 of the fade still has a gain of 1 / 128; zero is reached only after the last
    // frame.
    EXPECT_NEAR(rest.left[63], level + level / 128.0f, 1e-5f);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{64})); // freed at the end of the sub-block reaching 0
    // A free slot has note -1, and its lane no longer points at the sample's words.
    EXPECT_EQ(processor.GetVoice(0).note, -1);
    EXPECT_EQ(processor.GetGroupParams(0).sampleData[0], nullptr);

    const Stereo after = Render(64);
    EXPECT_NEAR(after.left[10], level, 1e-5f); // the other voice sounds on
}

TEST_F(QuarvelAudioProcessorTest, BadZonesPlaySilenceInsteadOfReadingOutsideTheirData)
{
    struct Case
    {
        const char* name;
        std::function<void(KeyZone&)> spoil;
    };
    // Each entry breaks one property of an otherwise playable zone. An end offset of 5 leaves six
    // frames, fewer than the interpolator's 8 taps. The three-channel case changes only the count,
    // so the data holds a third of the words that the count promises.
    const Case cases[] = {
        {"no audio", [](KeyZone& zone) { zone.sample->source->data.reset(); }},
        {"no source", [](KeyZone& zone) { zone.sample->source.reset(); }},
        {"shorter than the interpolator", [](KeyZone& zone) { zone.sample->endOffsetSampleFrames = 5; }},
        {"end past the audio", [](KeyZone& zone) { zone.sample->endOffsetSampleFrames = 5000; }},
        {"start past the audio", [](KeyZone& zone) { zone.sample->normalStartOffsetSampleFrames = 4000; }},
        {"negative start", [](KeyZone& zone) { zone.sample->normalStartOffsetSampleFrames = -100; }},
        {"loop start before the start",
         [](KeyZone& zone)
         {
             zone.sample->normalStartOffsetSampleFrames = 100;
             zone.sample->loopStartOffsetSampleFrames = 50;
             // The zone has to loop here, because a one-shot note does not use its loop start.
             zone.sample->oneShot = false;
         }},
        {"three channels", [](KeyZone& zone) { zone.sample->source->numChannels = 3; }},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        multiSample.Clear({});
        KeyZone::Ptr zone = AddZone(0, 127);
        // Spoiled before Publish, so the defect is already in the snapshot that the voice reads.
        c.spoil(*zone);
        Publish();
        NoteOn(60);
        const Stereo out = Render(512);
        EXPECT_EQ(Peak(out.left), 0.0f);
        EXPECT_EQ(Peak(out.right), 0.0f);
        EXPECT_EQ(processor.GetNumActiveVoices(), 1); // the voice is held until its note ends
        // The silent voice still occupies its slot. It is released and faded out so that the next
        // case starts with none active.
        NoteOff(60);
        Render(128);
    }
}

TEST_F(QuarvelAudioProcessorTest, PlaysFromThePublishedSnapshotAndKeepsItsDataWhileTheModelChanges)
{
    KeyZone::Ptr zone = AddZone(0, 127, 2, 8000);
    zone->sample->oneShot = false;
    // The loop runs from 1000 to the last frame 7999, both included, which gives the model's
    // length 7999 - 1000 + 1 = 7000.
    zone->sample->loopStartOffsetSampleFrames = 1000;
    NoteOn(60); // nothing published yet: ignored
    // Takes the note off the queue while there is no snapshot. It is dropped for good and does not
    // start after the Publish below.
    Render(64);
    EXPECT_EQ(processor.GetNumActiveVoices(), 0);

    Publish();
    NoteOn(60);
    const Stereo before = Render(256);

    // Edits that are not published change nothing; then the sample's audio and the zone itself go away.
    Orvane::Test::ReferenceNote model = ReferenceFor(2, 8000, true, 0, 1.0f, 1.0f, unity);
    model.oneShot = false;
    model.loopStartFrame = 1000;
    model.loopLengthFrames = 7000;
    Orvane::Test::ReferenceLane lane(model);
    Stereo expected;
    for(int frame = 0; frame < 256 + 2048; ++frame)
    {
        float left, right;
        lane.Render(left, right);
        expected.left.push_back(left);
        expected.right.push_back(right);
    }
    // Either edit would be noticed if the voice read the model: note 60 would fall outside its
    // zone, and the new audio is all zeros.
    zone->bottomKey = 100;
    SetSource(*zone, 2, 8000, [](int, int) { return int16_t(0); });
    Stereo after = Render(1024);
    multiSample.Clear({});
    // Gives up the test's own reference too, so the fixture no longer keeps the zone in use.
    zone = nullptr;
    Publish(); // the voice's zone is gone from the model: it plays on from its own snapshot
    const Stereo last = Render(1024);
    after.left.insert(after.left.end(), last.left.begin(), last.left.end());
    after.right.insert(after.right.end(), last.right.begin(), last.right.end());
    // The three stretches are joined and compared with one unbroken run of the model, so a skipped
    // or repeated frame at either edit would fail.
    Stereo all = before;
    all.left.insert(all.left.end(), after.left.begin(), after.left.end());
    all.right.insert(all.right.end(), after.right.begin(), after.right.end());
    ExpectNear(all, expected);

    // The emptied multisample plays no new note.
    NoteOn(61);
    Render(64);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{60}));
}

TEST_F(QuarvelAudioProcessorTest, PublishedTuneEditsRetuneASoundingNoteFromTheNextBlock)
{
    // Long enough that the note does not reach its end, even at the raised pitch.
    KeyZone::Ptr zone = AddZone(0, 127, 1, 20000);
    Publish();
    NoteOn(60);
    Orvane::Test::ReferenceLane lane(ReferenceFor(1, 20000, false, 0, 1.0f, 0.0f, unity));
    Stereo expected;
    const auto renderModel = [&](int frames)
    {
        for(int frame = 0; frame < frames; ++frame)
        {
            float left, right;
            lane.Render(left, right);
            expected.left.push_back(left);
            expected.right.push_back(left);
        }
    };
    Stereo actual = Render(128);
    renderModel(128);

    zone->tuneTenthsOfCents = 7000;            // a fifth up
    // The note has already played 128 frames. If it took over this end it would stop at once, and
    // the comparison would fail.
    zone->sample->endOffsetSampleFrames = 100; // not a pitch setting: a sounding note keeps its end
    Publish();
    // The sub-block that first sees the edit still plays the old increment; the next ones play the new.
    const Stereo later = Render(256);
    actual.left.insert(actual.left.end(), later.left.begin(), later.left.end());
    actual.right.insert(actual.right.end(), later.right.begin(), later.right.end());
    renderModel(64);
    // Only the increment of the model changes; its position is kept, just as the sounding voice
    // must not restart.
    lane.increment =
        QuarvelAudioProcessor::ComputeIncrement(*MultiSampleSnapshot::Create(multiSample)->FindZoneForNote(60), 60);
    EXPECT_NEAR(lane.increment / static_cast<double>(unity), std::pow(2.0, 7.0 / 12.0), 1e-4);
    // 64 frames at the old increment and 192 at the new one make up the 256 rendered above.
    renderModel(192);
    ExpectNear(actual, expected);
}

TEST_F(QuarvelAudioProcessorTest, DeviceRateOutputLosesAndRepeatsNoFrameWhateverTheHostBlockSize)
{
    AddZone(0, 127, 2, 20000);
    Publish();
    const auto renderAt = [&](double rate, const std::vector<int>& blockSizes, int frames)
    {
        // A new processor for each run, so that every run starts from the same converter state and
        // the outputs can be compared exactly.
        QuarvelAudioProcessor fresh;
        fresh.PublishMultiSample(multiSample);
        // Has to come before the note: messages queued earlier are dropped when a device starts.
        fresh.prepareToPlay(rate, 512);
        EXPECT_TRUE(fresh.AddPendingMidiMessage(juce::MidiMessage::noteOn(1, 64, 1.0f)));
        Stereo out;
        juce::MidiBuffer midi;
        for(size_t block = 0; static_cast<int>(out.left.size()) < frames; ++block)
        {
            juce::AudioBuffer<float> buffer(2, blockSizes[block % blockSizes.size()]);
            fresh.processBlock(buffer, midi);
            for(int frame = 0; frame < buffer.getNumSamples(); ++frame)
            {
                out.left.push_back(buffer.getSample(0, frame));
                out.right.push_back(buffer.getSample(1, frame));
            }
        }
        // The last block may run past the wanted length, so the surplus is cut off before
        // comparing.
        out.left.resize(frames);
        out.right.resize(frames);
        return out;
    };

    for(const double rate : {44100.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(rate);
        const Stereo whole = renderAt(rate, {4096}, 4096);
        // Rules out a match between two silent outputs.
        EXPECT_GT(Peak(whole.left), 0.01f);
        // Uneven blocks that do not line up with the 64-frame sub-blocks must give bit-identical
        // output, hence no tolerance. The single run also passes 4096 frames in one block, more
        // than the 512 announced to prepareToPlay.
        const Stereo pieces = renderAt(rate, {1, 37, 64, 200, 13, 512}, 4096);
        EXPECT_EQ(whole.left, pieces.left);
        EXPECT_EQ(whole.right, pieces.right);
    }

    // At 48 kHz the mix passes unchanged: the same as rendering without any device rate.
    NoteOn(64);
    const Stereo direct = Render(1000, 100);
    EXPECT_EQ(renderAt(48000.0, {100}, 1000).left, direct.left);
}

TEST_F(QuarvelAudioProcessorTest, RefusesADeviceRateBeyondItsBuffersAndWritesSilence)
{
    AddZone(0, 127);
    Publish();
    processor.prepareToPlay(384000.0, 512);
    EXPECT_FALSE(processor.IsDeviceRateSupported());
    NoteOn(60);
    const Stereo out = Render(2048, 512);
    EXPECT_EQ(Peak(out.left), 0.0f);
    EXPECT_EQ(Peak(out.right), 0.0f);

    processor.prepareToPlay(192000.0, 512);
    EXPECT_TRUE(processor.IsDeviceRateSupported());
    // No new note is sent: the one started under the refused rate has to sound as soon as a
    // supported rate is set.
    EXPECT_GT(Peak(Render(2048, 512).left), 0.0f);
}

TEST_F(QuarvelAudioProcessorTest, ClicksMadeWhileNoDeviceRanAreDroppedWhenOneStarts)
{
    AddZone(0, 127);
    Publish();
    NoteOn(60);
    NoteOn(64);
    processor.prepareToPlay(48000.0, 512);
    EXPECT_EQ(Peak(Render(2048, 512).left), 0.0f);
    // A note sent after the start plays normally, so only the earlier messages were discarded.
    NoteOn(60);
    EXPECT_GT(Peak(Render(2048, 512).left), 0.0f);
}

TEST_F(QuarvelAudioProcessorTest, HostMidiNotesAndThePeakLevelFollowTheOutput)
{
    AddZone(0, 127, 1, 4000, [](int, int) { return int16_t(16384); });
    Publish();
    juce::MidiBuffer midi;
    // 100 / 64 rounds down to 1, the sub-block of frames 64 to 127. The note starts up to 63
    // frames earlier than its position, not later.
    midi.addEvent(juce::MidiMessage::noteOn(3, 60, 0.5f), 100); // in the second sub-block of the host block
    // Added second but sorted first by its position. The controller must not change the level,
    // which stays 16384 / 32768 x 0.25 = 0.125.
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 0);
    juce::AudioBuffer<float> buffer(2, 256);
    processor.processBlock(buffer, midi);
    // Handled at the start of the sub-block that holds its position: frames 64 to 127.
    EXPECT_EQ(buffer.getSample(0, 63), 0.0f);
    EXPECT_NEAR(buffer.getSample(0, 127), 0.125f, 1e-5f);
    EXPECT_NEAR(buffer.getSample(0, 255), 0.125f, 1e-5f);
    // Keeps the processor's own level object, so the same pointer shows newer values after later
    // blocks.
    auto volume = processor.GetVolumeData();
    EXPECT_NEAR(volume->left.load(), 0.125f, 1e-5f);
    EXPECT_NEAR(volume->right.load(), 0.125f, 1e-5f);

    juce::MidiBuffer noteOff;
    // Sent on channel 1 although the note began on channel 3: notes are matched by number, not by
    // channel.
    noteOff.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(0)), 0); // velocity 0 ends it
    processor.processBlock(buffer, noteOff);
    EXPECT_EQ(processor.GetNumActiveVoices(), 0);
    // The voice fades out in the first 128 of the 256 frames, so the level is already decaying
    // when it is read here.
    const float afterRelease = volume->left.load();
    // The assignment empties midi and yields the same object, so the first block's note is not
    // sent again. Over 256 frames the level falls to 0.999^256, about 0.774 of its value.
    processor.processBlock(buffer, midi = {});
    // Silence: the level decays by 0.999 per frame.
    EXPECT_NEAR(volume->left.load(), afterRelease * std::pow(0.999f, 256.0f), afterRelease * 1e-4f);
}

// Runs under ThreadSanitizer too (label "threads"): the keyboard thread sends notes, the message thread edits
// the model and publishes it, and the audio thread plays, all at once. The audio thread must never touch the model.
TEST_F(QuarvelAudioProcessorTest, ThreadsKeyboardNotesAndEditsReachTheAudioThreadWhilePlaying)
{
    // The two zones meet at 63 / 64 and cover all keys, so each note-on finds a zone whatever
    // edits are in progress.
    KeyZone::Ptr low = AddZone(0, 63, 2, 3000);
    KeyZone::Ptr high = AddZone(64, 127, 1, 3000);
    high->sample->oneShot = false;
    Publish();

    std::atomic<bool> keyboardDone{false};
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 128);
            juce::MidiBuffer midi;
            while(!stop.load())
                processor.processBlock(buffer, midi);
        });
    std::thread keyboard(
        [&]
        {
            const auto send = [&](const juce::MidiMessage& message)
            {
                // A full queue refuses the message. Retrying until it is accepted keeps every note
                // in order, which the final check depends on.
                while(!processor.AddPendingMidiMessage(message))
                    std::this_thread::yield();
            };
            for(int i = 0; i < 20000; ++i)
            {
                // Notes 0 to 99 only, and the note-offs stay in that range too, so nothing
                // releases the closing notes 100 to 107.
                send(juce::MidiMessage::noteOn(1, i % 100, 1.0f));
                if(i % 3 == 0)
                    send(juce::MidiMessage::noteOff(1, (i + 50) % 100));
            }
            // Eight notes not played before: handled in order, they take all eight voices in that order.
            for(int note = 100; note < 108; ++note)
                send(juce::MidiMessage::noteOn(1, note, 1.0f));
            // Set after the last message is queued; it ends the editing loop on the main thread.
            keyboardDone = true;
        });

    for(int edit = 0; !keyboardDone.load(); ++edit)
    {
        // Sweeps the tune from -1000 to 999, about one semitone either way, so sounding notes are
        // retuned all the time.
        low->tuneTenthsOfCents = edit % 2000 - 1000;
        // The length varies from 3000 to 3006 frames, and the end offset 2999 is valid for each of
        // them. Every round allocates new audio while voices may still play the old.
        SetSource(*high, 1, 3000 + edit % 7, TestWord);
        high->sample->endOffsetSampleFrames = 2999;
        Publish();
    }
    // Order matters: the keyboard finishes while audio still empties the queue, then audio is
    // stopped and joined. After that this thread alone calls processBlock.
    keyboard.join();
    stop = true;
    audio.join();
    Render(64); // whatever the audio thread had not taken yet
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));
}
} // namespace Orvane::Common
