// Drawing the waveform from sample memory: the memory reader, and each level of detail of the thumbnail painted
// offscreen.
#include "CommonLookAndFeel.h"
#include "MyAudioThumbnail.h"
#include "PaintingTestSupport.h"
#include "SampleAudioFormatReader.h"
#include "SampleEditorComponent.h"
#include "TestSupport.h"
#include "WaveformComponent.h"
#include "WaveformFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace Orvane::Common
{
namespace
{
using Thumbnail = SampleEditorComponent::WaveformComponent::MyAudioThumbnail;

constexpr int drawnRate = 48000;
constexpr int sentinel = 0x55555555;

class WaveformDrawingTest : public ::testing::Test
{
protected:
    WaveformDrawingTest() { formatManager.registerFormat(new juce::WavAudioFormat(), true); }

    KeyZone::Ptr Zone(const Testing::MemoryAudio& audio) { return Testing::AddZone(multiSample, 0, 127, &audio); }

    // A thumbnail over the zone's memory.
    std::unique_ptr<Thumbnail> ThumbnailOf(const KeyZone::Ptr& zone, juce::int64 hash = 1)
    {
        auto thumbnail = std::make_unique<Thumbnail>(formatManager, cache);
        thumbnail->SetSampleReader(new SampleAudioFormatReader(zone), hash);
        return thumbnail;
    }

    // Channel 0 drawn into area of a 200 x 100 image, for the view from frame first over frames frames.
    static juce::Image Draw(Thumbnail& thumbnail, juce::Rectangle<int> area, double first, double frames,
                            float zoom = 1.0f)
    {
        return Testing::PaintImage(200, 100,
                                   [&](juce::Graphics& g)
                                   {
                                       g.setColour(juce::Colours::white);
                                       thumbnail.drawChannel(g, area, first / drawnRate, (first + frames) / drawnRate,
                                                             0, zoom);
                                   });
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::UndoManager undo;
    MultiSample multiSample{&undo};
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache cache{10};
};

struct Destination
{
    explicit Destination(int channels, int samples)
        : buffers((size_t) channels, std::vector<int>((size_t) samples, sentinel))
    {
        for(auto& buffer : buffers)
            pointers.push_back(buffer.data());
    }
    std::vector<std::vector<int>> buffers;
    std::vector<int*> pointers;
};
} // namespace

TEST_F(WaveformDrawingTest, ReaderGivesTheMemoryShiftedAndZerosPastTheEndAndForMissingChannels)
{
    Testing::MemoryAudio stereo;
    stereo.channels = 2;
    stereo.frames = 10;
    stereo.value = [](int channel, int frame) { return int16_t(channel == 0 ? frame * 100 : -frame * 100); };
    KeyZone::Ptr zone = Zone(stereo);
    SampleAudioFormatReader reader(zone);
    EXPECT_EQ(reader.getFormatName(), "Sample Memory");
    EXPECT_EQ(reader.sampleRate, (double) drawnRate);
    EXPECT_EQ(reader.bitsPerSample, 16u);
    EXPECT_EQ(reader.lengthInSamples, 10);
    EXPECT_EQ(reader.numChannels, 2u);
    EXPECT_FALSE(reader.usesFloatingPointData);

    // From frame 6, eight samples into four channels at offset 1: four frames, then zeros.
    Destination into(4, 10);
    EXPECT_TRUE(reader.readSamples(into.pointers.data(), 4, 1, 6, 8));
    EXPECT_EQ(into.buffers[0][0], sentinel);
    for(int k = 0; k < 8; ++k)
    {
        SCOPED_TRACE(k);
        const int frame = 6 + k;
        EXPECT_EQ(into.buffers[0][(size_t) k + 1], frame < 10 ? (frame * 100) << 16 : 0);
        EXPECT_EQ(into.buffers[1][(size_t) k + 1], frame < 10 ? (int) ((juce::uint32)(-frame * 100) << 16) : 0);
        EXPECT_EQ(into.buffers[2][(size_t) k + 1], 0);
        EXPECT_EQ(into.buffers[3][(size_t) k + 1], 0);
    }
    EXPECT_EQ(into.buffers[0][9], sentinel);

    // A mono sample read into two channels fills only the first; a null channel is skipped.
    Testing::MemoryAudio mono;
    mono.frames = 4;
    mono.value = [](int, int frame) { return int16_t(-32768 + frame); };
    SampleAudioFormatReader monoReader(Zone(mono));
    Destination two(2, 4);
    EXPECT_TRUE(monoReader.readSamples(two.pointers.data(), 2, 0, 0, 4));
    EXPECT_EQ(two.buffers[0][0], std::numeric_limits<int>::min());
    EXPECT_EQ(two.buffers[0][3], (-32765) * 65536);
    EXPECT_EQ(two.buffers[1], std::vector<int>(4, 0));
    int* onlySecond[2] = {nullptr, two.buffers[1].data()};
    EXPECT_TRUE(monoReader.readSamples(onlySecond, 2, 0, 0, 4));
}

TEST_F(WaveformDrawingTest, ReaderReadsSilenceWhenTheAudioIsGoneOrShorterThanItWas)
{
    Testing::MemoryAudio audio;
    audio.frames = 10;
    audio.value = [](int, int) { return int16_t(1000); };
    KeyZone::Ptr zone = Zone(audio);
    SampleAudioFormatReader reader(zone);

    // A reload left five frames: the rest of the recorded length reads as zeros.
    audio.frames = 5;
    Testing::LoadMemoryAudio(*zone, audio);
    Destination shorter(1, 10);
    EXPECT_TRUE(reader.readSamples(shorter.pointers.data(), 1, 0, 0, 10));
    for(int k = 0; k < 10; ++k)
        EXPECT_EQ(shorter.buffers[0][(size_t) k], k < 5 ? 1000 << 16 : 0) << k;

    // No audio at all (a failed reload): everything reads as zeros.
    {
        const std::lock_guard<std::mutex> lock(zone->sample->sourceLock);
        zone->sample->source.reset();
    }
    Destination none(1, 10);
    EXPECT_TRUE(reader.readSamples(none.pointers.data(), 1, 0, 0, 10));
    EXPECT_EQ(none.buffers[0], std::vector<int>(10, 0));
}

TEST_F(WaveformDrawingTest, SingleSamplesGetDotsOnlyAboveTenPixelsPerSample)
{
    Testing::MemoryAudio audio;
    audio.frames = 100;
    audio.value = [](int, int) { return int16_t(16384); }; // 0.5
    auto thumbnail = ThumbnailOf(Zone(audio));
    const juce::Rectangle<int> lane(0, 0, 200, 100);

    // 0.5 at y = 50 - 0.5 x 50 = 25: the line alone covers two rows, the dots rows 23 to 27.
    const auto line = Testing::DrawnBounds(Draw(*thumbnail, lane, 0.0, 40.0)); // 5 pixels per sample
    EXPECT_LE(line.getHeight(), 2);
    EXPECT_GE(line.getY(), 24);
    const auto dots = Testing::DrawnBounds(Draw(*thumbnail, lane, 0.0, 10.0)); // 20 pixels per sample
    EXPECT_GE(dots.getHeight(), 4);
    EXPECT_LE(dots.getY(), 23);

    // The view runs past the end of the data: nothing is drawn beyond the last sample (frame 99 at x 80).
    const auto pastEnd = Testing::DrawnBounds(Draw(*thumbnail, lane, 95.0, 20.0));
    EXPECT_FALSE(pastEnd.isEmpty());
    EXPECT_LE(pastEnd.getRight(), 82);
}

TEST_F(WaveformDrawingTest, FullScaleAtTheHighestVerticalZoomStaysInsideTheLane)
{
    Testing::MemoryAudio audio;
    audio.frames = 48000;
    audio.value = [](int, int frame) { return int16_t(frame % 2 == 0 ? 32767 : -32768); };
    auto thumbnail = ThumbnailOf(Zone(audio));
    const juce::Rectangle<int> lane(0, 20, 200, 60);

    // Samples one by one (a stroked line reaches half a pixel past its edge) and columns from memory.
    const auto samples = Testing::DrawnBounds(Draw(*thumbnail, lane, 0.0, 50.0, 4.0f));
    EXPECT_GE(samples.getY(), 19);
    EXPECT_LE(samples.getY(), 20);
    EXPECT_LE(samples.getBottom(), 81);
    const auto columns = Testing::DrawnBounds(Draw(*thumbnail, lane, 0.0, 200.0 * 100.0, 4.0f));
    EXPECT_EQ(columns.getY(), 20);
    EXPECT_EQ(columns.getBottom(), 80);
}

TEST_F(WaveformDrawingTest, MediumZoomReadsColumnsFromMemoryAndWideZoomDrawsTheCachedSummary)
{
    Testing::MemoryAudio audio;
    audio.frames = 96000;
    audio.value = [](int, int frame) { return int16_t(frame == 5050 ? 32767 : 0); };
    auto thumbnail = ThumbnailOf(Zone(audio));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return thumbnail->isFullyLoaded(); }));
    const juce::Rectangle<int> lane(0, 0, 200, 100);

    // 100 samples per pixel: the spike lies in column 50 alone, from the top to the middle.
    const auto columns = Draw(*thumbnail, lane, 0.0, 200.0 * 100.0);
    EXPECT_EQ(Testing::DrawnBounds(columns), juce::Rectangle<int>(50, 0, 1, 50));

    // 300 samples per pixel: exactly what the framework's summary draws.
    const auto wide = Draw(*thumbnail, lane, 0.0, 200.0 * 300.0);
    const auto summary = Testing::PaintImage(200, 100,
                                             [&](juce::Graphics& g)
                                             {
                                                 g.setColour(juce::Colours::white);
                                                 thumbnail->juce::AudioThumbnail::drawChannel(
                                                     g, lane, 0.0, 200.0 * 300.0 / drawnRate, 0, 1.0f);
                                             });
    EXPECT_FALSE(Testing::DrawnBounds(wide).isEmpty());
    EXPECT_TRUE(Testing::SameImages(wide, summary));
}

