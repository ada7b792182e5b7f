/*
 * Pairs a caption with a numeric field and divides the width between them, the caption taking its
 * share first.
 */
#include "ValueEditWithLabelComponent.h"

namespace Orvane::Common
{
ValueEditWithLabelComponent::ValueEditWithLabelComponent(const juce::String& caption, juce::UndoManager* undoManager,
                                                         int captionWidth)
    : captionLabel(std::make_unique<juce::Label>(caption, caption)),
      valueEdit(std::make_unique<ValueEditComponent>(caption, undoManager)), captionWidth(captionWidth)
{
    captionLabel->setTitle(caption);
    captionLabel->setJustificationType(juce::Justification::centredRight);
    addAndMakeVisible(*captionLabel);
    addAndMakeVisible(*valueEdit);
}

ValueEditWithLabelComponent::~ValueEditWithLabelComponent()
{
    valueEdit.reset();
    captionLabel.reset();
}

void ValueEditWithLabelComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    // A width of 200 with captionWidth 80 puts the field at 85, 115 wide. At width 82 the gap
    // shrinks to 2 and the field to 0, so no width turns negative.
    const int caption = juce::jlimit(0, juce::jmax(0, width), captionWidth);
    captionLabel->setBounds(0, 0, caption, height);
    const int gap = juce::jmin(5, width - caption);
    valueEdit->setBounds(caption + gap, 0, width - caption - gap, height);
}
} // namespace Orvane::Common
