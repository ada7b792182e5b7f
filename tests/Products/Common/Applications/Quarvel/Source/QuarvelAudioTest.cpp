// The application's audio: the audio processor, the device and MIDI set-up, the audition keyboard, the VU meter
// and the pending MIDI hand-off.
#include "../../../../../core/SubRate/Components/PcmOsc/OutputResamplerReference.h"
#include "../../../../../core/SubRate/Components/PcmOsc/PcmOscReference.h"
#include "CommonLookAndFeel.h"
#include "FakeAudioDevices.h"
#include "KeyboardFixture.h"
#include "MultiSample.h"
#include "PaintingTestSupport.h"
#include "PendingMidiQueue.h"
#include "QuarvelAudioProcessor.h"
#include "QuarvelPreferencesComponent.h"
#include "QuarvelVuMeter.h"
#include "Util/CpuFeatures.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Orvane::Common
{
namespace
{
constexpr int32_t unity = 1 << 26;
constexpr float tolerance = 1e-6f;

struct Stereo
{
    std::vector<float> left, right;
};

// Word of channel `channel` at frame `frame` of a test sample: distinct slow waves per channel.
int16_t TestWord(int channel, int frame)
{
    return static_cast<int16_t>(std::lround(12000.0 * std::sin(0.013 * frame * (channel + 1) + channel)));
}

class QuarvelAudioProcessorTest : public ::testing::Test
{
protected:
    QuarvelAudioProcessorTest()
    {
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
        zone->sample->endOffsetSampleFrames = frames - 1;
        zone->sample->oneShot = true;
        multiSample.AddKeyZone(zone);
        return zone;
    }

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
        const std::lock_guard<std::mutex> lock(zone.sample->sourceLock);
        zone.sample->source = std::move(source);
    }

    void Publish() { processor.PublishMultiSample(multiSample); }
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
            juce::AudioBuffer<float> buffer(channels, length);
            processor.processBlock(buffer, midi);
            for(int frame = 0; frame < length; ++frame)
            {
                out.left.push_back(buffer.getSample(0, frame));
                out.right.push_back(buffer.getSample(channels > 1 ? 1 : 0, frame));
            }
        }
        return out;
    }

    std::vector<int> ActiveNotes() const
    {
        std::vector<int> notes;
        for(int position = 0; position < processor.GetNumActiveVoices(); ++position)
            notes.push_back(processor.GetActiveVoice(position)->note);
        return notes;
    }

    std::vector<int> ActiveVoiceIndices() const
    {
        std::vector<int> indices;
        for(int position = 0; position < processor.GetNumActiveVoices(); ++position)
            indices.push_back(processor.GetActiveVoice(position)->index);
        return indices;
    }

    juce::UndoManager undoManager;
    MultiSample multiSample{&undoManager};
    QuarvelAudioProcessor processor;
};

// The scalar model of one voice: the test sample from frame 0 on with the given layout, gains and increment.
Orvane::Test::ReferenceNote ReferenceFor(int channels, int frames, bool stereo, int channelSelect, float gainLeft,
                                         float gainRight, int32_t increment)
{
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

void ExpectNear(const Stereo& actual, const Stereo& expected)
{
    ASSERT_EQ(actual.left.size(), expected.left.size());
    for(size_t frame = 0; frame < actual.left.size(); ++frame)
    {
        ASSERT_NEAR(actual.left[frame], expected.left[frame], tolerance) << "left, frame " << frame;
        ASSERT_NEAR(actual.right[frame], expected.right[frame], tolerance) << "right, frame " << frame;
    }
}

float Peak(const std::vector<float>& values)
{
    float peak = 0.0f;
    for(float value : values)
        peak = std::max(peak, std::fabs(value));
    return peak;
}
} // namespace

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
    const Case cases[] = {
        {"mono sounds equally on both outputs", 1, 0, 0, 0, false, false, 0, 1.0f, 0.0f},
        {"mono ignores the channel choice", 1, 2, -500, 300, false, false, 0, 0.5f, 0.0f},
        {"stereo plays both channels with their levels", 2, 0, -250, 400, false, true, 0, 0.75f, 1.4f},
        {"left channel on both outputs at the left level", 2, 1, 200, -900, false, false, 0, 1.2f, 1.2f},
        {"right channel on both outputs at the left level", 2, 2, -100, 500, false, false, 2, 0.9f, 0.9f},
        {"boost multiplies both gains by four", 2, 0, 0, -500, true, true, 0, 4.0f, 2.0f},
    };
    // On the SSE4.1 path and, where the processor has it, the AVX2 path of the DSP and the mix.
    const std::vector<bool> paths = CpuHasAvx2() ? std::vector<bool>{false, true} : std::vector<bool>{false};
    for(bool avx2 : paths)
        for(const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << (avx2 ? "AVX2: " : "SSE4.1: ") << c.name);
            ASSERT_EQ(processor.UseAvx2(avx2), avx2);
            multiSample.Clear({});
            KeyZone::Ptr zone = AddZone(0, 127, c.channels);
            zone->channelSelect = c.channelSelect;
            zone->leftLevelSignedTenthsOfPercent = c.leftLevel;
            zone->rightLevelSignedTenthsOfPercent = c.rightLevel;
            zone->sample->boost12dB = c.boost;
            Publish();
            NoteOn(67); // a fifth up: the 8 taps run over fractional positions
            const Stereo actual = Render(640);
            NoteOff(67);
            Render(256); // released and freed before the next case

            const int32_t increment = QuarvelAudioProcessor::ComputeIncrement(
                *MultiSampleSnapshot::Create(multiSample)->FindZoneForNote(67), 67);
            ExpectNear(actual, RenderReference(ReferenceFor(c.channels, 4000, c.stereo, c.selected, c.gainLeft,
                                                            c.gainRight, increment),
                                               640));
            EXPECT_EQ(processor.GetNumActiveVoices(), 0);
        }
}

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
        EXPECT_NEAR(increment / static_cast<double>(unity), c.ratio, c.ratio * 1e-4);
        EXPECT_LT(increment, 16 * unity);
    }
}

