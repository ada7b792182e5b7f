/*
 * Paints a scroll bar from back to front, background, track and thumb, in the colours found for
 * that bar, and tells the framework its default width.
 */
#include "ScrollBarLookAndFeel.h"

ScrollBarLookAndFeel::~ScrollBarLookAndFeel() = default;

void ScrollBarLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollBar, int x, int y, int width,
                                         int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                         bool isMouseOver, bool)
{
    g.setColour(scrollBar.findColour(juce::ScrollBar::backgroundColourId));
    g.fillRect(x, y, width, height);
    g.setColour(scrollBar.findColour(juce::ScrollBar::trackColourId));
    g.fillRect(x + 1, y + 1, juce::jmax(0, width - 2), juce::jmax(0, height - 2));

    auto colour = scrollBar.findColour(juce::ScrollBar::thumbColourId);
    // Only hovering changes the colour; the pressed state, the unnamed last parameter, is ignored.
    if(isMouseOver)
        colour = colour.brighter(0.25f);
    // Raising each size to at least 6 before taking off 6 keeps it from going negative: a vertical
    // thumb of 30 is drawn 24 long, and one of 5 comes out empty and is skipped.
    const auto thumb = isScrollbarVertical
                           ? juce::Rectangle<int>(x + 3, thumbStartPosition + 3, juce::jmax(width, 6) - 6,
                                                  juce::jmax(thumbSize, 6) - 6)
                           : juce::Rectangle<int>(thumbStartPosition + 3, y + 3, juce::jmax(thumbSize, 6) - 6,
                                                  juce::jmax(height, 6) - 6);
    if(thumb.isEmpty())
        return;
    g.setColour(colour);
    g.fillRoundedRectangle(thumb.toFloat(), 4.0f);
}

int ScrollBarLookAndFeel::getDefaultScrollbarWidth()
{
    return 12;
}
