#pragma once
#include "ValueSliderComponent.h"

#include <memory>

namespace Orvane::Common
{
/** A captioned slider: a right-aligned caption at the left and a ValueSliderComponent right after it.
    Caption, slider and undo steps share the caption as their name. Message thread only. */
class ValueSliderWithLabelComponent : public juce::Component
{
public:
    ValueSliderWithLabelComponent(const juce::String& caption, juce::UndoManager* undoManager, int captionWidth);
    ~ValueSliderWithLabelComponent() override;

    juce::Label& GetCaption() { return *captionLabel; }
    ValueSliderComponent& GetSlider() { return *slider; }

    void resized() override;

protected:
    std::unique_ptr<juce::Label> captionLabel;
    std::unique_ptr<ValueSliderComponent> slider;
    int captionWidth;
};
} // namespace Orvane::Common
