// The application's audio device and MIDI set-up on devices that need no hardware: the device is restored from
// "audioSetup" and forced to 48000 Hz where it allows it, MIDI input sounds through the player only, and with
// no device at all the application runs silent and says so in its audio settings.
#include "FakeAudioDevices.h"
#include "KeyboardFixture.h"
#include "QuarvelAudioProcessor.h"
#include "QuarvelPreferencesComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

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
