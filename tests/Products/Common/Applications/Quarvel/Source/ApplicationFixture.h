#pragma once
// The application started in this process for a test, with scripted dialogs that also answer file choosers
// from a queue, a private home folder and a folder for the test's files; it can be stopped and started again
// with program arguments, as a user quits and starts it.
#include "AudioFixtures.h"
#include "QuarvelApplication.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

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

class ApplicationFixture : public ::testing::Test
{
protected:
    ~ApplicationFixture() override
    {
        StopApplication();
        juce::juce_argv = nullptr;
        juce::juce_argc = 0;
    }

    void SetUp() override { StartApplication(); }

    void StartApplication(const juce::StringArray& arguments = {})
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
        application->context->settingsSaveDelayMs = 50;
        ASSERT_TRUE(application->initialiseApp());
        // Commands start at the application, whose next target is the editor shown, wherever the focus is.
        application->context->commandManager->setFirstCommandTarget(application.get());
        RunPendingMessages();
    }

    void StopApplication()
    {
        if(application == nullptr)
            return;
        application->shutdownApp();
        application.reset();
    }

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

    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryHome home;
    TemporaryFolder folder;
    ChooserDialogs dialogs;
    std::unique_ptr<QuarvelApplication> application;
    std::vector<std::string> argumentStorage;
    std::vector<const char*> argumentPointers;
};
} // namespace Orvane::Common::Testing
