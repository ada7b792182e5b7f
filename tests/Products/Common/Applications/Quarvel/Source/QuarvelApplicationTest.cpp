// The application object run in this process as the framework runs it: initialiseApp, the message loop, then
// shutdownApp. Each test has its own home folder, settings file and single-instance folder.
#include "QuarvelApplication.h"

#include "ApplicationFixture.h"
#include "BankEditorComponent.h"
#include "BankFixtures.h"
#include "CommandId.h"
#include "FeedServer.h"
#include "TestSupport.h"
#include "Util/DeletedAtShutdown.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <atomic>

// The program built beside this test (written by the build into a source of its own).
extern const char* const kQuarvelApplicationPath;

namespace Orvane::Common
{
namespace
{
/** Records how many contexts were alive when the process-wide singletons were deleted. */
class ContextCountAtDeletion : public Orvane::DeletedAtShutdown
{
public:
    explicit ContextCountAtDeletion(int& count) : count(count) {}
    ~ContextCountAtDeletion() override { count = ApplicationContext::GetInstanceCount(); }

private:
    int& count;
};

/** An update check that runs until it is asked to stop. */
class RunningVersionChecker : public VersionChecker
{
public:
    explicit RunningVersionChecker(ApplicationContext* context) : VersionChecker(context, false, {}, {}) {}
    void run() override
    {
        started = true;
        while(!threadShouldExit())
            wait(5);
    }
    std::atomic<bool> started{false};
};

juce::Array<juce::CommandID> CommandsIn(const juce::PopupMenu& menu)
{
    juce::Array<juce::CommandID> commands;
    for(juce::PopupMenu::MenuItemIterator items(menu); items.next();)
        if(!items.getItem().isSeparator)
            commands.add(items.getItem().itemID);
    return commands;
}

class QuarvelApplicationTest : public Testing::ApplicationTest
{
protected:
    // Builds the application and runs its start-up with these program arguments.
    bool Start(const juce::StringArray& arguments = {}, int saveDelayMs = 100)
    {
        startSaveDelayMs = saveDelayMs;
        return LaunchApplication(arguments);
    }

    void Configure(QuarvelApplication& newApplication) override
    {
        newApplication.context->settingsSaveDelayMs = startSaveDelayMs;
        // Update checks ask a loopback port that nothing listens on, never the real service.
        newApplication.updateFeedBaseAddress = "http://127.0.0.1:" + juce::String(Testing::FeedServer::UnusedPort());
        newApplication.onLifecycleStep = [this](const juce::String& step) { steps.add(step); };
    }

    // Asks to quit as the quit command does; true when the message loop was told to stop.
    bool RequestQuit()
    {
        application->systemRequestedQuit();
        return juce::MessageManager::getInstance()->hasStopMessageBeenSent();
    }

    QuarvelMainComponent& MainComponent()
    {
        auto* component = application->GetMainClientWindowComponent();
        EXPECT_NE(component, nullptr);
        return *component;
    }

    juce::String SettingInFile(const juce::String& key) const
    {
        auto document = juce::parseXML(home.GetSettingsFile());
        if(document == nullptr)
            return "(no file)";
        for(auto* value : document->getChildWithTagNameIterator("VALUE"))
            if(value->getStringAttribute("name") == key)
                return value->getFirstChildElement() != nullptr ? value->getFirstChildElement()->getTagName()
                                                                : value->getStringAttribute("val");
        return "(absent)";
    }

    // A ".velkmultisample" file of the product "Quarvel" without zones, laid out as the container says.
    static void WriteEmptyMultiSampleFile(const juce::File& file)
    {
        VelkQuarvel::MultiSample multisample;
        multisample.set_name(file.getFileNameWithoutExtension().toStdString());
        Testing::WriteSingleItemFile(file, "MultiSample", VelkQuarvel::MultiSample::CURRENT_VERSION, multisample,
                                     "Quarvel");
    }

