#pragma once
#include "DividerComponent.h"
#include "MultiSample.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace VelkQuarvel
{
class MultiSampleBank;
}

namespace Orvane::Common
{
class ApplicationContext;
class QuarvelApplication;

/** The bank tab of the main window: one bank at a time, an ordered list of multisample files with the bank's
    name, author and notes, saved as and opened from ".velkbank" files. Answers the twelve bank commands, takes
    dropped bank and multisample files, keeps the bank's undo history and its unsaved-changes flag.
    Message thread only. */
class BankEditorComponent : public juce::Component,
                            public juce::ApplicationCommandTarget,
                            public juce::FileDragAndDropTarget,
                            public juce::TableHeaderComponent::Listener,
                            public juce::ValueTree::Listener,
                            public juce::ChangeListener,
                            public juce::Timer
{
public:
    class MetaDataComponent;
    class OverviewComponent;
    class SearchableListBox;
    class MultiSampleListModel;

    // A bank holds at most this many multisamples.
    static constexpr int maxMultiSamples = 4000;

    explicit BankEditorComponent(QuarvelApplication* application);
    ~BankEditorComponent() override;

    // Bank operations. Each first commits a metadata edit in progress where it reads or replaces the bank.
    void DoNewBank();
    // Asks about unsaved changes, then opens path, or the file the user chooses when path is empty. Returns why
    // no bank was opened; empty when one was.
    juce::String DoOpenBank(juce::String path);
    // Replaces the bank by the one read from file; a file that is not a readable bank leaves the bank unchanged.
    // Returns why it was not opened; empty when it was.
    juce::String DoOpenBankFile(juce::File file);

    enum class BankRecord
    {
        Read,       // message holds the bank
        Unreadable, // not this product's bank (a multisample included), or a record that does not parse or holds
                    // text that is not UTF-8
        Unopened    // the container's layout is not a bank's (refused without a message)
    };
    /** Reads the bank record of a ".velkbank" file into message, checking the container first. */
    static BankRecord ReadBankRecord(ApplicationContext* context, const juce::File& file,
                                     VelkQuarvel::MultiSampleBank& message);
    // Saves to the bank's file, or to a file the user chooses when saveAs is set or the bank has none.
    void DoSaveBank(bool saveAs);
    // Writes the bank to file through a temporary file; true when the file was replaced. The bank's file
    // becomes file in every case; the bank stays marked changed on failure.
    bool SaveBankFile(juce::File file);
    // Commits the metadata field being edited; then true when the bank has no unsaved changes or the user
    // answers OK to "Unsaved Changes".
    bool AskShouldProceedIfBankDirty();
    // True when the bank has a name, or has one now: while the connection overlay covers the name field an
    // alert takes it, otherwise the user is told to type it there and false is returned.
    bool ConfirmBankNameNotEmpty();
    bool IsCoveredByConnectionOverlay() const;
    // Adds the multisample files as one undoable step, placed by the current sort.
    void AddMultiSamples(const juce::StringArray& paths);
    void DoDeleteSelectedMultiSamples();
    /** Copies the bank with every multisample and audio file into one new folder the user chooses and goes on
        with the copy. Audio files of one multisample that share a name, and multisample files that share a name,
        get distinct names there. A failed step is reported and every reference is set back as it was. */
    void DoConsolidateBankFiles();
    /** Makes one multisample with a single full-range zone of each audio file the user chooses, writes them to a
        fresh "Multisamples" folder beside the files, adds them to the bank and shows what was made and what
        was skipped. Files whose names would clash get a number appended. */
    void DoImportAudioFilesAsMultisamples();
    /** 0: no multisample of others has candidate's identity; 1: the user chose to skip candidate; 2: the user
        chose a new identity and candidate's file could not be rewritten; 3: candidate got a new identity and
        its file was rewritten. */
    int CheckForDuplicateUuid(MultiSample* candidate, juce::OwnedArray<MultiSample>& others);
    // Appends a multisample file just saved by the multisample editor at the end of the list (unsorted, not
    // undoable); nothing happens when the bank is full, already lists path or the file cannot be read.
    void AddSavedMultiSample(const juce::File& file);

    // Read by the bank compiler: the multisamples in display order and the metadata.
    const juce::OwnedArray<MultiSample>& GetBankMultiSamples() const;
    juce::String GetBankName() const;
    juce::String GetBankAuthor() const;
    juce::String GetBankNotes() const;

    // The full path of the bank's file; empty for a new bank.
    juce::String GetBankPath() const;
    juce::UndoManager& GetUndoManager() { return bankUndoManager; }
    MetaDataComponent& GetMetaData() const { return *metaData; }
    OverviewComponent& GetOverview() const { return *overview; }
    SearchableListBox& GetTable() const { return *table; }
    MultiSampleListModel& GetListModel() const { return *listModel; }
    int GetDragHover() const { return dragHover; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void tableColumnsChanged(juce::TableHeaderComponent* header) override;
    void tableColumnsResized(juce::TableHeaderComponent* header) override;
    void tableSortOrderChanged(juce::TableHeaderComponent* header) override;
    void timerCallback() override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;

    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;

    // The bank has changes that are not in its file.
    bool bankChanged = false;
    // Time from the last change of the table's columns to the write of "BankListBox".
    int columnLayoutSaveDelayMs = 500;

private:
    juce::PropertiesFile& Settings() const;
    juce::File SettingFolder(const juce::String& key) const;
    void CommandStatusChanged() const;
    void CommitEditInProgress();
    bool IsBusy() const;
    bool IsConnected() const;
    int NumSelectedRows() const;
    void DoRemoveBankOnDevice();

    QuarvelApplication* application; // not owned
    juce::UndoManager bankUndoManager;
    // The undo manager of the bank's multisamples. Reading a multisample file writes its texts through its undo
    // manager; with the bank's own those writes would become steps of the bank's history (an undo would blank the
    // texts of a listed multisample), so they go here and are dropped after each read. Declared before the list
    // so that it outlives the multisamples.
    juce::UndoManager multiSampleUndoManager;
    DividerComponent horizontalDivider;
    DividerComponent verticalDivider;
    std::unique_ptr<MetaDataComponent> metaData;
    std::unique_ptr<OverviewComponent> overview;
    std::unique_ptr<SearchableListBox> table;
    std::unique_ptr<MultiSampleListModel> listModel;
    int dragHover = 0;

    // ---- Bank creation: compile, then export or send, on the "TransferBank" thread ----
public:
    enum class TransferMode
    {
        Send = 0,  // compile, then send and install on the connected instrument
        Export = 1 // compile, then combine into one compiled-bank file at the export path
    };

    class TransferBankThread;
    class ProgressComponent;

    /** Prepares a fresh temporary folder under "TempBankCreationFolder", checks the free space, locks the
        editor and starts the bank thread. Every refusal is reported to the user here. In Export mode the
        export path is set on the thread beforehand (SetExportFilePath). Message thread only. */
    void LaunchBankCreationThread(TransferMode mode);

    /** Unlocks the editor after a run, whatever its outcome (failures were reported where they happened).
        Posted by the bank thread; message thread only. */
    void TransferBankCompleted(bool success);

    // The path of the next export; message thread, while no bank thread runs.
    void SetExportFilePath(const juce::String& path);

    TransferBankThread* GetTransferBankThread() const { return transferBankThread.get(); }
    ProgressComponent* GetProgressComponent() const { return progressComponent.get(); }

private:
    ApplicationContext* GetContextForBankThread() const;
    void SetEditorLockedForBankThread(bool locked);

    std::unique_ptr<TransferBankThread> transferBankThread; // created on first use, kept for the editor's life
    std::unique_ptr<ProgressComponent> progressComponent;

    JUCE_DECLARE_NON_COPYABLE(BankEditorComponent)
};
} // namespace Orvane::Common
