// The application, its context, main window, menu, preferences, update check and saving through the framework's
// own file chooser.
#include "QuarvelApplication.h"
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "BankEditorComponent.h"
#include "BankEditorMetaDataComponent.h"
#include "BankEditorSearchableListBox.h"
#include "BankFixtures.h"
#include "BrowserLauncher.h"
#include "CategoryComboBox.h"
#include "CommandId.h"
#include "FakeAudioDevices.h"
#include "FakeServiceNetwork.h"
#include "FeedServer.h"
#include "HostileFileFixtures.h"
#include "KeyZoneComponent.h"
#include "MultiSample.h"
#include "MultiSampleEditorComponent.h"
#include "Object/Clipboard.h"
#include "QuarvelApplicationContext.h"
#include "QuarvelKeyboardComponent.h"
#include "QuarvelMainComponent.h"
#include "QuarvelPreferencesComponent.h"
#include "QuarvelVuMeter.h"
#include "RealProgram.h"
#include "SampleEditorComponent.h"
#include "ScaledComponent.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"
#include "TransferBankThread.h"
#include "UndoableTextEditor.h"
#include "Util/DeletedAtShutdown.h"
#include "WaveformFixtures.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <chrono>
#include <csignal>
#include <cstddef>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment of this process, which POSIX leaves to the program to declare. The test without
// a display copies it for the child and changes DISPLAY alone.
extern char** environ;

// The application object run in this process as the framework runs it: initialiseApp, the message loop, then
// shutdownApp. Each test has its own home folder, settings file and single-instance folder.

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
    // The counter is held by reference and written in the destructor, so it must outlive the
    // object. A test passes a local variable and shuts the application down before that variable
    // goes.
    explicit ContextCountAtDeletion(int& count) : count(count) {}
    ~ContextCountAtDeletion() override { count = ApplicationContext::GetInstanceCount(); }

private:
    int& count;
};

/** An update check that runs until it is asked to stop. */
class RunningVersionChecker : public VersionChecker
{
public:
    // The feed arguments stay empty because run is replaced: this checker contacts no server and
    // just occupies its thread.
    explicit RunningVersionChecker(ApplicationContext* context) : VersionChecker(context, false, {}, {}) {}
    void run() override
    {
        // Set from the checker's own thread once it really runs. The shutdown test waits for it,
        // since stopping a thread that had not yet entered run would prove nothing about stopping
        // a busy check.
        started = true;
        while(!threadShouldExit())
            wait(5);
    }
    std::atomic<bool> started{false};
};

juce::Array<juce::CommandID> CommandsIn(const juce::PopupMenu& menu)
{
    // Separators are dropped, so the result holds command IDs alone in menu order and can be
    // compared with a plain list. Submenus are not entered; one would count as a single item.
    juce::Array<juce::CommandID> commands;
    for(juce::PopupMenu::MenuItemIterator items(menu); items.next();)
        if(!items.getItem().isSeparator)
            commands.add(items.getItem().itemID);
    return commands;
}

// A test launches the application with Start, pumps messages by hand in place of the real event
// loop, and then either quits and shuts down itself or leaves that to the base fixture. Dialogs
// are answered from the script in dialogs, so no question blocks the test, and steps collects the
// stages that the application reports.
class QuarvelApplicationTest : public Testing::ApplicationTest
{
protected:
    // Builds the application and runs its start-up with these program arguments.
    bool Start(const juce::StringArray& arguments = {}, int saveDelayMs = 100)
    {
        // Stored before the launch because Configure, which receives nothing but the new
        // application, reads the delay from this member.
        startSaveDelayMs = saveDelayMs;
        return LaunchApplication(arguments);
    }

    void Configure(QuarvelApplication& newApplication) override
    {
        newApplication.context->settingsSaveDelayMs = startSaveDelayMs;
        // Update checks ask a loopback port that nothing listens on, never the real service.
        newApplication.updateFeedBaseAddress = "http://127.0.0.1:" + juce::String(Testing::FeedServer::UnusedPort());
        // The application reports each stage by name, which lets the tests compare the order of
        // the shutdown as a list of strings.
        newApplication.onLifecycleStep = [this](const juce::String& step) { steps.add(step); };
        // Zero is a real timeout here, meaning that no answer is waited for, so a negative number
        // has to stand for "leave the application's own value".
        if(anotherStartAnswerTimeoutMs >= 0)
            newApplication.anotherStartAnswerTimeoutMs = anotherStartAnswerTimeoutMs;
    }

    // Asks to quit as the quit command does; true when the message loop was told to stop.
    bool RequestQuit()
    {
        // The quit may be refused by the question about unsaved changes. The stop message is then
        // not sent and the application keeps running, which is why the result is read from the
        // message manager.
        application->systemRequestedQuit();
        return juce::MessageManager::getInstance()->hasStopMessageBeenSent();
    }

    QuarvelMainComponent& MainComponent()
    {
        // Valid while the main window exists, that is after a successful start and before the
        // shutdown.
        auto* component = application->GetMainClientWindowComponent();
        EXPECT_NE(component, nullptr);
        return *component;
    }

    juce::String SettingInFile(const juce::String& key) const
    {
        // Reads the file itself and not the application's settings object, so a value shows up
        // here only after it was written. The bracketed texts tell a missing or unparsable file
        // from a missing key. For a setting stored as XML the tag name is returned: "audioSetup"
        // gives "DEVICESETUP", whereas "MainWindowMode" gives its value, such as "0".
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
        // The current payload version matters: a file written with version 1 is turned down when
        // it is opened, as the test of refused later starts shows.
        VelkQuarvel::MultiSample multisample;
        multisample.set_name(file.getFileNameWithoutExtension().toStdString());
        Testing::WriteSingleItemFile(file, "MultiSample", VelkQuarvel::MultiSample::CURRENT_VERSION, multisample,
                                     "Quarvel");
    }

    juce::File MakeFile(const juce::String& relativePath)
    {
        // Missing folders on the way are created, so a path such as "banks/my bank.velkbank" can
        // be given in one go. The extension tests ignore case, which is how
        // "Piano.VELKMULTISAMPLE" gets real multisample content.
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

    // What became of a later start of the real program with path.
    struct LaterStart
    {
        // False when the program could not be started or was still running after 60 seconds. In
        // the first case status stays empty, in the second it holds what interrupting the program
        // returned.
        bool ended = false;
        std::optional<int> status; // the wait status
        juce::String said;

        // What is wrong with its end, given the exit status expected (0, or the program's 1 for a refusal).
        std::string EndProblem(int expected) const { return Testing::EndProblem(status, expected, said.toStdString()); }
    };

    // Starts the program with path beside this running instance, whose message loop runs meanwhile: the later
    // start waits for this instance's answer, which comes from the loop once the open was tried.
    static LaterStart StartLater(const juce::String& path)
    {
        LaterStart result;
        Testing::ProgramUnderTest later;
        if(!later.Start({}, {path.toStdString()}))
            return result;
        // The messages must be pumped while waiting. Blocking here until the program ends would
        // keep this instance from answering, and the later start is waiting for exactly that
        // answer.
        result.ended = Testing::RunMessageLoopUntil([&] { return later.HasEnded(); }, 60000);
        // The program has already ended in the first branch, so a wait of zero seconds is enough
        // to collect its status.
        result.status = result.ended ? later.WaitForExit(std::chrono::seconds(0)) : later.Interrupt();
        result.said = juce::String(later.Said());
        return result;
    }

    Testing::ScriptedDialogs dialogs;
    // Filled through onLifecycleStep in the order in which the application reports its stages.
    juce::StringArray steps;
    int startSaveDelayMs = 100;
    int anotherStartAnswerTimeoutMs = -1; // -1: the application's own
};
} // namespace

TEST_F(QuarvelApplicationTest, StartsWithItsMainWindowAndAddsTheApplicationMenuOnceTheLoopRuns)
{
    // LaunchApplication runs the start-up without turning the event loop, so the state checked
    // next is the one before the first message is handled.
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
    // The context holds a plain pointer to the processor that the application owns. Both must name
    // the same object here, and the order of the shutdown takes the processor away before the
    // context.
    EXPECT_EQ(application->context->audioProcessor, application->audioProcessor.get());
    ASSERT_NE(application->networkDiscovery, nullptr);

    // About and Preferences reach the menu bar only after the first turn of the event loop.
    EXPECT_EQ(window.getMenuBarComponent(), nullptr);
    Testing::RunPendingMessages();
    ASSERT_NE(window.getMenuBarComponent(), nullptr);
    // The content keeps its height of 860 when the menu bar arrives, so the bar must be added to
    // the window's height and not taken from the editors.
    EXPECT_EQ(window.getContentComponent()->getHeight(), 860);
    auto& model = *application->mainMenuModel;
    EXPECT_EQ(model.getMenuBarNames(), juce::StringArray({"File", "Edit", "Device", "View", "Help"}));
    const auto fileMenu = CommandsIn(model.getMenuForIndex(0, "File"));
    EXPECT_TRUE(fileMenu.contains(CommandId::ShowPreferences));
    EXPECT_EQ(fileMenu.getLast(), juce::StandardApplicationCommandIDs::quit);
    const auto helpMenu = CommandsIn(model.getMenuForIndex(4, "Help"));
    EXPECT_EQ(helpMenu, juce::Array<juce::CommandID>(
                            {CommandId::CheckForUpdates, CommandId::OpenOnlineManual, CommandId::ShowAbout}));
    // Item 299 stands where connected devices are listed; with none connected it is the disabled
    // entry "No connected devices".
    EXPECT_EQ(CommandsIn(model.getMenuForIndex(2, "Device")),
              juce::Array<juce::CommandID>({299, CommandId::SendBankToDevice, CommandId::RemoveBankOnDevice}));
    // An ordinary start asks the user nothing.
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(QuarvelApplicationTest, WritesSettingsTheDelayAfterAChangeButNoDefaults)
{
    ASSERT_TRUE(Start());
    // Start-up stores the zoom and the mode.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return SettingInFile("MainWindowScale") == "100"; }));
    EXPECT_EQ(SettingInFile("MainWindowMode"), "0");

    // The second argument asks for a synchronous call, so the new mode is in force when the call
    // returns. The file still has the old value at that moment, because the write waits for the
    // save delay of 100 ms.
    application->context->commandManager->invokeDirectly(CommandId::ShowBankEditor, false);
    EXPECT_EQ(MainComponent().GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_EQ(SettingInFile("MainWindowMode"), "0");
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return SettingInFile("MainWindowMode") == "1"; }));

    // The window state and the audio setup are expected from the shutdown: the window may still be
    // moved and the device changed up to that point.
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
    // The first and the last case contain a MainWindowMode of 1. If such a file were taken after
    // all, the application would start in the bank mode and not with the default 0 that is checked
    // below.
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
        // A copy left by the previous case would make this case pass without any file having been
        // set aside, so it is removed first.
        file.getSiblingFile(file.getFileName() + ".unreadable").deleteFile();
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));

        ASSERT_TRUE(Start());
        EXPECT_EQ(application->context->GetSettings().getIntValue("MainWindowMode", 0), 0);
        EXPECT_EQ(application->context->GetSettings().getIntValue("MainWindowScale", 100), 100);
        // The copy must match byte for byte. It is compared as a string with an explicit length,
        // because the content need not be valid text.
        juce::MemoryBlock aside;
        ASSERT_TRUE(file.getSiblingFile(file.getFileName() + ".unreadable").loadFileAsData(aside));
        EXPECT_EQ(std::string(static_cast<const char*>(aside.getData()), aside.getSize()), c.bytes);
        // The settings are read at start-up, so each case needs an application of its own.
        StopApplication();
    }
}

TEST_F(QuarvelApplicationTest, QuittingBeforeTheDelayWritesTheSettingsAtShutdown)
{
    // A delay of ten minutes keeps the timer out of the test. The file is absent until the
    // shutdown, which must therefore have written it.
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
    // A folder that carries the extension of a bank: the extension alone must not be enough to
    // open something.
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
        const char* reason;  // why the terminal says it was not opened; none when it opened
    };
    const auto bankPath = bank.getFullPathName();
    const auto samplePath = multisample.getFullPathName();
    // The bank editor names its file by the full path.
    const auto homeBankPath = homeBank.getFullPathName();
    // The cases build on each other, because the application keeps running. The expected mode and
    // paths are those after this row and all earlier ones, so a refused row repeats the state
    // before it: after "relative path" the bank from the home folder is still open. "Two paths" is
    // taken as one long path with a blank in it, which names no file.
    const Case cases[] = {
        {"bank", bankPath.quoted(), 1, bankPath, "", nullptr},
        {"multisample, extension in capitals", samplePath, 0, bankPath, samplePath, nullptr},
        {"path from the home folder", "~/home.velkbank", 1, homeBankPath, samplePath, nullptr},
        {"relative path", "home.velkbank", 1, homeBankPath, samplePath, "not an absolute path (it begins with / or ~)"},
        {"two paths", bankPath + " " + homeBank.getFullPathName(), 1, homeBankPath, samplePath, "no such file"},
        {"folder", home.GetFolder().getChildFile("folder.velkbank").getFullPathName(), 1, homeBankPath, samplePath,
         "a folder, not a file"},
        {"missing file", home.GetFolder().getChildFile("missing.velkbank").getFullPathName(), 1, homeBankPath,
         samplePath, "no such file"},
        {"another extension", other.getFullPathName(), 1, homeBankPath, samplePath,
         "not a .velkmultisample or .velkbank file"},
        {"empty", "", 1, homeBankPath, samplePath, nullptr},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Left empty until the callback runs, which separates "not yet answered" from an answer
        // that refuses.
        std::optional<SingleInstanceChannel::Answer> answered;
        // The reason is printed while the posted open runs, so the capture has to span both the
        // call and the pumping of the messages.
        testing::internal::CaptureStderr();
        application->AnswerAnotherStart(c.commandLine,
                                        [&](const SingleInstanceChannel::Answer& answer) { answered = answer; });
        // The later start is answered once the open was tried, on the message loop.
        EXPECT_FALSE(answered.has_value());
        Testing::RunPendingMessages();
        const juce::String printed = testing::internal::GetCapturedStderr();
        if(c.reason == nullptr)
            EXPECT_FALSE(printed.contains("not opened")) << printed;
        else
            EXPECT_TRUE(
                printed.contains("Quarvel: \"" + c.commandLine.unquoted() + "\" not opened: " + c.reason + "\n"))
                << printed;
        // What the later start is told: the reason the running instance prints, or that it opened the path.
        ASSERT_TRUE(answered.has_value());
        // The answer and the printed line must carry the same reason, as the user of a later start
        // sees the answer and not this process's terminal. For an empty command line the open
        // counts as done, and its text is not compared.
        EXPECT_EQ(answered->opened, c.reason == nullptr);
        if(c.reason != nullptr)
        {
            EXPECT_EQ(answered->text, "Quarvel: \"" + c.commandLine.unquoted() + "\" not opened: " + c.reason);
        }
        else if(c.commandLine.isNotEmpty())
        {
            EXPECT_EQ(answered->text,
                      "Quarvel: \"" + c.commandLine.unquoted() + "\" is opened in the Quarvel that is running.");
        }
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
    // The open is posted to the message loop, so the path is still empty right after the start.
    // The loop then has to run until it changes.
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
    // The bank editor is shown first, so that the multisample mode found at the end can only come
    // from the document that was handed over.
    application->context->commandManager->invokeDirectly(CommandId::ShowBankEditor, false);

    const auto later = StartLater(multisample.getFullPathName());
    // The program must have ended by itself before its status and output mean anything.
    ASSERT_TRUE(later.ended) << later.said;
    EXPECT_EQ(later.EndProblem(0), "");
    EXPECT_TRUE(
        later.said.contains("\"" + multisample.getFullPathName() + "\" is opened in the Quarvel that is running."))
        << later.said;
    // Told so once it was open.
    EXPECT_EQ(MainComponent().GetMultiSampleEditor()->GetMultiSamplePath(), multisample.getFullPathName());
    EXPECT_EQ(MainComponent().GetMode(), QuarvelMainComponent::MultiSampleMode);
}

