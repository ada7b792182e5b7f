#pragma once
#include "ValueEditComponent.h"
#include "ValueSliderWithLabelComponent.h"

namespace Orvane::Common
{
/** A captioned slider with a numeric value box at its right edge; caption, slider, box and undo steps share
    the caption as their name. Message thread only. */
class ValueSliderWithLabelAndEditComponent : public ValueSliderWithLabelComponent
{
public:
    ValueSliderWithLabelAndEditComponent(const juce::String& caption, juce::UndoManager* undoManager, int captionWidth,
                                         int valueBoxWidth);
    ~ValueSliderWithLabelAndEditComponent() override;

    ValueEditComponent& GetValueEdit() { return *valueEdit; }

    void resized() override;

private:
    std::unique_ptr<ValueEditComponent> valueEdit;
    int valueBoxWidth;
};
} // namespace Orvane::Common