TEST_F(QuarvelAudioProcessorTest, NoteOnTakesTheFirstZoneThatHoldsTheNoteAndIgnoresNotesOfNoZone)
{
    // Two overlapping zones of constant, different levels; the first in order wins where they overlap.
    KeyZone::Ptr first = AddZone(50, 70, 1, 4000, [](int, int) { return int16_t(8000); });
    KeyZone::Ptr second = AddZone(60, 80, 1, 4000, [](int, int) { return int16_t(16000); });
    Publish();

    NoteOn(65);
    NoteOn(75);
    NoteOn(90); // no zone
    NoteOn(10); // no zone
    Render(64);
    ASSERT_EQ(ActiveNotes(), (std::vector<int>{65, 75}));
    EXPECT_EQ(processor.GetActiveVoice(0)->zone->identity, reinterpret_cast<uintptr_t>(first.get()));
    EXPECT_EQ(processor.GetActiveVoice(1)->zone->identity, reinterpret_cast<uintptr_t>(second.get()));

    // Past the pre-roll both constant levels add up: (8000 + 16000) / 32768 x 0.25 on each output.
    const Stereo out = Render(128);
    EXPECT_NEAR(out.left.back(), 24000.0f / 32768.0f * 0.25f, 1e-5f);
    EXPECT_NEAR(out.right.back(), out.left.back(), 1e-7f);
}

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
    NoteOn(70);
    Render(64);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{61, 62, 63, 64, 65, 66, 67, 70}));
    EXPECT_EQ(ActiveVoiceIndices(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(processor.GetVoice(0).note, 70);

    // Freed voices go to the end of the free list and are taken in that order.
    NoteOff(61);
    NoteOff(65);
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
    Render(128);

    NoteOff(99); // not sounding: nothing changes
    NoteOff(60);
    const Stereo fade = Render(64);
    EXPECT_FLOAT_EQ(processor.GetVoiceGain(0), 0.5f);
    EXPECT_FLOAT_EQ(processor.GetVoiceGain(1), 1.0f);
    EXPECT_EQ(processor.GetNumActiveVoices(), 2);
    // Two voices of 0.125 each (within the interpolator's gain); the released one falls by 1/128 per frame.
    const float level = 16384.0f / 32768.0f * 0.25f;
    EXPECT_NEAR(fade.left[0], 2.0f * level, 1e-5f);
    EXPECT_NEAR(fade.left[63], level + level * (1.0f - 63.0f / 128.0f), 1e-5f);

    const Stereo rest = Render(64);
    EXPECT_NEAR(rest.left[63], level + level / 128.0f, 1e-5f);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{64})); // freed at the end of the sub-block reaching 0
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
             zone.sample->oneShot = false;
         }},
        {"three channels", [](KeyZone& zone) { zone.sample->source->numChannels = 3; }},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        multiSample.Clear({});
        KeyZone::Ptr zone = AddZone(0, 127);
        c.spoil(*zone);
        Publish();
        NoteOn(60);
        const Stereo out = Render(512);
        EXPECT_EQ(Peak(out.left), 0.0f);
        EXPECT_EQ(Peak(out.right), 0.0f);
        EXPECT_EQ(processor.GetNumActiveVoices(), 1); // the voice is held until its note ends
        NoteOff(60);
        Render(128);
    }
}

TEST_F(QuarvelAudioProcessorTest, PlaysFromThePublishedSnapshotAndKeepsItsDataWhileTheModelChanges)
{
    KeyZone::Ptr zone = AddZone(0, 127, 2, 8000);
    zone->sample->oneShot = false;
    zone->sample->loopStartOffsetSampleFrames = 1000;
    NoteOn(60); // nothing published yet: ignored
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
    zone->bottomKey = 100;
    SetSource(*zone, 2, 8000, [](int, int) { return int16_t(0); });
    Stereo after = Render(1024);
    multiSample.Clear({});
    zone = nullptr;
    Publish(); // the voice's zone is gone from the model: it plays on from its own snapshot
    const Stereo last = Render(1024);
    after.left.insert(after.left.end(), last.left.begin(), last.left.end());
    after.right.insert(after.right.end(), last.right.begin(), last.right.end());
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
    zone->sample->endOffsetSampleFrames = 100; // not a pitch setting: a sounding note keeps its end
    Publish();
    // The sub-block that first sees the edit still plays the old increment; the next ones play the new.
    const Stereo later = Render(256);
    actual.left.insert(actual.left.end(), later.left.begin(), later.left.end());
    actual.right.insert(actual.right.end(), later.right.begin(), later.right.end());
    renderModel(64);
    lane.increment =
        QuarvelAudioProcessor::ComputeIncrement(*MultiSampleSnapshot::Create(multiSample)->FindZoneForNote(60), 60);
    EXPECT_NEAR(lane.increment / static_cast<double>(unity), std::pow(2.0, 7.0 / 12.0), 1e-4);
    renderModel(192);
    ExpectNear(actual, expected);
}

