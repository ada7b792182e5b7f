/*
 * Writes small audio files into a temporary folder, loads them through a zone's sample or directly
 * through a sample source, and compares the result with tables or a reference conversion. The
 * tests cover the header values and loop points, the size limits, the conversion to 16 bits,
 * failed reads, reloading and the correction of offsets. A fixture supplies the multisample that
 * owns the zones and the folder that holds the files. The last flag of each read decides whether
 * audio data is loaded or only the headers.
 */
#include "AudioFixtures.h"
#include "DitherReference.h"
#include "KeyZone.h"
#include "MultiSample.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Orvane::Common
{
namespace
{
using Testing::AudioFileSpec;

// GoogleTest makes a new fixture for each test, so zones and files never carry over from one test
// to another. Inside a test they do add up, as table loops call NewZone once per case.
class SampleLoadingTest : public ::testing::Test
{
protected:
    // A zone of a multisample, with a sample that has not read any file yet.
    KeyZone::Ptr NewZone()
    {
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        multiSample.AddKeyZone(zone);
        return zone;
    }

    // Checks with EXPECT because ASSERT cannot be used in a function that returns a value. A name
    // used twice in one test means the same path, which the reload test relies on to change a file
    // in place.
    juce::File Write(const juce::String& name, const AudioFileSpec& spec)
    {
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec)) << name;
        return file;
    }

    static AudioFileSpec Spec(AudioFileSpec::Format format, int channels, int frames, double rate = 48000.0,
                              juce::StringPairArray metadata = {})
    {
        AudioFileSpec spec;
        spec.format = format;
        spec.channels = channels;
        spec.frames = frames;
        spec.sampleRate = rate;
        spec.metadata = metadata;
        return spec;
    }

    // Declared before the multisample, which receives its address: members are destroyed in
    // reverse order, so the undo manager outlives it.
    juce::UndoManager undoManager;
    MultiSample multiSample{&undoManager};
    Testing::TemporaryFolder folder;
};

constexpr auto wav = AudioFileSpec::Format::Wav;
constexpr auto aiff = AudioFileSpec::Format::Aiff;
} // namespace

