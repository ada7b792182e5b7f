/*
 * Paints a scroll bar through its look alone, without a window, and checks single pixels and the
 * bounds of the thumb. The fixture passes a fixed thumb start of 20 and size of 40, so that
 * expected positions can be worked out by hand.
 */
#include "ScrollBarLookAndFeel.h"

#include "PaintingTestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using namespace Testing;

class ScrollBarLookAndFeelTest : public ::testing::Test
{
protected:
    ScrollBarLookAndFeelTest()
    {
        look.setColour(juce::ScrollBar::backgroundColourId, juce::Colours::black);
        bar.setLookAndFeel(&look);
    }
    ~ScrollBarLookAndFeelTest() override { bar.setLookAndFeel(nullptr); }

    juce::Image Paint(bool vertical, int width, int height, bool mouseOver = false)
    {
        return PaintImage(width, height,
                          [&](juce::Graphics& g)
                          { look.drawScrollbar(g, bar, 0, 0, width, height, vertical, 20, 40, mouseOver, false); });
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ScrollBarLookAndFeel look;
    juce::ScrollBar bar{true};
};
} // namespace

TEST_F(ScrollBarLookAndFeelTest, DrawsBackgroundTrackAndAThumbInsetThreePixels)
{
    const juce::Colour track(0xff1d1d1d);
    const juce::Colour thumb(0xff484848);
    const auto vertical = Paint(true, 12, 100);
    EXPECT_EQ(PixelAt(vertical, 0, 0), 0xff000000u);
    EXPECT_EQ(PixelAt(vertical, 1, 1), track.getARGB());
    // The thumb covers 20 to 60 along the bar; 3 pixels off every side give y 23, height 40 - 6 =
    // 34, x 3 and width 12 - 6 = 6.
    EXPECT_EQ(BoundsWhere(vertical, [&](juce::Colour c) { return c != track && c != juce::Colours::black; }),
              juce::Rectangle<int>(3, 23, 6, 34));
    EXPECT_EQ(PixelAt(vertical, 6, 40), thumb.getARGB());

    const auto horizontal = Paint(false, 100, 12, true);
    EXPECT_EQ(PixelAt(horizontal, 40, 6), thumb.brighter(0.25f).getARGB());
    EXPECT_EQ(look.getDefaultScrollbarWidth(), 12);
}

TEST_F(ScrollBarLookAndFeelTest, BarUnderSixPixelsAcrossHasNoThumb)
{
    // An inset of 3 on both sides would leave 5 - 6 = -1 pixels across, so there is nothing to
    // fill.
    const auto image = Paint(true, 5, 100);
    EXPECT_EQ(CountOfColour(image, juce::Colour(0xff484848)), 0);
    EXPECT_EQ(PixelAt(image, 0, 50), 0xff000000u);
}
} // namespace Orvane::Common