TEST_F(WaveformDrawingTest, EachChannelHasItsOwnLaneAndAnEmptyViewShowsTheHint)
{
    juce::UndoManager editorUndo;
    SampleEditorComponent editor(nullptr, &editorUndo);
    editor.setBounds(0, 0, 1030, 300);
    auto& view = editor.GetWaveform();
    const auto text = CommonLookAndFeel::TextColor;

    // Without a zone: only the hint, centred in the area.
    const auto hint = Testing::BoundsOfColour(Testing::PaintComponent(view), text);
    ASSERT_FALSE(hint.isEmpty());
    EXPECT_NEAR(hint.getCentreX(), 366, 20);

    // Left between 0.25 and 0.5, right between -0.25 and -0.5: each in its lane, on its side of the middle.
    Testing::MemoryAudio stereo;
    stereo.channels = 2;
    stereo.frames = 1000;
    stereo.value = [](int channel, int frame)
    {
        const int16_t level = frame % 2 == 0 ? 16384 : 8192;
        return channel == 0 ? level : int16_t(-level);
    };
    KeyZone::Ptr zone = Zone(stereo);
    zone->sample->oneShot = true;
    editor.SetKeyZone(zone);
    ASSERT_EQ(view.GetThumbnail().getNumChannels(), 2);
    const auto image = Testing::PaintComponent(view);
    // The area is 732 x 237 at y 18: lane 0 spans y 18 to 136 (middle 77), lane 1 y 136 to 255 (middle 195.5).
    const auto upper = Testing::BoundsOfColour(image.getClippedImage({0, 18, 732, 118}), text).translated(0, 18);
    const auto lower = Testing::BoundsOfColour(image.getClippedImage({0, 136, 732, 119}), text).translated(0, 136);
    ASSERT_FALSE(upper.isEmpty());
    ASSERT_FALSE(lower.isEmpty());
    EXPECT_GE(upper.getY(), 46);
    EXPECT_LE(upper.getBottom(), 64);
    EXPECT_GE(lower.getY(), 209);
    EXPECT_LE(lower.getBottom(), 227);
    // A dividing line through the middle of each lane (at y 76.25 and 194.75).
    const auto ground = CommonLookAndFeel::DarkBackgroundColor.getARGB();
    EXPECT_NE(Testing::PixelAt(image, 300, 76), ground);
    EXPECT_NE(Testing::PixelAt(image, 300, 194), ground);
    EXPECT_EQ(Testing::PixelAt(image, 300, 100), ground);
}
} // namespace Orvane::Common
