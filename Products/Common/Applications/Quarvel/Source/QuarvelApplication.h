#pragma once
#include "ClientApplicationBase.h"
#include "QuarvelAudioProcessor.h"
#include "QuarvelMainComponent.h"
#include "QuarvelPreferencesComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace Orvane::Common
{
/** The program: audio, the two editors and the opening of documents on top of the client application.
    Message thread only; the audio device thread reaches only the processor, through the player. */
class QuarvelApplication : public ClientApplicationBase
{
public:
    /** A request to open a ".velkmultisample" or ".velkbank" file, from the command line or a later start. */
    class OpenDocumentMessage : public InternalMessage
    {
    public:
        explicit OpenDocumentMessage(juce::String path) : InternalMessage(OpenDocument), path(std::move(path)) {}
        juce::String path;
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
    juce::StringArray GetMenuNames() override;
    void CreateMenu(juce::PopupMenu& menu, const juce::String& name) override;
    QuarvelMainComponent* GetMainClientWindowComponent() override;
    void handleMessage(const juce::Message& message) override;

    // (Re)opens the audio device from the setting "audioSetup".
    void InitializeAudioDeviceFromSavedSettings();
    // Attaches the on-screen keyboard's MIDI callback to the enabled MIDI inputs.
    void SetupMidiInputs();
    // Sizes the window for a zoom of percent (50 to 150) and stores it as "MainWindowScale".
    void DoZoomWindow(int percent);

    // --- Reading multisample files for both editors (shared with the multisample editor's import work) ---
    /** Fills multiSample from the ".velkmultisample" file: the container is checked, every zone's audio file is
        found (asking the user through LocateMissingFile when it moved) and the stored message recalled, with the
        audio data when readData is set. pathsChanged (when given) is set when an audio file was found elsewhere;
        cancelled (when given) when the user cancelled. True when the file was read and its zone layout is
        valid; on a failure before the recall the multisample is untouched. */
    bool ReadMultisample(MultiSample* multiSample, juce::File& file, juce::StringArray& searchFolders, bool readData,
                         bool* pathsChanged, bool* cancelled);
    /** Finds the file named by the last part of missingPath in baseFolder, then below the searchFolders, then
        by asking the user ("Missing File"); an empty file when the user skipped or cancelled (then cancelled is
        set when given). Folders the user chose are added to searchFolders. */
    juce::File LocateMissingFile(juce::String missingPath, juce::StringArray& searchFolders, juce::String baseFolder,
                                 juce::String wildcard, bool* cancelled);
    // --- end of multisample file reading ---

    std::unique_ptr<QuarvelPreferencesComponent> preferencesComponent;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    juce::AudioProcessorPlayer player;
    std::unique_ptr<QuarvelAudioProcessor> audioProcessor;
    int zoomPercent = 100;

private:
    void OpenDocument(const juce::String& path);
    void ShowPreferences();
};
} // namespace Orvane::Common
