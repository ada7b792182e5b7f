/*
 * Shows a transfer's message, progress bar and Cancel button. Text comes in through
 * SetProgressMessage, and a click goes out through buttonClicked to the thread. The thread is held
 * as a plain pointer and not deleted here, so it must still exist when the button is clicked.
 */
#include "ProgressComponent.h"

#include "CommonLookAndFeel.h"
#include "TransferBankThread.h"

namespace Orvane::Common
{
BankEditorComponent::ProgressComponent::ProgressComponent(TransferBankThread* thread) : thread(thread)
{
    setName("Progress");

    progressBar = std::make_unique<ProgressBarComponent>();
    progressBar->setName("Progress Bar");
    addAndMakeVisible(*progressBar);

    messageLabel = std::make_unique<juce::Label>("Message", juce::String());
    messageLabel->setFont(juce::Font(22.0f));
    messageLabel->setJustificationType(juce::Justification::centred);
    addAndMakeVisible(*messageLabel);

    cancelButton = std::make_unique<juce::TextButton>("Cancel");
    cancelButton->addListener(this);
    addAndMakeVisible(*cancelButton);
}

BankEditorComponent::ProgressComponent::~ProgressComponent()
{
    cancelButton->removeListener(this);
}

void BankEditorComponent::ProgressComponent::SetProgressMessage(const juce::String& text)
{
    // The label is set later, on the message thread, and the component may be gone by then; the
    // pointer is null in that case and the text is dropped.
    juce::Component::SafePointer<ProgressComponent> self(this);
    juce::MessageManager::callAsync(
        [self, text]
        {
            if(self != nullptr)
                self->messageLabel->setText(text, juce::dontSendNotification);
        });
}

void BankEditorComponent::ProgressComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::BackgroundColor);
}

void BankEditorComponent::ProgressComponent::resized()
{
    // The lower limit of 20 keeps the size inside the 10-pixel margins from going negative.
    const int width = juce::jmax(20, getWidth()) - 20;
    const int height = juce::jmax(20, getHeight()) - 20;
    int y = 10 + height / 5;

    messageLabel->setBounds(10, y, width, 32);
    y += 32 + 24;

    // The bar is centred in a 4-pixel row and overhangs it by 2 pixels above and below.
    const int barWidth = width * 8 / 10;
    // At a component width of 420, width is 400 and the bar is 320 wide, starting at x = 50.
    progressBar->setBounds(10 + (width - barWidth) / 2, y - 2, barWidth, 8);
    y += 4 + 24;

    cancelButton->setBounds(10 + (width - 60) / 2, y, 60, 20);
}

void BankEditorComponent::ProgressComponent::buttonClicked(juce::Button* button)
{
    // Without a thread a click does nothing.
    if(button == cancelButton.get() && thread != nullptr)
        thread->Cancel();
}
} // namespace Orvane::Common
