#include "QuarvelVuMeter.h"
#include "CommonLookAndFeel.h"
#include "PaintingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace Orvane::Common
{
namespace
{
constexpr int leftBarRow = 2;  // middle rows of the bars, clear of the rounded corners
constexpr int rightBarRow = 9; // bar at m - 4 .. m - 1 with m = 12

// Lit pixels of a bar are opaque (the gradient); the unlit ground is white at alpha 0x1a.
int LitLength(const juce::Image& image, int row)
{
    int length = 0;
    while(8 + length < image.getWidth() && image.getPixelAt(8 + length, row).getAlpha() == 255)
        ++length;
    return length;
}

juce::Image PaintMeter(float left, float right, int width, int height = 28)
{
    auto data = std::make_shared<QuarvelVolumeData>();
    data->left = left;
    data->right = right;
    QuarvelVuMeter meter(data);
    meter.setSize(width, height);
    return Testing::PaintComponent(meter);
}

bool Near(juce::Colour a, juce::Colour b, int allowed)
{
    return std::abs(a.getRed() - b.getRed()) <= allowed && std::abs(a.getGreen() - b.getGreen()) <= allowed &&
           std::abs(a.getBlue() - b.getBlue()) <= allowed && a.getAlpha() == b.getAlpha();
}
} // namespace

TEST(QuarvelVuMeter, LitLengthFollowsTheLevelInDecibelsOnEachBar)
{
    juce::ScopedJuceInitialiser_GUI gui;
    constexpr int width = 270;
    constexpr int length = width - 16;
    struct Case
    {
        const char* name;
        float level;
        int lit;
    };
    const Case cases[] = {
        {"full scale fills the bar", 1.0f, length},
        {"above full scale fills the bar", 3.0f, length},
        {"half scale, about -6 dB, lights about 93 percent", 0.5f,
         juce::roundToInt(length * (84.0 + 20.0 * std::log10(0.5)) / 84.0)},
        {"-60 dB lights two sevenths", 0.001f, juce::roundToInt(length * 24.0 / 84.0)},
        {"just above -84 dB lights next to nothing", 0.0000635f, 0},
        {"below -84 dB lights nothing", 0.00006f, 0},
        {"silence lights nothing", 0.0f, 0},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::Image onLeft = PaintMeter(c.level, 0.0f, width);
        EXPECT_NEAR(LitLength(onLeft, leftBarRow), c.lit, 1);
        EXPECT_EQ(LitLength(onLeft, rightBarRow), 0);
        const juce::Image onRight = PaintMeter(0.0f, c.level, width);
        EXPECT_NEAR(LitLength(onRight, rightBarRow), c.lit, 1);
        EXPECT_EQ(LitLength(onRight, leftBarRow), 0);
    }
}

TEST(QuarvelVuMeter, FullBarRunsFromGreenToOrangeOverTheUnlitGround)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::Image full = PaintMeter(1.0f, 0.0f, 270);
    // The gradient runs from x = 0 to x = 254, so the bar starts a little past the green end.
    EXPECT_TRUE(Near(full.getPixelAt(8, leftBarRow), juce::Colour(0xff18b17a), 12));
    EXPECT_TRUE(Near(full.getPixelAt(260, leftBarRow), juce::Colour(0xffd86919), 12));
    // The silent bar shows its ground only.
    const juce::Colour ground = full.getPixelAt(100, rightBarRow);
    EXPECT_EQ(ground.getAlpha(), 0x1a);
    EXPECT_EQ(ground.withAlpha(1.0f), juce::Colours::white);
    EXPECT_EQ(full.getPixelAt(4, leftBarRow).getAlpha(), 0); // left of the bars stays clear
}

TEST(QuarvelVuMeter, ScaleHasATickEverySixDecibelsAndNarrowMetersShowOnlyTheTicks)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::Colour text = CommonLookAndFeel::TextColor;

    const juce::Image wide = PaintMeter(1.0f, 1.0f, 270);
    for(int decibels = -84; decibels <= 0; decibels += 6)
    {
        SCOPED_TRACE(decibels);
        const int x = (decibels + 84) * 254 / 84 + 8;
        EXPECT_EQ(wide.getPixelAt(x, 12), text);
        EXPECT_EQ(wide.getPixelAt(x, 13), text);
    }
    EXPECT_NE(wide.getPixelAt(10, 12), text); // between ticks
    // The numbers stand below the ticks.
    EXPECT_FALSE(
        Testing::BoundsWhere(wide.getClippedImage({0, 14, 270, 14}), [](juce::Colour c) { return c.getAlpha() != 0; })
            .isEmpty());

    for(const int width : {16, 5})
    {
        SCOPED_TRACE(width);
        const juce::Image narrow = PaintMeter(1.0f, 1.0f, width);
        EXPECT_TRUE(Testing::DrawnBounds(narrow.getClippedImage({0, 0, width, 12})).isEmpty()) << "no bars";
        EXPECT_EQ(narrow.getPixelAt(8 < width ? 8 : width - 1, 12).getAlpha() != 0, 8 < width);
        if(8 < width)
        {
            EXPECT_EQ(narrow.getPixelAt(8, 13), text);
        }
    }
}

TEST(QuarvelVuMeter, ShortMetersDrawTheBarsWithoutTicks)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Height 12: the scale has no room; both bars are still drawn, the right one at 8 .. 11.
    const juce::Image image = PaintMeter(1.0f, 1.0f, 100, 12);
    EXPECT_NEAR(LitLength(image, leftBarRow), 84, 1);
    EXPECT_NEAR(LitLength(image, rightBarRow), 84, 1);
    // An empty record (no processor) shows silence.
    QuarvelVuMeter meter(nullptr);
    meter.setSize(100, 28);
    EXPECT_EQ(LitLength(Testing::PaintComponent(meter), leftBarRow), 0);
}
} // namespace Orvane::Common