// A later start whose path the running instance does not open says why in its own terminal and fails: the path's
// form, or what the running instance found when it tried to open the file.
TEST_F(QuarvelApplicationTest, ASecondStartSaysWhyItsPathIsNotOpenedAndFails)
{
    const auto other = MakeFile("notes.txt");
    const auto folder = home.GetFolder().getChildFile("banks.velkbank");
    ASSERT_TRUE(folder.createDirectory());
    const auto garbled = home.GetFolder().getChildFile("garbled.velkbank");
    ASSERT_TRUE(garbled.replaceWithText("not a bank at all"));
    // A reader that opens a FIFO without a writer blocks. Opening the document happens on the
    // message thread, so waiting here would freeze the running instance and leave the later start
    // without its answer.
    const auto fifo = home.GetFolder().getChildFile("fifo.velkbank");
    ASSERT_TRUE(Testing::MakeFifo(fifo));
    // Well formed but written with payload version 1, so the refusal comes from the version and
    // not from damaged content.
    const auto versionOne = home.GetFolder().getChildFile("old.velkmultisample");
    VelkQuarvel::MultiSample message;
    message.set_name("old");
    ASSERT_TRUE(Testing::WriteSingleItemFile(versionOne, "MultiSample", 1, message, "Quarvel"));
    ASSERT_TRUE(Start());
    struct Case
    {
        const char* name;
        juce::String path;
        const char* reason;
    };
    // The first four paths fail on their form or on what they name, before any content is read.
    // The last three pass those tests and fail when the running instance reads them, which decides
    // how many error windows are counted at the end.
    const Case cases[] = {
        {"relative path", "Strings.velkmultisample", "not an absolute path (it begins with / or ~)"},
        {"missing file", home.GetFolder().getChildFile("gone.velkbank").getFullPathName(), "no such file"},
        {"folder", folder.getFullPathName(), "a folder, not a file"},
        {"another kind of file", other.getFullPathName(), "not a .velkmultisample or .velkbank file"},
        {"garbled bank", garbled.getFullPathName(), "unable to read it as a bank"},
        {"FIFO named as a bank", fifo.getFullPathName(), "unable to read it as a bank"},
        {"multisample of payload version 1", versionOne.getFullPathName(), "unable to read it as a multisample"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only while the FIFO is handed over: the backstop's deadline counts from here.
        std::optional<Testing::FifoBackstop> backstop;
        if(c.path == fifo.getFullPathName())
            backstop.emplace(fifo);
        const auto later = StartLater(c.path);
        if(backstop.has_value())
        {
            // Stop is called before the other checks, and a result other than zero means that the
            // program had been held up by the FIFO.
            EXPECT_EQ(backstop->Stop(), 0) << "the FIFO was waited on";
        }
        ASSERT_TRUE(later.ended) << later.said;
        EXPECT_EQ(later.EndProblem(1), "");
        EXPECT_TRUE(later.said.contains("Quarvel: \"" + c.path + "\" not opened: " + c.reason)) << later.said;
    }
    // The running instance stays as it was, and said why in its own window where it tried.
    Testing::RunPendingMessages();
    EXPECT_EQ(MainComponent().GetBankEditor()->GetBankPath(), "");
    EXPECT_EQ(MainComponent().GetMultiSampleEditor()->GetMultiSamplePath(), "");
    // Only an attempt to read a document shows a "File Error" window: the garbled bank, the FIFO
    // and the old multisample make three. The four paths refused earlier are reported in the
    // terminal of the later start alone.
    int fileErrors = 0;
    for(const auto& shown : dialogs.shown)
        fileErrors += shown.title == "File Error" ? 1 : 0;
    EXPECT_EQ(fileErrors, 3);
}

namespace
{
/** What became of a start of the program in a network namespace of its own, where a stand-in X server holds
    display :0 under the abstract socket name that the X library tries before the socket file. The stand-in takes
    each connection and closes it, as a server that goes away during the start. */
struct StartBesideAStandInDisplay
{
    std::string unavailable; // why the namespace could not be made (the test is skipped); empty when it was
    std::string failure;     // what went wrong in the test's own steps; empty when the program ran and ended
    // Meaningful only when failure and unavailable are both empty. Before that it may still be -1
    // or the status of a child that was killed.
    int status = -1;         // the wait status
    std::string said;        // standard output and error
    int connectionsToDisplay0 = 0;
};

// Writes text to a file of /proc in the child between fork and exec, where only system calls are safe.
bool WriteProcFile(const char* path, const char* text)
{
    // The text goes out in a single write, since the kernel takes an ID map in one piece. A short
    // write therefore counts as a failure and is not continued.
    const int file = open(path, O_WRONLY | O_CLOEXEC);
    if(file < 0)
        return false;
    const bool written = write(file, text, std::strlen(text)) == (ssize_t) std::strlen(text);
    close(file);
    return written;
}

// Forks a child that enters its own network namespace, listens under the abstract name of display
// :0, passes that socket to the test and then becomes the program. The test accepts and closes
// connections, collects the output and waits for the end, all in one poll loop with a deadline.
// Problems with the namespace go to unavailable, other problems of the test itself to failure. The
// caller's envp must stay valid until the function returns.
StartBesideAStandInDisplay StartProgramBesideAStandInDisplay0(char* const* envp, int deadlineSeconds)
{
    StartBesideAStandInDisplay result;
    // The strings and the argument list are built before the fork. Afterwards the child may make
    // only system calls, because another thread could have held the allocator's lock at the moment
    // of the fork.
    std::string program = kQuarvelApplicationPath;
    char* argv[] = {program.data(), nullptr};
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // One line of an ID map: the ID inside, the ID outside and the number of IDs. A user 1000
    // writes "1000 1000 1" and so keeps the same ID in the new user namespace.
    const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
    const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1\n";
    static constexpr char display0[] = "/tmp/.X11-unix/X0";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract socket name begins with a NUL byte, so the text is copied from the second byte
    // on and the zeroed first byte stays. The length is part of the name: the 17 characters of the
    // path plus the leading NUL count, the string's own terminator does not.
    std::memcpy(address.sun_path + 1, display0, sizeof(display0) - 1);
    const auto addressLength = (socklen_t) (offsetof(sockaddr_un, sun_path) + 1 + sizeof(display0) - 1);

    int channel[2];
    int output[2];
    // The socket pair can carry a descriptor from the child to the test, which a pipe cannot.
    // Everything is opened with close-on-exec, so the program inherits none of these ends.
    if(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0 || pipe2(output, O_CLOEXEC) != 0)
    {
        result.failure = std::string("no pipe: ") + std::strerror(errno);
        return result;
    }
    const pid_t child = fork();
    if(child == 0)
    {
        // The child: its own network namespace (as an ordinary user, inside a user namespace of its own that
        // maps it to itself), the stand-in's listening socket handed to the test, then the program.
        close(channel[0]);
        close(output[0]);
        // Sends the letter of the failed step followed by the raw errno. The error is saved first,
        // as write may change it. The child leaves with _exit, so that exit handlers and buffers
        // copied from the test process do not run a second time.
        const auto fail = [&](char step)
        {
            const int error = errno;
            char message[1 + sizeof(int)];
            message[0] = step;
            std::memcpy(message + 1, &error, sizeof(int));
            [[maybe_unused]] const auto sent = write(channel[1], message, sizeof(message));
            _exit(127);
        };
        // Root may create a network namespace directly. An ordinary user first needs a user
        // namespace, in which the process has the capabilities for it. Systems that forbid this
        // end in step 'n', which skips the test.
        if(uid == 0 ? unshare(CLONE_NEWNET) != 0 : unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            fail('n');
        // The order counts: without privileges the kernel accepts a group map only after setgroups
        // has been denied for the namespace.
        if(uid != 0 &&
           (!WriteProcFile("/proc/self/setgroups", "deny") || !WriteProcFile("/proc/self/gid_map", gidMap.c_str()) ||
            !WriteProcFile("/proc/self/uid_map", uidMap.c_str())))
            fail('m');
        // The socket listens before the program exists, so a connection made during the start
        // finds it whether or not the test has begun to accept. Close-on-exec keeps the program
        // from inheriting it.
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if(listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0 ||
           listen(listener, 8) != 0)
            fail('l');
        // A descriptor travels as control data beside at least one byte of ordinary data. The
        // capital 'L' marks success and differs from the lower-case letters used for failed steps.
        char marker = 'L';
        iovec part{&marker, 1};
        // The buffer is accessed through cmsghdr pointers, so it needs that type's alignment and
        // the padded size that CMSG_SPACE computes.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
        if(sendmsg(channel[1], &message, MSG_NOSIGNAL) != 1)
            fail('s');
        close(listener);
        // Descriptors made by dup2 do not inherit close-on-exec, so standard output and error
        // survive the exec while the original pipe end closes.
        if(dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0)
            fail('d');
        execve(program.c_str(), argv, envp);
        // Reached only when execve failed, since a successful call does not return.
        fail('e');
    }
    // The test must give up its copies of the child's ends. Otherwise recvmsg would wait for ever
    // on a child that died without a word, and the output pipe would never report its end.
    close(channel[1]);
    close(output[1]);
    if(child < 0)
    {
        result.failure = std::string("no fork: ") + std::strerror(errno);
        close(channel[0]);
        close(output[0]);
        return result;
    }

    // The child sends the listening socket, or which step failed and why.
    char reply[1 + sizeof(int)] = {};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec part{reply, sizeof(reply)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received;
    // A signal may interrupt the wait, which is no failure. The received descriptor gets
    // close-on-exec at once, so that it does not leak into programs started later.
    while((received = recvmsg(channel[0], &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR)
    {
    }
    close(channel[0]);
    int listener = -1;
    // The descriptor is taken only when the marker and the control header both fit. In other cases
    // listener stays -1 and the reply is treated as a report of failure.
    if(received >= 1 && reply[0] == 'L')
        if(cmsghdr* header = CMSG_FIRSTHDR(&message);
           header != nullptr && header->cmsg_type == SCM_RIGHTS && header->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&listener, CMSG_DATA(header), sizeof(int));
    if(listener < 0)
    {
        int error = 0;
        // The error number counts only when the whole reply arrived. With a shorter one the letter
        // may still be known, and with none at all the step is shown as '?'.
        if(received == (ssize_t) sizeof(reply))
            std::memcpy(&error, reply + 1, sizeof(int));
        const std::string why = std::string("step ") + (received > 0 ? reply[0] : '?') + ": " + std::strerror(error);
        (received > 0 && (reply[0] == 'n' || reply[0] == 'm') ? result.unavailable : result.failure) = why;
        close(output[0]);
        // The child is killed and waited for even when it has already reported a failure, so that
        // no zombie process remains.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return result;
    }
    // The loop in takeConnections accepts until nothing is pending. On a blocking socket its last
    // accept would wait for a connection that may not come.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    const auto takeConnections = [&]
    {
        for(int connection; (connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        {
            ++result.connectionsToDisplay0;
            close(connection);
        }
    };

    // Until the program has ended and its output is read, or the deadline passes.
    const int ended = (int) syscall(SYS_pidfd_open, child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    bool outputOpen = true;
    bool running = true;
    // Both conditions are needed: the program may have ended with output still unread in the pipe,
    // or have closed its output while it is still running.
    while(outputOpen || running)
    {
        // The time left is worked out anew on every turn and handed to poll, so many small events
        // cannot stretch the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0 || ended < 0)
        {
            result.failure = ended < 0 ? std::string("no pidfd: ") + std::strerror(errno)
                                       : "the program did not end within " + std::to_string(deadlineSeconds) + " s";
            kill(child, SIGKILL);
            break;
        }
        // poll ignores a negative descriptor. Once the output has ended its entry becomes -1, as
        // the hung-up pipe would otherwise wake the loop again and again.
        pollfd watched[3] = {{listener, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}, {ended, POLLIN, 0}};
        if(poll(watched, 3, (int) left.count()) < 0)
            continue;
        if((watched[0].revents & POLLIN) != 0)
            takeConnections();
        // A hang-up is handled like data, because the end of the pipe shows itself as a read of
        // zero bytes. An interrupted read leaves the output open and is tried again on the next
        // turn.
        if((watched[1].revents & (POLLIN | POLLHUP)) != 0)
        {
            char buffer[4096];
            const ssize_t count = read(output[0], buffer, sizeof(buffer));
            if(count > 0)
                result.said.append(buffer, (size_t) count);
            else if(count == 0 || errno != EINTR)
                outputOpen = false;
        }
        if((watched[2].revents & POLLIN) != 0)
            running = false;
    }
    // Collects the exit status and frees the process entry, also after the deadline, when the
    // child has just been killed.
    waitpid(child, &result.status, 0);
    // Takes connections that were still queued when the loop ended, so that a late attempt on :0
    // is counted too.
    takeConnections();
    if(ended >= 0)
        close(ended);
    close(listener);
    close(output[0]);
    return result;
}
} // namespace

// Without a display the program says so and what to do, and ends with a failure, before any window. It opens no
// display that nobody named: beside a server on :0 that goes away during the start, an unset DISPLAY still gets
// the message, and :0 sees no connection.
TEST(QuarvelWithoutADisplayTest, SaysThatNoDisplayCanBeOpenedAndFails)
{
    Testing::TemporaryHome home;
    // A display number no X server holds: neither its socket nor its lock file exists.
    int unused = 9000;
    while(juce::File("/tmp/.X11-unix/X" + juce::String(unused)).exists() ||
          juce::File("/tmp/.X" + juce::String(unused) + "-lock").exists())
        ++unused;
    struct Case
    {
        const char* name;
        juce::String display; // empty: unset
        juce::String said;
        bool reachesDisplay0; // the stand-in sees the program: it answers where :0 is named
    };
    const Case cases[] = {
        {"unset", {}, "DISPLAY is not set", false},
        {"empty name", ":", "the display \":\" cannot be opened", false},
        {"no server", ":" + juce::String(unused), "the display \":" + juce::String(unused) + "\" cannot be opened",
         false},
        {":0 named, its server gone", ":0", "the display \":0\" cannot be opened", true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The program's environment: this one's, its display changed.
        juce::StringArray environment;
        // The copied environment drops an existing DISPLAY entry first. Adding a second one beside
        // it would leave open which of the two the program reads.
        for(char** variable = environ; *variable != nullptr; ++variable)
            if(!juce::String(*variable).startsWith("DISPLAY="))
                environment.add(*variable);
        if(c.display.isNotEmpty())
            environment.add("DISPLAY=" + c.display);
        std::vector<std::string> storage;
        for(const auto& variable : environment)
            storage.push_back(variable.toStdString());
        // The pointers are taken after storage has its final size. Growing a vector moves its
        // strings, and short texts live inside the string object, so earlier pointers would
        // dangle. The closing null pointer ends the list for execve.
        std::vector<char*> envp;
        for(auto& variable : storage)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        const auto run = StartProgramBesideAStandInDisplay0(envp.data(), 60);
        // A machine that forbids the namespace cannot run this test at all, which is reported as
        // skipped and not as a failure.
        if(!run.unavailable.empty())
            GTEST_SKIP() << "no network namespace for the stand-in display :0 (" << run.unavailable << ")";
        ASSERT_EQ(run.failure, "") << run.said;
        // WEXITSTATUS is defined only for a normal exit, so an end by a signal has to be ruled out
        // first.
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << ": " << run.said;
        const std::string ended = "exit status " + std::to_string(WEXITSTATUS(run.status)) + ", " +
                                  std::to_string(run.said.size()) + " bytes said:\n" + run.said;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << ended;
        // A sanitizer's report could also end the program with a failure status, so the output is
        // searched for one besides the status check.
        EXPECT_FALSE(Testing::HasSanitizerReport(run.said)) << ended;
        EXPECT_TRUE(juce::String(run.said).contains("Quarvel: no display can be opened: " + c.said)) << ended;
        EXPECT_TRUE(juce::String(run.said).contains("xvfb-run")) << ended;
        EXPECT_TRUE(juce::String(run.said).contains("scripts/run --xvfb")) << ended;
        if(c.reachesDisplay0)
            EXPECT_GT(run.connectionsToDisplay0, 0);
        else
            EXPECT_EQ(run.connectionsToDisplay0, 0) << "a display nobody named was opened";
    }
    // Nothing was started: no settings were written.
    EXPECT_FALSE(home.GetSettingsFile().exists());
}

TEST_F(QuarvelApplicationTest, AStartThatHandsOverEndsWithoutInitialiseButStillShutsDown)
{
    // The test itself takes the role of the running instance by opening the channel in the same
    // runtime folder and under the same name that the application uses.
    SingleInstanceChannel running(home.GetRuntimeFolder().getChildFile("VELK/Quarvel"), "Quarvel");
    juce::StringArray received;
    ASSERT_EQ(running.Start([&](const juce::String& text, SingleInstanceChannel::Reply) { received.add(text); }),
              SingleInstanceChannel::Role::FirstInstance);
    const auto bank = MakeFile("b.velkbank");

    // The running instance answers on this thread's message loop, which the hand-over holds: no answer comes.
    anotherStartAnswerTimeoutMs = 0;
    // The start returns false because nothing is left for this process to do. No context may have
    // been created by then, yet the shutdown that follows must still work without one.
    EXPECT_FALSE(Start({bank.getFullPathName()}));
    EXPECT_FALSE(steps.contains("context initialised"));
    ShutDownApplication();
    EXPECT_EQ(application->context, nullptr);
    EXPECT_EQ(ApplicationContext::GetInstanceCount(), 0);
    EXPECT_TRUE(steps.contains("singletons deleted"));
    EXPECT_FALSE(home.GetSettingsFile().exists());
    // The path was sent during the start but is delivered by this thread's message loop, so the
    // loop has to run before it can be seen.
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
    // The text names exactly the editors with changes, which is why the third case joins both
    // names.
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
            // An answer is the index of a button in {"OK", "Cancel"}: 1 cancels and 0 confirms.
            // One answer is supplied for the one question that is expected.
            dialogs.answers = {1};
            dialogs.shown.clear();
            EXPECT_FALSE(RequestQuit());
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].title, "Unsaved Changes");
            EXPECT_EQ(dialogs.shown[0].message, "Any unsaved changes in " + c.what + " will be lost. Continue?");
            EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
            EXPECT_EQ(dialogs.shown[0].buttons, juce::StringArray({"OK", "Cancel"}));
            // A cancelled quit must not clear the mark of changes, or the next attempt would quit
            // without asking.
            EXPECT_EQ(MainComponent().GetBankEditor()->bankChanged, c.bankModified);
        }
    }

    // The window's close button asks the same question.
    dialogs.answers = {1};
    dialogs.shown.clear();
    // The close button takes another way in than the quit command, so the same question and the
    // same cancelled quit are checked here separately.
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
    // Runs the real quit command and not RequestQuit, which covers the way from the menu to the
    // stop message.
    application->context->commandManager->invokeDirectly(juce::StandardApplicationCommandIDs::quit, false);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

TEST_F(QuarvelApplicationTest, ShutsDownInOrder)
{
    ASSERT_TRUE(Start());
    Testing::RunPendingMessages();
    // The application's own check is replaced by one that does not end by itself. The plain
    // pointer is kept because ownership moves to the application, and it is read again after the
    // shutdown.
    auto checker = std::make_unique<RunningVersionChecker>(application->context.get());
    auto* runningChecker = checker.get();
    application->versionChecker = std::move(checker);
    runningChecker->startThread();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return runningChecker->started.load(); }));
    // Starts at -1 so that a destructor that did not run cannot be mistaken for a count of zero
    // contexts.
    int contextsAtSingletonDeletion = -1;
    // Created without an owner in this test: the base class hands it over to the deletion at
    // shutdown, whose moment the test wants to observe.
    new ContextCountAtDeletion(contextsAtSingletonDeletion);

    ASSERT_TRUE(RequestQuit());
    // Start-up and quit have reported stages of their own, and the comparison below is about the
    // shutdown alone.
    steps.clear();
    // The test process keeps protobuf's tables, which the program frees last.
    ShutDownApplication();

    EXPECT_EQ(steps,
              juce::StringArray({"preferences deleted", "audio setup stored", "player detached", "processor deleted",
                                 "midi inputs disabled", "device manager deleted", "discovery deleted",
                                 "windows deleted", "connection listener removed", "application menu cleared",
                                 "update check stopped", "context deleted", "singletons deleted"}));
    EXPECT_FALSE(runningChecker->isThreadRunning());
    // Zero means that the context had gone before the singletons were deleted, so nothing in the
    // context could still use one of them.
    EXPECT_EQ(contextsAtSingletonDeletion, 0);
    // The player object is still there after the shutdown but plays nothing. It has to let go of
    // the processor before the processor is deleted.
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
    // The check exists although no setting was stored, so the automatic check is on by default.
    // Its feed address is a loopback port with no listener.
    ASSERT_NE(application->versionChecker, nullptr);
    EXPECT_EQ(application->versionChecker->getThreadName(), "VersionChecker");
}

TEST_F(QuarvelApplicationTest, StartsNoUpdateCheckWhenTheSettingIsOff)
{
    // The setting must be on disk before the start, as the decision is made while the application
    // starts.
    ASSERT_NO_FATAL_FAILURE(WriteSettings({{"EnableAutomaticVersionCheck", "0"}}));
    ASSERT_TRUE(Start());
    EXPECT_EQ(application->versionChecker, nullptr);
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
// Runs the context by itself, without the application object, its window or a channel to other
// instances. Each test gets a fresh home folder, so the settings file is absent until the test or
// the context writes it.
class QuarvelApplicationContextTest : public ::testing::Test
{
protected:
    std::unique_ptr<QuarvelApplicationContext> MakeInitializedContext(int saveDelayMs)
    {
        auto context = std::make_unique<QuarvelApplicationContext>();
        // Setting the delay after Initialize could come too late for settings that were created
        // with the default.
        context->settingsSaveDelayMs = saveDelayMs;
        context->Initialize("Quarvel", "1.2.4");
        return context;
    }

    // The values of the settings file on disk, key by key; empty when the file is missing or not a settings file.
    juce::StringPairArray ReadSettingsFile() const
    {
        juce::StringPairArray values;
        auto document = juce::parseXML(home.GetSettingsFile());
        // The context writes a root element named "PROPERTIES". A file with another root gives an
        // empty result, just like a missing one, so a test can compare sizes without a crash.
        if(document == nullptr || !document->hasTagName("PROPERTIES"))
            return values;
        for(auto* value : document->getChildWithTagNameIterator("VALUE"))
        {
            // Plain values live in the "val" attribute and XML values in a child element. Writing
            // the child as a single line without a header gives a text that does not depend on the
            // indentation in the file.
            auto* child = value->getFirstChildElement();
            values.set(value->getStringAttribute("name"),
                       child != nullptr ? child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                        : value->getStringAttribute("val"));
        }
        return values;
    }

    // Members are destroyed in reverse order, so JUCE is still running when the temporary home
    // folder is removed.
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryHome home;
};
} // namespace

TEST_F(QuarvelApplicationContextTest, HoldsTheEightAcceptableDevicesInTableOrder)
{
    QuarvelApplicationContext context;
    ASSERT_EQ(context.acceptableConnections.size(), 8);
    EXPECT_EQ(context.acceptableConnections[0].name, "Velk Corvelle");
    EXPECT_EQ(context.acceptableConnections[0].productCode, "p52467");
    EXPECT_EQ(context.acceptableConnections[0].minimumVersion, "2.0.0");
    EXPECT_EQ(context.acceptableConnections[1].name, "Velk Ostrel");
    EXPECT_EQ(context.acceptableConnections[1].productCode, "p53482");
    EXPECT_EQ(context.acceptableConnections[1].minimumVersion, "1.1.0");
    // The remaining rows fall into two groups: indices 2 to 4 with one product code and minimum
    // version, indices 5 to 7 with the other. The trace shows the row counted from one.
    for(int row = 2; row < 8; ++row)
    {
        SCOPED_TRACE(row + 1);
        const auto& connection = context.acceptableConnections[row];
        EXPECT_EQ(connection.productCode, row < 5 ? "p53482" : "p52467");
        EXPECT_EQ(connection.minimumVersion, row < 5 ? "3.0.10" : "3.0.9");
        // Every row must be reachable by a first-match prefix search.
        for(int earlier = 0; earlier < row; ++earlier)
            EXPECT_FALSE(connection.name.startsWith(context.acceptableConnections[earlier].name));
    }
    EXPECT_EQ(context.GetAllFileExtensions(), juce::StringArray({"velkbank", "velkmultisample"}));
    EXPECT_EQ(context.GetProductName(), "Quarvel");
    EXPECT_FALSE(context.deviceBusy);
    EXPECT_FALSE(context.deviceConnected);
    EXPECT_EQ(context.audioProcessor, nullptr);
    EXPECT_NE(context.client, nullptr);
}

TEST_F(QuarvelApplicationContextTest, SettingsFileIsQuarvelPreferencesInTheVelkFolderOfTheUsersConfigFolder)
{
    auto context = MakeInitializedContext(3000);
    EXPECT_EQ(context->GetSettingsFolderName(), "VELK/Quarvel");
    // The application's file must be the one in the temporary home. If it were another, the tests
    // below would read an empty place, and the user's real settings would be written.
    EXPECT_EQ(context->GetSettings().getFile(), home.GetSettingsFile());
    EXPECT_EQ(context->applicationName, "Quarvel");
    EXPECT_EQ(context->applicationVersion, "1.2.4");
    ASSERT_NE(context->undoManager, nullptr);
    ASSERT_NE(context->commandManager, nullptr);
    ASSERT_NE(context->clipboard, nullptr);
    EXPECT_EQ(context->clipboard->GetClient(), context->client.get());
}

TEST_F(QuarvelApplicationContextTest, ReadingDefaultsWritesNothing)
{
    // With a delay of 10 ms and the destruction below, a read that marked the settings as changed
    // would leave a file behind. Asking for a value with a default must not store that default.
    auto context = MakeInitializedContext(10);
    auto& settings = context->GetSettings();
    EXPECT_EQ(settings.getIntValue("MainWindowScale", 100), 100);
    EXPECT_EQ(settings.getIntValue("MainWindowMode", 0), 0);
    EXPECT_TRUE(settings.getBoolValue("EnableTooltips", true));
    EXPECT_TRUE(settings.getBoolValue("EnableAutomaticVersionCheck", true));
    EXPECT_FALSE(settings.needsToBeSaved());
    context.reset();
    EXPECT_FALSE(home.GetSettingsFile().exists());
}

TEST_F(QuarvelApplicationContextTest, AChangeIsWrittenTheSaveDelayLater)
{
    constexpr int delayMs = 150;
    auto context = MakeInitializedContext(delayMs);
    // The clock is read before the change, so the elapsed time can only be overestimated by the
    // test's own work. Pumping the pending messages once must not write yet; the file may appear
    // only after 150 ms.
    const auto changed = juce::Time::getMillisecondCounterHiRes();
    context->GetSettings().setValue("MainWindowMode", 1);
    Testing::RunPendingMessages();
    EXPECT_FALSE(home.GetSettingsFile().exists());

    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return home.GetSettingsFile().exists(); }));
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - changed, delayMs);
    const auto values = ReadSettingsFile();
    EXPECT_EQ(values.size(), 1);
    EXPECT_EQ(values["MainWindowMode"], "1");
}