TEST_F(QuarvelAudioProcessorTest, DeviceRateOutputLosesAndRepeatsNoFrameWhateverTheHostBlockSize)
{
    AddZone(0, 127, 2, 20000);
    Publish();
    const auto renderAt = [&](double rate, const std::vector<int>& blockSizes, int frames)
    {
        QuarvelAudioProcessor fresh;
        fresh.PublishMultiSample(multiSample);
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
        out.left.resize(frames);
        out.right.resize(frames);
        return out;
    };

    for(const double rate : {44100.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(rate);
        const Stereo whole = renderAt(rate, {4096}, 4096);
        EXPECT_GT(Peak(whole.left), 0.01f);
        const Stereo pieces = renderAt(rate, {1, 37, 64, 200, 13, 512}, 4096);
        EXPECT_EQ(whole.left, pieces.left);
        EXPECT_EQ(whole.right, pieces.right);
    }

    // At 48 kHz the mix passes unchanged: the same as rendering without any device rate.
    NoteOn(64);
    const Stereo direct = Render(1000, 100);
    EXPECT_EQ(renderAt(48000.0, {100}, 1000).left, direct.left);
}

TEST_F(QuarvelAudioProcessorTest, AboveFortyEightKilohertzEachDeviceFrameWaitsForTheMixedFramesItReads)
{
    // Loud noise, so that a mixed frame read before it arrived (whatever the history held there instead) is far
    // from the real one.
    const auto noise = [](int channel, int frame)
    {
        const uint32_t hash = (static_cast<uint32_t>(frame) * 2654435761u) ^ (static_cast<uint32_t>(channel) << 29);
        return static_cast<int16_t>(static_cast<int>((hash >> 8) % 60001u) - 30000);
    };
    AddZone(0, 127, 2, 40000, noise);
    Publish();
    constexpr int mixedSubBlocks = 400;
    constexpr int hostBlock = 480;
    const auto render = [&](bool avx2, double rate, int frames)
    {
        QuarvelAudioProcessor fresh;
        EXPECT_EQ(fresh.UseAvx2(avx2), avx2);
        fresh.PublishMultiSample(multiSample);
        fresh.prepareToPlay(rate, hostBlock);
        EXPECT_TRUE(fresh.AddPendingMidiMessage(juce::MidiMessage::noteOn(1, 60, 1.0f)));
        Stereo out;
        juce::MidiBuffer midi;
        while(static_cast<int>(out.left.size()) < frames)
        {
            juce::AudioBuffer<float> buffer(2, hostBlock);
            fresh.processBlock(buffer, midi);
            for(int frame = 0; frame < hostBlock; ++frame)
            {
                out.left.push_back(buffer.getSample(0, frame));
                out.right.push_back(buffer.getSample(1, frame));
            }
        }
        out.left.resize(static_cast<size_t>(frames));
        out.right.resize(static_cast<size_t>(frames));
        return out;
    };

    struct RateCase
    {
        double rate;
        bool carries; // some frames need the first frame of the next sub-block
    };
    // At 96 and 192 kHz the frames fall on exact quarters and halves of a mixed frame, and none reaches that far.
    const RateCase cases[] = {{88200.0, true}, {96000.0, false}, {176400.0, true}, {192000.0, false}};
    const std::vector<bool> paths = CpuHasAvx2() ? std::vector<bool>{false, true} : std::vector<bool>{false};
    for(bool avx2 : paths)
    {
        // At 48 kHz the output is the mix itself: the model's input.
        const Stereo mix = render(avx2, 48000.0, mixedSubBlocks * 64);
        for(const RateCase& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << (avx2 ? "AVX2, " : "SSE4.1, ") << c.rate << " Hz");
            auto filter = std::make_unique<OutputResampler>();
            ASSERT_TRUE(filter->Prepare(c.rate));
            Orvane::Test::ReferenceResampler model(c.rate, filter->GetCoefficients());
            Stereo expected;
            for(int subBlock = 0; subBlock < mixedSubBlocks; ++subBlock)
                model.Process(&mix.left[static_cast<size_t>(subBlock) * 64],
                              &mix.right[static_cast<size_t>(subBlock) * 64], expected.left, expected.right);
            const int frames = static_cast<int>(expected.left.size()) - 1024;
            ASSERT_GT(frames, 200 * 64);
            const Stereo actual = render(avx2, c.rate, frames);
            expected.left.resize(static_cast<size_t>(frames));
            expected.right.resize(static_cast<size_t>(frames));

            int outside = 0;
            float worst = 0.0f;
            for(int channel = 0; channel < 2; ++channel)
            {
                const std::vector<float>& got = channel == 0 ? actual.left : actual.right;
                const std::vector<float>& want = channel == 0 ? expected.left : expected.right;
                for(int frame = 0; frame < frames; ++frame)
                {
                    const float difference = std::fabs(got[frame] - want[frame]);
                    outside += difference <= tolerance ? 0 : 1;
                    worst = std::max(worst, difference);
                }
            }
            std::printf("%s %.0f Hz: %d frames waited for the next sub-block; %d of %d differ, by up to %.3g\n",
                        avx2 ? "AVX2" : "SSE4.1", c.rate, model.carried, outside, 2 * frames, worst);
            EXPECT_EQ(model.carried > 0, c.carries) << model.carried;
            EXPECT_EQ(outside, 0) << "worst difference " << worst;
            EXPECT_GT(Peak(actual.left), 0.1f);
        }
    }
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
    NoteOn(60);
    EXPECT_GT(Peak(Render(2048, 512).left), 0.0f);
}

TEST_F(QuarvelAudioProcessorTest, HostMidiNotesAndThePeakLevelFollowTheOutput)
{
    AddZone(0, 127, 1, 4000, [](int, int) { return int16_t(16384); });
    Publish();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(3, 60, 0.5f), 100); // in the second sub-block of the host block
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 0);
    juce::AudioBuffer<float> buffer(2, 256);
    processor.processBlock(buffer, midi);
    // Handled at the start of the sub-block that holds its position: frames 64 to 127.
    EXPECT_EQ(buffer.getSample(0, 63), 0.0f);
    EXPECT_NEAR(buffer.getSample(0, 127), 0.125f, 1e-5f);
    EXPECT_NEAR(buffer.getSample(0, 255), 0.125f, 1e-5f);
    auto volume = processor.GetVolumeData();
    EXPECT_NEAR(volume->left.load(), 0.125f, 1e-5f);
    EXPECT_NEAR(volume->right.load(), 0.125f, 1e-5f);

    juce::MidiBuffer noteOff;
    noteOff.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(0)), 0); // velocity 0 ends it
    processor.processBlock(buffer, noteOff);
    EXPECT_EQ(processor.GetNumActiveVoices(), 0);
    const float afterRelease = volume->left.load();
    processor.processBlock(buffer, midi = {});
    // Silence: the level decays by 0.999 per frame.
    EXPECT_NEAR(volume->left.load(), afterRelease * std::pow(0.999f, 256.0f), afterRelease * 1e-4f);
}

// Runs under ThreadSanitizer too (label "threads"): the keyboard thread sends notes, the message thread edits
// the model and publishes it, and the audio thread plays, all at once. The audio thread must never touch the model.
TEST_F(QuarvelAudioProcessorTest, ThreadsKeyboardNotesAndEditsReachTheAudioThreadWhilePlaying)
{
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
                while(!processor.AddPendingMidiMessage(message))
                    std::this_thread::yield();
            };
            for(int i = 0; i < 20000; ++i)
            {
                send(juce::MidiMessage::noteOn(1, i % 100, 1.0f));
                if(i % 3 == 0)
                    send(juce::MidiMessage::noteOff(1, (i + 50) % 100));
            }
            // Eight notes not played before: handled in order, they take all eight voices in that order.
            for(int note = 100; note < 108; ++note)
                send(juce::MidiMessage::noteOn(1, note, 1.0f));
            keyboardDone = true;
        });

    for(int edit = 0; !keyboardDone.load(); ++edit)
    {
        low->tuneTenthsOfCents = edit % 2000 - 1000;
        SetSource(*high, 1, 3000 + edit % 7, TestWord);
        high->sample->endOffsetSampleFrames = 2999;
        Publish();
    }
    keyboard.join();
    stop = true;
    audio.join();
    Render(64); // whatever the audio thread had not taken yet
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));
}
} // namespace Orvane::Common

