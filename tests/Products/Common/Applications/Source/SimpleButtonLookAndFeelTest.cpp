/*
 * Paints a button's background and its text separately through the look, and compares pixels,
 * alpha values or whole images with what is expected. The fixture owns both the look under test
 * and the application's look, which is the global default while a test runs. The tests change
 * size, enabled state and connected edges on one button and paint again, so each check depends on
 * the state left by the lines before it.
 */
#include "SimpleButtonLookAndFeel.h"
#include "QuarvelLookAndFeel.h"

#include "PaintingTestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using namespace Testing;

class SimpleButtonLookAndFeelTest : public ::testing::Test
{
protected:
    SimpleButtonLookAndFeelTest()
    {
        // The default look is the application's, as in the program; text is drawn in white.
        juce::LookAndFeel::setDefaultLookAndFeel(&defaultLook);
        look.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        look.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
        look.setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        button.setLookAndFeel(&look);
    }
    ~SimpleButtonLookAndFeelTest() override
    {
        // Both looks are members and are destroyed after this body, so the button and the global
        // default must let go of them first.
        button.setLookAndFeel(nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    juce::Image Background(juce::Colour colour, bool highlighted)
    {
        // The image takes the button's size, so a test must call setSize before it paints.
        return PaintImage(button.getWidth(), button.getHeight(),
                          [&](juce::Graphics& g) { look.drawButtonBackground(g, button, colour, highlighted, false); });
    }

    juce::Image Text()
    {
        return PaintImage(button.getWidth(), button.getHeight(),
                          [&](juce::Graphics& g) { look.drawButtonText(g, button, false, false); });
    }

    juce::ScopedJuceInitialiser_GUI gui;
    QuarvelLookAndFeel defaultLook;
    SimpleButtonLookAndFeel look{juce::Justification::centred};
    juce::TextButton button{"MULTISAMPLE"};
};
} // namespace

TEST_F(SimpleButtonLookAndFeelTest, BackgroundIsGrayWhenDisabledAndDarkerWhenHighlighted)
{
    button.setSize(60, 20);
    const juce::Colour colour(0xff4080c0);
    // The centre pixel is clear of corners and outline, so it shows the plain fill.
    EXPECT_EQ(PixelAt(Background(colour, false), 30, 10), colour.getARGB());
    EXPECT_EQ(PixelAt(Background(colour, true), 30, 10), colour.darker(0.08f).getARGB());
    button.setEnabled(false);
    // Still painted as highlighted: the disabled gray wins over both the given colour and the
    // darkening.
    EXPECT_EQ(PixelAt(Background(colour, true), 30, 10), CommonLookAndFeel::ButtonGrayColor.getARGB());
}

TEST_F(SimpleButtonLookAndFeelTest, CornersAreSquareOnlyWhereTheButtonJoinsANeighbour)
{
    button.setSize(60, 20);
    const juce::Colour colour(0xff4080c0);
    // A rounded corner covers its outermost pixel partly or not at all, so a square corner shows
    // there as a higher alpha.
    const auto rounded = Background(colour, false);
    button.setConnectedEdges(juce::Button::ConnectedOnLeft);
    const auto joined = Background(colour, false);
    // Left corners square, right corners still rounded.
    EXPECT_GT(joined.getPixelAt(0, 0).getAlpha(), rounded.getPixelAt(0, 0).getAlpha());
    EXPECT_GT(joined.getPixelAt(0, 19).getAlpha(), rounded.getPixelAt(0, 19).getAlpha());
    EXPECT_EQ(joined.getPixelAt(59, 0).getAlpha(), rounded.getPixelAt(59, 0).getAlpha());
}

TEST_F(SimpleButtonLookAndFeelTest, TextIsSixTenthsOfTheHeightAtMostSixteenWithCappedIndents)
{
    // For 140 x 20 the font is 0.6 x 20 = 12. The side indent is round(7.2) = 7, capped to 3, and
    // the one above and below is round(6) = 6, capped to 4, which leaves 134 x 12. At 30 high the
    // font would be 18 and is capped to 16.
    struct Case
    {
        const char* name;
        int width, height;
        float fontHeight;
        juce::Rectangle<int> area; // where the text is fitted
    };
    // Indents: min(round(0.6 x font height), 3) at the sides; min(round(0.3 x height), 4) above and below.
    const Case cases[] = {
        {"30 high", 140, 30, 16.0f, {3, 4, 134, 22}},
        {"20 high", 140, 20, 12.0f, {3, 4, 134, 12}},
        {"10 high", 140, 10, 6.0f, {3, 3, 134, 4}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        button.setSize(c.width, c.height);
        const auto expected =
            PaintImage(c.width, c.height,
                       [&](juce::Graphics& g)
                       {
                           g.setColour(juce::Colours::white);
                           g.setFont(juce::Font(c.fontHeight));
                           // At most two lines; a scale of 0 makes JUCE use its default limit for
                           // squeezing text.
                           g.drawFittedText(button.getButtonText(), c.area, juce::Justification::centred, 2, 0.0f);
                       });
        const auto text = Text();
        // Two blank images would also be the same, so make sure first that something was drawn.
        EXPECT_FALSE(DrawnBounds(text).isEmpty());
        EXPECT_TRUE(SameImages(text, expected));
    }
}

TEST_F(SimpleButtonLookAndFeelTest, NarrowButtonDrawsNoTextAndDisabledTextIsHalfTransparent)
{
    // That leaves 6 - 3 - 3 = 0 pixels for the text.
    button.setSize(6, 20); // indents 3 + 3
    EXPECT_TRUE(DrawnBounds(Text()).isEmpty());

    button.setSize(140, 30);
    button.setEnabled(false);
    const auto text = Text();
    EXPECT_FALSE(DrawnBounds(text).isEmpty());
    // Half of 255 is about 128, so no pixel of the white text may be more opaque than that.
    EXPECT_TRUE(BoundsWhere(text, [](juce::Colour c) { return c.getAlpha() > 128; }).isEmpty());
}
} // namespace Orvane::Common