TEST_F(QuarvelApplicationContextTest, UnsavedChangesAreWrittenWhenTheContextGoes)
{
    // The timer is set to ten minutes, so the destruction of the context is what writes both
    // values.
    auto context = MakeInitializedContext(600000);
    context->GetSettings().setValue("MainWindowScale", 70);
    auto state = juce::parseXML("<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Out\"/>");
    context->GetSettings().setValue("audioSetup", state.get());
    // Destroying the context flushes the changes. After this line the file is read directly, with
    // no context alive that could still answer from memory.
    context.reset();

    const auto values = ReadSettingsFile();
    EXPECT_EQ(values["MainWindowScale"], "70");
    EXPECT_EQ(values["audioSetup"], "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Out\"/>");

    // The next start reads them back.
    context = MakeInitializedContext(600000);
    // A second context proves that the file is read as well as written: 70 comes from the disk, as
    // the default given here is 100.
    EXPECT_EQ(context->GetSettings().getIntValue("MainWindowScale", 100), 70);
    EXPECT_EQ(context->GetSettings().getValue("audioSetup"),
              "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Out\"/>");
}

TEST_F(QuarvelApplicationContextTest, ADamagedOrForeignFileGivesDefaultsAndIsRewrittenCleanly)
{
    struct Case
    {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"truncated", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"MainWindowScale\" val=\"70\"/"},
        {"another root element", "<OTHER><VALUE name=\"MainWindowScale\" val=\"70\"/></OTHER>"},
        {"foreign text", "MainWindowScale=70\n"},
        {"binary", std::string("\x00\xff\x13\x37garbage\x00\x01", 13)},
        {"empty", ""},
    };
    // Each kind of damage must lead to the same result: the defaults while reading, and a
    // well-formed file with just the new value after the next save.
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(home.GetSettingsFile().getParentDirectory().createDirectory());
        // The size is passed along with the data because the binary case contains NUL bytes.
        ASSERT_TRUE(home.GetSettingsFile().replaceWithData(c.content.data(), c.content.size()));

        auto context = MakeInitializedContext(600000);
        EXPECT_EQ(context->GetSettings().getIntValue("MainWindowScale", 100), 100);
        context->GetSettings().setValue("MainWindowMode", 1);
        EXPECT_TRUE(context->SaveSettings());

        const auto values = ReadSettingsFile();
        // Counting the values shows that the old content was replaced and not extended.
        EXPECT_EQ(values.size(), 1);
        EXPECT_EQ(values["MainWindowMode"], "1");
    }
}

TEST_F(QuarvelApplicationContextTest, TheLookStaysTheDefaultUntilTheLastContextGoes)
{
    // Kept as a reference and compared by address, as the question is which object is in use and
    // not how it looks.
    auto& frameworkLook = juce::LookAndFeel::getDefaultLookAndFeel();
    auto first = std::make_unique<QuarvelApplicationContext>();
    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), &frameworkLook);
    EXPECT_EQ(ApplicationContext::GetInstanceCount(), 1);

    auto second = std::make_unique<QuarvelApplicationContext>();
    auto* secondLook = &juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_EQ(ApplicationContext::GetInstanceCount(), 2);
    // The contexts share one look, counted by instances. Deleting the second must not take the
    // look away from the first, or windows of the first would draw with a look that is no longer
    // theirs.
    second.reset();
    // The first context is still alive: the application's look stays in use.
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), secondLook);
    first.reset();
    EXPECT_EQ(ApplicationContext::GetInstanceCount(), 0);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &frameworkLook);
}
} // namespace Orvane::Common

// The main window, its zoom, the main component's header and modes, and the multisample editor's layout and
// fields, run in the real application object under Xvfb.
namespace Orvane::Common
{
namespace
{
using Rect = juce::Rectangle<int>;

// Runs the whole application but lets a test choose whether the first turn of the event loop has
// happened. That turn adds the menu bar, which changes the height of the window.
class QuarvelMainWindowTest : public Testing::ApplicationTest
{
protected:
    void Configure(QuarvelApplication& newApplication) override { newApplication.context->settingsSaveDelayMs = 100; }

    // Starts the application; with runLoop the first turn of the event loop adds the menu bar.
    void Start(bool runLoop = true)
    {
        // Being a fatal check in a void helper, a failure ends this helper but not the calling
        // test.
        ASSERT_TRUE(LaunchApplication());
        if(runLoop)
            Testing::RunPendingMessages();
    }

    QuarvelMainComponent& Main() { return *application->GetMainClientWindowComponent(); }
    MultiSampleEditorComponent& Editor() { return *Main().GetMultiSampleEditor(); }
    juce::PropertiesFile& Settings() { return application->context->GetSettings(); }

    Testing::ScriptedDialogs dialogs;
};

// Reads the horizontal factor of the component's transform. The zoom scales both directions alike,
// so one factor is enough.
float ScaleOf(const juce::Component& component)
{
    return component.getTransform().mat00;
}
} // namespace

TEST_F(QuarvelMainWindowTest, ZoomSizesTheContentInSinglePrecisionAndStoresThePercent)
{
    Start();
    auto& window = *application->mainWindow;
    // The viewport shows a wrapper that has the zoomed size, and the main component sits inside it
    // with a transform. A test can therefore look at the scrolled size and the layout size
    // separately.
    auto* wrapper = dynamic_cast<Orvane::ScaledComponent*>(window.viewport->getViewedComponent());
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_NE(wrapper, nullptr);
    // No stored zoom: 100 percent, the main component drawn unscaled.
    EXPECT_EQ(wrapper->getBounds().getWidth(), 1300);
    EXPECT_EQ(wrapper->getBounds().getHeight(), 860);
    EXPECT_FLOAT_EQ(ScaleOf(Main()), 1.0f);

    struct Case
    {
        int percent;
        int width;
        int height;
    };
    // The sizes come from single-precision factors cut to whole pixels. 1.3f lies slightly below
    // 1.3, so 1300 * 1.3f ends just under 1690 and gives 1689, while 860 * 1.3f rounds to 1118
    // exactly. Computing with doubles or rounding would change the row for 130.
    const Case cases[] = {{50, 650, 430},    {60, 780, 516},    {70, 910, 602},   {80, 1040, 688},
                          {90, 1170, 774},   {100, 1300, 860},  {110, 1430, 946}, {120, 1560, 1032},
                          {130, 1689, 1118}, {140, 1820, 1204}, {150, 1950, 1290}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.percent);
        application->DoZoomWindow(c.percent);
        EXPECT_EQ(application->zoomPercent, c.percent);
        EXPECT_EQ(wrapper->getWidth(), c.width);
        EXPECT_EQ(wrapper->getHeight(), c.height);
        const auto border = window.getContentComponentBorder();
        // The window fits its content, as far as the screen allows.
        EXPECT_EQ(window.getWidth(), std::min(c.width + border.getLeftAndRight(), screen.getWidth()));
        EXPECT_EQ(window.getHeight(), std::min(c.height + border.getTopAndBottom(), screen.getHeight()));
        EXPECT_EQ(Settings().getIntValue("MainWindowScale"), c.percent);
        // The main component keeps its layout size and is only drawn scaled.
        EXPECT_EQ(Main().getWidth(), 1300);
        EXPECT_EQ(Main().getHeight(), 860);
        // The factor is the smaller of the two ratios, so the content fits in both directions. At
        // 130 percent these are 1689 / 1300 = 1.2992 and 1118 / 860 = 1.3, and the first one is
        // used.
        EXPECT_FLOAT_EQ(ScaleOf(Main()), std::min((float) c.width / 1300.0f, (float) c.height / 860.0f));
    }
    application->DoZoomWindow(130);
    EXPECT_NEAR(ScaleOf(Main()), 1.2992, 0.0001);
}

