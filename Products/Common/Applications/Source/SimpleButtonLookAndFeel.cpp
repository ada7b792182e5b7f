/*
 * Paints a button in two parts, the background and then the text over it. Colours, joined edges
 * and the enabled state are read from the button at each paint, so only the justification and the
 * text proportion are kept here. The pressed flag changes nothing in either part.
 */
#include "SimpleButtonLookAndFeel.h"

namespace Orvane::Common
{
SimpleButtonLookAndFeel::SimpleButtonLookAndFeel(juce::Justification justification) : justification(justification) {}

SimpleButtonLookAndFeel::~SimpleButtonLookAndFeel() = default;

void SimpleButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                   const juce::Colour& backgroundColour,
                                                   bool shouldDrawButtonAsHighlighted, bool)
{
    // The half-pixel inset puts the one-pixel outline on whole pixels inside the button: at 100 by
    // 30 it runs from 0.5 to 99.5 and from 0.5 to 29.5. The lower limit of 0 keeps an empty button
    // from getting a negative size.
    const juce::Rectangle<float> bounds(0.5f, 0.5f, (float) juce::jmax(0, button.getWidth() - 1),
                                        (float) juce::jmax(0, button.getHeight() - 1));
    auto fill = backgroundColour;
    // Disabled is tested first, so a disabled button does not darken under the mouse.
    if(!button.isEnabled())
        fill = ButtonGrayColor;
    else if(shouldDrawButtonAsHighlighted)
        fill = fill.darker(0.08f);
    const auto outline = button.findColour(juce::ComboBox::outlineColourId);
    const float cornerSize = 2.0f;

    const bool left = button.isConnectedOnLeft();
    const bool right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop();
    const bool bottom = button.isConnectedOnBottom();
    if(left || right || top || bottom)
    {
        juce::Path path;
        // A corner is round only when neither of its two sides is joined: with just the left side
        // joined, both left corners are square and both right ones round.
        path.addRoundedRectangle(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), cornerSize,
                                 cornerSize, !(left || top), !(right || top), !(left || bottom), !(right || bottom));
        g.setColour(fill);
        g.fillPath(path);
        g.setColour(outline);
        g.strokePath(path, juce::PathStrokeType(1.0f));
        return;
    }
    g.setColour(fill);
    g.fillRoundedRectangle(bounds, cornerSize);
    g.setColour(outline);
    g.drawRoundedRectangle(bounds, cornerSize, 1.0f);
}

void SimpleButtonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& textButton, bool, bool)
{
    const int width = textButton.getWidth();
    const int height = textButton.getHeight();
    const juce::Font font(juce::jmin(textHeightProportion * (float) height, 16.0f));

    auto colour = textButton.findColour(textButton.getToggleState() ? juce::TextButton::textColourOnId
                                                                    : juce::TextButton::textColourOffId);
    // Halves the text's own opacity, so an alpha of 255 becomes 128 and a translucent colour stays
    // in proportion.
    if(!textButton.isEnabled())
        colour = colour.withAlpha((juce::uint8) juce::jmin(255, juce::roundToInt(colour.getAlpha() * 0.5f)));

    // For a left-justified, unjoined button of 100 by 20, the font is 12 high and fontIndent 7, so
    // the indents are 5 and 3 and the text gets a width of 92.
    const int fontIndent = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin(fontIndent, textButton.isConnectedOnLeft() ? 2 : 3) +
                           (justification.testFlags(juce::Justification::left) ? 2 : 0);
    const int rightIndent = juce::jmin(fontIndent, textButton.isConnectedOnRight() ? 2 : 3) +
                            (justification.testFlags(juce::Justification::right) ? 2 : 0);
    const int textWidth = width - leftIndent - rightIndent;
    if(textWidth <= 0)
        return;
    const int yIndent = juce::jmin(juce::roundToInt((float) height * 0.3f), 4);
    const int textHeight = height - 2 * yIndent;
    if(textHeight <= 0)
        return;

    g.setColour(colour);
    g.setFont(font);
    g.drawFittedText(textButton.getButtonText(), leftIndent, yIndent, textWidth, textHeight, justification, 2, 0.0f);
}
} // namespace Orvane::Common
