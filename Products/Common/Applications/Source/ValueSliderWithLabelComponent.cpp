/*
 * Pairs a caption with a slider under one name and places them side by side. A derived class can
 * reuse both children and captionWidth in a layout of its own.
 */
#include "ValueSliderWithLabelComponent.h"

namespace Orvane::Common
{
ValueSliderWithLabelComponent::ValueSliderWithLabelComponent(const juce::String& caption,
                                                             juce::UndoManager* undoManager, int captionWidth)
    : captionLabel(std::make_unique<juce::Label>(caption, caption)),
      slider(std::make_unique<ValueSliderComponent>(caption, undoManager)), captionWidth(captionWidth)
{
    captionLabel->setTitle(caption);
    captionLabel->setJustificationType(juce::Justification::centredRight);
    addAndMakeVisible(*captionLabel);
    addAndMakeVisible(*slider);
}

ValueSliderWithLabelComponent::~ValueSliderWithLabelComponent()
{
    slider.reset();
    captionLabel.reset();
}

void ValueSliderWithLabelComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    // Limited to the actual width so the slider's share cannot turn negative: captionWidth 80 in a
    // width of 60 gives the caption 60 and the slider 0.
    const int caption = juce::jlimit(0, juce::jmax(0, width), captionWidth);
    captionLabel->setBounds(0, 0, caption, height);
    slider->setBounds(caption, 0, width - caption, height);
}
} // namespace Orvane::Common