TEST_F(QuarvelMainWindowTest, AWindowLargerThanTheScreenStaysOnItWithScrollBars)
{
    Start();
    auto& window = *application->mainWindow;
    auto& viewport = *window.viewport;
    const auto screen = juce::Desktop::getInstance().getDisplays().getDisplayForRect(window.getBounds())->userArea;
    application->DoZoomWindow(100);
    EXPECT_FALSE(viewport.getHorizontalScrollBar().isVisible());
    EXPECT_FALSE(viewport.getVerticalScrollBar().isVisible());

    application->DoZoomWindow(150); // 1950 x 1290 of content
    // The test needs a screen smaller than the content at 150 percent. On a larger one the window
    // would fit and the scroll bars would rightly stay hidden, so this is asserted first.
    ASSERT_TRUE(screen.getWidth() < 1950 && screen.getHeight() < 1290) << screen.toString();
    EXPECT_TRUE(screen.contains(window.getBounds())) << window.getBounds().toString();
    // The content keeps its full size of 1950 x 1290 and is scrolled; it is not shrunk to the
    // window.
    EXPECT_EQ(viewport.getViewedComponent()->getWidth(), 1950);
    EXPECT_EQ(viewport.getViewedComponent()->getHeight(), 1290);
    EXPECT_TRUE(viewport.getHorizontalScrollBar().isVisible());
    EXPECT_TRUE(viewport.getVerticalScrollBar().isVisible());
    EXPECT_EQ(viewport.getScrollBarThickness(), 12);

    // Also when the menu bar comes later, as at start-up.
    StopApplication();
    WriteSettings({{"MainWindowScale", "130"}}); // fits the screen's height until the menu bar comes
    Start();
    ASSERT_NE(application->mainWindow->getMenuBarComponent(), nullptr);
    EXPECT_TRUE(screen.contains(application->mainWindow->getBounds()))
        << application->mainWindow->getBounds().toString();
}

TEST_F(QuarvelMainWindowTest, RestoresPositionThenAppliesTheStoredZoomAndMode)
{
    // The stored state is x, y, width and height. The position 40, 30 is kept, but the size is
    // then replaced by the zoom: 70 percent of 1300 x 860 is 910 x 602.
    WriteSettings({{"MainWindow", "40 30 1300 860"}, {"MainWindowScale", "70"}, {"MainWindowMode", "1"}});
    Start();
    auto& window = *application->mainWindow;
    EXPECT_EQ(window.getPosition(), juce::Point<int>(40, 30));
    EXPECT_EQ(window.viewport->getViewedComponent()->getWidth(), 910);
    EXPECT_EQ(window.viewport->getViewedComponent()->getHeight(), 602);
    EXPECT_FLOAT_EQ(ScaleOf(Main()), 0.7f);
    EXPECT_EQ(Main().GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_TRUE(Main().GetBankEditor()->isVisible());
    EXPECT_FALSE(Editor().isVisible());
    EXPECT_TRUE(Main().GetBankButton().getToggleState());
    EXPECT_FALSE(Main().GetMultiSampleButton().getToggleState());

    // The state stored at shutdown holds the zoomed size.
    StopApplication();
    // Reads the state from the file after the shutdown, since the window that had it is gone.
    auto settings = juce::parseXML(home.GetSettingsFile());
    ASSERT_NE(settings, nullptr);
    juce::String state;
    for(auto* value : settings->getChildWithTagNameIterator("VALUE"))
        if(value->getStringAttribute("name") == "MainWindow")
            state = value->getStringAttribute("val");
    const auto tokens = juce::StringArray::fromTokens(state, false);
    // Four numbers are expected. The width is exact, but the height includes the menu bar, whose
    // height depends on the look, so 602 is a lower bound.
    ASSERT_EQ(tokens.size(), 4) << state;
    EXPECT_EQ(tokens[2], "910") << state;
    EXPECT_GE(tokens[3].getIntValue(), 602) << state; // with the menu bar
}

TEST_F(QuarvelMainWindowTest, AMalformedWindowStateLeavesTheWindowCentred)
{
    for(const auto* state : {"", "garbage", "12 x", "fs"})
    {
        SCOPED_TRACE(state);
        WriteSettings({{"MainWindow", state}});
        // The event loop is not run, so the centre is measured before the menu bar adds to the
        // height. One pixel of tolerance allows for halves of odd sizes.
        Start(false);
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        ASSERT_NE(display, nullptr);
        const auto centre = application->mainWindow->getBounds().getCentre();
        const auto screenCentre = display->userArea.getCentre();
        EXPECT_LE(std::abs(centre.x - screenCentre.x), 1);
        EXPECT_LE(std::abs(centre.y - screenCentre.y), 1);
        EXPECT_EQ(application->mainWindow->viewport->getViewedComponent()->getWidth(), 1300);
        StopApplication();
    }
}

TEST_F(QuarvelMainWindowTest, HeaderPlacesMeterAndModeButtonsFromTheRightOverTheEditors)
{
    Start();
    auto& main = Main();
    const int width = main.getWidth();
    // Counted from the right edge at a width of 1300: the bank button ends 30 before it, the
    // multisample button ends 2 before the bank button, and the meter ends 30 before that. The
    // meter thus covers 748 to 1018 and the buttons begin at 1048 and 1160.
    EXPECT_EQ(main.GetBankButton().getBounds(), Rect(width - 140, 15, 110, 25));
    EXPECT_EQ(main.GetMultiSampleButton().getBounds(), Rect(width - 252, 15, 110, 25));
    EXPECT_EQ(main.GetVuMeter()->getBounds(), Rect(width - 552, 15, 270, 28));
    EXPECT_EQ(main.GetMultiSampleButton().getButtonText(), "MULTISAMPLE");
    EXPECT_EQ(main.GetBankButton().getButtonText(), "BANK");
    // Both editors and the connection overlay share the area under the header of 56: 860 - 56 =
    // 804. They lie on top of each other, and visibility decides which one is seen.
    for(auto* editor : {(juce::Component*) &Editor(), (juce::Component*) main.GetBankEditor(),
                        (juce::Component*) &main.GetConnectionComponent()})
        EXPECT_EQ(editor->getBounds(), Rect(0, 56, width, 804));
    EXPECT_FALSE(main.GetConnectionComponent().isVisible());
    ASSERT_TRUE(main.GetLogoImage().isValid());
    EXPECT_EQ(main.GetLogoImage().getWidth(), 160);
    EXPECT_EQ(main.GetLogoImage().getHeight(), 66);

    // The gaps and the margin hold at another width.
    main.setSize(1000, 860);
    EXPECT_EQ(main.GetBankButton().getRight(), 1000 - 30);
    EXPECT_EQ(main.GetBankButton().getX() - main.GetMultiSampleButton().getRight(), 2);
    EXPECT_EQ(main.GetMultiSampleButton().getX() - main.GetVuMeter()->getRight(), 30);
}

TEST_F(QuarvelMainWindowTest, ModeButtonsSwitchEditorsAndOnlyAChangeIsStored)
{
    Start();
    auto& main = Main();
    // The first SetMode acted on the default mode 0.
    EXPECT_EQ(main.GetMode(), QuarvelMainComponent::MultiSampleMode);
    EXPECT_TRUE(Editor().isVisible());
    EXPECT_TRUE(main.GetMultiSampleButton().getToggleState());

    // triggerClick posts the click, so the mode changes when the messages are run and not in this
    // line.
    main.GetBankButton().triggerClick();
    Testing::RunPendingMessages();
    EXPECT_EQ(main.GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_TRUE(main.GetBankEditor()->isVisible());
    EXPECT_FALSE(Editor().isVisible());
    EXPECT_EQ(Settings().getIntValue("MainWindowMode", -1), 1);

    // The current mode again writes nothing.
    Settings().removeValue("MainWindowMode");
    main.SetMode(QuarvelMainComponent::BankMode);
    EXPECT_FALSE(Settings().containsKey("MainWindowMode"));

    main.GetMultiSampleButton().triggerClick();
    Testing::RunPendingMessages();
    EXPECT_EQ(main.GetMode(), QuarvelMainComponent::MultiSampleMode);
    EXPECT_TRUE(Editor().isVisible());
    EXPECT_EQ(Settings().getIntValue("MainWindowMode", -1), 0);
}

TEST_F(QuarvelMainWindowTest, AboutBoxShowsTheLogoAtHalfSizeCentredOverCopyrightAndVersion)
{
    Start();
    auto& about = *application->aboutComponent;
    about.setSize(600, 400);
    ASSERT_TRUE(about.GetLogo().isValid());
    EXPECT_EQ(about.GetLogo().getWidth(), 756);
    EXPECT_EQ(about.GetLogo().getHeight(), 193);

    // The labels are found by their order as children, so adding a component in front of them
    // would break these lines. The casts make such a change visible as a null pointer.
    auto* copyright = dynamic_cast<juce::Label*>(about.getChildComponent(0));
    ASSERT_NE(copyright, nullptr);
    EXPECT_EQ(copyright->getName(), "Copyright");
    EXPECT_TRUE(copyright->getText().contains(juce::CharPointer_UTF8("\xc2\xa9")));
    EXPECT_EQ(copyright->getBounds(), Rect(10, 370, 290, 20));
    auto* version = dynamic_cast<juce::Label*>(about.getChildComponent(1));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->getName(), "Version");
    EXPECT_EQ(version->getText(), "Version: 1.2.4");
    EXPECT_EQ(version->getBounds(), Rect(300, 370, 290, 20));
    EXPECT_EQ(version->getJustificationType(), juce::Justification::right);

    // Only the logo's rectangle, (111, 152) at about 376 x 96, differs from the box without a logo.
    AboutComponent withoutLogo({}, "1.2.4");
    withoutLogo.setSize(600, 400);
    // Both images start cleared, so pixels that neither box paints compare equal.
    juce::Image drawn(juce::Image::ARGB, 600, 400, true), plain(juce::Image::ARGB, 600, 400, true);
    {
        juce::Graphics g(drawn);
        about.paint(g);
    }
    {
        juce::Graphics g(plain);
        withoutLogo.paint(g);
    }
    // Grows to the smallest rectangle around the pixels that differ. It must lie within the logo's
    // place, and a width above 300 makes sure that the logo was drawn and not just a few stray
    // pixels.
    juce::Rectangle<int> changed;
    for(int y = 0; y < 400; ++y)
        for(int x = 0; x < 600; ++x)
            if(drawn.getPixelAt(x, y) != plain.getPixelAt(x, y))
                changed = changed.isEmpty() ? Rect(x, y, 1, 1) : changed.getUnion(Rect(x, y, 1, 1));
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_TRUE(Rect(111, 152, 377, 97).contains(changed)) << changed.toString();
    EXPECT_GT(changed.getWidth(), 300);
}

TEST_F(QuarvelMainWindowTest, ConnectionOverlaySaysWhatTheApplicationWaitsFor)
{
    /** A main-window content whose discovery and reboot state the test sets. */
    class Content : public ClientMainWindowComponentBase
    {
    public:
        explicit Content(ApplicationContext* context) : ClientMainWindowComponentBase(context) {}
        bool IsDeviceRebooting() const override { return rebooting; }
        int CountDiscoveredDevices() const override { return devices; }
        bool rebooting = false;
        int devices = 0;
    };

    Start();
    // Uses the running application's context, so the flag deviceConnected set in the loop below is
    // shared with the real main window.
    Content content(application->context.get());
    content.setSize(1300, 804);
    auto& overlay = content.GetConnectionComponent();
    overlay.setSize(1300, 804);
    EXPECT_EQ(overlay.getName(), "Connection");
    EXPECT_EQ(overlay.titleLabel.getBounds(), Rect(0, 321, 1300, 30));
    EXPECT_EQ(overlay.messageLabel.getBounds(), Rect(0, 351, 1300, 30));

    struct Case
    {
        const char* name;
        bool connected;
        int devices;
        bool rebooting;
        juce::String title;
        juce::String message;
    };
    // The last case shows the precedence: once the device is connected, neither the two discovered
    // devices nor the reboot flag changes the title. Among the unconnected cases the reboot has
    // its own title, and two devices or more ask for a choice.
    const Case cases[] = {
        {"nothing found", false, 0, false, "Waiting for device...", ""},
        {"one found", false, 1, false, "Waiting for device...", ""},
        {"two found", false, 2, false, "Please select a device",
         "Multiple devices detected. Please select one from the Devices menu."},
        {"rebooting", false, 1, true, "Waiting for reboot...", ""},
        {"connected, windows not yet", true, 2, true, "Waiting for device...", ""},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        application->context->deviceConnected = c.connected;
        content.devices = c.devices;
        content.rebooting = c.rebooting;
        // The overlay takes its texts when the disconnection is handled, so the three states have
        // to be set before this call.
        content.HandleDisconnected();
        EXPECT_TRUE(overlay.isVisible());
        EXPECT_EQ(overlay.titleLabel.getText(), c.title);
        EXPECT_EQ(overlay.messageLabel.getText(), c.message);
        EXPECT_EQ(overlay.messageLabel.isVisible(), c.message.isNotEmpty());
    }
    content.HandleConnected();
    EXPECT_FALSE(overlay.isVisible());
    // Put back because the context belongs to the application, whose own overlay is tested next.
    application->context->deviceConnected = false;

    // The application's overlay covers the editors but leaves the header usable.
    Main().HandleDisconnected();
    EXPECT_TRUE(Main().GetConnectionComponent().isVisible());
    // A point 100 pixels down lies under the header of 56 and hits the overlay, so the editors
    // cannot be clicked. The centre of the bank button lies within the header and still finds the
    // button.
    EXPECT_EQ(Main().getComponentAt(20, 100), &Main().GetConnectionComponent());
    EXPECT_EQ(Main().getComponentAt(Main().GetBankButton().getBounds().getCentre()), &Main().GetBankButton());
    Main().HandleConnected();
    EXPECT_FALSE(Main().GetConnectionComponent().isVisible());
}

TEST_F(QuarvelMainWindowTest, NewEditorShowsEmptyFieldsTheDefaultAuthorAndNoUndo)
{
    // Written before the start, as the new editor takes the default author when it is created.
    // Filling the field this way must count neither as an undo step nor as a change to be saved.
    WriteSettings({{"DefaultAuthorName", "Ada"}});
    Start();
    auto& editor = Editor();
    EXPECT_EQ(editor.GetTitleLabel().getText(), "MULTISAMPLE");
    EXPECT_EQ(editor.GetTitleLabel().getName(), "MULTISAMPLE");
    EXPECT_EQ(editor.GetNameEditor().getText(), "");
    EXPECT_EQ(editor.GetAuthorEditor().getText(), "Ada");
    EXPECT_EQ(editor.GetNotesEditor().getText(), "");
    EXPECT_EQ(editor.GetCategoryComboBox().getText(), "None");
    EXPECT_EQ(editor.GetCategoryComboBox().getSelectedId(), 1);
    EXPECT_FALSE(editor.GetUndoManager().canUndo());
    EXPECT_FALSE(editor.IsMultiSampleModified());
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), -1);
    EXPECT_EQ(editor.GetSelectedKeyZone(), nullptr);
}

