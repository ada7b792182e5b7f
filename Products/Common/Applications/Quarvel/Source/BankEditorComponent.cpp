#include "BankEditorComponent.h"

namespace Orvane::Common
{
BankEditorComponent::BankEditorComponent(QuarvelApplication* application) : application(application) {}

BankEditorComponent::~BankEditorComponent() = default;

void BankEditorComponent::DoOpenBank(const juce::String& path)
{
    if(path.isEmpty())
        return;
    bankPath = path;
    bankChanged = false;
    repaint();
}

void BankEditorComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff262a2e));
    g.setColour(juce::Colours::lightgrey);
    g.setFont(18.0f);
    g.drawText(bankPath.isEmpty() ? juce::String("New Bank") : bankPath, getLocalBounds().reduced(20),
               juce::Justification::centred, true);
}
} // namespace Orvane::Common
