/*
 * Drives the preferences dialog of a launched application through its own buttons and fields, then
 * reads the outcome from the settings store and the audio device manager. A test opens the dialog
 * by command, changes controls, dismisses it, and waits for the window to go before it looks at
 * the stored values. Control values reach the store through OK alone. The audio device differs: a
 * change acts at once, so Cancel has to bring back the saved one. Folder choices come from a queue
 * that must be filled before the folder button's click is handled.
 */
#include "QuarvelPreferencesComponent.h"

#include "ApplicationFixture.h"
#include "CommandId.h"
#include "FakeAudioDevices.h"
#include "FeedServer.h"
#include "MultiSample.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
/** Scripted dialogs whose folder chooser answers from a list and records what it was asked. */
class ChoosingDialogs : public Testing::ScriptedDialogs
{
public:
    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode mode, const juce::String& title,
                                        const juce::File& start, const juce::String&) override
    {
        // The request is recorded before the answer is looked up, so a cancelled choice is listed
        // too and the three lists stay in step, one entry per call.
        asked.add(title);
        modes.push_back(mode);
        starts.add(start);
        if(chosen.isEmpty())
            return {};
        // Takes the answer from the front, so each one serves a single call and later calls move
        // on to the next.
        return {chosen.removeAndReturn(0)};
    }

    juce::StringArray asked;
    std::vector<UserDialogs::FileChooserMode> modes;
    juce::Array<juce::File> starts;
    juce::Array<juce::File> chosen; // answers in order; none left means cancelled
};

class QuarvelPreferencesComponentTest : public Testing::ApplicationTest
{
protected:
    // Launching in the body means the members below already exist and virtual calls reach this
    // class's Configure(). A constructor cannot use ASSERT, so the result is kept and each test
    // checks it first.
    QuarvelPreferencesComponentTest() { started = LaunchApplication(); }

    void Configure(QuarvelApplication& newApplication) override
    {
        newApplication.context->settingsSaveDelayMs = 100;
        // Update checks ask a loopback port that nothing listens on.
        newApplication.updateFeedBaseAddress = "http://127.0.0.1:" + juce::String(Testing::FeedServer::UnusedPort());
        newApplication.updateDownloadLimits.totalTimeoutMs = 2000;
    }

    QuarvelPreferencesComponent& Preferences() { return *application->preferencesComponent; }
    // The tests fetch this after each Open() and do not carry a reference over from one opening to
    // the next.
    QuarvelPreferencesComponent::SettingsComponent& Settings() { return *Preferences().GetSettingsComponent(); }
    juce::PropertiesFile& Stored() { return application->context->GetSettings(); }

    void Open()
    {
        application->context->commandManager->invokeDirectly(CommandId::ShowPreferences, false);
        ASSERT_NE(Preferences().dialogWindow, nullptr);
        // An existing window is not enough: the tests go on only once it is modal, so that a
        // dismissal meets a dialog that is fully up.
        ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return Preferences().dialogWindow->isCurrentlyModal(); }));
    }

    // Waits until the dialog window has gone and its completion has run.
    void WaitUntilClosed()
    {
        ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return Preferences().dialogWindow == nullptr; }));
        Testing::RunPendingMessages();
    }

    // Changes every control of the settings tab away from its default.
    void ChangeEverything(const juce::File& folder)
    {
        auto& settings = Settings();
        // Each box is flipped, not set to a fixed value. From the defaults on, on, off, on this
        // gives off, off, on, off, which are the values expected after OK. Flipping twice would
        // restore the defaults.
        for(auto* box : {settings.updateCheckBox.get(), settings.addToBankCheckBox.get(),
                         settings.fileNameKeyCheckBox.get(), settings.commandKeyCheckBox.get()})
            box->setToggleState(!box->getToggleState(), juce::sendNotification);
        settings.authorField->setText("Jo Doe");
        // The answer has to be queued before the click is handled, or the chooser would count as
        // cancelled and the field would keep its folder.
        dialogs.chosen.add(folder);
        settings.folderButton->triggerClick();
        // triggerClick() only posts the click, so the messages have to run before the folder field
        // shows the choice.
        Testing::RunPendingMessages();
    }

    Testing::TemporaryFolder folders;
    ChoosingDialogs dialogs;
    bool started = false;
};

// The keys behind the controls of the settings tab. The audio state has its own key, "audioSetup",
// and is checked separately.
const char* const settingKeys[] = {
    "EnableAutomaticVersionCheck",    "SaveMultiSampleAddsToBank", "ForceUseFileNameForKeyDetection",
    "RequireCommandKeyForSelectZone", "DefaultAuthorName",         "TempBankCreationFolder"};
} // namespace