    juce::File MakeFile(const juce::String& relativePath)
    {
        auto file = home.GetFolder().getChildFile(relativePath);
        file.getParentDirectory().createDirectory();
        // Documents are opened for real: they must be readable (empty) files.
        if(file.hasFileExtension("velkbank"))
            Testing::WriteBankFile(file, std::vector<std::string>{});
        else if(file.hasFileExtension("velkmultisample"))
            WriteEmptyMultiSampleFile(file);
        else
            file.replaceWithText("content");
        return file;
    }

    Testing::ScriptedDialogs dialogs;
    juce::StringArray steps;
    int startSaveDelayMs = 100;
};
} // namespace

TEST_F(QuarvelApplicationTest, StartsWithItsMainWindowAndAddsTheApplicationMenuOnceTheLoopRuns)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(application->getApplicationName(), "Quarvel");
    EXPECT_EQ(application->getApplicationVersion(), "1.2.4");
    EXPECT_FALSE(application->moreThanOneInstanceAllowed());

    ASSERT_NE(application->mainWindow, nullptr);
    auto& window = *application->mainWindow;
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_EQ(window.getName(), "Quarvel");
    // No settings: zoom 100 and the multisample editor.
    EXPECT_EQ(window.getContentComponent()->getWidth(), 1300);
    EXPECT_EQ(window.getContentComponent()->getHeight(), 860);
    EXPECT_EQ(MainComponent().GetMode(), QuarvelMainComponent::MultiSampleMode);
    EXPECT_TRUE(MainComponent().GetMultiSampleEditor()->isVisible());
    EXPECT_FALSE(MainComponent().GetBankEditor()->isVisible());
    EXPECT_EQ(application->context->audioProcessor, application->audioProcessor.get());
    ASSERT_NE(application->networkDiscovery, nullptr);

