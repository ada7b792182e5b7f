#pragma once
#include "BankEditorComponent.h"

namespace Orvane::Common
{
/** The bank's table with type-ahead: typed name characters select the first multisample whose name (leading
    blanks ignored) begins with them, ignoring case, until a pause starts a new search. Message thread only. */
class BankEditorComponent::SearchableListBox : public juce::TableListBox, public juce::Timer
{
public:
    SearchableListBox();
    ~SearchableListBox() override;

    // The multisamples searched; set once by the editor.
    void SetMultiSamples(const juce::OwnedArray<MultiSample>* list) { multisamples = list; }

    bool keyPressed(const juce::KeyPress& key) override;
    void timerCallback() override;

    juce::String GetTypedText() const { return typedText; }

    // Pause after which the next key starts a new search.
    int typeAheadResetMs = 1000;

private:
    juce::String typedText;
    const juce::OwnedArray<MultiSample>* multisamples = nullptr; // not owned

    JUCE_DECLARE_NON_COPYABLE(SearchableListBox)
};
} // namespace Orvane::Common