TEST_F(SampleLoadingTest, ZoneFromAFileTakesLengthRatePitchAndLoopFromTheFile)
{
    struct Case
    {
        const char* name;
        const char* fileName;
        AudioFileSpec spec;
        int channels;
        int rate;
        // Semitones relative to 48 kHz, 12 * log2(rate / 48000): 96000 gives 12, 44100 gives
        // -1.4671 and 48000 gives 0.
        float pitch;
        bool oneShot;
        // Kept at least 8 frames before the end and never below 0. A loop from 996 to 999 starts
        // at 991, and in a file of 8 frames the limit would be 7 - 8 = -1, so the start becomes 0.
        int loopStart;
        // The index of the last frame played, not a count: 1000 frames without a loop give 999,
        // and a loop end of 5000 in that file is also cut to 999.
        int endOffset;
    };
    // A loop counts only if the file really defines one. A sampler chunk that holds zero loops, or
    // an AIFF loop that names marker 3 when only 1 and 2 exist, loads as a one-shot over the whole
    // file.
    const Case cases[] = {
        {"44.1 kHz mono without loop", "plain.wav", Spec(wav, 1, 100000, 44100.0), 1, 44100, -1.4671f, true, 0, 99999},
        {"48 kHz stereo", "stereo.wav", Spec(wav, 2, 1000), 2, 48000, 0.0f, true, 0, 999},
        {"96 kHz is an octave up", "high.wav", Spec(wav, 1, 1000, 96000.0), 1, 96000, 12.0f, true, 0, 999},
        {"WAV sampler loop", "loop.wav", Spec(wav, 1, 100000, 44100.0, Testing::WavLoop(1, 1000, 50000)), 1, 44100,
         -1.4671f, false, 1000, 50000},
        {"WAV sampler chunk without loops", "noloop.wav",
         Spec(wav, 1, 100000, 44100.0, Testing::WavLoop(0, 1000, 50000)), 1, 44100, -1.4671f, true, 0, 99999},
        {"WAV loop past the last frame", "long.wav", Spec(wav, 1, 1000, 48000.0, Testing::WavLoop(1, 100, 5000)), 1,
         48000, 0.0f, false, 100, 999},
        {"WAV loop start within 8 frames of the end", "tight.wav",
         Spec(wav, 1, 1000, 48000.0, Testing::WavLoop(1, 996, 999)), 1, 48000, 0.0f, false, 991, 999},
        {"AIFF loop between markers 1 and 2", "markers.aif",
         Spec(aiff, 1, 60000, 44100.0, Testing::AiffLoop(1, 2, {{1, 1200}, {2, 48000}})), 1, 44100, -1.4671f, false,
         1200, 48000},
        {"AIFF markers found by identifier, not position", "reversed.aiff",
         Spec(aiff, 2, 60000, 48000.0, Testing::AiffLoop(1, 2, {{2, 48000}, {1, 1200}})), 2, 48000, 0.0f, false, 1200,
         48000},
        {"AIFF loop naming a missing marker", "missing.aif",
         Spec(aiff, 1, 60000, 48000.0, Testing::AiffLoop(1, 3, {{1, 1200}, {2, 48000}})), 1, 48000, 0.0f, true, 0,
         59999},
        {"AIFF without loop", "plain.aiff", Spec(aiff, 1, 3000, 22050.0), 1, 22050,
         12.0f * std::log2(22050.0f / 48000.0f), true, 0, 2999},
        {"9 frames", "nine.wav", Spec(wav, 1, 9), 1, 48000, 0.0f, true, 0, 8},
        {"8 frames keeps its starts at 0", "eight.wav", Spec(wav, 1, 8, 48000.0, Testing::WavLoop(1, 5, 7)), 1, 48000,
         0.0f, false, 0, 7},
        {".wave is a WAV file", "other.wave", Spec(wav, 1, 500), 1, 48000, 0.0f, true, 0, 499},
        {"AIFF content under a .wav name", "disguised.wav", Spec(aiff, 1, 500), 1, 48000, 0.0f, true, 0, 499},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file = Write(c.fileName, c.spec);
        KeyZone::Ptr zone = NewZone();
        Sample& sample = *zone->sample;
        ASSERT_TRUE(sample.ReadFromAudioFile(file, true, false));
        ASSERT_NE(sample.source, nullptr);
        EXPECT_EQ(sample.file, file);
        EXPECT_EQ(sample.source->numChannels, c.channels);
        // Counted per channel, so stereo also expects 2 and not 4.
        EXPECT_EQ(sample.source->bytesPerSample, 2);
        EXPECT_EQ(sample.source->sampleRate, c.rate);
        // The table rounds the pitch to four decimals, hence the tolerance.
        EXPECT_NEAR(sample.source->pitchOffsetSemitones, c.pitch, 1e-4);
        EXPECT_EQ(sample.source->numFrames, c.spec.frames);
        EXPECT_EQ(sample.source->data, nullptr); // headers only
        EXPECT_EQ(sample.oneShot.get(), c.oneShot);
        EXPECT_EQ(sample.loopStartOffsetSampleFrames.get(), c.loopStart);
        EXPECT_EQ(sample.endOffsetSampleFrames.get(), c.endOffset);
        EXPECT_EQ(sample.normalStartOffsetSampleFrames.get(), 0);
    }
}

