#pragma once
#include "CommonLookAndFeel.h"

namespace Orvane::Common
{
/** The look of one flat text button: a filled rounded rectangle (square where the button joins a neighbour)
    outlined in the button's ComboBox::outlineColourId, and up to two lines of text at 0.6 of the button
    height (16 at most), placed by the look's justification. Each SimpleTextButton owns one. Message thread
    only. */
class SimpleButtonLookAndFeel : public CommonLookAndFeel
{
public:
    explicit SimpleButtonLookAndFeel(juce::Justification justification);
    ~SimpleButtonLookAndFeel() override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& textButton, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;

private:
    juce::Justification justification;
    float textHeightProportion = 0.6f; // of the button height
};
} // namespace Orvane::Common
