#pragma once
#include "CommonLookAndFeel.h"

/** The look of the main window's scroll bars: 12 pixels wide, the bar's background with its track inset by one
    pixel, and a rounded thumb inset by three. The main window owns one. Message thread only. */
class ScrollBarLookAndFeel : public Orvane::Common::CommonLookAndFeel
{
public:
    ScrollBarLookAndFeel() = default;
    ~ScrollBarLookAndFeel() override;

    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollBar, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;
};