// Accepted files have one or two channels, at least 8 frames and at most 512,000,000 bytes of
// 16-bit data. Stereo takes 4 bytes per frame, so 128,000,000 frames fit exactly and one more
// frame is 4 bytes too many.
TEST_F(SampleLoadingTest, FilesOutsideTheLimitsOrUnreadableAreRejected)
{
    const juce::File garbage = folder.GetFile("garbage.wav");
    ASSERT_TRUE(garbage.replaceWithText("RIFF? not really audio"));
    // Valid WAV content, so only the extension can be the reason for the refusal.
    const juce::File unknown = Write("tone.snd", Spec(wav, 1, 100));
    const juce::File threeChannels = Write("three.wav", Spec(wav, 3, 100));
    const juce::File sevenFrames = Write("seven.wav", Spec(wav, 1, 7));
    const juce::File tooLong = folder.GetFile("toolong.wav");
    ASSERT_TRUE(Testing::WriteLongWavHeader(tooLong, 2, 128000001));
    const juce::File longest = folder.GetFile("longest.wav");
    ASSERT_TRUE(Testing::WriteLongWavHeader(longest, 2, 128000000));

    struct Case
    {
        const char* name;
        juce::File file;
        bool accepted;
    };
    const Case cases[] = {
        {"missing file", folder.GetFile("absent.wav"), false},
        {"garbage under a .wav name", garbage, false},
        {"extension no reader claims", unknown, false},
        {"3 channels", threeChannels, false},
        {"7 frames", sevenFrames, false},
        {"stereo, 128,000,001 frames (over 512,000,000 bytes)", tooLong, false},
        {"stereo, 128,000,000 frames", longest, true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SampleSource source;
        // Both ways in must agree: the source alone, then the zone's sample, which has to stay
        // without source and file when the read fails.
        EXPECT_EQ(source.ReadFromAudioFile(c.file, false), c.accepted);
        KeyZone::Ptr zone = NewZone();
        EXPECT_EQ(zone->sample->ReadFromAudioFile(c.file, true, false), c.accepted);
        EXPECT_EQ(zone->sample->source != nullptr, c.accepted);
        EXPECT_EQ(zone->sample->file == c.file, c.accepted);
    }
}

TEST_F(SampleLoadingTest, DataIsInterleaved16BitFramesWithinTheDitherOfTheFullScaleOf32766)
{
    // A ramp through several decoding blocks: left rises, right falls.
    AudioFileSpec spec = Spec(wav, 2, 40000);
    spec.value = [](int channel, int frame)
    {
        // A sawtooth of 4000 frames: frame 0 gives -1, frame 2000 gives 0 and frame 3999 gives
        // 0.9995. The right channel is its mirror image, so swapped channels would show up.
        const float ramp = static_cast<float>(frame % 4000) / 2000.0f - 1.0f;
        return channel == 0 ? ramp : -ramp;
    };
    const juce::File file = Write("ramp.wav", spec);
    KeyZone::Ptr zone = NewZone();
    ASSERT_TRUE(zone->sample->ReadFromAudioFile(file, false, true));
    const SampleSource& source = *zone->sample->source;
    ASSERT_NE(source.data, nullptr);

    // The file holds 16-bit values; what the reader gives back of them is the reference.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    ASSERT_NE(reader, nullptr);
    juce::AudioBuffer<float> expected(2, spec.frames);
    reader->read(&expected, 0, spec.frames, 0, true, true);
    int worst = 0;
    for(int frame = 0; frame < spec.frames; ++frame)
        for(int channel = 0; channel < 2; ++channel)
        {
            // Scaling by 32766 instead of 32767 leaves one step of room for the dither at full
            // scale.
            const float scaled = expected.getSample(channel, frame) * 32766.0f;
            // Left and right alternate: the right value of frame 3 is at index 3 * 2 + 1 = 7.
            const int value = source.data[static_cast<size_t>(frame * 2 + channel)];
            // Rounded up so that a fraction beyond the limit is not lost: a distance of 2.1 counts
            // as 3 and fails.
            worst = std::max(worst, static_cast<int>(std::ceil(std::abs(value - scaled))));
        }
    EXPECT_LE(worst, 2);
}

TEST_F(SampleLoadingTest, DataIsTheReferenceConversionOfTheDecodedSamplesBitForBit)
{
    // Mono (converted straight into the data) and stereo (converted in rows, then interleaved), over several
    // decoding blocks and a shorter last one.
    for(const int channels : {1, 2})
    {
        SCOPED_TRACE(channels);
        AudioFileSpec spec = Spec(wav, channels, 40000);
        // The second channel is shifted by one radian, so that exchanged or repeated channels
        // cannot match the reference.
        spec.value = [](int channel, int frame) { return std::sin(0.003f * float(frame) + float(channel)) * 0.9f; };
        const juce::File file = Write("sine" + juce::String(channels) + ".wav", spec);

        SampleSource source;
        ASSERT_TRUE(source.ReadFromAudioFile(file, true));

        const std::vector<int16_t> expected = Testing::ReferenceData(file);
        // Must hold before the loop below, which uses this size as its bound while indexing the
        // source's data.
        ASSERT_EQ(expected.size(), 40000u * static_cast<size_t>(channels));
        size_t firstDifference = 0;
        // Stops at the first mismatch, so a failure reports one position instead of thousands of
        // differing values. Reaching the end means that no value differs.
        while(firstDifference < expected.size() && expected[firstDifference] == source.data[firstDifference])
            ++firstDifference;
        EXPECT_EQ(firstDifference, expected.size()) << "value " << firstDifference << " differs";
    }
}

TEST_F(SampleLoadingTest, FullScaleAndBeyondConvertWithinTheDitherBoundsAndNeverWrap)
{
    struct Case
    {
        const char* name;
        float value;
        // The bounds are the clamped value times 32766, plus or minus one step: 0.5 gives 16383
        // and so 16382 to 16384, while 1.5 is first clamped to 1.0 and gives 32765 to 32767.
        int lowest;
        int highest;
    };
    const Case cases[] = {
        {"-1.0", -1.0f, -32767, -32765}, {"0.5", 0.5f, 16382, 16384},        {"0.0", 0.0f, -1, 1},
        {"1.0", 1.0f, 32765, 32767},     {"1.5 clamps", 1.5f, 32765, 32767}, {"-3.0 clamps", -3.0f, -32767, -32765},
    };
    constexpr int framesPerCase = 5000;
    const int numCases = static_cast<int>(std::size(cases));
    AudioFileSpec spec = Spec(wav, 1, numCases * framesPerCase);
    spec.bitsPerSample = 32; // floating point, so that values beyond full scale reach the conversion
    // Each case fills its own run of 5000 frames with a constant, so the dither has many chances
    // to reach its extremes. Frame 12345 belongs to case 12345 / 5000 = 2, the zero.
    spec.value = [&](int, int frame) { return cases[frame / framesPerCase].value; };
    const juce::File file = Write("float.wav", spec);

    SampleSource source;
    ASSERT_TRUE(source.ReadFromAudioFile(file, true));
    for(int index = 0; index < numCases; ++index)
    {
        SCOPED_TRACE(cases[index].name);
        // Start at the opposite ends of the range so that the first value replaces both. A value
        // that wrapped around from 1.5 would be negative and pull the lowest far below its bound.
        int lowest = 32767, highest = -32768;
        for(int frame = index * framesPerCase; frame < (index + 1) * framesPerCase; ++frame)
        {
            lowest = std::min<int>(lowest, source.data[static_cast<size_t>(frame)]);
            highest = std::max<int>(highest, source.data[static_cast<size_t>(frame)]);
        }
        EXPECT_GE(lowest, cases[index].lowest);
        EXPECT_LE(highest, cases[index].highest);
    }
}

TEST_F(SampleLoadingTest, FailedReadKeepsTheLoadedAudioTheFileAndTheSettings)
{
    const juce::File good = Write("good.wav", Spec(wav, 1, 2000, 48000.0, Testing::WavLoop(1, 100, 1500)));
    KeyZone::Ptr zone = NewZone();
    Sample& sample = *zone->sample;
    ASSERT_TRUE(sample.ReadFromAudioFile(good, true, true));
    // Kept as a bare address to show later that the very same source object is still in place, not
    // an equal copy.
    const SampleSource* loaded = sample.source.get();

    const juce::File threeChannels = Write("three.wav", Spec(wav, 3, 100));
    // Two different failures: one file does not exist, the other can be written and found but has
    // too many channels.
    for(const juce::File& bad : {folder.GetFile("absent.wav"), threeChannels})
    {
        SCOPED_TRACE(bad.getFileName());
        EXPECT_FALSE(sample.ReadFromAudioFile(bad, true, true));
        EXPECT_EQ(sample.source.get(), loaded);
        EXPECT_EQ(sample.file, good);
        EXPECT_FALSE(sample.oneShot.get());
        EXPECT_EQ(sample.loopStartOffsetSampleFrames.get(), 100);
        EXPECT_EQ(sample.endOffsetSampleFrames.get(), 1500);
    }
}

TEST_F(SampleLoadingTest, ReloadTakesNewWavLoopPointsButKeepsTheOneShotChoice)
{
    const juce::File file = Write("changing.wav", Spec(wav, 1, 100000, 48000.0, Testing::WavLoop(1, 1000, 50000)));
    KeyZone::Ptr zone = NewZone();
    Sample& sample = *zone->sample;
    ASSERT_TRUE(sample.ReadFromAudioFile(file, true, true));
    // The file has a loop, so reading it had set this to false; a reload that took the setting
    // from the file again would undo the choice.
    sample.oneShot = true; // the user's choice

    // Overwrites the same path with a different channel count, length and loop, so stale values
    // from the first read would be noticed.
    Write("changing.wav", Spec(wav, 2, 90000, 48000.0, Testing::WavLoop(1, 2000, 95000)));
    ASSERT_TRUE(sample.ReloadSample());
    EXPECT_EQ(sample.source->numChannels, 2);
    ASSERT_NE(sample.source->data, nullptr);
    EXPECT_TRUE(sample.oneShot.get());
    EXPECT_EQ(sample.loopStartOffsetSampleFrames.get(), 2000);
    EXPECT_EQ(sample.endOffsetSampleFrames.get(), 89999); // the new loop end lies past the new last frame

    // Gone from the disk: the audio in memory stays.
    const SampleSource* loaded = sample.source.get();
    ASSERT_TRUE(file.deleteFile());
    EXPECT_FALSE(sample.ReloadSample());
    EXPECT_EQ(sample.source.get(), loaded);
}

TEST_F(SampleLoadingTest, ValidateStartOffsetsKeepsEightFramesBetweenEachStartAndTheEnd)
{
    const juce::File file = Write("thousand.wav", Spec(wav, 1, 1000));
    KeyZone::Ptr zone = NewZone();
    Sample& sample = *zone->sample;
    ASSERT_TRUE(sample.ReadFromAudioFile(file, false, false));

    struct Case
    {
        const char* name;
        int normal, loop, end;
        int expectedNormal, expectedLoop, expectedEnd;
    };
    // The expected values follow from limiting the end to 7 through 999, then the normal start to
    // 0 through end - 8, then the loop start to the normal start through end - 8. With the end at
    // 500, starts of 498 and 499 both become 492, and a loop start of 50 before a normal start of
    // 100 becomes 100.
    const Case cases[] = {
        {"inside", 10, 20, 500, 10, 20, 500},
        {"end past the audio", 10, 20, 5000, 10, 20, 999},
        {"end below 7", 0, 0, 3, 0, 0, 7},
        {"negative start", -5, 20, 500, 0, 20, 500},
        {"start too near the end", 498, 499, 500, 492, 492, 500},
        {"loop before the start", 100, 50, 500, 100, 100, 500},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All three offsets are set anew for each case, because the same sample still holds the
        // corrected values of the previous one.
        sample.normalStartOffsetSampleFrames = c.normal;
        sample.loopStartOffsetSampleFrames = c.loop;
        sample.endOffsetSampleFrames = c.end;
        sample.ValidateStartOffsets();
        EXPECT_EQ(sample.normalStartOffsetSampleFrames.get(), c.expectedNormal);
        EXPECT_EQ(sample.loopStartOffsetSampleFrames.get(), c.expectedLoop);
        EXPECT_EQ(sample.endOffsetSampleFrames.get(), c.expectedEnd);
    }
}
} // namespace Orvane::Common
