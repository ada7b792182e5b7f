#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
class QuarvelApplication;

/** The multisample editor shown in the main window's multisample mode: it opens multisample files and
    answers the multisample commands. Message thread only. */
class MultiSampleEditorComponent : public juce::Component, public juce::ApplicationCommandTarget
{
public:
    explicit MultiSampleEditorComponent(QuarvelApplication* application);
    ~MultiSampleEditorComponent() override;

    // Opens the multisample file at path.
    void DoOpenMultisample(const juce::String& path);

    // The edited multisample has changes that are not saved.
    bool IsMultiSampleModified() const { return multiSampleModified; }
    void SetMultiSampleModified(bool modified) { multiSampleModified = modified; }

    // The path of the multisample shown; empty for a new one.
    juce::String GetMultiSamplePath() const { return multiSamplePath; }

    void paint(juce::Graphics& g) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>&) override {}
    void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform(const InvocationInfo&) override { return false; }

private:
    QuarvelApplication* application;
    juce::String multiSamplePath;
    bool multiSampleModified = false;
};
} // namespace Orvane::Common
