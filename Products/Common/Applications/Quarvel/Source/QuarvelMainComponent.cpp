#include "QuarvelMainComponent.h"

#include "CommandId.h"
#include "QuarvelApplication.h"

namespace Orvane::Common
{
QuarvelMainComponent::QuarvelMainComponent(QuarvelApplication* application) : application(application)
{
    setWantsKeyboardFocus(true);

    const auto makeModeButton = [this](const juce::String& text)
    {
        auto button = std::make_unique<juce::TextButton>(text);
        button->setClickingTogglesState(false);
        button->addListener(this);
        addAndMakeVisible(*button);
        return button;
    };
    multiSampleButton = makeModeButton("MULTISAMPLE");
    bankButton = makeModeButton("BANK");

    auto* processor = application->context->audioProcessor;
    vuMeter = std::make_unique<QuarvelVuMeter>(
        processor != nullptr ? processor->GetVolumeData() : std::shared_ptr<QuarvelAudioProcessor::VolumeData>());
    addAndMakeVisible(*vuMeter);

    multiSampleEditor = std::make_unique<MultiSampleEditorComponent>(application);
    addChildComponent(*multiSampleEditor);
    bankEditor = std::make_unique<BankEditorComponent>(application);
    addChildComponent(*bankEditor);

    setSize(1300, 860);
    SetMode(application->context->GetSettings().getIntValue("MainWindowMode", MultiSampleMode));
}

QuarvelMainComponent::~QuarvelMainComponent()
{
    multiSampleButton->removeListener(this);
    bankButton->removeListener(this);
}

void QuarvelMainComponent::SetMode(int newMode)
{
    if(newMode == mode)
        return;
    mode = newMode;
    multiSampleEditor->setVisible(mode == MultiSampleMode);
    multiSampleButton->setToggleState(mode == MultiSampleMode, juce::dontSendNotification);
    bankEditor->setVisible(mode == BankMode);
    bankButton->setToggleState(mode == BankMode, juce::dontSendNotification);

    auto& context = *application->context;
    if(context.commandManager != nullptr)
        context.commandManager->commandStatusChanged();
    context.GetSettings().setValue("MainWindowMode", mode);
}

void QuarvelMainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff161616));
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(26.0f, juce::Font::bold));
    g.drawText(application->getApplicationName(), juce::Rectangle<int>(8, 8, 200, 40), juce::Justification::centredLeft,
               false);
}

void QuarvelMainComponent::resized()
{
    auto area = getLocalBounds();
    auto header = area.removeFromTop(std::min(getHeight(), 56)).withTrimmedBottom(1);
    header.removeFromRight(30);
    bankButton->setBounds(header.removeFromRight(110).withSizeKeepingCentre(110, 25));
    header.removeFromRight(2);
    multiSampleButton->setBounds(header.removeFromRight(110).withSizeKeepingCentre(110, 25));
    header.removeFromRight(30);
    vuMeter->setBounds(header.removeFromRight(270).withSizeKeepingCentre(270, 28).translated(0, 2));

    const auto editorArea = juce::Rectangle<int>(0, 56, getWidth(), std::max(0, getHeight() - 56));
    multiSampleEditor->setBounds(editorArea);
    bankEditor->setBounds(editorArea);
}

void QuarvelMainComponent::SetEditorModeButtonsEnabled(bool enabled)
{
    multiSampleButton->setEnabled(enabled);
    bankButton->setEnabled(enabled);
}

void QuarvelMainComponent::buttonClicked(juce::Button* button)
{
    auto* commandManager = application->context->commandManager.get();
    if(commandManager == nullptr)
        return;
    const int command = button == bankButton.get() ? CommandId::ShowBankEditor : CommandId::ShowMultisampleEditor;
    commandManager->invokeDirectly(command, false);
}
} // namespace Orvane::Common