    // About and Preferences reach the menu bar only after the first turn of the event loop.
    EXPECT_EQ(window.getMenuBarComponent(), nullptr);
    Testing::RunPendingMessages();
    ASSERT_NE(window.getMenuBarComponent(), nullptr);
    EXPECT_EQ(window.getContentComponent()->getHeight(), 860);
    auto& model = *application->mainMenuModel;
    EXPECT_EQ(model.getMenuBarNames(), juce::StringArray({"File", "Edit", "Device", "View", "Help"}));
    const auto fileMenu = CommandsIn(model.getMenuForIndex(0, "File"));
    EXPECT_TRUE(fileMenu.contains(CommandId::ShowPreferences));
    EXPECT_EQ(fileMenu.getLast(), juce::StandardApplicationCommandIDs::quit);
    const auto helpMenu = CommandsIn(model.getMenuForIndex(4, "Help"));
    EXPECT_EQ(helpMenu, juce::Array<juce::CommandID>(
                            {CommandId::CheckForUpdates, CommandId::OpenOnlineManual, CommandId::ShowAbout}));
    EXPECT_EQ(CommandsIn(model.getMenuForIndex(2, "Device")),
              juce::Array<juce::CommandID>({299, CommandId::SendBankToDevice, CommandId::RemoveBankOnDevice}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(QuarvelApplicationTest, WritesSettingsTheDelayAfterAChangeButNoDefaults)
{
    ASSERT_TRUE(Start());
    // Start-up stores the zoom and the mode.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return SettingInFile("MainWindowScale") == "100"; }));
    EXPECT_EQ(SettingInFile("MainWindowMode"), "0");

    application->context->commandManager->invokeDirectly(CommandId::ShowBankEditor, false);
    EXPECT_EQ(MainComponent().GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_EQ(SettingInFile("MainWindowMode"), "0");
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return SettingInFile("MainWindowMode") == "1"; }));

    ASSERT_TRUE(RequestQuit());
    ShutDownApplication();
    EXPECT_NE(SettingInFile("MainWindow"), "(absent)");
    EXPECT_EQ(SettingInFile("audioSetup"), "DEVICESETUP");
    // Read at start-up with their defaults, never stored.
    for(const auto* key : {"EnableAutomaticVersionCheck", "DontAskAgainForUpdateToVersion", "EnableTooltips"})
        EXPECT_EQ(SettingInFile(key), "(absent)") << key;
}

TEST_F(QuarvelApplicationTest, ASettingsFileTheFrameworkCannotReadIsSetAsideAndTheProgramStartsWithDefaults)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"not UTF-8", "<PROPERTIES><VALUE name=\"MainWindowMode\" val=\"1\"/><VALUE name=\"DefaultAuthorName\" "
                      "val=\"Ren\xE9\"/></PROPERTIES>\n\xC3"},
        // Found by fuzzing: the framework's parser looped for ever on it.
        {"processing instruction inside an element",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name=\"DefaultAuthorName\" "
         "val=\"&gt;\"/>\r\n  <VALUE name=\"EnableAutomaticVersionCheck\" val=\"5\"/>\r\n<?x  <VALUEml "
         "version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r>\r\n  <VALUE name=\"MainWindowScale\" val=\"260\"/>\r\n  "
         "<VA name=\"MainWindowScale\" val=\"130\"/>\x0F\n  LUE name=\"Main<VALUE nameW=i\""},
        // Found by fuzzing: text beside an element with children made the framework write through a null pointer.
        {"text beside elements", "<PROPERTIES><VALUE name=\"MainWindowMode\" val=\"1\"/><VALUE name=\"audioSetup\">"
                                 "<DEVICESETUP>t<A><B/></A></DEVICESETUP></VALUE></PROPERTIES>"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file = home.GetSettingsFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        file.getSiblingFile(file.getFileName() + ".unreadable").deleteFile();
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));

        ASSERT_TRUE(Start());
        EXPECT_EQ(application->context->GetSettings().getIntValue("MainWindowMode", 0), 0);
        EXPECT_EQ(application->context->GetSettings().getIntValue("MainWindowScale", 100), 100);
        juce::MemoryBlock aside;
        ASSERT_TRUE(file.getSiblingFile(file.getFileName() + ".unreadable").loadFileAsData(aside));
        EXPECT_EQ(std::string(static_cast<const char*>(aside.getData()), aside.getSize()), c.bytes);
        StopApplication();
    }
}

TEST_F(QuarvelApplicationTest, QuittingBeforeTheDelayWritesTheSettingsAtShutdown)
{
    ASSERT_TRUE(Start({}, 600000));
    Testing::RunPendingMessages();
    EXPECT_FALSE(home.GetSettingsFile().exists());
    ASSERT_TRUE(RequestQuit());
    ShutDownApplication();
    EXPECT_EQ(SettingInFile("MainWindowScale"), "100");
    EXPECT_EQ(SettingInFile("MainWindowMode"), "0");
    EXPECT_NE(SettingInFile("MainWindow"), "(absent)");
}