// The application's audio device and MIDI set-up on devices that need no hardware: the device is restored from
// "audioSetup" and forced to 48000 Hz where it allows it, MIDI input sounds through the player only, and with
// no device at all the application runs silent and says so in its audio settings.
namespace Orvane::Common
{
namespace
{
class QuarvelAudioSetupTest : public Testing::KeyboardFixture
{
protected:
    // Starts the application with the fake device type holding these devices, and this saved "audioSetup".
    void Start(juce::StringArray devices, const juce::String& savedSetup = {})
    {
        onDeviceManagerCreated = [devices](juce::AudioDeviceManager& manager)
        { manager.addAudioDeviceType(std::make_unique<Testing::FakeDeviceType>(devices)); };
        std::vector<std::pair<juce::String, juce::String>> settings{{"EnableAutomaticVersionCheck", "0"}};
        if(savedSetup.isNotEmpty())
            settings.emplace_back("audioSetup", savedSetup);
        StartWithSettings(settings);
    }

    void SetUp() override {} // each test starts the application itself

    Testing::FakeOutputDevice* Device()
    {
        return dynamic_cast<Testing::FakeOutputDevice*>(application->deviceManager->getCurrentAudioDevice());
    }

    // Shuts the application down and returns what it stored as "audioSetup".
    juce::String StoredSetupAfterQuitting()
    {
        StopApplication();
        juce::PropertiesFile settings(home.GetSettingsFile(), {});
        return settings.getValue("audioSetup", "(absent)");
    }
};

struct RateCase
{
    const char* name;
    const char* savedDevice; // saved at 44100 Hz; none: savedText is stored instead
    const char* savedText;
    double expectedRate; // of the running device, and in the "audioSetup" stored at quitting
};

class QuarvelAudioSetupRateTest : public QuarvelAudioSetupTest, public ::testing::WithParamInterface<RateCase>
{
};
} // namespace

TEST_P(QuarvelAudioSetupRateTest, OpensTheSavedOrDefaultDeviceAtFortyEightKilohertzWhereItCan)
{
    const RateCase& c = GetParam();
    Start({"Any Rate", "Only 44100"},
          c.savedDevice != nullptr ? Testing::FakeSetup(c.savedDevice, 44100.0) : juce::String(c.savedText));
    ASSERT_NE(Device(), nullptr);
    EXPECT_EQ(Device()->getCurrentSampleRate(), c.expectedRate);
    // The player runs the processor on the device.
    EXPECT_EQ(application->player->getCurrentProcessor(), application->audioProcessor.get());
    EXPECT_TRUE(Device()->isPlaying());
    const auto stored = juce::parseXML(StoredSetupAfterQuitting());
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->hasTagName("DEVICESETUP"));
    EXPECT_EQ(stored->getDoubleAttribute("audioDeviceRate"), c.expectedRate);
}

INSTANTIATE_TEST_SUITE_P(Setups, QuarvelAudioSetupRateTest,
                         ::testing::Values(RateCase{"SavedAt44100", "Any Rate", nullptr, 48000.0},
                                           RateCase{"SavedDeviceWithout48000", "Only 44100", nullptr, 44100.0},
                                           RateCase{"SavedTextNotXml", nullptr, "not xml <", 48000.0},
                                           RateCase{"SavedXmlOfAnotherName", nullptr, "<SETUP deviceType=\"Fake\"/>",
                                                    48000.0}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST_F(QuarvelAudioSetupTest, ADefaultDeviceAlreadyAtFortyEightKilohertzIsNeverChosenAndStoresNothing)
{
    Start({"Only 48000"});
    ASSERT_NE(Device(), nullptr);
    EXPECT_EQ(Device()->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ(StoredSetupAfterQuitting(), "");
}

TEST_F(QuarvelAudioSetupTest, WithoutAnyDeviceTheApplicationRunsSilentAndSaysSoInTheAudioSettings)
{
    Start({});
    EXPECT_EQ(application->deviceManager->getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE(dialogs.shown.empty());
    auto& preferences = *application->preferencesComponent;
    ASSERT_NE(preferences.noDeviceNotice, nullptr);
    EXPECT_TRUE(preferences.noDeviceNotice->isVisible());
    EXPECT_TRUE(preferences.noDeviceNotice->getText().contains("no sound"));

    // Clicks wait for a device rather than being lost or crashing anything.
    auto& keys = Keys();
    const auto centre = keys.getRectangleForKey(60).getCentre();
    keys.mouseDown(Testing::MouseEventAt(keys, centre, centre, juce::ModifierKeys::leftButtonModifier));
    keys.mouseUp(Testing::MouseEventAt(keys, centre, centre));

    // The start-up's explicit switch to 48000 Hz is what is stored, in one line.
    const juce::String stored = StoredSetupAfterQuitting();
    EXPECT_FALSE(stored.containsChar('\n'));
    const auto element = juce::parseXML(stored);
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(element->hasTagName("DEVICESETUP"));
}

TEST_F(QuarvelAudioSetupTest, TheNoticeShowsExactlyWhileNoDeviceIsOpen)
{
    Start({"Any Rate"});
    auto& preferences = *application->preferencesComponent;
    ASSERT_NE(preferences.noDeviceNotice, nullptr);
    EXPECT_FALSE(preferences.noDeviceNotice->isVisible());
    application->deviceManager->closeAudioDevice();
    Testing::RunMessageLoopUntil([&] { return preferences.noDeviceNotice->isVisible(); }, 2000);
    EXPECT_TRUE(preferences.noDeviceNotice->isVisible());
}

TEST_F(QuarvelAudioSetupTest, MidiInputSoundsThroughThePlayerOnlyAndTheKeysOnlyShowIt)
{
    Start({"Any Rate"});
    ASSERT_NE(Device(), nullptr);
    AddZones({{48, 72}}, Audio("a.wav"));
    auto& processor = *application->audioProcessor;
    const auto noteOn = []
    {
        auto message = juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100);
        message.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
        return message;
    };

    // What the keys' MIDI callback gets lights the key but plays nothing.
    Keys().handleIncomingMidiMessage(nullptr, noteOn());
    Device()->Render(256);
    EXPECT_EQ(processor.GetNumActiveVoices(), 0);
    EXPECT_NE(Keys().incomingNoteChannels[60].load(), 0);

    // The same note from the input through the player sounds once.
    application->player->handleIncomingMidiMessage(nullptr, noteOn());
    Device()->Render(256);
    ASSERT_EQ(processor.GetNumActiveVoices(), 1);
    EXPECT_EQ(processor.GetActiveVoice(0)->note, 60);
}

TEST_F(QuarvelAudioSetupTest, AttachingTheMidiInputsForgetsTheKeysHeldAtInputs)
{
    Start({"Any Rate"});
    Keys().handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(3, 64, (juce::uint8) 90));
    Keys().timerCallback();
    ASSERT_TRUE(Keys().notesShownFromInput[64]);
    application->SetupMidiInputs();
    EXPECT_EQ(Keys().incomingNoteChannels[64].load(), 0);
    Keys().timerCallback();
    EXPECT_FALSE(Keys().notesShownFromInput[64]);
}
} // namespace Orvane::Common

// The audition keyboard in a running application: clicks reach the audio processor's pending-note hand-off in
// order, MIDI input lights the keys, modifier clicks select zones and set original keys, and files dropped on
// the keys are imported at the key under the pointer.
namespace Orvane::Common
{
namespace
{
class QuarvelKeyboardComponentTest : public Testing::KeyboardFixture
{
protected:
    void SetUp() override
    {
        KeyboardFixture::SetUp();
        // The keyboard's notes go to a processor of the test's own, rendered by the test.
        application->context->audioProcessor = &processor;
    }

    void TearDown() override
    {
        if(application != nullptr)
            application->context->audioProcessor = application->audioProcessor.get();
        KeyboardFixture::TearDown();
    }

    juce::Point<float> KeyCentre(int note)
    {
        // Low on the key, where black keys do not reach.
        const auto area = Keys().getRectangleForKey(note);
        return {area.getCentreX(), area.getBottom() - 3.0f};
    }

    // A click on the keys as the window delivers it: to the keys, then to the keyboard as their mouse listener.
    void Press(int note, juce::ModifierKeys modifiers = {})
    {
        const auto at = KeyCentre(note);
        const auto event =
            Testing::MouseEventAt(Keys(), at, at, modifiers.withFlags(juce::ModifierKeys::leftButtonModifier));
        juce::ModifierKeys::currentModifiers = event.mods;
        Keys().mouseDown(event);
        Keyboard().mouseDown(event);
    }

    void Release(int note)
    {
        const auto at = KeyCentre(note);
        juce::ModifierKeys::currentModifiers = {};
        Keys().mouseUp(Testing::MouseEventAt(Keys(), at, at));
    }

    void Render(int frames)
    {
        juce::AudioBuffer<float> buffer(2, frames);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }

    std::vector<int> ActiveNotes() const
    {
        std::vector<int> notes;
        for(int position = 0; position < processor.GetNumActiveVoices(); ++position)
            notes.push_back(processor.GetActiveVoice(position)->note);
        return notes;
    }

    QuarvelAudioProcessor processor;
};

juce::String Describe(const juce::Colour colour)
{
    return colour.toDisplayString(true);
}
} // namespace

TEST_F(QuarvelKeyboardComponentTest, ClicksReachTheProcessorInOrderOnChannelOne)
{
    AddZones({{36, 83}}, Audio("a.wav"));
    Press(60);
    Release(60);
    Press(62);
    Release(62);
    Press(64);
    // Still releasing after one block: three voices, oldest first.
    Render(64);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{60, 62, 64}));
    // The note-offs ended the first two; the held key sounds on.
    Render(256);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{64}));
    Release(64);
    Render(256);
    EXPECT_TRUE(ActiveNotes().empty());
}

