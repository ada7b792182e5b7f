/*
 * Puts the given colours into a look that belongs to this one button, which then finds them there
 * when it paints.
 */
#include "SimpleTextButton.h"

#include "SimpleButtonLookAndFeel.h"

namespace Orvane::Common
{
SimpleTextButton::SimpleTextButton(const juce::String& text, juce::Colour buttonColour, juce::Colour buttonOnColour,
                                   juce::Colour textColour, juce::Justification justification)
    : juce::TextButton(text), look(std::make_unique<SimpleButtonLookAndFeel>(justification))
{
    look->setColour(juce::TextButton::buttonColourId, buttonColour);
    look->setColour(juce::TextButton::buttonOnColourId, buttonOnColour);
    look->setColour(juce::TextButton::textColourOffId, textColour);
    look->setColour(juce::TextButton::textColourOnId, textColour);
    // The look still strokes an outline, and full transparency is what hides it.
    look->setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    setLookAndFeel(look.get());
}

SimpleTextButton::~SimpleTextButton()
{
    // Detached first, so the button does not refer to a look already destroyed.
    setLookAndFeel(nullptr);
    look.reset();
}
} // namespace Orvane::Common
