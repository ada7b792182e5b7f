#pragma once
#include "ClientApplicationBase.h"
#include "QuarvelMainComponent.h"

#include <functional>
#include <memory>

namespace juce
{
class AudioDeviceManager;
class AudioProcessorPlayer;
} // namespace juce

namespace Orvane::Common
{
class MultiSample;
class QuarvelAudioProcessor;
class QuarvelPreferencesComponent;

/** The program: audio, the two editors and the opening of documents on top of the client application.
    Message thread only; the audio device thread reaches only the processor, through the player. */
class QuarvelApplication : public ClientApplicationBase
{
public:
    /** A request to open a ".velkmultisample" or ".velkbank" file, from the command line or a later start. */
    class OpenDocumentMessage : public InternalMessage
    {
    public:
        explicit OpenDocumentMessage(juce::String path, SingleInstanceChannel::Reply reply = {})
            : InternalMessage(OpenDocument), path(std::move(path)), reply(std::move(reply))
        {
        }
        juce::String path;
        // For a later start's path: tells that start, once the open was tried, whether it opened.
        SingleInstanceChannel::Reply reply;
    };

    QuarvelApplication();
    ~QuarvelApplication() override;

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    // Asks "Unsaved Changes" when the multisample or the bank has unsaved changes; quits unless cancelled.
    void systemRequestedQuit() override;
    juce::ApplicationCommandTarget* getNextCommandTarget() override;

    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    bool perform(const InvocationInfo& info) override;

    void CreateServer() override;
    void CreateWindows() override;
    std::unique_ptr<juce::Component> CreateMainComponent() override;
    bool HasPreferencesMenu() override;
    // The English owner's manual (a PDF on the support server).
    juce::String GetDocumentationURL() override;
    juce::StringArray GetMenuNames() override;
    void CreateMenu(juce::PopupMenu& menu, const juce::String& name) override;
    // The discovered instruments, then the bank editor's device commands.
    void CreateDeviceMenu(juce::PopupMenu& menu) override;
    QuarvelMainComponent* GetMainClientWindowComponent() override;
    void handleMessage(const juce::Message& message) override;
    void ShowNewVersionDialog(juce::String version, juce::String url) override;
    // Opens a later start's path as anotherInstanceStarted does; once the open was tried, that start is told
    // whether its path is opened here, or why not.
    void AnswerAnotherStart(const juce::String& commandLine, SingleInstanceChannel::Reply reply) override;
    // What a later start is told about its path, given why it was not opened (empty: it was), and what it found of
    // the window: a start without a path fails when the window is not on the screen.
    static SingleInstanceChannel::Answer AnswerFor(const juce::String& path, const juce::String& whyNotOpened,
                                                   WindowFound found);

    // Why the path of a command line or a later start is not opened (empty: it is, by its editor): not an absolute
    // path, no such file, or another kind of file. Any thread: reads only the file system.
    static juce::String WhyNotOpened(const juce::String& path);

    // (Re)opens the audio device from the setting "audioSetup".
    void InitializeAudioDeviceFromSavedSettings();
    // Attaches the on-screen keyboard's MIDI callback to the enabled MIDI inputs.
    void SetupMidiInputs();
    // Sizes the window for a zoom of percent (50 to 150) and stores it as "MainWindowScale".
    void DoZoomWindow(int percent);

    // The undo manager of the editor shown; none before the main component exists.
    juce::UndoManager* GetCurrentModeUndoManager();

    static constexpr const char* OnlineManualAddress =
        "https://www.velk.com/support/manuals/Quarvel_Owners_Manual_EN.pdf";

    /** Reads the ".velkmultisample" file into multiSample, asking for audio files that have moved; true when it
        was read and its zones do not overlap. See MultiSampleFileReader::ReadMultisample. */
    bool ReadMultisample(MultiSample* multiSample, juce::File& file, juce::StringArray& searchFolders, bool readData,
                         bool* pathsChanged, bool* cancelled);
    /** Finds a moved audio file by its name, then by asking the user. See MultiSampleFileReader. */
    static juce::File LocateMissingFile(juce::String missingPath, juce::StringArray& searchFolders,
                                        juce::String baseFolder, juce::String wildcard, bool* cancelled);

    std::unique_ptr<QuarvelPreferencesComponent> preferencesComponent;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<juce::AudioProcessorPlayer> player; // made with the application, never null
    std::unique_ptr<QuarvelAudioProcessor> audioProcessor;
    int zoomPercent = 100;
    // Called by CreateServer with the new device manager before any device is opened (tests add their own
    // device types here).
    std::function<void(juce::AudioDeviceManager&)> onDeviceManagerCreated;

private:
    // Why path was not opened; empty when it was.
    juce::String OpenDocument(const juce::String& path);
    // The selected zone's audio file in the multisample mode, the first selected multisample file in the bank
    // mode, shown in the file manager.
    void RevealSelectedFile();
    void ShowPreferences();
};

// The one application object of the program, for the framework's start-up.
juce::JUCEApplicationBase* CreateQuarvelApplication();
// False, once the terminal is told why, when DISPLAY names no display. Reads only the environment: the program
// calls it before the application object exists.
bool QuarvelDisplayIsNamed();

} // namespace Orvane::Common