TEST_F(QuarvelKeyboardComponentTest, ThreadsClicksFromAnotherThreadReachTheAudioThreadInOrderAndNoneIsLost)
{
    // Long enough to sound on through every block the test renders.
    AddZones({{0, 127}}, Audio("long.wav", 96000));
    Model().keyZones[0]->originalKey = 100;
    processor.PublishMultiSample(Model());
    std::atomic<int> blocks{0};
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 128);
            juce::MidiBuffer midi;
            while(!stop.load())
            {
                processor.processBlock(buffer, midi);
                ++blocks;
            }
        });
    std::atomic<bool> clicksDone{false};
    std::thread clicker(
        [&]
        {
            auto& state = Keyboard().GetKeyboardState();
            for(int i = 0; i < 4000; ++i)
            {
                state.noteOn(1, i % 100, 1.0f);
                state.noteOff(1, i % 100, 0.0f);
                // Never more waiting than the hand-off holds: let the audio thread take a block now and then.
                if(i % 100 == 99)
                {
                    const int seen = blocks.load();
                    while(blocks.load() < seen + 2)
                        std::this_thread::yield();
                }
            }
            // Eight notes not played before, held: taken in order, they hold all eight voices in that order.
            for(int note = 100; note < 108; ++note)
                state.noteOn(1, note, 1.0f);
            clicksDone = true;
        });
    // The message thread meanwhile handles the zone selections the clicks post.
    Testing::RunMessageLoopUntil([&] { return clicksDone.load(); }, 60000);
    clicker.join();
    const int seen = blocks.load();
    while(blocks.load() < seen + 2)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));
}

TEST_F(QuarvelKeyboardComponentTest, MidiInputLightsTheKeysPerChannelUntilAllNotesOff)
{
    auto& keys = Keys();
    const auto KeyColour = [&](int note)
    {
        const auto image = Testing::PaintComponent(keys);
        const auto at = KeyCentre(note).toInt();
        return image.getPixelAt(at.x, at.y);
    };
    const juce::Colour unlit = KeyColour(60);

    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(2, 60, (juce::uint8) 100));
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100));
    EXPECT_TRUE(keys.incomingChanged.load());
    keys.timerCallback();
    EXPECT_FALSE(keys.incomingChanged.load());
    EXPECT_TRUE(keys.notesShownFromInput[60]);
    EXPECT_TRUE(keys.notesShownFromInput[64]);
    EXPECT_NE(Describe(KeyColour(60)), Describe(unlit));

    // Channel 2 still holds 60 after channel 1 lets go; a note-on of velocity 0 is a note-off.
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOff(1, 60));
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 64, (juce::uint8) 0));
    keys.timerCallback();
    EXPECT_TRUE(keys.notesShownFromInput[60]);
    EXPECT_FALSE(keys.notesShownFromInput[64]);

    // Other messages change nothing.
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::pitchWheel(1, 100));
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::controllerEvent(1, 7, 100));
    EXPECT_FALSE(keys.incomingChanged.load());

    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::allNotesOff(5));
    keys.timerCallback();
    EXPECT_FALSE(keys.notesShownFromInput[60]);
    EXPECT_EQ(keys.incomingNoteChannels[60].load(), 0);
    EXPECT_EQ(Describe(KeyColour(60)), Describe(unlit));

    // Nothing of this reached the sampler.
    Render(64);
    EXPECT_TRUE(ActiveNotes().empty());
}

