#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
class SimpleButtonLookAndFeel;

/** A flat text button drawn by its own SimpleButtonLookAndFeel in the given colours, without an outline.
    Message thread only. */
class SimpleTextButton : public juce::TextButton
{
public:
    SimpleTextButton(const juce::String& text, juce::Colour buttonColour, juce::Colour buttonOnColour,
                     juce::Colour textColour, juce::Justification justification);
    ~SimpleTextButton() override;

private:
    std::unique_ptr<SimpleButtonLookAndFeel> look;
};
} // namespace Orvane::Common