TEST_F(QuarvelMainWindowTest, EditorLaysOutTitleFieldsPanelsAndKeyboard)
{
    Start();
    auto& editor = Editor();
    ASSERT_EQ(editor.getBounds(), Rect(0, 56, 1300, 804));
    // Finds a child by its component name. The odd rectangle for a missing child matches no
    // expected bounds, so the comparison fails with a readable value.
    auto boundsOfChild = [&editor](const juce::String& name)
    {
        for(auto* child : editor.getChildren())
            if(child->getName() == name)
                return child->getBounds();
        return Rect(-1, -1, 0, 0);
    };
    struct Case
    {
        const char* name;
        Rect bounds;
    };
    const Case cases[] = {
        {"MULTISAMPLE", {5, 5, 1290, 25}},  {"Name Label", {20, 35, 50, 20}},
        {"Name", {75, 35, 180, 20}},        {"Author Label", {255, 35, 65, 20}},
        {"Author", {325, 35, 165, 20}},     {"Category Label", {490, 35, 80, 20}},
        {"Category", {575, 35, 110, 20}},   {"User Notes Label", {700, 35, 50, 20}},
        {"User Notes", {755, 35, 510, 40}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boundsOfChild(c.name), c.bounds);
    }
    EXPECT_EQ(editor.GetKeyZonePanel().getBounds(), Rect(20, 91, 1260, 85));
    EXPECT_EQ(editor.GetSampleEditor().getBounds(), Rect(20, 192, 1260, 475));
    EXPECT_EQ(static_cast<juce::Component&>(editor.GetKeyboard()).getBounds(), Rect(5, 679, 1290, 120));
    for(auto* caption : {"Name Label", "Author Label", "Category Label", "User Notes Label"})
    {
        for(auto* child : editor.getChildren())
        {
            if(child->getName() == caption)
            {
                EXPECT_EQ(dynamic_cast<juce::Label*>(child)->getJustificationType(), juce::Justification::centredRight);
            }
        }
    }

    // A panel too small for the layout gets no negative sizes.
    editor.setSize(60, 40);
    for(auto* child : editor.getChildren())
        EXPECT_TRUE(child->getWidth() >= 0 && child->getHeight() >= 0) << child->getName();
}

TEST_F(QuarvelMainWindowTest, TextFieldsAreBoundToTheMultiSampleWithUndoAndKeepTheirMaximumLength)
{
    Start();
    auto& editor = Editor();
    auto& multiSample = editor.GetMultiSample();
    struct Case
    {
        UndoableTextEditor* field;
        juce::CachedValue<juce::String>* property;
        int maximumLength;
    };
    const Case cases[] = {
        {&editor.GetNameEditor(), &multiSample.name, 24},
        {&editor.GetAuthorEditor(), &multiSample.author, 48},
        {&editor.GetNotesEditor(), &multiSample.userNotes, 2048},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.field->getName());
        c.field->showEditor();
        auto* textEditor = c.field->getCurrentTextEditor();
        ASSERT_NE(textEditor, nullptr);
        // Inserts "ab" as many times as the limit, which is twice the allowed length: 48
        // characters into the name field of 24. The field must cut the text while it is typed,
        // before the editor is closed.
        textEditor->insertTextAtCaret(juce::String::repeatedString("ab", c.maximumLength));
        EXPECT_EQ(textEditor->getText().length(), c.maximumLength);
        // The argument says not to discard the text. Closing the editor is what moves it into the
        // property, as one undo step named after the field.
        c.field->hideEditor(false);
        EXPECT_EQ(c.property->get().length(), c.maximumLength);

        // Undo restores the property and the field follows it.
        ASSERT_TRUE(editor.GetUndoManager().canUndo());
        EXPECT_EQ(editor.GetUndoManager().getUndoDescription(), "Change " + c.field->getName());
        editor.GetUndoManager().undo();
        EXPECT_EQ(c.property->get(), "");
        // The field follows its property through a posted update, so the messages run before its
        // text is read.
        Testing::RunPendingMessages();
        EXPECT_EQ(c.field->getText(), c.property->get());
    }

    // The notes field takes line breaks.
    editor.GetNotesEditor().showEditor();
    editor.GetNotesEditor().getCurrentTextEditor()->insertTextAtCaret("one\ntwo");
    editor.GetNotesEditor().hideEditor(false);
    EXPECT_EQ(multiSample.userNotes.get(), "one\ntwo");

    // A property written elsewhere (undo, open) shows in its field.
    multiSample.name = "Strings";
    Testing::RunPendingMessages();
    EXPECT_EQ(editor.GetNameEditor().getText(), "Strings");
}

TEST_F(QuarvelMainWindowTest, CategoryBoxListsNoneThenTheProductCategoriesInNaturalOrder)
{
    Start();
    auto& box = Editor().GetCategoryComboBox();
    const juce::StringArray expected{
        "None",       "Ac Bass",     "Ac Guitar",  "Ac Piano", "Attack",  "Bass",       "Bass FX",  "Bell/Mallet",
        "Brass",      "Brass Ens",   "Brass Solo", "Cymbal",   "Drum",    "E Bass",     "E Guitar", "E Piano",
        "Effects",    "Guitar FX",   "Hits",       "Keyboard", "Keys",    "Kick",       "Lead",     "Organ",
        "Pad",        "Perc",        "Percussion", "Pluck",    "Plucked", "Seq/Attack", "SFX/Hits", "Snare",
        "String Ens", "String Solo", "Strings",    "Synth",    "Vocal",   "Waveform",   "Woodwind"};
    ASSERT_EQ(box.getNumItems(), expected.size());
    for(int index = 0; index < expected.size(); ++index)
    {
        EXPECT_EQ(box.getItemText(index), expected[index]);
        // Item IDs are the index plus one, because a combo box uses 0 for "nothing selected".
        // "None" is therefore ID 1.
        EXPECT_EQ(box.getItemId(index), index + 1);
    }

    // "User" is left out; the rest sort naturally, case ignored, numbers by value.
    MultiSampleEditorComponent::CategoryComboBox other("Category", nullptr);
    // Natural order compares numbers by value, so "Item 9" comes before "Item 10". "None" is put
    // in front and does not take part in the sorting.
    other.SetCategoryNames({"zeta", "User", "Item 10", "alpha", "Item 9"});
    juce::StringArray listed;
    for(int index = 0; index < other.getNumItems(); ++index)
        listed.add(other.getItemText(index));
    EXPECT_EQ(listed, juce::StringArray({"None", "alpha", "Item 9", "Item 10", "zeta"}));
    EXPECT_EQ(other.getSelectedId(), 1);
}

TEST_F(QuarvelMainWindowTest, CategoryTypeAheadSelectsTheFirstItemBeginningWithTheTypedKeys)
{
    Start();
    auto& box = Editor().GetCategoryComboBox();
    // A default key press serves as a marker in the lists of keys and is not sent to the box.
    const juce::KeyPress pause; // a pause of the type-ahead time ends the sequence
    struct Case
    {
        const char* name;
        std::vector<juce::KeyPress> keys;
        juce::String selected;
    };
    // The text character is left at 0, so the type-ahead has to work from the key code.
    const auto key = [](int code, juce::ModifierKeys modifiers = {}) { return juce::KeyPress(code, modifiers, 0); };
    // The typed keys form a prefix. "S" alone takes the first item in list order, "Seq/Attack",
    // while "S" and "F" together reach "SFX/Hits". After a pause the "F" begins a new prefix that
    // no item has, so the selection stays. Keys with Shift or Ctrl are not taken, and the "N"
    // before them gives a known starting point.
    const Case cases[] = {
        {"S then F", {key('S'), key('F')}, "SFX/Hits"},
        {"S alone", {key('S')}, "Seq/Attack"},
        {"S, pause, F", {key('S'), pause, key('F')}, "Seq/Attack"},
        {"E space P", {key('E'), key(' '), key('P')}, "E Piano"},
        {"N", {key('N')}, "None"},
        {"shift S", {key('N'), pause, key('S', juce::ModifierKeys::shiftModifier)}, "None"},
        {"ctrl S", {key('N'), pause, key('S', juce::ModifierKeys::commandModifier)}, "None"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Calling the timer's callback stands for the pause, without waiting for real time. It
        // also ends the sequence that the previous case left open.
        box.timerCallback();
        for(const auto& press : c.keys)
        {
            if(press == pause)
                box.timerCallback();
            else
                box.keyPressed(press);
        }
        Testing::RunPendingMessages();
        EXPECT_EQ(box.getText(), c.selected);
    }
    // Keys the box does not take go on to the parent.
    EXPECT_FALSE(box.keyPressed(key(juce::KeyPress::downKey)));
    EXPECT_FALSE(box.keyPressed(key(juce::KeyPress::returnKey)));
    EXPECT_FALSE(box.keyPressed(key('S', juce::ModifierKeys::shiftModifier)));
    EXPECT_TRUE(box.keyPressed(key('B')));
}

TEST_F(QuarvelMainWindowTest, CategoryBoxAndPropertyFollowEachOtherWithOneUndoStep)
{
    Start();
    auto& editor = Editor();
    auto& box = editor.GetCategoryComboBox();
    auto& multiSample = editor.GetMultiSample();
    auto& undo = editor.GetUndoManager();

    // An empty category shows "None" and records nothing.
    multiSample.category = "";
    // Clearing the history after the assignment means that an undo step found below can only come
    // from the box following the property, which must not record anything.
    undo.clearUndoHistory();
    Testing::RunPendingMessages();
    EXPECT_EQ(box.getSelectedId(), 1);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(multiSample.category.get(), "");

    // The synchronous notification makes the box write the property within this call, so the next
    // line can check it without running messages.
    box.setSelectedId(6, juce::sendNotificationSync); // "Bass"
    EXPECT_EQ(multiSample.category.get(), "Bass");
    ASSERT_TRUE(undo.canUndo());
    EXPECT_EQ(undo.getUndoDescription(), "Change Category");
    undo.undo();
    Testing::RunPendingMessages();
    EXPECT_EQ(multiSample.category.get(), "");
    EXPECT_EQ(box.getText(), "None");

    // Choosing "None" stores the text.
    box.setSelectedId(6, juce::sendNotificationSync);
    box.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(multiSample.category.get(), "None");

    struct Case
    {
        juce::String category;
        int selectedId; // 0: no item ticked
    };
    // A category that is not in the list keeps its text in both the box and the property, but no
    // item is ticked. "Kick" is the 22nd entry, counting "None" as the first.
    for(const auto& c : {Case{"Kick", 22}, Case{"User", 0}, Case{"Not A Category", 0}})
    {
        SCOPED_TRACE(c.category);
        multiSample.category = c.category;
        Testing::RunPendingMessages();
        EXPECT_EQ(box.getText(), c.category);
        EXPECT_EQ(box.getSelectedId(), c.selectedId);
        EXPECT_EQ(multiSample.category.get(), c.category);
    }
}

TEST_F(QuarvelMainWindowTest, SelectingAZoneFillsThePanelsAndAnIndexOutsideClearsThem)
{
    Start();
    auto& editor = Editor();
    auto& multiSample = editor.GetMultiSample();
    struct Outside
    {
        const char* name;
        int index;
    };
    // An empty multisample: nothing can be selected.
    for(const auto& c : {Outside{"minus one", -1}, Outside{"zero on empty", 0}})
    {
        SCOPED_TRACE(c.name);
        editor.SelectKeyZone(c.index);
        EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), -1);
        EXPECT_EQ(editor.GetSelectedKeyZone(), nullptr);
        EXPECT_EQ(editor.GetSampleEditor().GetKeyZone(), nullptr);
        EXPECT_EQ(editor.GetKeyZonePanel().GetKeyZone(), nullptr);
    }

    // Two zones of twelve keys each, 36 to 47 and 60 to 71.
    for(int key : {36, 60})
    {
        auto zone = multiSample.CreateKeyZone();
        zone->bottomKey = key;
        zone->topKey = key + 11;
        // Loaded audio: a zone without it shows no waveform and puts the zoom at rest.
        Testing::LoadMemoryAudio(*zone, {});
        multiSample.AddKeyZone(zone);
    }
    editor.SelectKeyZone(1);
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), 1);
    // The panels must show the very zone object of the multisample and not a copy, or edits in a
    // panel would be lost.
    EXPECT_EQ(editor.GetSelectedKeyZone(), multiSample.keyZones[1]);
    EXPECT_EQ(editor.GetSampleEditor().GetKeyZone(), multiSample.keyZones[1]);
    EXPECT_EQ(editor.GetKeyZonePanel().GetKeyZone(), multiSample.keyZones[1]);

    editor.SelectKeyZone(2); // the zone count
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), -1);
    EXPECT_EQ(editor.GetSampleEditor().GetKeyZone(), nullptr);
    EXPECT_EQ(editor.GetKeyZonePanel().GetKeyZone(), nullptr);

    // A posted selection runs from the message loop; only with the flag does the waveform zoom return.
    auto& sampleEditor = editor.GetSampleEditor();
    // Values away from rest, so that a reset can be seen. At rest the horizontal zoom is 0 and the
    // vertical zoom is 1.
    sampleEditor.horizontalZoomSlider.setValue(0.5);
    sampleEditor.verticalZoomSlider.setValue(4.0);
    // The posted call does nothing yet, so the selection is still -1 on the next line. It takes
    // effect once the message loop runs.
    editor.SelectKeyZoneAsync(0, false);
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), -1);
    Testing::RunPendingMessages();
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), 0);
    EXPECT_EQ(sampleEditor.horizontalZoomSlider.getValue(), 0.5);
    editor.SelectKeyZoneAsync(1, true);
    Testing::RunPendingMessages();
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), 1);
    EXPECT_EQ(sampleEditor.horizontalZoomSlider.getValue(), 0.0);
    EXPECT_EQ(sampleEditor.verticalZoomSlider.getValue(), 1.0);
}

TEST_F(QuarvelMainWindowTest, SwitchingToTheBankRefreshesOnlyTheFirstEntryOfTheEditedFileCaseIgnored)
{
    juce::UndoManager undo;
    MultiSample edited(&undo);
    edited.file = home.GetFolder().getChildFile("Samples/Piano.velkmultisample");
    edited.name = "Grand";
    edited.category = "Ac Piano";

    juce::OwnedArray<MultiSample> entries;
    // The second and third entries both name the edited file when case is ignored. The second
    // comes first and is refreshed; the third, although it matches exactly, is left alone.
    for(const auto* path :
        {"Samples/Other.velkmultisample", "SAMPLES/piano.VELKMULTISAMPLE", "Samples/Piano.velkmultisample"})
    {
        auto* entry = entries.add(new MultiSample(&undo));
        entry->file = home.GetFolder().getChildFile(path);
        entry->name = "Old";
    }
    // The result is the index of the refreshed entry, or -1 when no entry has the file. The name
    // and category are taken over, while the entry keeps its own spelling of the path.
    EXPECT_EQ(QuarvelMainComponent::RefreshBankEntryOfEditedMultiSample(entries, edited), 1);
    EXPECT_EQ(entries[0]->name.get(), "Old");
    EXPECT_EQ(entries[1]->name.get(), "Grand");
    EXPECT_EQ(entries[1]->category.get(), "Ac Piano");
    EXPECT_EQ(entries[1]->file, home.GetFolder().getChildFile("SAMPLES/piano.VELKMULTISAMPLE"));
    EXPECT_EQ(entries[2]->name.get(), "Old");

    edited.file = home.GetFolder().getChildFile("Elsewhere.velkmultisample");
    EXPECT_EQ(QuarvelMainComponent::RefreshBankEntryOfEditedMultiSample(entries, edited), -1);
}
} // namespace Orvane::Common

// The menu bar of the running application read back as the user sees it: items, texts, enabled and ticked
// states in each situation, and the application's own commands.
namespace Orvane::Common
{
namespace
{
// Zero marks a separator in the lists of IDs, which lets one array describe both the commands and
// the places where the menu is divided.
constexpr int separator = 0;
constexpr int undo = juce::StandardApplicationCommandIDs::undo;
constexpr int redo = juce::StandardApplicationCommandIDs::redo;
constexpr int quit = juce::StandardApplicationCommandIDs::quit;

// A plain copy of what a menu item showed at one moment. It stays valid after the menu it was read
// from is gone. A default item stands for a separator.
struct Item
{
    int id = separator;
    juce::String text;
    bool enabled = false;
    bool ticked = false;
};

class QuarvelMenuTest : public Testing::ApplicationFixture
{
protected:
    // The handler is shared by the whole process, and a test installs one that refers to its own
    // local list. Removing it here keeps a later test from calling into a variable that no longer
    // exists.
    ~QuarvelMenuTest() override { BrowserLauncher::SetHandler({}); }

    // A network where discovery runs and finds nothing, whether or not this machine runs a DNS-SD daemon.
    Testing::FakeServiceNetwork network;

