#include "ValueSliderComponent.h"

#include "UndoTransaction.h"

namespace Orvane::Common
{
ValueSliderComponent::ValueSliderComponent(const juce::String& propertyName, juce::UndoManager* undoManager)
    : juce::Slider(propertyName), undoManager(undoManager)
{
    setSliderStyle(juce::Slider::LinearHorizontal);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

ValueSliderComponent::~ValueSliderComponent() = default;

void ValueSliderComponent::mouseDown(const juce::MouseEvent& event)
{
    if(!isEnabled())
        return;
    BeginUndoTransaction(*this, undoManager);
    juce::Slider::mouseDown(event);
}

void ValueSliderComponent::mouseDoubleClick(const juce::MouseEvent&)
{
    // A disabled slider keeps its value; an enabled one writes into the step its mouse-down began.
    if(!isEnabled())
        return;
    setValue(0.0, juce::sendNotificationAsync);
}
} // namespace Orvane::Common
