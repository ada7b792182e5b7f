#include "BankEditorOverviewComponent.h"

#include "CommonLookAndFeel.h"

namespace Orvane::Common
{
BankEditorComponent::OverviewComponent::OverviewComponent(BankEditorComponent* editor)
    : statusLabel("Status", "Not connected to device"), editor(editor)
{
    setName("OverviewComponent");
    statusLabel.setColour(juce::Label::textColourId, CommonLookAndFeel::TextColor);
    addAndMakeVisible(statusLabel);
}

BankEditorComponent::OverviewComponent::~OverviewComponent() = default;

void BankEditorComponent::OverviewComponent::RefreshContent()
{
    repaint();
}

void BankEditorComponent::OverviewComponent::RetrieveRemoteDiskSpaceAndRefreshContent()
{
    // The instrument's figures are asked for by the full overview; this strip only redraws.
    RefreshContent();
}

void BankEditorComponent::OverviewComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::BackgroundColor);
}

void BankEditorComponent::OverviewComponent::resized()
{
    statusLabel.setBounds(getLocalBounds().removeFromTop(25));
}
} // namespace Orvane::Common
