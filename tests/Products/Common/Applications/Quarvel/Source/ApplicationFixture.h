#pragma once
// The application started in this process for a test. ApplicationTest starts and stops it with program
// arguments in a private home folder, as a user quits and starts it; MultiSampleEditorTest and ApplicationFixture
// start it before each test, the latter with scripted dialogs that also answer file choosers from a queue and
// with commands that start at the application. Called on the test's (message) thread only.
#include "AudioFixtures.h"
#include "MultiSampleEditorComponent.h"
#include "QuarvelApplication.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The program arguments as JUCE's start-up reads them.
namespace juce
{
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace Orvane::Common::Testing
{
/** Scripted dialogs whose file choosers answer from a queue (none left: cancelled) and are recorded. */
class ChooserDialogs : public ScriptedDialogs
{
public:
    struct Chooser
    {
        UserDialogs::FileChooserMode mode;
        juce::String title;
        juce::File start;
        juce::String patterns;
    };

    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode mode, const juce::String& title,
                                        const juce::File& start, const juce::String& patterns) override
    {
        choosers.push_back({mode, title, start, patterns});
        if(files.empty())
            return {};
        auto answer = files.front();
        files.pop_front();
        return answer;
    }

    // "title: message" of every dialog shown, in order.
    juce::StringArray Texts() const
    {
        juce::StringArray texts;
        for(const auto& request : shown)
            texts.add(request.title + ": " + request.message);
        return texts;
    }

    void Reset()
    {
        shown.clear();
        answers.clear();
        files.clear();
        choosers.clear();
    }

    std::deque<juce::Array<juce::File>> files;
    std::vector<Chooser> choosers;
};

/** Starts and stops the application object in this process as the framework does, with program arguments,
    and shuts it down at the latest in TearDown, before the members of a derived fixture go. */
class ApplicationTest : public ::testing::Test
{
protected:
    ~ApplicationTest() override
    {
        StopApplication();
        juce::juce_argv = nullptr;
        juce::juce_argc = 0;
    }

    void TearDown() override { StopApplication(); }

    // Called on the new application before its start-up: a fixture's settings for every start.
    virtual void Configure(QuarvelApplication&) {}

    // Builds the application with "Quarvel" and these program arguments, configures it and runs its start-up;
    // the result of initialiseApp. A start that fails is still shut down.
    bool LaunchApplication(const juce::StringArray& arguments = {})
    {
        argumentStorage.clear();
        argumentStorage.push_back("Quarvel");
        for(const auto& argument : arguments)
            argumentStorage.push_back(argument.toStdString());
        argumentPointers.clear();
        for(const auto& argument : argumentStorage)
            argumentPointers.push_back(argument.c_str());
        juce::juce_argv = argumentPointers.data();
        juce::juce_argc = (int) argumentPointers.size();
        application = std::make_unique<QuarvelApplication>();
        applicationShutDown = false;
        // The test process goes on using protobuf after the application's shutdown: a later test in it, its
        // instrument or another start of the application.
        application->shutsDownProtobuf = false;
        Configure(*application);
        return application->initialiseApp();
    }

    // Starts the application with these program arguments and lets its first messages run.
    void StartApplication(const juce::StringArray& arguments = {})
    {
        ASSERT_TRUE(LaunchApplication(arguments));
        // Commands start at the application, whose next target is the editor shown, wherever the focus is.
        if(commandsStartAtApplication)
            application->context->commandManager->setFirstCommandTarget(application.get());
        RunPendingMessages();
    }

    // Runs shutdownApp once and keeps the application object for inspection.
    void ShutDownApplication()
    {
        if(application == nullptr || applicationShutDown)
            return;
        application->shutdownApp();
        applicationShutDown = true;
    }

    void StopApplication()
    {
        ShutDownApplication();
        application.reset();
    }

