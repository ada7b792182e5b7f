// A picture of the sample editor with a loaded stereo sample and its three markers, kept as
// screenshots/SampleEditor.png in the build folder for a look by eye.
#include "AudioFixtures.h"
#include "MultiSample.h"
#include "MyAudioThumbnail.h"
#include "PaintingTestSupport.h"
#include "QuarvelLookAndFeel.h"
#include "SampleEditorComponent.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"
#include "WaveformComponent.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Orvane::Common
{
// Builds a picture of the sample editor off screen. A generated stereo WAV file goes through a key
// zone into the editor, the editor is painted into an image, and the image is written as a PNG and
// searched for the marker colours. The inner block destroys the editor and the multisample while
// the look and feel they use still exists and is still the default.
TEST(SampleEditorScreenshot, StereoSampleWithItsMarkersIsSavedAsAPicture)
{
    juce::ScopedJuceInitialiser_GUI gui;
    QuarvelLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel(&look);
    {
        Testing::TemporaryFolder folder;
        Testing::AudioFileSpec spec;
        spec.channels = 2;
        spec.frames = 96000;
        // The envelope falls to about 0.37 of its start by frame 30000, and the channels oscillate
        // at different speeds, so the two waveforms can be told apart.
        spec.value = [](int channel, int frame)
        {
            const float envelope = std::exp(-(float) frame / 30000.0f);
            const float phase = (float) frame * (channel == 0 ? 0.0021f : 0.0017f);
            return 0.8f * envelope * std::sin(phase) * (0.6f + 0.4f * std::sin((float) frame * 0.00011f));
        };
        const juce::File file = folder.GetFile("Stereo Pad C3.wav");
        ASSERT_TRUE(Testing::WriteAudioFile(file, spec));

        juce::UndoManager undo;
        MultiSample multiSample(&undo);
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        ASSERT_TRUE(zone->ImportFromAudioFile(file, false));
        ASSERT_TRUE(zone->sample->ReadFromAudioFile(file, true, true));
        multiSample.AddKeyZone(zone);
        // The file carries no loop points, so looping is switched on by hand. The markers stand
        // well apart at 6000, 52000 and 86000 of 96000 frames.
        zone->sample->oneShot = false;
        zone->sample->endOffsetSampleFrames = 86000;
        zone->sample->loopStartOffsetSampleFrames = 52000;
        zone->sample->normalStartOffsetSampleFrames = 6000;

        SampleEditorComponent editor(nullptr, &undo);
        editor.setBounds(0, 0, 1030, 330);
        editor.SetKeyZone(zone);
        auto& thumbnail = editor.GetWaveform().GetThumbnail();
        // Painting before the thumbnail has finished loading could catch a partial waveform.
        ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return thumbnail.isFullyLoaded(); }));

        juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        {
            juce::Graphics g(image);
            g.fillAll(CommonLookAndFeel::BackgroundColor);
            editor.paintEntireComponent(g, true);
        }
        const juce::File build = Testing::BuildFolder();
        ASSERT_NE(build, juce::File());
        const juce::File output = build.getChildFile("screenshots/SampleEditor.png");
        ASSERT_TRUE(output.getParentDirectory().createDirectory());
        juce::FileOutputStream stream(output);
        ASSERT_TRUE(stream.openedOk());
        // An existing file is opened for appending, so an earlier picture must be cut away first.
        ASSERT_TRUE(stream.setPosition(0) && stream.truncate().wasOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE(png.writeImageToStream(image, stream));
        stream.flush();
        EXPECT_TRUE(stream.getStatus().wasOk());

        // All three markers are drawn.
        const auto& colours = SampleEditorComponent::StartOffsetColors();
        for(const auto& colour : colours)
            EXPECT_GT(Testing::CountOfColour(image, colour), 100);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace Orvane::Common