TEST_F(QuarvelKeyboardComponentTest, ThreadsMidiInputOnItsOwnThreadLightsKeysAndSelectsZonesOnTheMessageThread)
{
    AddZones({{0, 59}, {60, 127}});
    application->context->GetSettings().setValue("RequireCommandKeyForSelectZone", false);
    std::atomic<bool> done{false};
    std::thread input(
        [&]
        {
            auto& keys = Keys();
            for(int i = 0; i < 2000; ++i)
            {
                const int channel = 1 + i % 16;
                keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(channel, i % 128, (juce::uint8) 90));
                keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOff(channel, i % 128));
            }
            keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 30, (juce::uint8) 90));
            done = true;
        });
    // Meanwhile the message thread paints the keys, runs their timer and handles the posted selections.
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&]
        {
            Testing::PaintComponent(Keys());
            return done.load();
        },
        60000));
    input.join();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Keys().notesShownFromInput[30]; }, 2000));
    EXPECT_EQ(Keys().notesShownFromInput.countNumberOfSetBits(), 1);
    // Every selection was posted before the last note: once a marker posted behind them has been handled, the
    // last one made is that of note 30, even when earlier ones were still waiting as it was played.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([handled] { *handled = true; });
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return handled->load(); }, 60000));
    EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), 0);
}

TEST_F(QuarvelKeyboardComponentTest, AMidiNoteSelectsItsZoneOnTheMessageThreadWhenTheSettingAllows)
{
    AddZones({{0, 47}, {40, 71}, {72, 127}});
    application->context->GetSettings().setValue("RequireCommandKeyForSelectZone", false);
    Keys().handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 80, (juce::uint8) 100));
    EXPECT_TRUE(SelectionBecomes(2));
    // Overlapping zones: the first in the list holds the note.
    Keys().handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 45, (juce::uint8) 100));
    EXPECT_TRUE(SelectionBecomes(0));
}

TEST_F(QuarvelKeyboardComponentTest, ACommandClickSelectsTheZoneOfTheKeyOnlyWhileCommandIsHeld)
{
    AddZones({{0, 59}, {60, 127}});
    Press(70);
    Release(70);
    Testing::RunPendingMessages();
    EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), -1);
    Press(70, juce::ModifierKeys::commandModifier);
    Release(70);
    EXPECT_TRUE(SelectionBecomes(1));

    // Without the setting, a plain click selects.
    application->context->GetSettings().setValue("RequireCommandKeyForSelectZone", false);
    Press(10);
    Release(10);
    EXPECT_TRUE(SelectionBecomes(0));
}

TEST_F(QuarvelKeyboardComponentTest, AnOptionClickSetsTheSelectedZonesOriginalKeyAsOneUndoStep)
{
    AddZones({{0, 59}, {60, 127}}, Audio("a.wav"));
    editor->SelectKeyZone(1);
    KeyZone::Ptr zone = Model().keyZones[1];
    ASSERT_EQ(zone->originalKey.get(), 60);
    EXPECT_EQ(Keys().markedOriginalKey, 60);

    Press(67, juce::ModifierKeys::altModifier);
    Release(67);
    EXPECT_EQ(zone->originalKey.get(), 67);
    EXPECT_EQ(Undo().getUndoDescription(), "Change Original Key");
    // The click also sounds.
    Render(64);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{67}));
    // The key is marked in the zone's colour.
    EXPECT_TRUE(Testing::RunMessageLoopUntil([&] { return Keys().markedOriginalKey == 67; }, 2000));
    EXPECT_EQ(Keys().markedOriginalKeyColour.getARGB(), (juce::uint32) zone->color.get());
    ASSERT_TRUE(Undo().undo());
    EXPECT_EQ(zone->originalKey.get(), 60);
    Undo().clearUndoHistory();

    // Nothing selected: the click changes nothing, and the mark goes at the next paint.
    editor->SelectKeyZone(-1);
    Press(10, juce::ModifierKeys::altModifier);
    Release(10);
    EXPECT_EQ(Model().keyZones[0]->originalKey.get(), 0);
    EXPECT_FALSE(Undo().canUndo());
    Testing::PaintComponent(Keyboard());
    EXPECT_EQ(Keys().markedOriginalKey, -1);

    // A fixed-pitch zone keeps its key.
    editor->SelectKeyZone(1);
    zone->fixedPitch = true;
    Undo().clearUndoHistory();
    Press(70, juce::ModifierKeys::altModifier);
    Release(70);
    EXPECT_EQ(zone->originalKey.get(), 60);
    EXPECT_FALSE(Undo().canUndo());
}

TEST_F(QuarvelKeyboardComponentTest, CtrlShiftClickAlsoSetsTheOriginalKeyAndKeepsTheZoneSelected)
{
    // Alt+click is often taken by the window manager: Ctrl+Shift+click does the same, and the keys say so.
    AddZones({{0, 59}, {60, 127}}, Audio("a.wav"));
    editor->SelectKeyZone(1);
    KeyZone::Ptr zone = Model().keyZones[1];
    const auto ctrlShift = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);

    // A key outside the zone: its original key moves there, and Ctrl does not select the zone of that key.
    Press(40, ctrlShift);
    Release(40);
    EXPECT_EQ(zone->originalKey.get(), 40);
    EXPECT_EQ(Undo().getUndoDescription(), "Change Original Key");
    Testing::RunPendingMessages();
    EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), 1);

    // Ctrl or Shift alone set nothing.
    Undo().clearUndoHistory();
    for(const auto modifier : {juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::shiftModifier})
    {
        Press(90, modifier);
        Release(90);
    }
    EXPECT_EQ(zone->originalKey.get(), 40);
    EXPECT_FALSE(Undo().canUndo());

    const juce::String tip = Keys().getTooltip();
    EXPECT_TRUE(tip.contains("Alt+click")) << tip;
    EXPECT_TRUE(tip.contains("Ctrl+Shift+click")) << tip;
}

struct DragCase
{
    const char* name;
    std::function<juce::StringArray(Testing::TemporaryFolder&)> paths;
    bool accepted;
};