    std::vector<Item> Items(const juce::String& menuName)
    {
        std::vector<Item> items;
        // The menu is built anew on each call, so enabled states and texts are those of the
        // present moment. The menu is chosen by its name; the index passed here is the same for
        // all of them.
        const juce::PopupMenu menu = application->mainMenuModel->getMenuForIndex(0, menuName);
        for(juce::PopupMenu::MenuItemIterator iterator(menu); iterator.next();)
        {
            const auto& item = iterator.getItem();
            items.push_back(item.isSeparator ? Item{} : Item{item.itemID, item.text, item.isEnabled, item.isTicked});
        }
        return items;
    }

    juce::Array<int> Ids(const juce::String& menuName)
    {
        juce::Array<int> ids;
        for(const auto& item : Items(menuName))
            ids.add(item.id);
        return ids;
    }

    // The item of id in any menu of the bar.
    Item Find(int id)
    {
        // Returns the first match over the whole menu bar. A missing item is recorded as a
        // failure, and the default item returned then lets the test go on.
        for(const auto& name : application->GetMenuNames())
            for(const auto& item : Items(name))
                if(item.id == id)
                    return item;
        ADD_FAILURE() << "no item " << id;
        return {};
    }

    void AddZones()
    {
        // The two files are queued as the answer of the file chooser before the import command
        // asks for it. The import finishes later on the message loop, so the helper waits until
        // the first zone is selected.
        dialogs.files.push_back({Audio("a.wav", 48), Audio("b.wav", 60)});
        ASSERT_TRUE(Commands().invokeDirectly(CommandId::ImportAudioFiles, false));
        ASSERT_TRUE(SelectionBecomes(0));
    }
};

TEST_F(QuarvelMenuTest, EachMenuListsItsCommandsInOrder)
{
    namespace C = CommandId;
    EXPECT_EQ(application->GetMenuNames(), juce::StringArray({"File", "Edit", "Device", "View", "Help"}));
    // The order and the separators are both compared, so moving a command between groups fails
    // here as well.
    EXPECT_EQ(Ids("File"), juce::Array<int>({C::NewMultisample,
                                             C::OpenMultisample,
                                             C::SaveMultisample,
                                             C::SaveMultisampleAs,
                                             C::ImportAudioFiles,
                                             separator,
                                             C::ReloadSelectedSample,
                                             C::ReloadAllSamples,
                                             separator,
                                             C::NewBank,
                                             C::OpenBank,
                                             C::SaveBank,
                                             C::SaveBankAs,
                                             C::SaveBankForPlugin,
                                             C::ConsolidateBankFiles,
                                             separator,
                                             C::AddMultisamples,
                                             C::ImportAudioFilesAsMultisamples,
                                             separator,
                                             C::RevealInFinder,
                                             separator,
                                             C::ShowPreferences,
                                             separator,
                                             quit}));
    // Copy and paste of key-zone settings have no target, so they are left out.
    EXPECT_EQ(Ids("Edit"),
              juce::Array<int>({undo, redo, separator, C::EditSelectedMultisample, C::RemoveSelectedMultisample,
                                C::DeleteSelectedKeyZone, separator, C::AutoMapKeyZones}));
    EXPECT_EQ(Ids("Device"), juce::Array<int>({299, separator, C::SendBankToDevice, C::RemoveBankOnDevice}));
    juce::Array<int> view{C::ShowMultisampleEditor, C::ShowBankEditor, separator};
    for(int id = C::ZoomWindow50; id <= C::ZoomWindow150; ++id)
        view.add(id);
    EXPECT_EQ(Ids("View"), view);
    EXPECT_EQ(Ids("Help"), juce::Array<int>({C::CheckForUpdates, C::OpenOnlineManual, separator, C::ShowAbout}));

    // These commands have no handler, so they must be missing from the command manager as well as
    // from the menus. An entry for one of them would do nothing when chosen.
    for(int id : {C::ResetGlobalSettings, C::ShowMainWindow, C::CopyKeyZoneSettings, C::PasteKeyZoneSettings})
    {
        EXPECT_EQ(Commands().getCommandForID(id), nullptr) << id;
        for(const auto& name : application->GetMenuNames())
            EXPECT_FALSE(Ids(name).contains(id)) << name << " " << id;
    }

    // These are the commands that the application object handles itself, in the order it registers
    // them. The file and edit commands of the two editors are not among them.
    juce::Array<juce::CommandID> registered;
    application->getAllCommands(registered);
    juce::Array<juce::CommandID> expected{
        quit, C::OpenOnlineManual,      C::ShowAbout,      C::CheckForUpdates, C::ShowPreferences, undo,
        redo, C::ShowMultisampleEditor, C::ShowBankEditor, C::RevealInFinder};
    for(int id = C::ZoomWindow50; id <= C::ZoomWindow150; ++id)
        expected.add(id);
    EXPECT_EQ(registered, expected);
}

TEST_F(QuarvelMenuTest, FileMenuTextsAreTheCommandNames)
{
    juce::StringArray texts;
    for(const auto& item : Items("File"))
        if(item.id != separator)
            texts.add(item.text);
    // The texts are joined into one string, so that a missing or moved entry shows in the failure
    // message with its neighbours.
    EXPECT_EQ(
        texts.joinIntoString("|"),
        juce::StringArray({"New Multisample", "Open Multisample...", "Save Multisample...", "Save Multisample As...",
                           "Import Audio File(s)...", "Reload Selected Sample", "Reload All Samples", "New Bank",
                           "Open Bank...", "Save Bank...", "Save Bank As...", "Save Bank for Plug-in...",
                           "Consolidate Bank Files...", "Add Multisample(s)...", "Import Audio Files As Multisample...",
                           "Show Sample in Finder", "Preferences...", "Quit"})
            .joinIntoString("|"));
    juce::StringArray zooms;
    // Separators are kept here and appear as an empty text, which is the gap after "Show Bank" in
    // the expected list.
    for(const auto& item : Items("View"))
        zooms.add(item.text);
    EXPECT_EQ(
        zooms.joinIntoString("|"),
        juce::StringArray({"Show Multisample", "Show Bank", "", "Zoom 50%", "Zoom 60%", "Zoom 70%", "Zoom 80%",
                           "Zoom 90%", "Zoom 100%", "Zoom 110%", "Zoom 120%", "Zoom 130%", "Zoom 140%", "Zoom 150%"})
            .joinIntoString("|"));
    EXPECT_EQ(Find(CommandId::OpenOnlineManual).text, "Open Online Manual");
    EXPECT_EQ(Find(CommandId::CheckForUpdates).text, "Check For Updates...");
    EXPECT_EQ(Find(CommandId::ShowAbout).text, "About Quarvel");
}

TEST_F(QuarvelMenuTest, ItemsFollowTheModeTheSelectionTheHistoryAndTheBusyFlag)
{
    namespace C = CommandId;
    struct Expected
    {
        int id;
        const char* text; // nullptr: not checked
        bool enabled;
    };
    // Compares the listed items with the menu as it is now. A text of nullptr is not compared. No
    // item may be ticked except the zoom of 100 percent, which is the current one throughout this
    // test.
    const auto check = [this](const char* situation, std::initializer_list<Expected> expected)
    {
        SCOPED_TRACE(situation);
        for(const auto& e : expected)
        {
            const Item item = Find(e.id);
            EXPECT_EQ(item.enabled, e.enabled) << "item " << e.id;
            if(e.text != nullptr)
            {
                EXPECT_EQ(item.text, e.text) << "item " << e.id;
            }
            if(e.id != C::ZoomWindow100)
            {
                EXPECT_FALSE(item.ticked) << "item " << e.id;
            }
        }
    };

    check("multisample mode, no zones", {{C::NewMultisample, nullptr, true},
                                         {C::ImportAudioFiles, nullptr, true},
                                         {C::SaveMultisample, nullptr, false},
                                         {C::ReloadSelectedSample, nullptr, false},
                                         {C::NewBank, nullptr, false},
                                         {C::RemoveSelectedMultisample, nullptr, false},
                                         {C::RevealInFinder, "Show Sample in Finder", false},
                                         {undo, "Multisample Undo", false},
                                         {redo, "Multisample Redo", false},
                                         {C::ShowPreferences, nullptr, true},
                                         {C::ShowMultisampleEditor, nullptr, true},
                                         {C::ShowBankEditor, nullptr, true},
                                         {C::ZoomWindow100, nullptr, true}});

    AddZones();
    check("multisample mode, a zone selected after an import", {{C::SaveMultisample, nullptr, true},
                                                                {C::ReloadSelectedSample, nullptr, true},
                                                                {C::DeleteSelectedKeyZone, nullptr, true},
                                                                {C::AutoMapKeyZones, nullptr, true},
                                                                {C::RevealInFinder, "Show Sample in Finder", true},
                                                                {undo, "Multisample Undo: Add Key Zone", true},
                                                                {redo, "Multisample Redo", false}});

    // One undo empties the history although two files were imported, so an import is a single
    // step. Its name then moves from the undo item to the redo item.
    ASSERT_TRUE(Commands().invokeDirectly(undo, false));
    check("after undo", {{undo, "Multisample Undo", false}, {redo, "Multisample Redo: Add Key Zone", true}});
    ASSERT_TRUE(Commands().invokeDirectly(redo, false));
    ASSERT_TRUE(SelectionBecomes(0));

    // While a transfer is running the file, mode and preference commands are off. Zoom and undo
    // stay on, so the flag does not simply disable the whole menu.
    Context().deviceBusy = true;
    check("busy", {{C::ShowPreferences, nullptr, false},
                   {C::RevealInFinder, nullptr, false},
                   {C::ShowMultisampleEditor, nullptr, false},
                   {C::ShowBankEditor, nullptr, false},
                   {C::NewMultisample, nullptr, false},
                   {C::SaveMultisample, nullptr, false},
                   {299, "No connected devices", false},
                   {C::ZoomWindow50, nullptr, true},
                   {undo, "Multisample Undo: Add Key Zone", true}});
    Context().deviceBusy = false;

    // The bank has a history of its own. The undo item changes its name and is off here, although
    // the multisample still has a step that could be undone.
    ASSERT_TRUE(Commands().invokeDirectly(C::ShowBankEditor, false));
    check("bank mode, empty history", {{C::NewBank, nullptr, true},
                                       {C::NewMultisample, nullptr, false},
                                       {C::DeleteSelectedKeyZone, nullptr, false},
                                       {C::RevealInFinder, "Show Multisample in Finder", false},
                                       {undo, "Bank Undo", false},
                                       {redo, "Bank Redo", false}});

    // Two saved multisamples in the bank: the reveal item wants exactly one selected row.
    Model().name = "One";
    ASSERT_TRUE(Model().WriteToFile(&Context(), folder.GetFile("One.velkmultisample").getFullPathName()));
    Bank().AddSavedMultiSample(folder.GetFile("One.velkmultisample"));
    Model().name = "Two";
    ASSERT_TRUE(Model().WriteToFile(&Context(), folder.GetFile("Two.velkmultisample").getFullPathName()));
    Bank().AddSavedMultiSample(folder.GetFile("Two.velkmultisample"));
    Testing::RunPendingMessages();
    // The last argument says whether other rows are deselected first. Row 0 is selected alone, and
    // row 1 is then added to it, which gives two selected rows.
    Bank().GetTable().selectRow(0, false, true);
    check("bank mode, one row selected", {{C::RevealInFinder, "Show Multisample in Finder", true}});
    Bank().GetTable().selectRow(1, false, false);
    check("bank mode, two rows selected", {{C::RevealInFinder, nullptr, false}});
}

TEST_F(QuarvelMenuTest, OnlyTheCurrentZoomIsTicked)
{
    const auto ticked = [this]
    {
        juce::Array<int> ids;
        for(const auto& item : Items("View"))
            if(item.ticked)
                ids.add(item.id);
        return ids;
    };
    EXPECT_EQ(ticked(), juce::Array<int>({CommandId::ZoomWindow100}));
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ZoomWindow130, false));
    EXPECT_EQ(application->zoomPercent, 130);
    EXPECT_EQ(ticked(), juce::Array<int>({CommandId::ZoomWindow130}));
    // 75 percent is a zoom that the application accepts but the menu does not list, so no item may
    // be ticked. The zoom items stay enabled all the same.
    application->DoZoomWindow(75);
    EXPECT_TRUE(ticked().isEmpty());
    for(const auto& item : Items("View"))
        EXPECT_TRUE(item.id == separator || item.enabled) << item.id;
}

TEST_F(QuarvelMenuTest, RevealAndTheManualOpenTheirAddressesWithoutAShell)
{
    juce::StringArray opened;
    // Takes the place of the browser and records the address. Returning true reports that the
    // address was opened.
    BrowserLauncher::SetHandler(
        [&opened](const juce::String& address)
        {
            opened.add(address);
            return true;
        });

    ASSERT_TRUE(Commands().invokeDirectly(CommandId::OpenOnlineManual, false));
    EXPECT_EQ(opened, juce::StringArray({QuarvelApplication::OnlineManualAddress}));
    EXPECT_TRUE(opened[0].startsWith("https://"));

    AddZones();
    opened.clear();
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::RevealInFinder, false));
    // The folder that holds the sample is opened, not the sample itself, and it is passed as a
    // file URL so that blanks and other special characters are encoded.
    EXPECT_EQ(opened, juce::StringArray({juce::URL(folder.GetFolder()).toString(false)}));

    // Nothing selected: the command is off and does nothing.
    Editor().SelectKeyZone(-1);
    opened.clear();
    Commands().invokeDirectly(CommandId::RevealInFinder, false);
    EXPECT_TRUE(opened.isEmpty());
}
} // namespace
} // namespace Orvane::Common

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
        // The title, mode and start folder of one call are stored at the same position in three
        // lists. Answers are taken from the front, one for each call, and an empty result stands
        // for a cancelled chooser.
        asked.add(title);
        modes.push_back(mode);
        starts.add(start);
        if(chosen.isEmpty())
            return {};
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
    // Assertions that return cannot be used in a constructor, so the result is kept and each test
    // checks it first. By the time this body runs the members exist and virtual calls reach this
    // class's Configure.
    QuarvelPreferencesComponentTest() { started = LaunchApplication(); }

    void Configure(QuarvelApplication& newApplication) override
    {
        newApplication.context->settingsSaveDelayMs = 100;
        // Update checks ask a loopback port that nothing listens on.
        newApplication.updateFeedBaseAddress = "http://127.0.0.1:" + juce::String(Testing::FeedServer::UnusedPort());
        // Bounds a download attempt to two seconds, so a check that is still under way cannot hold
        // up the end of a test for long.
        newApplication.updateDownloadLimits.totalTimeoutMs = 2000;
    }

    QuarvelPreferencesComponent& Preferences() { return *application->preferencesComponent; }
    QuarvelPreferencesComponent::SettingsComponent& Settings() { return *Preferences().GetSettingsComponent(); }
    juce::PropertiesFile& Stored() { return application->context->GetSettings(); }

    void Open()
    {
        application->context->commandManager->invokeDirectly(CommandId::ShowPreferences, false);
        ASSERT_NE(Preferences().dialogWindow, nullptr);
        // The window object exists before it has become modal. Input sent earlier would reach a
        // dialog that is not ready for it, so the messages run until it is.
        ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return Preferences().dialogWindow->isCurrentlyModal(); }));
    }

    // Waits until the dialog window has gone and its completion has run.
    void WaitUntilClosed()
    {
        // The pointer turns null when the window goes, but what the dialog does on completion may
        // still be queued. The extra turn of the loop lets it finish before the settings are
        // checked.
        ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return Preferences().dialogWindow == nullptr; }));
        Testing::RunPendingMessages();
    }

    // Changes every control of the settings tab away from its default.
    void ChangeEverything(const juce::File& folder)
    {
        // Each check box is inverted and not set to a fixed value, so it differs from its default
        // whichever default it has. The folder can be changed only through the chooser, for which
        // the answer is queued before the button is clicked.
        auto& settings = Settings();
        for(auto* box : {settings.updateCheckBox.get(), settings.addToBankCheckBox.get(),
                         settings.fileNameKeyCheckBox.get(), settings.commandKeyCheckBox.get()})
            box->setToggleState(!box->getToggleState(), juce::sendNotification);
        settings.authorField->setText("Jo Doe");
        dialogs.chosen.add(folder);
        settings.folderButton->triggerClick();
        Testing::RunPendingMessages();
    }

    Testing::TemporaryFolder folders;
    ChoosingDialogs dialogs;
    bool started = false;
};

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

    // The two dismissals run one after the other while nothing is stored yet, so the second round
    // also proves that the first one left no trace in the dialog.
    const std::function<void()> dismissals[] = {
        [this] { Preferences().cancelButton->triggerClick(); },
        [this]
        {
            juce::Component& window = *Preferences().dialogWindow;
            EXPECT_TRUE(window.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        },
    };
    for(const auto& dismiss : dismissals)
    {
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
        for(const auto* key : settingKeys)
            EXPECT_FALSE(Stored().containsKey(key)) << key;
    }

    Open();
    ChangeEverything(chosenFolder);
    Preferences().okButton->triggerClick();
    WaitUntilClosed();
    // The default passed in each line is the opposite of the expected value. A key that was not
    // written would therefore make the check fail.
    EXPECT_FALSE(Stored().getBoolValue("EnableAutomaticVersionCheck", true));
    EXPECT_FALSE(Stored().getBoolValue("SaveMultiSampleAddsToBank", true));
    EXPECT_TRUE(Stored().getBoolValue("ForceUseFileNameForKeyDetection", false));
    EXPECT_FALSE(Stored().getBoolValue("RequireCommandKeyForSelectZone", true));
    EXPECT_EQ(Stored().getValue("DefaultAuthorName"), "Jo Doe");
    EXPECT_EQ(Stored().getValue("TempBankCreationFolder"), chosenFolder.getFullPathName());
    // The audio setup is part of what "OK" stores, although no device was changed here.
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
    // "OK" writes the fields as they are shown, defaults included. The temporary folder that was
    // only displayed so far becomes a stored value.
    Preferences().okButton->triggerClick();
    WaitUntilClosed();
    EXPECT_EQ(Stored().getValue("TempBankCreationFolder"),
              juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName());
    EXPECT_TRUE(Stored().getBoolValue("EnableAutomaticVersionCheck", false));
    // The default "unset" tells an empty name that was stored from a name that was not stored at
    // all.
    EXPECT_EQ(Stored().getValue("DefaultAuthorName", "unset"), "");
}

