// Audio files dropped on the waveform of a running application's multisample editor: without a zone the file
// becomes a new zone, with one it replaces the zone's sample and every panel shows the new audio.
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "KeyZoneComponent.h"
#include "MultiSampleEditorComponent.h"
#include "MyAudioThumbnail.h"
#include "QuarvelApplication.h"
#include "QuarvelMainComponent.h"
#include "SampleEditorComponent.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"
#include "ValueSliderWithLabelAndEditComponent.h"
#include "WaveformComponent.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
class WaveformDropTest : public Testing::MultiSampleEditorTest
{
protected:
    juce::File Audio(const juce::String& name, int channels)
    {
        Testing::AudioFileSpec spec;
        spec.channels = channels;
        spec.frames = 3000;
        spec.metadata.set("MidiUnityNote", "60");
        spec.value = [](int channel, int frame) { return (channel == 0 ? 0.1f : -0.1f) * (float) (frame % 5); };
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    SampleEditorComponent::WaveformComponent& View() { return editor->GetSampleEditor().GetWaveform(); }
};
} // namespace

TEST_F(WaveformDropTest, DropWithoutAZoneImportsAndDropOnAZoneReplacesItsSampleEverywhere)
{
    MultiSample& multiSample = editor->GetMultiSample();
    ASSERT_EQ(editor->GetSelectedKeyZoneIndex(), -1);
    View().filesDropped({Audio("Mono C4.wav", 1).getFullPathName()}, 20, 20);
    ASSERT_EQ(multiSample.keyZones.size(), 1);
    EXPECT_EQ(editor->GetUndoManager().getUndoDescription(), "Add Key Zone");
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return editor->GetSelectedKeyZoneIndex() == 0; }, 2000));
    KeyZone::Ptr zone = multiSample.keyZones[0];
    EXPECT_EQ(View().GetThumbnail().getNumChannels(), 1);
    EXPECT_FALSE(editor->GetKeyZonePanel().GetRightLevelControl().isVisible());

    // With the zone selected the drop asks first, then the zone's sample is the new file in every panel.
    const juce::File stereo = Audio("Stereo C4.wav", 2);
    dialogs.answers = {0};
    View().filesDropped({stereo.getFullPathName()}, 20, 20);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Replace Sample");
    EXPECT_EQ(multiSample.keyZones.size(), 1);
    EXPECT_EQ(zone->sample->file, stereo);
    EXPECT_EQ(editor->GetSelectedKeyZone(), zone);
    EXPECT_EQ(View().GetThumbnail().getNumChannels(), 2);
    EXPECT_EQ(View().GetInfoLabel().getText(), "Stereo C4.wav   16-bit   48000 Hz");
    EXPECT_TRUE(editor->GetKeyZonePanel().GetRightLevelControl().isVisible());
}
} // namespace Orvane::Common