    // Writes the settings file the next start reads.
    void WriteSettings(const std::vector<std::pair<juce::String, juce::String>>& values)
    {
        juce::XmlElement properties("PROPERTIES");
        for(const auto& [key, value] : values)
        {
            auto* element = properties.createNewChildElement("VALUE");
            element->setAttribute("name", key);
            element->setAttribute("val", value);
        }
        auto file = home.GetSettingsFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(properties.writeTo(file));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryHome home;
    std::unique_ptr<QuarvelApplication> application;
    bool commandsStartAtApplication = false; // StartApplication makes the application the first command target

private:
    bool applicationShutDown = false;
    std::vector<std::string> argumentStorage;
    std::vector<const char*> argumentPointers;
};

/** The application started before each test without its update check, with scripted dialogs, a folder for the
    test's files and its multisample editor at hand. */
class MultiSampleEditorTest : public ApplicationTest
{
protected:
    // No update check: the tests need nothing from outside.
    void SetUp() override { StartWithSettings({{"EnableAutomaticVersionCheck", "0"}}); }

    // Writes these settings, starts the application and finds its multisample editor.
    void StartWithSettings(const std::vector<std::pair<juce::String, juce::String>>& settings)
    {
        ASSERT_NO_FATAL_FAILURE(WriteSettings(settings));
        ASSERT_TRUE(LaunchApplication());
        auto* mainComponent = application->GetMainClientWindowComponent();
        ASSERT_NE(mainComponent, nullptr);
        editor = mainComponent->GetMultiSampleEditor();
        ASSERT_NE(editor, nullptr);
        RunPendingMessages();
        dialogs.shown.clear();
    }

    MultiSample& Model() { return editor->GetMultiSample(); }

    std::vector<std::pair<int, int>> Ranges()
    {
        std::vector<std::pair<int, int>> ranges;
        for(auto* zone : Model().keyZones)
            ranges.emplace_back(zone->bottomKey.get(), zone->topKey.get());
        return ranges;
    }

    bool SelectionBecomes(int index)
    {
        return RunMessageLoopUntil([&] { return editor->GetSelectedKeyZoneIndex() == index; }, 2000);
    }

    ScriptedDialogs dialogs;
    TemporaryFolder folder;
    MultiSampleEditorComponent* editor = nullptr;
};

/** The application started before each test, with scripted dialogs and choosers, a folder for the test's files
    and commands that start at the application. */
class ApplicationFixture : public ApplicationTest
{
protected:
    ApplicationFixture() { commandsStartAtApplication = true; }

    void SetUp() override { StartApplication(); }

    void Configure(QuarvelApplication& newApplication) override { newApplication.context->settingsSaveDelayMs = 50; }

    QuarvelMainComponent& MainComponent() { return *application->GetMainClientWindowComponent(); }
    MultiSampleEditorComponent& Editor() { return *MainComponent().GetMultiSampleEditor(); }
    BankEditorComponent& Bank() { return *MainComponent().GetBankEditor(); }
    MultiSample& Model() { return Editor().GetMultiSample(); }
    ApplicationContext& Context() { return *application->context; }
    juce::ApplicationCommandManager& Commands() { return *Context().commandManager; }

    // A mono WAV of frames frames in the test folder; unityNote -1 writes none.
    juce::File Audio(const juce::String& name, int unityNote = -1, int frames = 100)
    {
        AudioFileSpec spec;
        spec.frames = frames;
        spec.value = [](int, int frame) { return (frame % 5) * 0.1f; };
        if(unityNote >= 0)
            spec.metadata.set("MidiUnityNote", juce::String(unityNote));
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(WriteAudioFile(file, spec));
        return file;
    }

    bool SelectionBecomes(int index)
    {
        return RunMessageLoopUntil([&] { return Editor().GetSelectedKeyZoneIndex() == index; }, 2000);
    }

    TemporaryFolder folder;
    ChooserDialogs dialogs;
};
} // namespace Orvane::Common::Testing
