#pragma once
#include "MultiSample.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
class ApplicationContext;
class QuarvelApplication;

/** The bank editor shown in the main window's bank mode: it opens bank files and answers the bank commands.
    Message thread only. */
class BankEditorComponent : public juce::Component, public juce::ApplicationCommandTarget
{
public:
    explicit BankEditorComponent(QuarvelApplication* application);
    ~BankEditorComponent() override;

    // Opens the bank file at path.
    void DoOpenBank(const juce::String& path);

    // The path of the bank shown; empty for a new one.
    juce::String GetBankPath() const { return bankPath; }

    void paint(juce::Graphics& g) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>&) override {}
    void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform(const InvocationInfo&) override { return false; }

    // The bank has changes that are not saved.
    bool bankChanged = false;

private:
    QuarvelApplication* application;
    juce::String bankPath;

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

    // replaced by the bank list and metadata panel
    const juce::OwnedArray<MultiSample>& GetBankMultiSamples() const { return bankMultiSamples; }
    juce::String GetBankName() const { return bankName; }
    juce::String GetBankAuthor() const { return bankAuthor; }
    juce::String GetBankNotes() const { return bankNotes; }
    juce::OwnedArray<MultiSample>& GetMutableBankMultiSamples() { return bankMultiSamples; }
    void SetBankName(const juce::String& text) { bankName = text; }
    void SetBankAuthor(const juce::String& text) { bankAuthor = text; }
    void SetBankNotes(const juce::String& text) { bankNotes = text; }

private:
    ApplicationContext* GetContextForBankThread() const;
    void SetEditorLockedForBankThread(bool locked);

    std::unique_ptr<TransferBankThread> transferBankThread; // created on first use, kept for the editor's life
    std::unique_ptr<ProgressComponent> progressComponent;

    // replaced by the bank list and metadata panel
    juce::OwnedArray<MultiSample> bankMultiSamples;
    juce::String bankName;
    juce::String bankAuthor;
    juce::String bankNotes;
};
} // namespace Orvane::Common