TEST_F(QuarvelApplicationTest, OpensOnlyAbsolutePathsToExistingDocumentsOfItsTwoTypes)
{
    const auto bank = MakeFile("banks/my bank.velkbank");
    const auto multisample = MakeFile("Piano.VELKMULTISAMPLE");
    const auto homeBank = MakeFile("home.velkbank");
    const auto other = MakeFile("sample.wav");
    home.GetFolder().getChildFile("folder.velkbank").createDirectory();
    ASSERT_TRUE(Start());
    Testing::RunPendingMessages();

    struct Case
    {
        const char* name;
        juce::String commandLine;
        int mode;            // expected mode afterwards
        juce::String bank;   // expected bank editor path afterwards
        juce::String sample; // expected multisample editor path afterwards
    };
    const auto bankPath = bank.getFullPathName();
    const auto samplePath = multisample.getFullPathName();
    // The bank editor names its file by the full path.
    const auto homeBankPath = homeBank.getFullPathName();
    const Case cases[] = {
        {"bank", bankPath.quoted(), 1, bankPath, ""},
        {"multisample, extension in capitals", samplePath, 0, bankPath, samplePath},
        {"path from the home folder", "~/home.velkbank", 1, homeBankPath, samplePath},
        {"relative path", "home.velkbank", 1, homeBankPath, samplePath},
        {"two paths", bankPath + " " + homeBank.getFullPathName(), 1, homeBankPath, samplePath},
        {"folder", home.GetFolder().getChildFile("folder.velkbank").getFullPathName(), 1, homeBankPath, samplePath},
        {"missing file", home.GetFolder().getChildFile("missing.velkbank").getFullPathName(), 1, homeBankPath,
         samplePath},
        {"another extension", other.getFullPathName(), 1, homeBankPath, samplePath},
        {"empty", "", 1, homeBankPath, samplePath},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        application->anotherInstanceStarted(c.commandLine);
        Testing::RunPendingMessages();
        EXPECT_EQ(MainComponent().GetMode(), c.mode);
        EXPECT_EQ(MainComponent().GetBankEditor()->GetBankPath(), c.bank);
        EXPECT_EQ(MainComponent().GetMultiSampleEditor()->GetMultiSamplePath(), c.sample);
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(QuarvelApplicationTest, OpensTheDocumentOfItsCommandLineAfterStartUp)
{
    // The framework quotes an argument with blanks; the quotes are removed again.
    const auto bank = MakeFile("my banks/first bank.velkbank");
    ASSERT_TRUE(Start({bank.getFullPathName()}));
    EXPECT_EQ(MainComponent().GetBankEditor()->GetBankPath(), "");
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&] { return MainComponent().GetBankEditor()->GetBankPath() == bank.getFullPathName(); }));
    EXPECT_EQ(MainComponent().GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_TRUE(MainComponent().GetBankEditor()->isVisible());
}

TEST_F(QuarvelApplicationTest, ASecondStartHandsItsPathToTheRunningInstanceAndEnds)
{
    const auto multisample = MakeFile("Strings.velkmultisample");
    ASSERT_TRUE(Start());
    application->context->commandManager->invokeDirectly(CommandId::ShowBankEditor, false);

    juce::ChildProcess second;
    ASSERT_TRUE(second.start(juce::StringArray{kQuarvelApplicationPath, multisample.getFullPathName()},
                             juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    ASSERT_TRUE(second.waitForProcessToFinish(20000));
    EXPECT_EQ(second.getExitCode(), 0u) << second.readAllProcessOutput();

    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&] { return MainComponent().GetMultiSampleEditor()->GetMultiSamplePath() == multisample.getFullPathName(); }));
    EXPECT_EQ(MainComponent().GetMode(), QuarvelMainComponent::MultiSampleMode);
}

TEST_F(QuarvelApplicationTest, AStartThatHandsOverEndsWithoutInitialiseButStillShutsDown)
{
    SingleInstanceChannel running(home.GetRuntimeFolder().getChildFile("VELK/Quarvel"), "Quarvel");
    juce::StringArray received;
    ASSERT_EQ(running.Start([&](const juce::String& text) { received.add(text); }),
              SingleInstanceChannel::Role::FirstInstance);
    const auto bank = MakeFile("b.velkbank");

    EXPECT_FALSE(Start({bank.getFullPathName()}));
    EXPECT_FALSE(steps.contains("context initialised"));
    ShutDownApplication();
    EXPECT_EQ(application->context, nullptr);
    EXPECT_EQ(ApplicationContext::GetInstanceCount(), 0);
    EXPECT_TRUE(steps.contains("protobuf shut down"));
    EXPECT_FALSE(home.GetSettingsFile().exists());
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], bank.getFullPathName());
}