TEST_F(QuarvelPreferencesComponentTest, TheAuthorFieldKeepsAtMost48ValidCharacters)
{
    ASSERT_TRUE(started);
    Open();
    auto& author = *Settings().authorField;
    author.setText({});
    // The tab, the accented letter, the braces and the backslash are dropped and leave "Abcde". Of
    // the 60 letters "x" that follow, 43 still fit, which makes 48 characters.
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
    // The two folders are not created, since the field and the setting handle plain paths here.
    const auto stored = folders.GetFolder().getChildFile("Stored");
    const auto chosen = folders.GetFolder().getChildFile("Chosen");
    Stored().setValue("TempBankCreationFolder", stored.getFullPathName());
    Open();
    auto& settings = Settings();
    EXPECT_TRUE(settings.folderField->isReadOnly());
    // A typed character must leave the path unchanged, so the field cannot come to hold a folder
    // that was never chosen.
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
    // Both choosers start at the stored folder: the first one was cancelled, so the field still
    // showed that folder when the second was opened.
    EXPECT_EQ(dialogs.starts, juce::Array<juce::File>({stored, stored}));

    Preferences().cancelButton->triggerClick();
    WaitUntilClosed();
    EXPECT_EQ(Stored().getValue("TempBankCreationFolder"), stored.getFullPathName());
}
TEST_F(QuarvelPreferencesComponentTest, CancelBringsBackTheSavedDeviceAndOkStoresTheNewOne)
{
    ASSERT_TRUE(started);
    auto& devices = *application->deviceManager;
    // Two invented outputs replace real hardware, so the test runs on machines without sound and
    // can switch between devices by name.
    devices.addAudioDeviceType(
        std::make_unique<Testing::FakeDeviceType>(juce::StringArray{"Speakers A", "Speakers B"}));
    devices.setCurrentAudioDeviceType("Fake", true);
    const auto OutputName = [&devices]
    {
        auto* device = devices.getCurrentAudioDevice();
        return device != nullptr ? device->getName() : juce::String("(none)");
    };
    // Changes the device directly on the manager, just as the audio panel does, so the change is
    // in force while the dialog is still open. An empty result of setAudioDeviceSetup means
    // success. Passing true marks the setup as the user's choice, without which the manager has no
    // state to save.
    const auto SelectOutput = [&devices](const juce::String& name)
    {
        auto setup = devices.getAudioDeviceSetup();
        setup.outputDeviceName = name;
        // As the audio panel does: at once, on the device manager.
        EXPECT_EQ(devices.setAudioDeviceSetup(setup, true), "");
    };
    SelectOutput("Speakers A");
    const auto saved = devices.createStateXml();
    ASSERT_NE(saved, nullptr);
    // This is the state that "Cancel" has to return to. It is stored before the dialog opens, as
    // "Speakers A" must count as saved.
    Stored().setValue("audioSetup", saved.get());

    Open();
    SelectOutput("Speakers B");
    ASSERT_EQ(OutputName(), "Speakers B");
    // The device was already switched when the dialog is cancelled, so cancelling has to undo it
    // actively by restoring the saved setup. Leaving the setting unwritten would not be enough.
    Preferences().cancelButton->triggerClick();
    WaitUntilClosed();
    EXPECT_EQ(OutputName(), "Speakers A");

    Open();
    SelectOutput("Speakers B");
    Preferences().okButton->triggerClick();
    WaitUntilClosed();
    // The setting is an XML text, so it is parsed and its attributes are compared, independent of
    // their order.
    const auto stored = juce::parseXML(Stored().getValue("audioSetup"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getStringAttribute("deviceType"), "Fake");
    EXPECT_EQ(stored->getStringAttribute("audioOutputDeviceName"), "Speakers B");
    EXPECT_EQ(OutputName(), "Speakers B");
}
} // namespace Orvane::Common

// The update check as the running application shows it: the offer over the main window, its answers and the
// settings they leave, and checks that overlap or hang at shutdown.
namespace Orvane::Common
{
namespace
{
using Testing::kFeedTarget;
const juce::String download = "https://downloads.example/Quarvel-1.3.0.dmg";

class UpdateCheckTest : public Testing::ApplicationTest
{
protected:
    UpdateCheckTest()
    {
        // The handler refers to this fixture, so the destructor has to remove it. With it in place
        // the address of an accepted update is recorded and no browser starts.
        BrowserLauncher::SetHandler(
            [this](const juce::String& url)
            {
                opened.add(url);
                return true;
            });
    }
    ~UpdateCheckTest() override { BrowserLauncher::SetHandler({}); }

    // Update checks ask the test's feed server.
    void Configure(QuarvelApplication& newApplication) override
    {
        newApplication.context->settingsSaveDelayMs = 100;
        newApplication.updateFeedBaseAddress = server.GetBaseAddress();
        // Two seconds for a whole download. The test with the hanging server raises this after the
        // launch.
        newApplication.updateDownloadLimits.totalTimeoutMs = 2000;
    }

    void ServeVersion(const std::string& version, const std::string& url)
    {
        // The feed holds a single entry for the product and platform given here. The final false
        // lets the server finish its reply; the hanging test passes true.
        server.SetReply(kFeedTarget, {200, Testing::MakeFeed({{"Quarvel", "Mac", version, url}}), {}, false});
    }

    void CheckFromMenu() { application->context->commandManager->invokeDirectly(CommandId::CheckForUpdates, false); }

    bool IsShown()
    {
        auto* main = application->GetMainClientWindowComponent();
        // The overlay counts as shown when it is both a child of the main component and modal.
        // Between these two steps it would be visible but not yet ready for a click.
        return main != nullptr && main->newVersionDialog->getParentComponent() == main &&
               main->newVersionDialog->isCurrentlyModal();
    }

    bool IsGone()
    {
        auto* main = application->GetMainClientWindowComponent();
        // The counterpart of IsShown, but not its plain opposite: both the parent and the modal
        // state must be gone, so an overlay that is half closed satisfies neither.
        return main->newVersionDialog->getParentComponent() == nullptr && !main->newVersionDialog->isCurrentlyModal();
    }

    Testing::ScriptedDialogs dialogs;
    Testing::FeedServer server;
    juce::StringArray opened;
};
} // namespace

TEST_F(UpdateCheckTest, TheOfferCoversTheMainWindowAndItsAnswersKeepOrClearTheDeclinedVersion)
{
    // At start-up nothing newer is served: the automatic check stays silent.
    ServeVersion("1.2.4", download.toStdString());
    ASSERT_TRUE(LaunchApplication());
    // The count proves that the automatic check really asked the server. Without it the silence
    // checked below could also mean that no check had run. The thread is then awaited so that its
    // result has been posted.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return server.GetRequestCount() == 1; }));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return !application->versionChecker->isThreadRunning(); }));
    Testing::RunPendingMessages();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(IsShown());

    ServeVersion("1.3.0", download.toStdString());
    CheckFromMenu();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown(); }));
    auto& dialog = *application->GetMainClientWindowComponent()->newVersionDialog;
    auto* main = application->GetMainClientWindowComponent();
    // The overlay fills the main component, so nothing beneath it can be clicked while the offer
    // is open.
    EXPECT_EQ(dialog.getBounds(), main->getLocalBounds());
    EXPECT_EQ(dialog.getName(), "OverlayDialog");
    EXPECT_EQ(dialog.titleLabel->getText(), "Update Available");
    EXPECT_EQ(dialog.messageLabel->getText(),
              "Version 1.3.0 of Quarvel is now available.\nPress Update to begin download.");
    EXPECT_EQ(dialog.dontAskAgainToggle->getButtonText(), "Don't ask me again");
    // The 330 x 175 box in the middle: buttons 133 below its top, 70 and 175 from its left edge.
    const auto box = dialog.boxBounds;
    EXPECT_EQ(box.getCentre(), main->getLocalBounds().getCentre());
    // The two buttons of 85 with a gap of 20 stand in the middle of the box: 70 + 85 + 20 + 85 +
    // 70 = 330.
    EXPECT_EQ(dialog.updateButton->getBounds(), juce::Rectangle<int>(box.getX() + 70, box.getY() + 133, 85, 20));
    EXPECT_EQ(dialog.notNowButton->getBounds(), juce::Rectangle<int>(box.getX() + 175, box.getY() + 133, 85, 20));

    // "Not Now" with the toggle on stores the declined version.
    dialog.dontAskAgainToggle->setToggleState(true, juce::dontSendNotification);
    dialog.notNowButton->triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsGone(); }));
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&] { return application->context->GetSettings().getValue("DontAskAgainForUpdateToVersion") == "1.3.0"; }));
    EXPECT_TRUE(opened.isEmpty());

    // A menu check offers it all the same; "Update" opens the address and clears the setting, toggle or not.
    CheckFromMenu();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown(); }));
    // The toggle comes up switched on, because the version on offer is the one declined before. A
    // check from the menu ignores that choice when it decides whether to show the offer.
    EXPECT_TRUE(dialog.dontAskAgainToggle->getToggleState());
    dialog.updateButton->triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsGone() && !opened.isEmpty(); }));
    EXPECT_EQ(opened, juce::StringArray(download));
    // An empty value, and not "unset", means that the key is still stored but no longer names a
    // version.
    EXPECT_EQ(application->context->GetSettings().getValue("DontAskAgainForUpdateToVersion", "unset"), "");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateCheckTest, UpdateOpensNothingButAWebAddress)
{
    // The version is newer, so the offer does appear; only its address is not a web address. The
    // overlay closes as usual, and the list of opened addresses has to stay empty.
    ServeVersion("1.3.0", "file:///etc/passwd");
    ASSERT_TRUE(LaunchApplication());
    // The automatic check offers a newer version as well.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown(); }));
    application->GetMainClientWindowComponent()->newVersionDialog->updateButton->triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsGone(); }));
    Testing::RunPendingMessages();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheckTest, ASecondRequestWhileACheckRunsIsDroppedAndShutdownStopsTheHangingCheck)
{
    // An address nothing answers on at start-up, so that only the menu asks the hanging server.
    ASSERT_NO_FATAL_FAILURE(WriteSettings({{"EnableAutomaticVersionCheck", "0"}}));
    // The server takes the request but does not complete its reply, so the check stays in progress
    // for as long as the test needs it.
    server.SetReply(kFeedTarget, {200, {}, {}, true});
    ASSERT_TRUE(LaunchApplication());
    // Raised after the launch and well above the length of the test, so the check cannot end by
    // its own timeout. What stops it has to be the shutdown.
    application->updateDownloadLimits.totalTimeoutMs = 60000;

    CheckFromMenu();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return server.GetRequestCount() == 1; }));
    // Kept to see that the second request did not replace the checker. It is read once more after
    // the shutdown, so the application must keep the stopped object until it is destroyed itself.
    auto* running = application->versionChecker.get();
    CheckFromMenu();
    Testing::RunPendingMessages();
    EXPECT_EQ(application->versionChecker.get(), running);
    EXPECT_EQ(server.GetRequestCount(), 1);

    ShutDownApplication();
    EXPECT_FALSE(running->isThreadRunning());
    // A result posted by the stopped check would be delivered here. It must not lead to a message
    // box after the application has shut down.
    Testing::RunPendingMessages();
    EXPECT_TRUE(dialogs.shown.empty());
}
TEST_F(UpdateCheckTest, TheOfferClosesAnOpenPreferencesWindow)
{
    ASSERT_NO_FATAL_FAILURE(WriteSettings({{"EnableAutomaticVersionCheck", "0"}}));
    ServeVersion("1.3.0", download.toStdString());
    ASSERT_TRUE(LaunchApplication());
    application->context->commandManager->invokeDirectly(CommandId::ShowPreferences, false);
    auto& preferences = *application->preferencesComponent;
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&] { return preferences.dialogWindow != nullptr && preferences.dialogWindow->isCurrentlyModal(); }));
    // A change in the open dialog, whose absence from the settings later shows which way the
    // dialog was closed.
    preferences.GetSettingsComponent()->authorField->setText("Not Kept");

    CheckFromMenu();
    // Both conditions are awaited together: the offer needs the main window, and a preferences
    // window that is still modal would block its buttons.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown() && preferences.dialogWindow == nullptr; }));
    Testing::RunPendingMessages();
    // Closed as by "Cancel": nothing written.
    EXPECT_FALSE(application->context->GetSettings().containsKey("DefaultAuthorName"));
}
} // namespace Orvane::Common

// Saving as a user does it on Linux: the running application with the framework's own file chooser and alert
// windows (no scripted dialogs), clicked and typed into through their windows. A multisample, its bank and the
// bank's export are saved under the suggested names and land side by side with their three extensions; the bank
// opens again, "Open Multisample..." lists the saved file, a name typed without its extension gets it, and a
// name that leads into another folder is refused without writing anything.
namespace Orvane::Common
{
namespace
{
// The first component below root, depth first, that is a T and passes test.
template <typename T>
T* FindChild(juce::Component& root, const std::function<bool(T&)>& test = {})
{
    // A child is tested before its own children, and its whole subtree before the next sibling.
    // The root itself is not tested. An empty test accepts the first component of the type.
    for(auto* child : root.getChildren())
    {
        if(auto* found = dynamic_cast<T*>(child); found != nullptr && (!test || test(*found)))
            return found;
        if(auto* found = FindChild<T>(*child, test))
            return found;
    }
    return nullptr;
}

juce::Component* TopModal()
{
    // Index 0 is the modal component in front. The result is null when nothing is modal.
    return juce::ModalComponentManager::getInstance()->getModalComponent(0);
}

juce::FileChooserDialogBox* ShownChooser()
{
    auto* box = dynamic_cast<juce::FileChooserDialogBox*>(TopModal());
    // A dialog can be modal before it is on the screen. Waiting until it is showing avoids clicks
    // at positions that are not laid out yet.
    return box != nullptr && box->isShowing() ? box : nullptr;
}

juce::AlertWindow* ShownAlert()
{
    auto* alert = dynamic_cast<juce::AlertWindow*>(TopModal());
    return alert != nullptr && alert->isShowing() ? alert : nullptr;
}

// What an alert window says, as it tells assistive technology: "title. message".
juce::String AlertText(juce::AlertWindow& alert)
{
    return alert.getDescription();
}

juce::TextButton* ButtonNamed(juce::Component& root, const juce::String& text)
{
    // The whole text of the button is compared, so "Save" does not find "Save Bank...".
    return FindChild<juce::TextButton>(root, [&](juce::TextButton& button) { return button.getButtonText() == text; });
}

/** A user's mouse and keyboard: events enter through the window that holds the component, as the windowing
    system delivers them, and find their component by position and keyboard focus. */
class User
{
public:
    static void ClickAt(juce::Component& component, juce::Point<int> position)
    {
        auto* peer = component.getPeer();
        ASSERT_NE(peer, nullptr);
        // The window expects coordinates of its own top component. Converting the point also
        // applies the zoom between the clicked component and the window.
        const auto inWindow = peer->getComponent().getLocalPoint(&component, position.toFloat());
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inWindow,
                               juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, time);
        // The second event has no button held and so counts as the release. Press and release at
        // the same point, 20 ms apart, make one click.
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inWindow, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               time + 20);
    }