TEST_F(QuarvelPreferencesComponentTest, CancelAndEscapeLeaveEverySettingAndOkWritesThem)
{
    ASSERT_TRUE(started);
    const auto tempPath = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName();
    const auto chosenFolder = folders.GetFolder().getChildFile("Banks");
    ASSERT_TRUE(chosenFolder.createDirectory());

    const std::function<void()> dismissals[] = {
        [this] { Preferences().cancelButton->triggerClick(); },
        [this]
        {
            juce::Component& window = *Preferences().dialogWindow;
            // The key goes straight to the window, so keyboard focus plays no part. A true result
            // means that the window used the key.
            EXPECT_TRUE(window.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        },
    };
    for(const auto& dismiss : dismissals)
    {
        // The second pass also shows that nothing from the first one lingers: after a cancelled
        // change the controls must start from the defaults again.
        Open();
        // Nothing stored: the defaults show, the folder field the temporary folder.
        auto& settings = Settings();
        EXPECT_TRUE(settings.updateCheckBox->getToggleState());
        EXPECT_TRUE(settings.addToBankCheckBox->getToggleState());
        EXPECT_FALSE(settings.fileNameKeyCheckBox->getToggleState());
        EXPECT_TRUE(settings.commandKeyCheckBox->getToggleState());
        EXPECT_EQ(settings.authorField->getText(), "");
        EXPECT_EQ(settings.folderField->getText(), tempPath);
        ChangeEverything(chosenFolder);
        dismiss();
        WaitUntilClosed();
        // Looks for the key and not its value, so even writing an unchanged default on Cancel
        // would be noticed.
        for(const auto* key : settingKeys)
            EXPECT_FALSE(Stored().containsKey(key)) << key;
    }

    Open();
    ChangeEverything(chosenFolder);
    Preferences().okButton->triggerClick();
    WaitUntilClosed();
    // The fallback is the opposite of the expected value here and in the next three checks, so a
    // key that was never written fails instead of passing by default.
    EXPECT_FALSE(Stored().getBoolValue("EnableAutomaticVersionCheck", true));
    EXPECT_FALSE(Stored().getBoolValue("SaveMultiSampleAddsToBank", true));
    EXPECT_TRUE(Stored().getBoolValue("ForceUseFileNameForKeyDetection", false));
    EXPECT_FALSE(Stored().getBoolValue("RequireCommandKeyForSelectZone", true));
    EXPECT_EQ(Stored().getValue("DefaultAuthorName"), "Jo Doe");
    EXPECT_EQ(Stored().getValue("TempBankCreationFolder"), chosenFolder.getFullPathName());
    EXPECT_TRUE(Stored().containsKey("audioSetup"));

    // The next opening shows what is stored.
    Open();
    EXPECT_FALSE(Settings().updateCheckBox->getToggleState());
    EXPECT_EQ(Settings().authorField->getText(), "Jo Doe");
    EXPECT_EQ(Settings().folderField->getText(), chosenFolder.getFullPathName());
    Preferences().cancelButton->triggerClick();
    WaitUntilClosed();
}

TEST_F(QuarvelPreferencesComponentTest, OkWithoutAStoredFolderWritesTheTemporaryFolder)
{
    ASSERT_TRUE(started);
    Open();
    Preferences().okButton->triggerClick();
    WaitUntilClosed();
    // OK stores what the controls show even if they were not touched, so the folder that was only
    // a displayed default becomes a stored value.
    EXPECT_EQ(Stored().getValue("TempBankCreationFolder"),
              juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName());
    EXPECT_TRUE(Stored().getBoolValue("EnableAutomaticVersionCheck", false));
    // The fallback "unset" tells a stored empty name from a missing key.
    EXPECT_EQ(Stored().getValue("DefaultAuthorName", "unset"), "");
}

TEST_F(QuarvelPreferencesComponentTest, TheAuthorFieldKeepsAtMost48ValidCharacters)
{
    ASSERT_TRUE(started);
    Open();
    auto& author = *Settings().authorField;
    author.setText({});
    // Inserting at the caret passes through the field's input filter, as typing does, while
    // setText() does not. The tab, the accented letter, the braces and the backslash are dropped,
    // which leaves "Abcde" and 60 x. Of these 65 characters 48 are kept: the five letters and 43
    // x.
    author.insertTextAtCaret(juce::String("Ab\tc") + juce::String(juce::CharPointer_UTF8("\xc3\xa9")) + "{d}e\\" +
                             juce::String::repeatedString("x", 60));
    const auto text = author.getText();
    EXPECT_EQ(text.length(), 48);
    EXPECT_TRUE(text.startsWith("Abcde"));
    EXPECT_TRUE(text.containsOnly(MultiSample::ValidStringCharacters));
    Preferences().cancelButton->triggerClick();
    WaitUntilClosed();
}

TEST_F(QuarvelPreferencesComponentTest, TheFolderFieldChangesOnlyThroughTheFolderChooser)
{
    ASSERT_TRUE(started);
    const auto stored = folders.GetFolder().getChildFile("Stored");
    const auto chosen = folders.GetFolder().getChildFile("Chosen");
    Stored().setValue("TempBankCreationFolder", stored.getFullPathName());
    Open();
    auto& settings = Settings();
    EXPECT_TRUE(settings.folderField->isReadOnly());
    // A key press sent straight to the field must leave its text alone, since the field is
    // read-only.
    settings.folderField->keyPressed(juce::KeyPress('x'));
    EXPECT_EQ(settings.folderField->getText(), stored.getFullPathName());

    // Cancelled: unchanged; chosen: the chosen folder. Both start at the field's folder.
    settings.folderButton->triggerClick();
    Testing::RunPendingMessages();
    EXPECT_EQ(settings.folderField->getText(), stored.getFullPathName());
    dialogs.chosen.add(chosen);
    settings.folderButton->triggerClick();
    Testing::RunPendingMessages();
    EXPECT_EQ(settings.folderField->getText(), chosen.getFullPathName());
    EXPECT_EQ(dialogs.asked,
              juce::StringArray({"Select Temp Folder For Bank Creation", "Select Temp Folder For Bank Creation"}));
    EXPECT_EQ(dialogs.modes.front(), UserDialogs::FileChooserMode::ChooseFolder);
    // The second request starts at the stored folder as well, because the cancelled first one left
    // the field as it was.
    EXPECT_EQ(dialogs.starts, juce::Array<juce::File>({stored, stored}));

    Preferences().cancelButton->triggerClick();
    WaitUntilClosed();
    // The chosen folder had only reached the field, so Cancel leaves the value stored before the
    // dialog opened.
    EXPECT_EQ(Stored().getValue("TempBankCreationFolder"), stored.getFullPathName());
}
TEST_F(QuarvelPreferencesComponentTest, CancelBringsBackTheSavedDeviceAndOkStoresTheNewOne)
{
    ASSERT_TRUE(started);
    auto& devices = *application->deviceManager;
    // Fake devices give the test two known outputs, whatever hardware the machine has. The device
    // manager takes ownership of the type.
    devices.addAudioDeviceType(
        std::make_unique<Testing::FakeDeviceType>(juce::StringArray{"Speakers A", "Speakers B"}));
    devices.setCurrentAudioDeviceType("Fake", true);
    const auto OutputName = [&devices]
    {
        auto* device = devices.getCurrentAudioDevice();
        return device != nullptr ? device->getName() : juce::String("(none)");
    };
    const auto SelectOutput = [&devices](const juce::String& name)
    {
        // Starts from the current setup and replaces only the output name, so the other settings
        // stay as they are.
        auto setup = devices.getAudioDeviceSetup();
        setup.outputDeviceName = name;
        // As the audio panel does: at once, on the device manager.
        EXPECT_EQ(devices.setAudioDeviceSetup(setup, true), "");
    };
    SelectOutput("Speakers A");
    const auto saved = devices.createStateXml();
    ASSERT_NE(saved, nullptr);
    // This is the state that Cancel has to return to, so it must be stored before the dialog
    // opens.
    Stored().setValue("audioSetup", saved.get());

    Open();
    SelectOutput("Speakers B");
    // Confirms that the switch took effect while the dialog was open. Without this, finding
    // "Speakers A" after Cancel would prove nothing.
    ASSERT_EQ(OutputName(), "Speakers B");
    Preferences().cancelButton->triggerClick();
    WaitUntilClosed();
    EXPECT_EQ(OutputName(), "Speakers A");

    Open();
    SelectOutput("Speakers B");
    Preferences().okButton->triggerClick();
    WaitUntilClosed();
    // The device state is stored as XML text. Parsing it allows the type and the output to be
    // checked by attribute, and gives null if the text is missing or malformed.
    const auto stored = juce::parseXML(Stored().getValue("audioSetup"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getStringAttribute("deviceType"), "Fake");
    EXPECT_EQ(stored->getStringAttribute("audioOutputDeviceName"), "Speakers B");
    // OK must keep the new device running as well as store it.
    EXPECT_EQ(OutputName(), "Speakers B");
}
} // namespace Orvane::Common