TEST_F(QuarvelApplicationTest, AsksAboutUnsavedChangesExactlyWhenThereAreSome)
{
    ASSERT_TRUE(Start());
    Testing::RunPendingMessages();
    struct Case
    {
        const char* name;
        bool multiSampleModified;
        bool bankModified;
        juce::String what;
    };
    const Case cases[] = {
        {"bank only", false, true, "Bank"},
        {"multisample only", true, false, "Multisample"},
        {"both", true, true, "Multisample and Bank"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MainComponent().GetMultiSampleEditor()->SetMultiSampleModified(c.multiSampleModified);
        MainComponent().GetBankEditor()->bankChanged = c.bankModified;
        // Cancel twice: the question comes again and nothing changes.
        for(int attempt = 0; attempt < 2; ++attempt)
        {
            dialogs.answers = {1};
            dialogs.shown.clear();
            EXPECT_FALSE(RequestQuit());
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].title, "Unsaved Changes");
            EXPECT_EQ(dialogs.shown[0].message, "Any unsaved changes in " + c.what + " will be lost. Continue?");
            EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
            EXPECT_EQ(dialogs.shown[0].buttons, juce::StringArray({"OK", "Cancel"}));
            EXPECT_EQ(MainComponent().GetBankEditor()->bankChanged, c.bankModified);
        }
    }

    // The window's close button asks the same question.
    dialogs.answers = {1};
    dialogs.shown.clear();
    application->mainWindow->closeButtonPressed();
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    // OK quits.
    dialogs.answers = {0};
    EXPECT_TRUE(RequestQuit());
}

TEST_F(QuarvelApplicationTest, QuitsWithoutAskingWhenNothingIsModified)
{
    ASSERT_TRUE(Start());
    application->context->commandManager->invokeDirectly(juce::StandardApplicationCommandIDs::quit, false);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

TEST_F(QuarvelApplicationTest, ShutsDownInOrder)
{
    ASSERT_TRUE(Start());
    Testing::RunPendingMessages();
    auto checker = std::make_unique<RunningVersionChecker>(application->context.get());
    auto* runningChecker = checker.get();
    application->versionChecker = std::move(checker);
    runningChecker->startThread();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return runningChecker->started.load(); }));
    int contextsAtSingletonDeletion = -1;
    new ContextCountAtDeletion(contextsAtSingletonDeletion);

    ASSERT_TRUE(RequestQuit());
    steps.clear();
    ShutDownApplication();

    EXPECT_EQ(steps, juce::StringArray({"preferences deleted", "audio setup stored", "player detached",
                                        "processor deleted", "midi inputs disabled", "device manager deleted",
                                        "discovery deleted", "windows deleted", "connection listener removed",
                                        "application menu cleared", "update check stopped", "context deleted",
                                        "singletons deleted", "protobuf shut down"}));
    EXPECT_FALSE(runningChecker->isThreadRunning());
    EXPECT_EQ(contextsAtSingletonDeletion, 0);
    EXPECT_EQ(application->player->getCurrentProcessor(), nullptr);
    EXPECT_EQ(application->audioProcessor, nullptr);
    EXPECT_EQ(application->deviceManager, nullptr);
    EXPECT_EQ(application->mainWindow, nullptr);
    EXPECT_EQ(application->networkDiscovery, nullptr);
    EXPECT_EQ(application->singleInstanceChannel, nullptr);
}

TEST_F(QuarvelApplicationTest, StartsTheUpdateCheckByDefault)
{
    ASSERT_TRUE(Start());
    ASSERT_NE(application->versionChecker, nullptr);
    EXPECT_EQ(application->versionChecker->getThreadName(), "VersionChecker");
}

TEST_F(QuarvelApplicationTest, StartsNoUpdateCheckWhenTheSettingIsOff)
{
    ASSERT_NO_FATAL_FAILURE(WriteSettings({{"EnableAutomaticVersionCheck", "0"}}));
    ASSERT_TRUE(Start());
    EXPECT_EQ(application->versionChecker, nullptr);
}
} // namespace Orvane::Common