TEST_F(QuarvelKeyboardComponentTest, OnlyAudioFilesAndFoldersHoldingThemAreAcceptedAtOnce)
{
    const auto wav = [this](const juce::String& name) { return Audio(name, 100).getFullPathName(); };
    const auto text = [](Testing::TemporaryFolder& f, const juce::String& name)
    {
        f.GetFile(name).replaceWithText("text");
        return f.GetFile(name).getFullPathName();
    };
    const DragCase cases[] = {
        {"one WAV file", [&](Testing::TemporaryFolder&) { return juce::StringArray{wav("one.wav")}; }, true},
        {"upper-case AIFF extension", [&](Testing::TemporaryFolder&) { return juce::StringArray{wav("Two.AIFF")}; },
         true},
        {"a WAV and a text file",
         [&](Testing::TemporaryFolder& f) {
             return juce::StringArray{wav("three.wav"), text(f, "notes.txt")};
         },
         false},
        {"a file that does not exist",
         [&](Testing::TemporaryFolder& f) { return juce::StringArray{f.GetFile("gone.wav").getFullPathName()}; },
         false},
        {"a folder with a WAV deep inside",
         [&](Testing::TemporaryFolder&)
         {
             wav("deep/er/four.wav");
             return juce::StringArray{folder.GetFile("deep").getFullPathName()};
         },
         true},
        {"a folder with only hidden and other files",
         [&](Testing::TemporaryFolder& f)
         {
             wav("empty/.hidden.wav");
             text(f, "empty/readme.txt");
             return juce::StringArray{folder.GetFile("empty").getFullPathName()};
         },
         false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Keyboard().isInterestedInFileDrag(c.paths(folder)), c.accepted);
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(QuarvelKeyboardComponentTest, FilesDroppedOnAZoneSplitItAtTheKeyUnderThePointerAsOneUndoStep)
{
    AddZones({{36, 47}}, Audio("zone.wav"));
    const juce::StringArray files{Audio("a.wav").getFullPathName(), Audio("b.wav").getFullPathName()};
    auto& keyboard = Keyboard();
    const int x = juce::roundToInt(keyboard.GetKeys().getX() + 40 * QuarvelKeyboardComponent::noteWidth);

    ASSERT_TRUE(keyboard.isInterestedInFileDrag(files));
    keyboard.fileDragMove(files, x, 20);
    EXPECT_EQ(keyboard.draggedFileCount, 2);
    EXPECT_EQ(keyboard.lastDropKey, 40);
    ASSERT_EQ(keyboard.dropPlan.ranges.size(), 3);
    // The planned zones show on the bar and the frame is green while the files are over the keys.
    const auto image = Testing::PaintComponent(keyboard);
    EXPECT_EQ(Describe(image.getPixelAt(0, 50)), Describe(CommonLookAndFeel::NeonGreenColor));
    const auto barPixel = [&](int key)
    {
        const auto bar = keyboard.GetZoneBar().getBounds();
        return image.getPixelAt(bar.getX() + juce::roundToInt((key + 0.5f) * QuarvelKeyboardComponent::noteWidth),
                                bar.getCentreY());
    };
    EXPECT_EQ(Describe(barPixel(37)), Describe(juce::Colour((juce::uint32) Model().keyZones[0]->color.get())));
    for(int planned : {1, 2})
    {
        const auto& range = keyboard.dropPlan.ranges.getReference(planned);
        ASSERT_NE(range.zone, nullptr);
        EXPECT_EQ(Describe(barPixel(range.keys.getStart() + 1)),
                  Describe(juce::Colour((juce::uint32) range.zone->color.get())));
    }

    keyboard.filesDropped(files, x, 20);
    EXPECT_EQ(keyboard.draggedFileCount, 0);
    EXPECT_EQ(Ranges(), (Testing::KeyRanges{{36, 39}, {40, 43}, {44, 47}}));
    EXPECT_EQ(Undo().getUndoDescription(), "Add Key Zone");
    ASSERT_TRUE(Undo().undo());
    EXPECT_EQ(Ranges(), (Testing::KeyRanges{{36, 47}}));
}

TEST_F(QuarvelKeyboardComponentTest, ADropThatHasNoRoomAddsNothingAndTheFrameTurnsRed)
{
    // Every key taken by one-key zones: the new zone has nowhere to go.
    Testing::KeyRanges everyKey;
    for(int key = 0; key < 128; ++key)
        everyKey.emplace_back(key, key);
    AddZones(everyKey);
    const juce::StringArray files{Audio("a.wav").getFullPathName()};
    auto& keyboard = Keyboard();
    ASSERT_TRUE(keyboard.isInterestedInFileDrag(files));
    keyboard.fileDragMove(files, 300, 20);
    EXPECT_TRUE(keyboard.dropPlan.ranges.isEmpty());
    const auto image = Testing::PaintComponent(keyboard);
    EXPECT_EQ(Describe(image.getPixelAt(0, 50)), Describe(CommonLookAndFeel::DeepRedColor));
    keyboard.filesDropped(files, 300, 20);
    EXPECT_EQ(Model().keyZones.size(), 128);
    EXPECT_FALSE(Undo().canUndo());
    EXPECT_TRUE(dialogs.shown.empty());
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
constexpr int leftBarRow = 2;  // middle rows of the bars, clear of the rounded corners
constexpr int rightBarRow = 9; // bar at m - 4 .. m - 1 with m = 12

// Lit pixels of a bar are opaque (the gradient); the unlit ground is white at alpha 0x1a.
int LitLength(const juce::Image& image, int row)
{
    int length = 0;
    while(8 + length < image.getWidth() && image.getPixelAt(8 + length, row).getAlpha() == 255)
        ++length;
    return length;
}

juce::Image PaintMeter(float left, float right, int width, int height = 28)
{
    auto data = std::make_shared<QuarvelVolumeData>();
    data->left = left;
    data->right = right;
    QuarvelVuMeter meter(data);
    meter.setSize(width, height);
    return Testing::PaintComponent(meter);
}

bool Near(juce::Colour a, juce::Colour b, int allowed)
{
    return std::abs(a.getRed() - b.getRed()) <= allowed && std::abs(a.getGreen() - b.getGreen()) <= allowed &&
           std::abs(a.getBlue() - b.getBlue()) <= allowed && a.getAlpha() == b.getAlpha();
}
} // namespace

TEST(QuarvelVuMeter, LitLengthFollowsTheLevelInDecibelsOnEachBar)
{
    juce::ScopedJuceInitialiser_GUI gui;
    constexpr int width = 270;
    constexpr int length = width - 16;
    struct Case
    {
        const char* name;
        float level;
        int lit;
    };
    const Case cases[] = {
        {"full scale fills the bar", 1.0f, length},
        {"above full scale fills the bar", 3.0f, length},
        {"half scale, about -6 dB, lights about 93 percent", 0.5f,
         juce::roundToInt(length * (84.0 + 20.0 * std::log10(0.5)) / 84.0)},
        {"-60 dB lights two sevenths", 0.001f, juce::roundToInt(length * 24.0 / 84.0)},
        {"just above -84 dB lights next to nothing", 0.0000635f, 0},
        {"below -84 dB lights nothing", 0.00006f, 0},
        {"silence lights nothing", 0.0f, 0},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::Image onLeft = PaintMeter(c.level, 0.0f, width);
        EXPECT_NEAR(LitLength(onLeft, leftBarRow), c.lit, 1);
        EXPECT_EQ(LitLength(onLeft, rightBarRow), 0);
        const juce::Image onRight = PaintMeter(0.0f, c.level, width);
        EXPECT_NEAR(LitLength(onRight, rightBarRow), c.lit, 1);
        EXPECT_EQ(LitLength(onRight, leftBarRow), 0);
    }
}

TEST(QuarvelVuMeter, FullBarRunsFromGreenToOrangeOverTheUnlitGround)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::Image full = PaintMeter(1.0f, 0.0f, 270);
    // The gradient runs from x = 0 to x = 254, so the bar starts a little past the green end.
    EXPECT_TRUE(Near(full.getPixelAt(8, leftBarRow), juce::Colour(0xff18b17a), 12));
    EXPECT_TRUE(Near(full.getPixelAt(260, leftBarRow), juce::Colour(0xffd86919), 12));
    // The silent bar shows its ground only.
    const juce::Colour ground = full.getPixelAt(100, rightBarRow);
    EXPECT_EQ(ground.getAlpha(), 0x1a);
    EXPECT_EQ(ground.withAlpha(1.0f), juce::Colours::white);
    EXPECT_EQ(full.getPixelAt(4, leftBarRow).getAlpha(), 0); // left of the bars stays clear
}

TEST(QuarvelVuMeter, ScaleHasATickEverySixDecibelsAndNarrowMetersShowOnlyTheTicks)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::Colour text = CommonLookAndFeel::TextColor;

    const juce::Image wide = PaintMeter(1.0f, 1.0f, 270);
    for(int decibels = -84; decibels <= 0; decibels += 6)
    {
        SCOPED_TRACE(decibels);
        const int x = (decibels + 84) * 254 / 84 + 8;
        EXPECT_EQ(wide.getPixelAt(x, 12), text);
        EXPECT_EQ(wide.getPixelAt(x, 13), text);
    }
    EXPECT_NE(wide.getPixelAt(10, 12), text); // between ticks
    // The numbers stand below the ticks.
    EXPECT_FALSE(
        Testing::BoundsWhere(wide.getClippedImage({0, 14, 270, 14}), [](juce::Colour c) { return c.getAlpha() != 0; })
            .isEmpty());

    for(const int width : {16, 5})
    {
        SCOPED_TRACE(width);
        const juce::Image narrow = PaintMeter(1.0f, 1.0f, width);
        EXPECT_TRUE(Testing::DrawnBounds(narrow.getClippedImage({0, 0, width, 12})).isEmpty()) << "no bars";
        EXPECT_EQ(narrow.getPixelAt(8 < width ? 8 : width - 1, 12).getAlpha() != 0, 8 < width);
        if(8 < width)
        {
            EXPECT_EQ(narrow.getPixelAt(8, 13), text);
        }
    }
}

