#pragma once
#include "BankEditorComponent.h"
#include "ProgressBarComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
/** The overlay shown over the bank editor while a bank thread runs: a message, a progress bar and a "Cancel"
    button that sets the thread's cancel flag. Message thread only, except SetProgressMessage and the progress
    bar's fraction, which the bank thread may use. */
class BankEditorComponent::ProgressComponent : public juce::Component, private juce::Button::Listener
{
public:
    explicit ProgressComponent(TransferBankThread* thread);
    ~ProgressComponent() override;

    /** Any thread: the label shows text once the message thread gets to it. */
    void SetProgressMessage(const juce::String& text);

    ProgressBarComponent& GetProgressBar() { return *progressBar; }
    juce::Label& GetMessageLabel() { return *messageLabel; }
    juce::TextButton& GetCancelButton() { return *cancelButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void buttonClicked(juce::Button* button) override;

    std::unique_ptr<ProgressBarComponent> progressBar;
    std::unique_ptr<juce::Label> messageLabel;
    std::unique_ptr<juce::TextButton> cancelButton;
    TransferBankThread* thread; // not owned; outlives the overlay's use of it

    JUCE_DECLARE_NON_COPYABLE(ProgressComponent)
};
} // namespace Orvane::Common
