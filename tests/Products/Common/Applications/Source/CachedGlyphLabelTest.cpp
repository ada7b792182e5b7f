/*
 * Paints a cached glyph label into an image and judges the pixels, either against the same text
 * drawn straight through juce::Graphics or by counting background, outline and text colours. The
 * fixture gives the label fixed colours and a border; a test then sets text, size and font,
 * paints, and compares. The reference drawing reads the label's current state, so it has to be
 * made after the label is set up. The last test checks the properties of a freshly built combo box
 * label instead.
 */
#include "CachedGlyphLabel.h"
#include "QuarvelLookAndFeel.h"

#include "PaintingTestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using namespace Testing;

class CachedGlyphLabelTest : public ::testing::Test
{
protected:
    CachedGlyphLabelTest()
    {
        label.setLookAndFeel(&look);
        label.setColour(juce::Label::backgroundColourId, background);
        label.setColour(juce::Label::textColourId, juce::Colours::white);
        label.setColour(juce::Label::outlineColourId, outline);
        // The order is top 3, left 6, bottom 2, right 4. Four different values make swapped sides
        // visible as shifted text.
        label.setBorderSize(juce::BorderSize<int>(3, 6, 2, 4));
    }
    ~CachedGlyphLabelTest() override { label.setLookAndFeel(nullptr); }

    // What the framework draws for the same text without any cache.
    juce::Image DirectDrawing(const juce::Font& font, int maximumLines)
    {
        return PaintImage(label.getWidth(), label.getHeight(),
                          [&](juce::Graphics& g)
                          {
                              g.fillAll(background);
                              g.setColour(juce::Colours::white);
                              g.setFont(font);
                              const auto border = label.getBorderSize();
                              g.drawFittedText(label.getText(), border.subtractedFrom(label.getLocalBounds()),
                                               label.getJustificationType(), maximumLines,
                                               label.getMinimumHorizontalScale());
                              // The outline goes on last, over the text, since a pixel comparison
                              // would show a different painting order wherever the two meet.
                              g.setColour(outline);
                              g.drawRect(label.getLocalBounds(), 1);
                          });
    }

    const juce::Colour background{0xff202020};
    const juce::Colour outline{0xff808080};
    // Members are built in this order and destroyed in reverse: JUCE has to be up before the look
    // and the label exist, and the label goes before the look it points to.
    juce::ScopedJuceInitialiser_GUI gui;
    QuarvelLookAndFeel look;
    CachedGlyphLabel label{"Original Key", juce::Font(15.0f), juce::Justification::centredLeft};
};
} // namespace

TEST_F(CachedGlyphLabelTest, CachedDrawingEqualsTheFrameworksDirectDrawing)
{
    EXPECT_EQ(label.getName(), "Original Key");
    struct Case
    {
        const char* name;
        juce::String text;
        int width, height;
        juce::Justification justification;
        int maximumLines;
    };
    // The line limit follows from the height left by the border's 5 pixels and the 15 high font:
    // 40 - 5 = 35 holds two lines, 24 - 5 = 19 holds one, and 12 - 5 = 7 holds none but still
    // counts as one.
    const Case cases[] = {
        {"one line", "Original Key", 120, 24, juce::Justification::centredLeft, 1},
        {"squashed", "A text much too long for the room", 80, 22, juce::Justification::centred, 1},
        {"two lines", "Several words that need more than one line", 90, 40, juce::Justification::topLeft, 2},
        {"lower than a line", "Short", 60, 12, juce::Justification::centredRight, 1},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        label.setJustificationType(c.justification);
        label.setText(c.text, juce::dontSendNotification);
        label.setSize(c.width, c.height);
        label.CookGlyphArrangement();
        const auto cached = PaintComponent(label);
        EXPECT_TRUE(SameImages(cached, DirectDrawing(label.getFont(), c.maximumLines)));
        EXPECT_GT(CountOfColour(cached, background), 0);
        // The inside of the outline has four pixels more than this bound: for 120 x 24 it is 118 *
        // 22 = 2596 against 2880 - 288 = 2592. A label without text would therefore fail.
        EXPECT_LT(CountOfColour(cached, background), c.width * c.height - 2 * (c.width + c.height)); // text shows
    }
}

TEST_F(CachedGlyphLabelTest, WithoutTextOrRoomOnlyBackgroundAndOutlineArePainted)
{
    const auto onlyFrame = [&]
    {
        const auto image = PaintComponent(label);
        const int w = label.getWidth();
        const int h = label.getHeight();
        return CountOfColour(image, background) == (w - 2) * (h - 2) &&
               CountOfColour(image, outline) == 2 * w + 2 * (h - 2);
    };
    label.setSize(100, 20);
    label.setText({}, juce::sendNotificationSync);
    EXPECT_TRUE(onlyFrame());

    label.setText("Tune", juce::sendNotificationSync);
    // Width 9 is one less than the side borders need, while height 5 below leaves exactly zero, so
    // negative and empty room are both covered.
    label.setSize(9, 20); // border left 6 + right 4
    EXPECT_TRUE(onlyFrame());
    label.setSize(40, 5); // border top 3 + bottom 2
    EXPECT_TRUE(onlyFrame());
}

TEST_F(CachedGlyphLabelTest, FontChangeAloneShowsAtTheNextResizeOrTextChange)
{
    label.setText("Level", juce::dontSendNotification);
    label.setSize(100, 30);
    const auto before = PaintComponent(label);
    label.setFont(juce::Font(24.0f));
    EXPECT_TRUE(SameImages(PaintComponent(label), before));
    // Going to 101 and back forces real size changes, yet ends at the old size so the images stay
    // comparable.
    label.setSize(101, 30);
    label.setSize(100, 30);
    EXPECT_FALSE(SameImages(PaintComponent(label), before));
    EXPECT_TRUE(SameImages(PaintComponent(label), DirectDrawing(juce::Font(24.0f), 1)));
}

TEST_F(CachedGlyphLabelTest, DisabledLabelUsesOwnColour36AndADarkerOutline)
{
    // Large, straight strokes give fully covered pixels; thin text might show just blended edge
    // colours and miss the exact text colour.
    label.setFont(juce::Font(40.0f));
    label.setText("IIII", juce::dontSendNotification);
    label.setSize(120, 50);
    label.setEnabled(false);
    const auto image = PaintComponent(label);
    EXPECT_GT(CountOfColour(image, juce::Colour(0xff686868)), 0);
    EXPECT_EQ(CountOfColour(image, juce::Colours::white), 0);
    EXPECT_EQ(PixelAt(image, 0, 0), outline.darker(0.4f).getARGB());
}

TEST_F(CachedGlyphLabelTest, ComboBoxLabelIsBufferedLeftAlignedAndBordered)
{
    ComboBoxLabel comboLabel(juce::Font(13.0f));
    EXPECT_TRUE(comboLabel.getText().isEmpty());
    EXPECT_TRUE(comboLabel.getName().isEmpty());
    EXPECT_EQ(comboLabel.getComponentID(), "ComboBoxCachedGlyphLabel");
    EXPECT_EQ(comboLabel.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ(comboLabel.getBorderSize(), juce::BorderSize<int>(0, 4, 0, 2));
    EXPECT_NE(comboLabel.getCachedComponentImage(), nullptr);
}
} // namespace Orvane::Common