TEST(QuarvelVuMeter, ShortMetersDrawTheBarsWithoutTicks)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Height 12: the scale has no room; both bars are still drawn, the right one at 8 .. 11.
    const juce::Image image = PaintMeter(1.0f, 1.0f, 100, 12);
    EXPECT_NEAR(LitLength(image, leftBarRow), 84, 1);
    EXPECT_NEAR(LitLength(image, rightBarRow), 84, 1);
    // An empty record (no processor) shows silence.
    QuarvelVuMeter meter(nullptr);
    meter.setSize(100, 28);
    EXPECT_EQ(LitLength(Testing::PaintComponent(meter), leftBarRow), 0);
}
} // namespace Orvane::Common

namespace Orvane::Common
{
TEST(PendingMidiQueue, KeepsOrderRefusesWhenFullAndWrapsAround)
{
    auto queue = std::make_unique<PendingMidiQueue>();
    const uint8_t noteOn[3] = {0x90, 60, 100};
    const uint8_t clock[1] = {0xf8};
    EXPECT_FALSE(queue->Push(noteOn, 0));
    EXPECT_FALSE(queue->Push(noteOn, 4));

    PendingMidiQueue::Message message;
    EXPECT_FALSE(queue->Pop(message));
    for(uint32_t round = 0; round < 3; ++round) // the indices pass the end of the ring twice
    {
        for(uint32_t i = 0; i < PendingMidiQueue::capacity; ++i)
        {
            const uint8_t bytes[3] = {0x90, static_cast<uint8_t>(i & 0x7f), static_cast<uint8_t>(i >> 7)};
            ASSERT_TRUE(queue->Push(bytes, 3));
        }
        EXPECT_FALSE(queue->Push(clock, 1)); // full: refused, nothing overwritten
        EXPECT_EQ(queue->GetNumReady(), PendingMidiQueue::capacity);
        for(uint32_t i = 0; i < PendingMidiQueue::capacity; ++i)
        {
            ASSERT_TRUE(queue->Pop(message));
            ASSERT_EQ(message.size, 3);
            ASSERT_EQ(message.bytes[1] | (message.bytes[2] << 7), static_cast<int>(i));
        }
        EXPECT_FALSE(queue->Pop(message));
    }
    ASSERT_TRUE(queue->Push(clock, 1));
    ASSERT_TRUE(queue->Pop(message));
    EXPECT_EQ(message.size, 1);
    EXPECT_EQ(message.bytes[0], 0xf8);
}

// Runs under ThreadSanitizer too (label "threads"): every message arrives once, in order, while both sides run.
TEST(PendingMidiQueue, ThreadsOneProducerOneConsumerLoseNothing)
{
    auto queue = std::make_unique<PendingMidiQueue>();
    constexpr uint32_t count = 300000;
    std::thread producer(
        [&]
        {
            for(uint32_t i = 0; i < count; ++i)
            {
                const uint8_t bytes[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                          static_cast<uint8_t>(i >> 16)};
                while(!queue->Push(bytes, 3))
                    std::this_thread::yield();
            }
        });
    uint32_t next = 0;
    uint32_t firstWrong = count;
    PendingMidiQueue::Message message;
    while(next < count) // drains everything even after a fault, so that the producer always ends
    {
        if(!queue->Pop(message))
        {
            std::this_thread::yield();
            continue;
        }
        const uint32_t value = message.bytes[0] | (message.bytes[1] << 8) | (message.bytes[2] << 16);
        if((value != next || message.size != 3) && firstWrong == count)
            firstWrong = next;
        ++next;
    }
    producer.join();
    EXPECT_EQ(firstWrong, count) << "the first message out of order";
    EXPECT_FALSE(queue->Pop(message));
}
} // namespace Orvane::Common
