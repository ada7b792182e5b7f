/*
 * Adds a numeric box to the inherited caption and slider and replaces the inherited layout with
 * one for all three. Caption and box claim their widths first; the slider gets what remains.
 */
#include "ValueSliderWithLabelAndEditComponent.h"

namespace Orvane::Common
{
ValueSliderWithLabelAndEditComponent::ValueSliderWithLabelAndEditComponent(const juce::String& caption,
                                                                           juce::UndoManager* undoManager,
                                                                           int captionWidth, int valueBoxWidth)
    : ValueSliderWithLabelComponent(caption, undoManager, captionWidth),
      valueEdit(std::make_unique<ValueEditComponent>(caption, undoManager)), valueBoxWidth(valueBoxWidth)
{
    addAndMakeVisible(*valueEdit);
}

ValueSliderWithLabelAndEditComponent::~ValueSliderWithLabelAndEditComponent()
{
    valueEdit.reset();
}

void ValueSliderWithLabelAndEditComponent::resized()
{
    const int width = juce::jmax(0, getWidth());
    const int height = getHeight();
    const int caption = juce::jlimit(0, width, captionWidth);
    captionLabel->setBounds(0, 0, caption, height);
    const int rest = width - caption;
    // For width 300, captionWidth 80 and valueBoxWidth 50, the box starts at 250 and the slider
    // covers 80 to 245, leaving a gap of 5. At width 100 the box takes the remaining 20 and the
    // slider gets none.
    const int box = juce::jlimit(0, rest, valueBoxWidth);
    valueEdit->setBounds(width - box, 0, box, height);
    const int between = rest - box;
    const int gap = juce::jmin(5, between);
    slider->setBounds(caption, 0, between - gap, height);
}
} // namespace Orvane::Common
