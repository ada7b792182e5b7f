#pragma once
#include "KeyZone.h"
#include "KeyZonePlan.h"
#include "MultiSample.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
class QuarvelApplication;
class QuarvelKeyboardComponent;
class SampleEditorComponent;
class KeyZoneComponent;
class UndoableTextEditor;
class DividerComponent;

/** The panel of the main window's multisample mode. It owns the multisample being edited and the undo manager
    of every edit of it, shows the title, the metadata fields (name, author, category, notes), the key-zone
    panel, the sample editor and the keyboard, and pushes the selected key zone into them. It is also the
    command and file-drop target of the multisample mode: it opens, saves and empties the multisample, imports
    audio files as key zones and runs the zone commands. Message thread only; the audio thread reaches the
    multisample through the audio processor's weak reference. */
class MultiSampleEditorComponent : public juce::Component,
                                   public juce::ApplicationCommandTarget,
                                   public juce::ChangeListener,
                                   public juce::FileDragAndDropTarget
{
public:
    class CategoryComboBox;

    explicit MultiSampleEditorComponent(QuarvelApplication* application);
    ~MultiSampleEditorComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Selects the zone at index of the multisample's zone list; an index outside the list clears the selection.
    void SelectKeyZone(int index);
    // Runs SelectKeyZone(index) from the message loop; with resetView the waveform returns to its initial zoom.
    // Does nothing when the editor is gone by then.
    void SelectKeyZoneAsync(int index, bool resetView);
    // The selected zone; empty when no zone is selected or the index is outside the zone list.
    KeyZone::Ptr GetSelectedKeyZone() const;
    int GetSelectedKeyZoneIndex() const { return selectedKeyZoneIndex; }

    //==============================================================================================================
    // Documents. Each question, alert and file chooser goes through UserDialogs.

    // Commits the fields being edited; then true when the multisample has no unsaved changes or the user answers
    // OK to "Unsaved Changes".
    bool AskShouldProceedIfMultiSampleDirty();
    // Empties the multisample (author from "DefaultAuthorName") and the undo history; with askFirst, asks about
    // unsaved changes first.
    void DoNewMultisample(bool askFirst);
    // Asks about unsaved changes, then opens path, or the file the user chooses when path is empty. A cancelled
    // chooser changes nothing. Returns why no multisample was opened; empty when one was.
    juce::String DoOpenMultisample(const juce::String& path);
    // Reads file into the multisample and selects its first zone; a file that can't be read is reported as
    // "File Error" and leaves an empty new multisample. Returns why it was not opened; empty when it was.
    juce::String DoOpenMultisampleFile(const juce::File& file);
    /** Saves to the multisample's file, or to a file the user chooses (with a new identity) when saveAs is set
        or it has none; then, as "SaveMultiSampleAddsToBank" says, hands the file to the bank. A failed save
        keeps the multisample marked modified, its identity and its file. */
    void DoSaveMultisample(bool saveAs);
    // Closes every open typing editor of the editor keeping its text (name, author, notes, the zone's fields),
    // and the category popup.
    void CommitTextEditChanges();
    // The zone context menu: reload, reveal, delete.
    juce::PopupMenu CreatePopupMenu() const;
    void ShowPopupMenu();

    //==============================================================================================================
    // Zone commands.

    // Reloads the selected zone's audio; a failed reload keeps the audio loaded before.
    void DoReloadSelectedSample();
    // Reloads every zone's audio in list order, stopping at the first that fails.
    void DoReloadAllSamples();
    // Removes the selected zone as one undo step; undo puts it back at its place in the list.
    void DoDeleteKeyZone();
    // Gives the zones adjoining ranges by original key as one undo step; on failure the ranges stay as they were.
    void DoAutoMapKeyZones();

    // The edited multisample has changes that are not saved.
    bool IsMultiSampleModified() const { return multiSample->modified; }
    void SetMultiSampleModified(bool modified) { multiSample->modified = modified; }

    // The path of the multisample shown; empty for a new one.
    juce::String GetMultiSamplePath() const { return multiSample->file.getFullPathName(); }

    MultiSample& GetMultiSample() const { return *multiSample; }
    juce::UndoManager& GetUndoManager() { return undoManager; }

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    // Hands the multisample as it is now to the audition processor.
    void PublishMultiSampleForAudition();
    // Only exactly one ".velkmultisample" file.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // The children, for the main component's and the tests' use.
    QuarvelKeyboardComponent& GetKeyboard() const { return *keyboard; }
    SampleEditorComponent& GetSampleEditor() const { return *sampleEditor; }
    KeyZoneComponent& GetKeyZonePanel() const { return *keyZoneComponent; }
    juce::Label& GetTitleLabel() const { return *titleLabel; }
    UndoableTextEditor& GetNameEditor() const { return *nameEditor; }
    UndoableTextEditor& GetAuthorEditor() const { return *authorEditor; }
    UndoableTextEditor& GetNotesEditor() const { return *notesEditor; }
    CategoryComboBox& GetCategoryComboBox() const { return *categoryComboBox; }

    //==============================================================================================================
    // Importing audio files as key zones.

    /** Plans the files as new zones of the multisample (remembering their folder in "LastUsedWaveFileFolder",
        detecting keys as "ForceUseFileNameForKeyDetection" says) and adds them as one undo step, or tells the user
        why nothing was added: unreadable files, no room for them, or a multisample of 4,000,000,000 bytes or
        more. */
    void DoImportAudioFiles(const juce::Array<juce::File>& files);

    /** Fills plan (cleared first) with the multisample's zones and new zones made from files; the names of files
        that can't be read are appended to invalidFileNames. dropKey is the key the files were dropped on, or -1.
        True when at least one new zone was placed and every file could be read. The multisample is not changed. */
    bool BuildKeyZonePlanForImport(KeyZonePlan& plan, const juce::Array<juce::File>& files,
                                   bool forceUseFileNameForKeyDetection, juce::StringArray& invalidFileNames,
                                   int dropKey);

    /** Adds the plan's new zones, loads their audio and gives every zone the plan's keys, as one undo step named
        "Add Key Zone"; then selects the first new zone. Nothing happens when the multisample has 128 zones or has
        changed since the plan was made. The caller keeps the plan's totalBytes below 4,000,000,000. */
    void AddKeyZones(KeyZonePlan& plan);

    /** Gives zones sorted by ascending original key adjoining ranges across the keyboard; false when zones is
        empty or the keys run out. */
    static bool AutoMapSortedZones(juce::ReferenceCountedArray<KeyZone>& zones);

    static constexpr uint64_t maxMultiSampleBytes = 4000000000ull;

private:
    // The application's command manager; none once the context is gone.
    juce::ApplicationCommandManager* GetCommandManager() const;
    bool IsBusy() const;
    juce::File SettingFolder(const juce::String& key) const;

    juce::UndoManager undoManager; // of the multisample and of every field below
    std::unique_ptr<QuarvelKeyboardComponent> keyboard;
    std::unique_ptr<SampleEditorComponent> sampleEditor;
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<juce::Label> nameLabel;
    std::unique_ptr<UndoableTextEditor> nameEditor;
    std::unique_ptr<juce::Label> authorLabel;
    std::unique_ptr<UndoableTextEditor> authorEditor;
    std::unique_ptr<juce::Label> categoryLabel;
    std::unique_ptr<CategoryComboBox> categoryComboBox;
    std::unique_ptr<juce::Label> notesLabel;
    std::unique_ptr<UndoableTextEditor> notesEditor;
    std::unique_ptr<KeyZoneComponent> keyZoneComponent;
    std::unique_ptr<DividerComponent> keyboardDivider;
    std::unique_ptr<DividerComponent> keyZoneDivider;
    std::unique_ptr<DividerComponent> sampleDivider;
    QuarvelApplication* application;          // not owned
    std::unique_ptr<MultiSample> multiSample; // never replaced: New and Open refill it
    int selectedKeyZoneIndex = -1;            // -1: none

    JUCE_DECLARE_WEAK_REFERENCEABLE(MultiSampleEditorComponent)
};
} // namespace Orvane::Common