    static void Click(juce::Component& component) { ClickAt(component, component.getLocalBounds().getCentre()); }

    static void ClickButton(juce::Component* root, const juce::String& text)
    {
        ASSERT_NE(root, nullptr) << text;
        auto* button = ButtonNamed(*root, text);
        ASSERT_NE(button, nullptr) << text;
        Click(*button);
    }

    // Replaces the text of a text field: a click into it, Ctrl+A, then the text key by key.
    static void TypeInto(juce::TextEditor& field, const juce::String& text)
    {
        Click(field);
        auto* peer = field.getPeer();
        ASSERT_NE(peer, nullptr);
        // Selects the old text, so the first typed character replaces it. Keys go to whichever
        // component has the focus in that window, which is why the field is clicked first.
        peer->handleKeyPress(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
        for(const auto character : text)
            peer->handleKeyPress(juce::KeyPress((int) character, juce::ModifierKeys(), character));
    }
};

/** What the user does while a dialog waits for an answer: steps run in order on the message thread, each once
    its condition holds. When no step has run for 10 s the top modal window is closed, so that a missing or an
    unexpected dialog fails the test instead of hanging it. */
class UserSteps : private juce::Timer
{
public:
    // A timer is delivered by the message loop, also while a modal dialog runs its own loop inside
    // a command. That is what lets these steps answer a dialog for which the test body is still
    // waiting.
    UserSteps() { startTimer(10); }
    ~UserSteps() override { stopTimer(); }

    void Then(const juce::String& name, std::function<bool()> ready, std::function<void()> act)
    {
        steps.push_back({name, std::move(ready), std::move(act)});
        // Restarts the ten seconds, so the time spent on queuing steps does not count against the
        // first of them.
        lastProgress = juce::Time::getMillisecondCounter();
    }

    // The step that did not come; empty when every step ran.
    juce::String Missing() const { return next < steps.size() ? steps[next].name : juce::String(); }

private:
    struct Step
    {
        juce::String name;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    void timerCallback() override
    {
        // A click may open another dialog whose loop delivers this timer again before the action
        // has returned. Without the guard the following step would start inside the unfinished
        // one.
        if(running)
            return;
        if(next >= steps.size())
        {
            // A dialog that no step answers: closed, so that the command returns and the test fails.
            if(juce::Time::getMillisecondCounter() - lastProgress > 10000)
                if(auto* modal = TopModal())
                    modal->exitModalState(0);
            return;
        }
        running = true;
        if(steps[next].ready())
        {
            // The action is copied and the index advanced before the call, because the action may
            // run for a long time or add steps, and adding can move the stored ones.
            auto act = steps[next++].act;
            lastProgress = juce::Time::getMillisecondCounter();
            act();
        }
        else if(juce::Time::getMillisecondCounter() - lastProgress > 10000)
        {
            // The awaited condition has not come true for ten seconds. Closing the dialog lets the
            // command return, and Missing then names the step that was waited for.
            if(auto* modal = TopModal())
                modal->exitModalState(0);
        }
        running = false;
    }

    std::vector<Step> steps;
    size_t next = 0;
    bool running = false;
    juce::uint32 lastProgress = 0;
};

class SavingWithTheFileChooserTest : public Testing::ApplicationTest
{
protected:
    SavingWithTheFileChooserTest() { commandsStartAtApplication = true; }

    void SetUp() override
    {
        // A desktop chooser (zenity, kdialog) would answer in its own process, out of the test's reach.
        if(juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "the framework's own file chooser is not the one in use here";
        // The user's documents folder, where every chooser starts by default.
        documents = home.GetFolder().getChildFile("Documents");
        // The folder must exist before the application starts, since the choosers begin there.
        ASSERT_TRUE(documents.createDirectory());
        ASSERT_NO_FATAL_FAILURE(
            WriteSettings({{"EnableAutomaticVersionCheck", "0"},
                           {"TempBankCreationFolder", home.GetFolder().getChildFile("bank temp").getFullPathName()}}));
        StartApplication();
    }

    QuarvelMainComponent& Main() { return *application->GetMainClientWindowComponent(); }
    MultiSampleEditorComponent& Editor() { return *Main().GetMultiSampleEditor(); }
    BankEditorComponent& Bank() { return *Main().GetBankEditor(); }
    juce::ApplicationCommandManager& Commands() { return *application->context->commandManager; }

    // Runs the command as a menu item does; it returns when its dialogs are answered.
    void Invoke(juce::CommandID command) { ASSERT_TRUE(Commands().invokeDirectly(command, false)); }

    // The shown chooser's file browser, once its list has been read.
    static juce::FileBrowserComponent* ChooserBrowser()
    {
        // Null while no chooser is showing, which lets the conditions of the steps call this
        // before the dialog has appeared.
        auto* chooser = ShownChooser();
        return chooser != nullptr ? FindChild<juce::FileBrowserComponent>(*chooser) : nullptr;
    }

    static juce::TextEditor* FileNameField()
    {
        auto* browser = ChooserBrowser();
        return browser != nullptr ? FindChild<juce::TextEditor>(*browser) : nullptr;
    }

    // The names the shown chooser lists, in its order.
    static juce::StringArray ListedNames()
    {
        juce::StringArray names;
        auto* browser = ChooserBrowser();
        auto* list = browser != nullptr ? FindChild<juce::FileListComponent>(*browser) : nullptr;
        if(list == nullptr)
            return names;
        list->updateContent(); // the list may not have taken the latest scan of the folder yet
        // The list gives file names only for selected rows, so each row is selected in turn and
        // its file read. The selection is cleared again at the end, and a selection made before is
        // lost.
        for(int row = 0; row < list->getModel()->getNumRows(); ++row)
        {
            list->selectRow(row);
            names.add(list->getSelectedFile(0).getFileName());
        }
        list->deselectAllRows();
        return names;
    }

    // Clicks the listed file called name, then the chooser's button.
    static void PickListedFile(const juce::String& name, const juce::String& buttonText)
    {
        auto* list = FindChild<juce::FileListComponent>(*ChooserBrowser());
        // The names are in row order, so the position of the name is the row to click. A missing
        // name gives -1 and ends the helper here.
        const int row = ListedNames().indexOf(name);
        ASSERT_GE(row, 0) << name;
        User::ClickAt(*list, list->getRowPosition(row, true).getCentre());
        User::ClickButton(ShownChooser(), buttonText);
    }

    // Steps for a save chooser that must suggest suggestedName in folder: type typedName unless it is empty,
    // then press "Save".
    static void SaveInChooser(UserSteps& steps, const juce::File& folder, const juce::String& suggestedName,
                              const juce::String& typedName = {})
    {
        // The step runs after this helper has returned, from within the command's dialog. Its
        // functions therefore capture the folder and the names by value.
        steps.Then(
            "the save chooser",
            [typedName]
            {
                auto* field = FileNameField();
                if(field == nullptr || typedName.isEmpty())
                    return field != nullptr;
                // Keys reach the field only once the windowing system has given its window the focus, which a
                // window asked for before it was mapped never gets: a click into the field asks again.
                auto* peer = field->getPeer();
                if(peer != nullptr && peer->isFocused() && field->hasKeyboardFocus(false))
                    return true;
                User::Click(*field);
                return false;
            },
            [=]
            {
                // The folder and the suggestion are checked before anything is typed, because
                // typing replaces the suggested name.
                EXPECT_EQ(ChooserBrowser()->getRoot(), folder);
                EXPECT_EQ(FileNameField()->getText(), suggestedName);
                if(typedName.isNotEmpty())
                    User::TypeInto(*FileNameField(), typedName);
                User::ClickButton(ShownChooser(), "Save");
            });
    }

    juce::StringArray DocumentNames() const
    {
        juce::StringArray names;
        // Folders are listed together with files, so a folder created by mistake would show up.
        // The names are sorted, as a folder scan promises no order.
        for(const auto& file : documents.findChildFiles(juce::File::findFilesAndDirectories, false))
            names.add(file.getFileName());
        names.sort(false);
        return names;
    }

    // A multisample "Piano" of two imported recordings, as the import command makes it.
    void ImportPiano()
    {
        Testing::AudioFileSpec spec;
        spec.frames = 2000;
        const juce::File low = home.GetFolder().getChildFile("Recordings/Piano C3.wav");
        const juce::File high = home.GetFolder().getChildFile("Recordings/Piano C5.wav");
        ASSERT_TRUE(low.getParentDirectory().createDirectory());
        ASSERT_TRUE(Testing::WriteAudioFile(low, spec));
        ASSERT_TRUE(Testing::WriteAudioFile(high, spec));
        // The import runs on the message loop, so both zones have to be awaited. The name is set
        // afterwards and determines the file name that the save chooser suggests.
        Editor().DoImportAudioFiles({low, high});
        ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return Editor().GetMultiSample().keyZones.size() == 2; }));
        Editor().GetMultiSample().name = "Piano";
    }

    juce::File documents;
};
} // namespace

TEST_F(SavingWithTheFileChooserTest, MultisampleBankAndExportKeepTheirExtensionsAndOpenAgain)
{
    ASSERT_NO_FATAL_FAILURE(ImportPiano());

    // The multisample under the suggested name; saving adds it to the bank.
    {
        // Each command gets its own block, so the timer of its steps is gone before the next
        // dialog opens. The steps are queued first because the command returns only after the
        // dialog has closed.
        UserSteps steps;
        SaveInChooser(steps, documents, "Piano.velkmultisample");
        Invoke(CommandId::SaveMultisample);
        EXPECT_EQ(steps.Missing(), "");
    }
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 1);

    // The bank, then its export, each under its suggested name: no question, as no file is in the way.
    Invoke(CommandId::ShowBankEditor);
    Bank().GetMetaData().name = "Demo Bank";
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Demo Bank.velkbank");
        Invoke(CommandId::SaveBank);
        EXPECT_EQ(steps.Missing(), "");
    }
    // Empties the remembered export file, so that the command has to go through the save chooser.
    Bank().SetExportFilePath({});
    auto& thread = *Bank().GetTransferBankThread();
    // The transfer thread normally pauses between its stages. Without the pauses the export runs
    // at full speed.
    thread.pauseAfterMultiSampleMs = 0;
    thread.pauseBeforeTransferMs = 0;
    thread.pauseAfterCleanUpMs = 0;
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Demo Bank.velkcompiledbank");
        Invoke(CommandId::SaveBankForPlugin);
        EXPECT_EQ(steps.Missing(), "");
    }
    // The export goes on after the command has returned. The busy flag falls at its end, and only
    // then is the last result meaningful.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !application->context->deviceBusy; }));
    EXPECT_TRUE(thread.GetLastResult());
    EXPECT_EQ(ShownAlert(), nullptr);

    // Three files side by side, each with its extension.
    EXPECT_EQ(DocumentNames(),
              juce::StringArray({"Demo Bank.velkbank", "Demo Bank.velkcompiledbank", "Piano.velkmultisample"}));

    // The bank still opens, picked in "Open Bank...".
    Bank().DoNewBank();
    {
        UserSteps steps;
        steps.Then(
            "the bank in the open chooser", [] { return ListedNames().contains("Demo Bank.velkbank"); },
            [] { PickListedFile("Demo Bank.velkbank", "Open"); });
        Invoke(CommandId::OpenBank);
        EXPECT_EQ(steps.Missing(), "");
    }
    Testing::RunPendingMessages();
    EXPECT_EQ(ShownAlert(), nullptr);
    EXPECT_EQ(Bank().GetBankPath(), documents.getChildFile("Demo Bank.velkbank").getFullPathName());
    EXPECT_EQ(Bank().GetBankName(), "Demo Bank");
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 1);
    // The bank refers to its multisample by the path under which it was saved, so the two files
    // still belong together after opening.
    EXPECT_EQ(Bank().GetBankMultiSamples()[0]->file, documents.getChildFile("Piano.velkmultisample"));

    // "Open Multisample..." lists the saved multisample, and only it, and opens it.
    Invoke(CommandId::ShowMultisampleEditor);
    Editor().DoNewMultisample(false);
    juce::StringArray listed;
    {
        UserSteps steps;
        steps.Then(
            "the multisample in the open chooser", [] { return ListedNames().contains("Piano.velkmultisample"); },
            [&listed]
            {
                // Recorded while the chooser is open, for the comparison after it has closed. The
                // two other documents lie in the same folder and must be filtered out by their
                // extensions.
                listed = ListedNames();
                PickListedFile("Piano.velkmultisample", "Open");
            });
        Invoke(CommandId::OpenMultisample);
        EXPECT_EQ(steps.Missing(), "");
    }
    EXPECT_EQ(listed, juce::StringArray({"Piano.velkmultisample"}));
    EXPECT_EQ(Editor().GetMultiSample().name.get(), "Piano");
    EXPECT_EQ(Editor().GetMultiSample().keyZones.size(), 2);
}

TEST_F(SavingWithTheFileChooserTest, TypedNamesGetTheExtensionAndAreAskedAboutOrRefusedAsTheFileReallyWritten)
{
    ASSERT_NO_FATAL_FAILURE(ImportPiano());
    const juce::File piano = documents.getChildFile("Piano.velkmultisample");
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Piano.velkmultisample");
        Invoke(CommandId::SaveMultisample);
    }
    ASSERT_TRUE(piano.existsAsFile());
    // Kept to see later that a cancelled overwrite did not touch the file.
    const juce::int64 savedSize = piano.getSize();

    // A name typed without its extension gets it.
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Piano.velkmultisample", "Typed Piano");
        Invoke(CommandId::SaveMultisampleAs);
        EXPECT_EQ(steps.Missing(), "");
    }
    EXPECT_TRUE(documents.getChildFile("Typed Piano.velkmultisample").existsAsFile());
    EXPECT_EQ(Editor().GetMultiSamplePath(), documents.getChildFile("Typed Piano.velkmultisample").getFullPathName());

    // "Piano" typed bare stands for the saved file: the question names it, and "Cancel" keeps it.
    juce::String question;
    // Changes the content, so that writing over the old file in spite of "Cancel" would alter its
    // size.
    Editor().GetMultiSample().userNotes = "changed";
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Piano.velkmultisample", "Piano");
        steps.Then(
            "the overwrite question", [] { return ShownAlert() != nullptr; },
            [&question]
            {
                question = AlertText(*ShownAlert());
                User::ClickButton(ShownAlert(), "Cancel");
            });
        Invoke(CommandId::SaveMultisampleAs);
        EXPECT_EQ(steps.Missing(), "");
    }
    // The question has to name the file with its extension, although the user typed "Piano".
    // Asking about the bare name would find no such file and overwrite the real one without a
    // word.
    EXPECT_EQ(question, "File already exists. There's already a file called:\n'" + piano.getFullPathName() +
                            "'\n\nAre you sure you want to overwrite it?");
    EXPECT_EQ(piano.getSize(), savedSize);

    // A name that leads into a folder is refused with a message; nothing is written, no folder is made.
    const juce::StringArray before = DocumentNames();
    juce::String refusal;
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Piano.velkmultisample", "Sub/Piano");
        steps.Then(
            "the refusal", [] { return ShownAlert() != nullptr; },
            [&refusal]
            {
                refusal = AlertText(*ShownAlert());
                User::ClickButton(ShownAlert(), "OK");
            });
        Invoke(CommandId::SaveMultisampleAs);
        // Unlike the steps before, the refusal may still be open when the command returns, so the
        // message loop runs until its button has been clicked.
        ASSERT_TRUE(Testing::RunMessageLoopUntil([&steps] { return steps.Missing().isEmpty(); }));
    }
    EXPECT_TRUE(refusal.startsWith("Invalid File Name. A file name cannot contain a folder separator")) << refusal;
    EXPECT_TRUE(refusal.endsWith("\n'Sub/Piano'")) << refusal;
    EXPECT_EQ(DocumentNames(), before);
    EXPECT_FALSE(documents.getChildFile("Sub").exists());
    // Neither the cancelled nor the refused save may change the editor's current file, which is
    // still the one saved under the typed name.
    EXPECT_EQ(Editor().GetMultiSamplePath(), documents.getChildFile("Typed Piano.velkmultisample").getFullPathName());
}
} // namespace Orvane::Common
