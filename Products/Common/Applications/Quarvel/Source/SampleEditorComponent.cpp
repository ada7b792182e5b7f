#include "SampleEditorComponent.h"

#include "CommonLookAndFeel.h"

namespace Orvane::Common
{
SampleEditorComponent::SampleEditorComponent(QuarvelApplication* application, juce::UndoManager* undoManager)
    : application(application), undoManager(undoManager)
{
    horizontalZoomSlider.setRange(0.0, 1.0);
    horizontalZoomSlider.setValue(0.0, juce::dontSendNotification);
    verticalZoomSlider.setRange(1.0, 16.0);
    verticalZoomSlider.setValue(1.0, juce::dontSendNotification);
}

SampleEditorComponent::~SampleEditorComponent() = default;

void SampleEditorComponent::SetKeyZone(KeyZone::Ptr zone)
{
    keyZone = std::move(zone);
    repaint();
}

void SampleEditorComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::DarkBackgroundColor);
    g.setColour(CommonLookAndFeel::DividingLineColor);
    g.drawHorizontalLine(getHeight() / 2, 0.0f, (float) getWidth());
}
} // namespace Orvane::Common
