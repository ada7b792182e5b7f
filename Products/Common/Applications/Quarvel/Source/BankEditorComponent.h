#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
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
};
} // namespace Orvane::Common
