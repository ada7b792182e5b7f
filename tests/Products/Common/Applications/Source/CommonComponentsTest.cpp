// The shared components and their looks: looks-and-feels, labels, tabs, value widgets and text.
#include "CachedGlyphLabel.h"
#include "CommonLookAndFeel.h"
#include "DividerComponent.h"
#include "FieldEditCommit.h"
#include "PaintingTestSupport.h"
#include "ProgressBarComponent.h"
#include "QuarvelApplicationContext.h"
#include "QuarvelLookAndFeel.h"
#include "ScrollBarLookAndFeel.h"
#include "SimpleButtonLookAndFeel.h"
#include "TabComponent.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"
#include "UndoableTextButton.h"
#include "UndoableTextEditor.h"
#include "Utf8Text.h"
#include "ValueEditComponent.h"
#include "ValueEditWithLabelComponent.h"
#include "ValueSliderWithLabelAndEditComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace Orvane::Common
{
namespace
{
using namespace Testing;
using Look = CommonLookAndFeel;

// Fixture for the tests of the shared look. A test that attaches look to a component detaches it
// again with setLookAndFeel(nullptr) as its last step, so that no component still refers to the
// look when the fixture destroys it.
class CommonLookAndFeelTest : public ::testing::Test
{
protected:
    // Stays the first member: members are built in order and destroyed in reverse, so JUCE's GUI
    // side is up before the look is constructed and goes down only after the look is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    QuarvelLookAndFeel look; // the common look with nothing changed
};
} // namespace

// Pins exact theme values. The static palette colours are read from the class, the JUCE widget
// colours through findColour of the look, so a change in either place shows up here.
TEST_F(CommonLookAndFeelTest, PaletteAndColourTablesHoldTheThemeColours)
{
    // getARGB packs alpha into the top byte, so 0xff2a7adb is opaque with red 2a, green 7a and
    // blue db. The other constants in this file are read the same way.
    EXPECT_EQ(Look::ButtonValue1Color.getARGB(), 0xff2a7adbu);
    EXPECT_EQ(Look::TextColor.getARGB(), 0xffb3b3b3u);
    EXPECT_EQ(Look::ButtonValue2Color.getARGB(), 0xff3c9a54u);
    EXPECT_EQ(look.findColour(juce::Slider::trackColourId).getARGB(), 0xff003c84u);
    EXPECT_EQ(look.findColour(juce::ScrollBar::thumbColourId).getARGB(), 0xff484848u);
    EXPECT_EQ(look.findColour(juce::TableHeaderComponent::backgroundColourId).getARGB(), 0xffa3a3a3u);

    // The look's own colour ids run without gaps from 0 up to numCommonColourIds.
    // isColourSpecified is asked first because findColour answers black for an id that was not
    // set, which could pass for a real dark colour.
    for(int id = 0; id < Look::numCommonColourIds; ++id)
        EXPECT_TRUE(look.isColourSpecified(id)) << id;
    // Samples from the own ids, including ones that are not opaque: id 4 is black with alpha 0x8a,
    // which is 138 of 255, and id 10 is fully transparent.
    const std::pair<int, juce::uint32> ownColours[] = {
        {0, 0xff0060d4},  {4, 0x8a000000},  {9, 0xff2d2d2d},  {10, 0x00000000}, {14, 0xff242424},
        {29, 0xff505050}, {31, 0xff1c1c1c}, {36, 0xff686868}, {37, 0xffd9d9d9}, {41, 0xffdf0505},
    };
    for(const auto& [id, colour] : ownColours)
        EXPECT_EQ(look.findColour(id).getARGB(), colour) << id;

    // A component whose look lacks the own ids reads them as opaque black, without asserting.
    juce::LookAndFeel_V4 plainLook;
    // Declared after plainLook, so the component is destroyed before the look it uses.
    juce::Component component;
    // The plain look is attached explicitly, so the lookup ends there and cannot find the own ids
    // in some other default look.
    component.setLookAndFeel(&plainLook);
    EXPECT_EQ(Look::FindCommonColour(component, Look::dividerColourId), juce::Colours::black);
    // A colour set on the component itself is found before the look is asked, so the black
    // fallback no longer applies.
    component.setColour(Look::dividerColourId, juce::Colours::red);
    EXPECT_EQ(Look::FindCommonColour(component, Look::dividerColourId), juce::Colours::red);
    component.setLookAndFeel(nullptr);
}

// Calls drawScrollbar directly with a thumb starting at 10 and 30 long, then compares the area
// that was drawn. Two pixels are taken off each side across the bar: 8 leaves a thumb 4 wide, 4
// leaves 0 and 3 would leave -1, so the last two cases draw nothing. The thumb's start and length
// along the bar are kept unchanged.
TEST_F(CommonLookAndFeelTest, ScrollBarThumbIsInsetTwoPixelsAcrossAndVanishesOnNarrowBars)
{
    // The bar is only an argument to the drawing call. Orientation and size come from the case, so
    // one vertical bar also serves the horizontal cases.
    juce::ScrollBar bar(true);
    bar.setLookAndFeel(&look);
    const auto thumb = juce::Colour(0xff484848);
    struct Case
    {
        const char* name;
        bool vertical;
        int width, height;
        juce::Rectangle<int> expectedThumb; // empty: nothing drawn
    };
    const Case cases[] = {
        {"vertical, 8 wide", true, 8, 100, {2, 10, 4, 30}},
        {"horizontal, 8 high", false, 100, 8, {10, 2, 30, 4}},
        {"vertical, 4 wide", true, 4, 100, {}},
        {"horizontal, 3 high", false, 100, 3, {}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto image =
            PaintImage(c.width, c.height,
                       [&](juce::Graphics& g)
                       { look.drawScrollbar(g, bar, 0, 0, c.width, c.height, c.vertical, 10, 30, false, false); });
        EXPECT_EQ(DrawnBounds(image), c.expectedThumb);
        // An empty rectangle has no centre worth sampling, so the colour is checked only where a
        // thumb is expected.
        if(!c.expectedThumb.isEmpty())
        {
            EXPECT_EQ(PixelAt(image, c.expectedThumb.getCentreX(), c.expectedThumb.getCentreY()), thumb.getARGB());
        }
    }
    // Mouse over and mouse down are both passed as true. The sampled point (4, 25) is the middle
    // of a thumb that covers x 2 to 6 and y 10 to 40.
    const auto hovered = PaintImage(
        8, 100, [&](juce::Graphics& g) { look.drawScrollbar(g, bar, 0, 0, 8, 100, true, 10, 30, true, true); });
    EXPECT_EQ(PixelAt(hovered, 4, 25), thumb.brighter(0.25f).getARGB());
    EXPECT_EQ(look.getDefaultScrollbarWidth(), 8);
    bar.setLookAndFeel(nullptr);
}

// Gives the off text pure blue and the on text pure red, then looks for either channel in the
// drawn text. Since the two colours share no channel, even the faint pixels at the glyph edges
// show which colour was used.
TEST_F(CommonLookAndFeelTest, TextButtonsFillFlatAndUseTheOnTextColourWhenHighlightedDownOrToggled)
{
    juce::TextButton button("MMMM");
    button.setLookAndFeel(&look);
    button.setSize(80, 24);
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff0000ff));
    button.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffff0000));
    struct Case
    {
        // The three states are set one at a time, which shows that each of them alone is enough to
        // select the on colour.
        const char* name;
        bool highlighted, down, toggled;
        bool expectOn;
    };
    const Case cases[] = {
        {"normal", false, false, false, false},
        {"highlighted", true, false, false, true},
        {"down", false, true, false, true},
        {"toggled on", false, false, true, true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The toggle state is read from the button itself, whereas highlighted and down are passed
        // to the drawing call. The notification is left out because only the drawing matters here.
        button.setToggleState(c.toggled, juce::dontSendNotification);
        const auto image =
            PaintImage(80, 24, [&](juce::Graphics& g) { look.drawButtonText(g, button, c.highlighted, c.down); });
        const auto red = BoundsWhere(image, [](juce::Colour p) { return p.getRed() > 0; });
        const auto blue = BoundsWhere(image, [](juce::Colour p) { return p.getBlue() > 0; });
        // Exactly one of the two colours may appear: in the normal case red is empty and blue is
        // not, and in the other three cases the reverse.
        EXPECT_EQ(red.isEmpty(), !c.expectOn);
        EXPECT_EQ(blue.isEmpty(), c.expectOn);
    }

    // Highlighted and down are both true, yet each of the 80 x 24 = 1920 pixels must have the
    // plain colour that was passed in. A single shaded, outlined or rounded pixel would lower the
    // count.
    const auto background = PaintImage(
        80, 24, [&](juce::Graphics& g) { look.drawButtonBackground(g, button, juce::Colour(0xff808080), true, true); });
    EXPECT_EQ(CountOfColour(background, juce::Colour(0xff808080)), 80 * 24); // no hover shade, outline or corners
    // Being disabled does change the fill: it becomes 0.25 darker than the colour passed in, here
    // without any mouse state.
    button.setEnabled(false);
    const auto disabled = PaintImage(80, 24,
                                     [&](juce::Graphics& g)
                                     { look.drawButtonBackground(g, button, juce::Colour(0xff808080), false, false); });
    EXPECT_EQ(PixelAt(disabled, 0, 0), juce::Colour(0xff808080).darker(0.25f).getARGB());
    button.setLookAndFeel(nullptr);
}

// Paints only the background of an editor and samples one pixel inside it, once for each state
// that should change the fill.
TEST_F(CommonLookAndFeelTest, DisabledAndReadOnlyTextEditorsGetTheReadOnlyBackground)
{
    juce::TextEditor editor;
    editor.setLookAndFeel(&look);
    // Captures the editor by reference, so each call paints with the state the editor has at that
    // moment.
    const auto paintBackground = [&]
    {
        return PixelAt(PaintImage(20, 10, [&](juce::Graphics& g) { look.fillTextEditorBackground(g, 20, 10, editor); }),
                       5, 5);
    };
    EXPECT_EQ(paintBackground(), Look::TextEditBackgroundColor.getARGB());
    editor.setReadOnly(true);
    EXPECT_EQ(paintBackground(), 0xff2d2d2du);
    // Read-only is switched off before the editor is disabled, so the next check proves that being
    // disabled is enough by itself.
    editor.setReadOnly(false);
    editor.setEnabled(false);
    EXPECT_EQ(paintBackground(), 0xff2d2d2du);
    // No outline, focused or not.
    EXPECT_TRUE(
        DrawnBounds(PaintImage(20, 10, [&](juce::Graphics& g) { look.drawTextEditorOutline(g, 20, 10, editor); }))
            .isEmpty());
    editor.setLookAndFeel(nullptr);
}

// The popup background is an outer line, an inner line and a fill, sampled from outside to inside.
// Two lines on each side use 4 pixels across, which decides whether a fill is left.
TEST_F(CommonLookAndFeelTest, PopupMenuBackgroundHasTwoBordersAndFillsOnlyWhenThereIsRoom)
{
    const auto large = PaintImage(20, 20, [&](juce::Graphics& g) { look.drawPopupMenuBackground(g, 20, 20); });
    EXPECT_EQ(PixelAt(large, 0, 0), 0xff060606u);
    // x 19 is the last column of a 20 wide image, so this also proves that the outer line closes
    // at the right edge.
    EXPECT_EQ(PixelAt(large, 19, 10), 0xff060606u);
    EXPECT_EQ(PixelAt(large, 1, 1), 0xff555555u);
    EXPECT_EQ(PixelAt(large, 10, 10), Look::PopupBackgroundColor.getARGB());

    // At 4 x 4 the two lines use up the whole area: the outer one takes rows and columns 0 and 3,
    // the inner one 1 and 2. No pixel may have the fill colour.
    const auto small = PaintImage(4, 4, [&](juce::Graphics& g) { look.drawPopupMenuBackground(g, 4, 4); });
    EXPECT_EQ(PixelAt(small, 0, 0), 0xff060606u);
    EXPECT_EQ(PixelAt(small, 2, 2), 0xff555555u);
    EXPECT_EQ(CountOfColour(small, Look::PopupBackgroundColor), 0);
    EXPECT_EQ(look.getPopupMenuFont().getHeight(), 14.0f);
}

// The two lines are one pixel high each, at y 0 and y 9 of a bar 10 high. That leaves 8 rows of 30
// pixels, 240 in all, for the background.
TEST_F(CommonLookAndFeelTest, MenuBarHasOutlineLinesAboveAndBelowTheBackground)
{
    juce::MenuBarComponent bar;
    const auto image = PaintImage(30, 10, [&](juce::Graphics& g) { look.drawMenuBarBackground(g, 30, 10, true, bar); });
    EXPECT_EQ(PixelAt(image, 5, 0), Look::DisabledOutlineColor.getARGB());
    EXPECT_EQ(PixelAt(image, 5, 9), Look::DisabledOutlineColor.getARGB());
    EXPECT_EQ(CountOfColour(image, Look::BackgroundColor), 30 * 8);
}

// Follows a tip through the places where it has to be moved: free space, the bottom edge, the
// right edge and an area narrower than its text. Expected positions are derived from the measured
// size where the font decides that size.
TEST_F(CommonLookAndFeelTest, TooltipBoundsStayInsideTheParentArea)
{
    const juce::Rectangle<int> area(0, 0, 800, 600);
    // With free space around it the tip starts at the pointer's x and 16 pixels below it: (100,
    // 100) gives (100, 116).
    const auto plain = look.getTooltipBounds("Tip", {100, 100}, area);
    EXPECT_EQ(plain.getPosition(), juce::Point<int>(100, 116));
    EXPECT_GT(plain.getWidth(), 14);
    EXPECT_GT(plain.getHeight(), 6);

    // Near the bottom: placed well above the pointer, not just above it.
    const auto nearBottom = Look::GetValuePopupBounds("Tip", {100, 590}, area);
    // The height cancels out, so the lower edge is at 600 - 28 = 572 for a tip of any height, 18
    // pixels above the pointer at 590.
    EXPECT_EQ(nearBottom.getY(), 600 - nearBottom.getHeight() - 28);
    // Near the right edge: moved left to end at the edge.
    const auto nearRight = Look::GetValuePopupBounds("Tip", {795, 100}, area);
    // Starting at the pointer's x of 795 would leave only 5 pixels before the edge at 800, so the
    // right edge is pinned and the start moves left by the tip's own width.
    EXPECT_EQ(nearRight.getRight(), 800);

    // The area starts at (10, 20) rather than at the origin, so a result that ignored the area's
    // own position would fail.
    const juce::Rectangle<int> narrow(10, 20, 60, 600);
    // The text has 200 characters and cannot fit on one line in 60 pixels. The width is cut to
    // that of the area, and then x can only be the area's left edge, although the pointer is at
    // 30.
    const auto cut = Look::GetValuePopupBounds(juce::String::repeatedString("wide text ", 20), {30, 40}, narrow);
    EXPECT_EQ(cut.getWidth(), 60);
    EXPECT_EQ(cut.getX(), 10);

    const auto tip = PaintImage(60, 20, [&](juce::Graphics& g) { look.drawTooltip(g, "x", 60, 20); });
    EXPECT_EQ(PixelAt(tip, 1, 1), Look::DarkBackgroundColor.getARGB());
}

// Checks that measuring and drawing a tooltip agree. The tip is drawn into an image of exactly the
// measured size, its lines are counted from the pixels, and the amount of text is compared with
// the same text drawn on one line without a limit.
TEST_F(CommonLookAndFeelTest, ALongTooltipIsDrawnWholeOnTheWrappedLinesItsBoundsWereMeasuredFor)
{
    const juce::String tip =
        "Click a key to play it. Alt+click or Ctrl+Shift+click sets the original key of the selected zone.";
    // The expected two lines below hold for a text of this length, so a change to the literal
    // stops the test here rather than at a confusing line count.
    ASSERT_EQ(tip.length(), 97);
    // The application's look with its embedded typeface, which the tooltips measure and draw with.
    const auto context = std::make_unique<QuarvelApplicationContext>();
    // While the context exists, the default look is the application's. The cast also gives access
    // to GetDefaultFont, which the comparison drawing below needs.
    auto* appLook = dynamic_cast<CommonLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE(appLook, nullptr);
    // The area is much larger than the tip and the pointer far from its far edges, so only the
    // wrapping rule decides the size.
    const auto bounds = appLook->getTooltipBounds(tip, {100, 100}, {0, 0, 1600, 1200});
    const auto image =
        PaintImage(bounds.getWidth(), bounds.getHeight(),
                   [&](juce::Graphics& g) { appLook->drawTooltip(g, tip, bounds.getWidth(), bounds.getHeight()); });

    // Brightness above the background, summed over a row or an image: where and how much text is drawn.
    const int ground = Look::DarkBackgroundColor.getRed();
    // Adds up how far the red channel rises above the background. Partly covered edge pixels count
    // in proportion, which makes the sum a measure of the amount of text. Pixels darker than the
    // background count as 0 instead of being subtracted.
    const auto inkOfRow = [ground](const juce::Image& picture, int y)
    {
        int ink = 0;
        for(int x = 0; x < picture.getWidth(); ++x)
            ink += juce::jmax(0, picture.getPixelAt(x, y).getRed() - ground);
        return ink;
    };
    // A line of text is a run of rows with text; a row of background alone lies between two lines.
    std::vector<juce::Range<int>> lines;
    for(int y = 0; y < image.getHeight(); ++y)
        if(inkOfRow(image, y) > 0)
        {
            // The end of a juce::Range is exclusive, so a row directly below the last run has y
            // equal to its end and extends it. Rows 5, 6 and 7 become the range 5 to 8, and text
            // in row 12 then starts a new range.
            if(!lines.empty() && lines.back().getEnd() == y)
                lines.back().setEnd(y + 1);
            else
                lines.push_back({y, y + 1});
        }
    EXPECT_EQ(lines.size(), 2u) << bounds.toString();
    // The bound is 400 for the wrapped text plus 14 for the room beside it. The text alone on one
    // line would be wider, or it would not have wrapped.
    EXPECT_LE(bounds.getWidth(), 400 + 14);
    // Nothing touches the top or bottom edge: no line is cut.
    EXPECT_EQ(inkOfRow(image, 0), 0);
    // The last row is the height minus one. Ink there would mean that the lower parts of the
    // second line had been cut by the measured height.
    EXPECT_EQ(inkOfRow(image, image.getHeight() - 1), 0);

    // As much text as the whole tip drawn on one unbounded line in the same font: nothing is cut off or replaced
    // by an ellipsis.
    const auto whole = PaintImage(1000, 40,
                                  [&](juce::Graphics& g)
                                  {
                                      // The same background as in the tooltip is needed, because
                                      // the ink is measured as the difference from it.
                                      g.fillAll(Look::DarkBackgroundColor);
                                      g.setColour(Look::TextColor);
                                      g.setFont(appLook->GetDefaultFont());
                                      // The y of drawSingleLineText is the baseline, so 25 in an
                                      // image 40 high leaves room for the letters above it and the
                                      // descenders below it.
                                      g.drawSingleLineText(tip, 10, 25);
                                  });
    const auto totalInk = [&](const juce::Image& picture)
    {
        double ink = 0;
        for(int y = 0; y < picture.getHeight(); ++y)
            ink += inkOfRow(picture, y);
        return ink;
    };
    // The two totals may differ a little, since glyphs at other fractions of a pixel are smoothed
    // differently. The tolerance of 5 percent is roughly the ink of five of the 97 characters.
    EXPECT_NEAR(totalInk(image) / totalInk(whole), 1.0, 0.05);
}

// Covers both parts of the combo box: the label that the look creates for the box, and the painted
// fill with its arrow. The box's colours and enabled state are changed step by step, and each step
// builds on the one before.
TEST_F(CommonLookAndFeelTest, ComboBoxIsAFlatFillWithTheCaretAndACachedGlyphLabel)
{
    juce::ComboBox box;
    // Attaching the look makes the box create its label through it, so this has to happen before
    // the child is looked up.
    box.setLookAndFeel(&look);
    box.setSize(120, 24);
    box.addItem("One", 1);
    box.setSelectedId(1, juce::dontSendNotification);

    // The label is the first child of the box. The cast fails with null if something else is found
    // there, and the assertion then stops the test before label is used.
    auto* label = dynamic_cast<juce::Label*>(box.getChildComponent(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getComponentID(), "ComboBoxCachedGlyphLabel");
    // The label takes the full height but ends 14 pixels before the right edge: 120 - 14 = 106.
    // The arrow is drawn over the rest.
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(0, 0, 106, 24));
    EXPECT_EQ(label->getFont().getHeight(), 13.0f);

    // The button rectangle is passed as four zeros, so a correct arrow position can only come from
    // the size of the box.
    const auto paintBox = [&]
    { return PaintImage(120, 24, [&](juce::Graphics& g) { look.drawComboBox(g, 1, 1, false, 0, 0, 0, 0, box); }); };
    // The brightest red of the caret box at (W - 7 - 8, H / 2 - 8), 16 x 16.
    const auto caretRed = [](const juce::Image& image)
    {
        int brightest = 0;
        for(int y = 4; y < 20; ++y)
            for(int x = 105; x < 120; ++x)
                brightest = juce::jmax(brightest, (int) image.getPixelAt(x, y).getRed());
        return brightest;
    };
    box.setColour(juce::ComboBox::arrowColourId, juce::Colour(0xffff0000));
    const auto normal = paintBox();
    EXPECT_EQ(PixelAt(normal, 2, 2), Look::TextEditBackgroundColor.getARGB());
    // The fill is gray, with equal red and green. A pixel with more red than green must therefore
    // belong to the red arrow, smoothed edges included.
    const auto caret = BoundsWhere(normal, [](juce::Colour c) { return c.getRed() > c.getGreen(); });
    EXPECT_FALSE(caret.isEmpty());
    EXPECT_TRUE(juce::Rectangle<int>(105, 4, 16, 16).contains(caret)) << caret.toString();

    box.setEnabled(false);
    const auto disabled = paintBox();
    EXPECT_EQ(PixelAt(disabled, 2, 2), Look::DisabledTextEditBackgroundColor.getARGB());
    EXPECT_LT(caretRed(disabled), caretRed(normal)); // darker arrow

    // With an invisible arrow the whole image, 120 x 24 = 2880 pixels, must have the disabled
    // fill. This also shows that no outline is drawn.
    box.setColour(juce::ComboBox::arrowColourId, juce::Colours::transparentBlack);
    const auto hidden = paintBox();
    EXPECT_EQ(CountOfColour(hidden, Look::DisabledTextEditBackgroundColor), 120 * 24);
    box.setLookAndFeel(nullptr);
}

// Draws single header columns and reads the position of the arrow from the bounds of what was
// drawn. The column is recognised as an icon column by its name, "Favorite", and then draws no
// text that could disturb the measurement.
TEST_F(CommonLookAndFeelTest, SortArrowOfAnIconColumnSitsAtTheRightEdge)
{
    juce::TableHeaderComponent header;
    header.setLookAndFeel(&look);
    // Takes the sort flags as a parameter, so the same column can be drawn with and without an
    // arrow.
    const auto paintColumn = [&](const juce::String& name, int width, int flags)
    {
        return PaintImage(width, 20,
                          [&](juce::Graphics& g)
                          { look.drawTableHeaderColumn(g, header, name, 1, width, 20, false, false, flags); });
    };
    // W 100: arrow width 10 at x 86, centred at (91, 10) in an 8 x 6 box; the icon itself is not drawn.
    const auto sorted = paintColumn("Favorite", 100, juce::TableHeaderComponent::sortedForwards);
    // The 8 x 6 box centred at (91, 10) covers x 87 to 95 and y 7 to 13. The rectangle tested
    // against is one pixel larger on each side to allow for smoothed edges.
    const auto arrow = DrawnBounds(sorted);
    EXPECT_FALSE(arrow.isEmpty());
    EXPECT_TRUE(juce::Rectangle<int>(86, 6, 10, 8).contains(arrow)) << arrow.toString();
    // Without a sort flag the same column is completely empty, which proves that the pixels found
    // above belonged to the arrow.
    EXPECT_TRUE(DrawnBounds(paintColumn("Favorite", 100, 0)).isEmpty());

    // The arrow of a named column follows the name.
    const auto named = DrawnBounds(paintColumn("ab", 100, juce::TableHeaderComponent::sortedBackwards));
    // The bounds include both the name and the arrow. An arrow at the right edge of a column 100
    // wide would push them far beyond 40.
    EXPECT_LT(named.getRight(), 40);
    // A column narrower than 8 is laid out as 8 wide and draws without failing.
    EXPECT_NO_FATAL_FAILURE(paintColumn("Name", 3, juce::TableHeaderComponent::sortedForwards));
    header.setLookAndFeel(nullptr);
}

// Draws the string "12" and the number 12, which look the same, so only the type held by the
// juce::var can cause the different alignment. The row backgrounds are checked separately below.
TEST_F(CommonLookAndFeelTest, ListCellsAlignStringsLeftAndNumbersRightAndSkipVoidValues)
{
    // The column name defaults to an ordinary text column. The favourite check passes its own name
    // to get the icon behaviour instead.
    const auto paintCell = [&](const juce::var& value, const juce::String& column = "Name")
    {
        return DrawnBounds(PaintImage(
            200, 20, [&](juce::Graphics& g) { look.PaintLibrarianListCell(g, 0, 1, column, 200, 20, false, value); }));
    };
    EXPECT_TRUE(paintCell(juce::var()).isEmpty());
    const auto text = paintCell(juce::var("12"));
    const auto number = paintCell(juce::var(12));
    // The positions of an empty rectangle would mean nothing in the comparisons that follow, so
    // the test stops here if no text was drawn.
    ASSERT_FALSE(text.isEmpty());
    ASSERT_FALSE(number.isEmpty());
    EXPECT_LT(text.getX(), 8);
    EXPECT_GT(number.getRight(), 190);
    // In the "Favorite" column a number is a state and not a text, so the cell drawing leaves it
    // blank.
    EXPECT_TRUE(paintCell(juce::var(1), "Favorite").isEmpty());

    struct Row
    {
        int number;
        bool selected;
        juce::uint32 colour;
    };
    // Rows 0 and 1 show the two alternating backgrounds. Row 3 is odd and selected, so its colour
    // also proves that the selection replaces the stripe.
    for(const auto& row : {Row{0, false, 0xff1b1b1b}, Row{1, false, 0xff242424}, Row{3, true, 0xff0060d4}})
    {
        const auto image = PaintImage(10, 10,
                                      [&](juce::Graphics& g)
                                      { look.PaintLibrarianListRowBackground(g, row.number, 10, 10, row.selected); });
        EXPECT_EQ(PixelAt(image, 5, 5), row.colour) << row.number;
    }
}

// The three flags at the end of the call are vertical, mouse over and dragging. With the mouse
// away nothing may be drawn at all; with the mouse over it the whole bar, 6 x 30 = 180 pixels, is
// highlighted.
TEST_F(CommonLookAndFeelTest, ResizerBarShowsOnlyWhileTheMouseIsOverOrDragging)
{
    EXPECT_TRUE(DrawnBounds(PaintImage(6, 30,
                                       [&](juce::Graphics& g)
                                       { look.drawStretchableLayoutResizerBar(g, 6, 30, true, false, false); }))
                    .isEmpty());
    const auto over = PaintImage(
        6, 30, [&](juce::Graphics& g) { look.drawStretchableLayoutResizerBar(g, 6, 30, true, true, false); });
    EXPECT_EQ(CountOfColour(over, Look::BlueHighlightColor), 6 * 30);
}
namespace
{
// The contrast ratio of two opaque colours (relative luminance, as for legible text): 1 for equal colours, 21
// for black on white.
double ContrastRatio(juce::Colour a, juce::Colour b)
{
    // The three weights add up to 1, so white has luminance 1 and black 0. Green counts most,
    // because the eye is most sensitive to it.
    const auto luminance = [](juce::Colour c)
    {
        // Channel values are stored on a curve and must be made linear before they can be weighted
        // and added. Very dark values use the straight part of the curve, the others the power
        // function.
        const auto linear = [](juce::uint8 channel)
        {
            const double v = channel / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
    };
    const double la = luminance(a), lb = luminance(b);
    // The added 0.05 keeps the division defined when the darker colour is black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// Uses a real file browser on a temporary folder, since the selected row's colour depends on how
// JUCE's list and the look work together. One row is selected and the other left alone, then both
// are sampled from the same image.
TEST_F(CommonLookAndFeelTest, TheFileChoosersSelectedRowStandsOutFromTheList)
{
    // The folder and the filter are declared before the browser, which uses both, so the browser
    // is destroyed first.
    Testing::TemporaryFolder folder;
    ASSERT_TRUE(folder.GetFile("Bass.velkbank").replaceWithText("x"));
    ASSERT_TRUE(folder.GetFile("Piano.velkbank").replaceWithText("x"));
    juce::WildcardFileFilter filter("*.velkbank", {}, {});
    juce::FileBrowserComponent browser(juce::FileBrowserComponent::openMode |
                                           juce::FileBrowserComponent::canSelectFiles,
                                       folder.GetFolder(), &filter, nullptr);
    browser.setLookAndFeel(&look);
    browser.setSize(400, 300); // narrow enough that rows show the name only, without size and date
    // The browser creates its own list, and the cast fails if it chose another kind of view.
    auto* list = dynamic_cast<juce::FileListComponent*>(browser.getDisplayComponent());
    ASSERT_NE(list, nullptr);
    // The folder is read on a background thread and the rows arrive later, so the message loop has
    // to run until both files are listed.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([list] { return list->getModel()->getNumRows() == 2; }));
    // The list box keeps its own count of rows. It is brought up to date with the model first,
    // because a row it does not know yet cannot be selected.
    list->updateContent();
    list->selectRow(1);
    ASSERT_TRUE(list->isRowSelected(1));

    const auto image = PaintComponent(*list);
    // Right of the names, where each row shows only its background.
    const auto backgroundOf = [&](int row)
    {
        // Passing true gives the row's position relative to the list component, which is the
        // coordinate system of the painted image.
        const auto area = list->getRowPosition(row, true);
        return image.getPixelAt(area.getRight() - 10, area.getCentreY());
    };
    const auto selected = backgroundOf(1);
    const auto unselected = backgroundOf(0);
    const auto listBackground = look.findColour(juce::ListBox::backgroundColourId);
    // The plain row must show the list's own background, so the contrast measured below is what a
    // user sees between neighbouring rows.
    EXPECT_EQ(unselected, listBackground);
    EXPECT_EQ(selected, CommonLookAndFeel::BlueHighlightColor);
    // Two contrasts matter: the selected row against the list, where 2.5 is enough for an area of
    // colour, and the text on that row, which needs 4.5 to be read easily.
    EXPECT_GT(ContrastRatio(selected, listBackground), 2.5);
    EXPECT_GT(
        ContrastRatio(look.findColour(juce::DirectoryContentsDisplayComponent::highlightedTextColourId), selected),
        4.5);
    browser.setLookAndFeel(nullptr);
}

// Draws one file row directly, plain and selected, and measures the contrast of the text in each
// of its three columns.
TEST_F(CommonLookAndFeelTest, FileChooserRowsShowNameSizeAndDateReadablyAlsoWhenSelected)
{
    // The thread is not started and the list has no folder. Both exist only because
    // drawFileBrowserRow wants a list component as an argument.
    juce::TimeSliceThread thread("file list");
    juce::DirectoryContentsList contents(nullptr, thread);
    juce::FileListComponent list(contents);
    list.setLookAndFeel(&look);
    const int width = 600;
    const int height = 24;
    for(const bool selected : {false, true})
    {
        SCOPED_TRACE(selected ? "selected row" : "plain row");
        const auto ground = selected ? look.findColour(juce::DirectoryContentsDisplayComponent::highlightColourId)
                                     : look.findColour(juce::ListBox::backgroundColourId);
        const auto row =
            PaintImage(width, height,
                       [&](juce::Graphics& g)
                       {
                           // The list background is painted first, as it would be behind a real
                           // row. A plain row need not fill itself, and its ground is then still
                           // the expected one.
                           g.fillAll(look.findColour(juce::ListBox::backgroundColourId));
                           look.drawFileBrowserRow(g, width, height, juce::File("/tmp/Pad.wav"), "Pad.wav", nullptr,
                                                   "1.2 MB", "14 Dec 2026 22:17", false, selected, 0, list);
                       });
        // The point near the upper right corner lies outside the three text columns, so it shows
        // the ground alone. The contrasts below are measured against this ground.
        EXPECT_EQ(PixelAt(row, width - 2, 1), ground.getARGB());
        // The strongest contrast in the name, the size and the date columns: their text's colour on the row.
        for(const auto& column : {juce::Rectangle<int>(32, 0, 388, height), juce::Rectangle<int>(420, 0, 52, height),
                                  juce::Rectangle<int>(480, 0, 112, height)})
        {
            SCOPED_TRACE(column.toString().toStdString());
            // Starts at the ratio of two equal colours, so a column without any text stays at 1
            // and fails. The maximum is used because smoothed edge pixels have less contrast than
            // the solid parts of a letter.
            double strongest = 1.0;
            for(int y = column.getY(); y < column.getBottom(); ++y)
                for(int x = column.getX(); x < column.getRight(); ++x)
                    strongest = juce::jmax(strongest, ContrastRatio(row.getPixelAt(x, y), ground));
            EXPECT_GE(strongest, 4.5);
        }
    }
    list.setLookAndFeel(nullptr);
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
using namespace Testing;

// Each test here creates its own application context, since creating and destroying it is what is
// being tested. The GUI and the temporary home exist before the test body starts and outlive any
// context made in it.
class QuarvelLookAndFeelTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryHome home;
};

// Draws a fixed text with the given font so that two fonts can be compared by their pixels.
// Ellipses are switched off, so a size too wide for the image shows the plain letters and not a
// shortened text.
juce::Image DrawText(const juce::Font& font)
{
    return PaintImage(300, 60,
                      [&](juce::Graphics& g)
                      {
                          g.setColour(juce::Colours::white);
                          g.setFont(font);
                          g.drawText("Quarvel 1.2.4 Ag", 0, 0, 300, 60, juce::Justification::centred, false);
                      });
}
} // namespace

// Checks the typeface twice, by identity and by pixels: a font made from nothing but a height must
// use the same typeface object as the context's own font, and must draw the same image.
TEST_F(QuarvelLookAndFeelTest, ContextMakesEmbeddedRobotoTheDefaultSansSerifFaceAtEverySize)
{
    // Held by pointers so that the test can end the contexts one at a time and look at the default
    // look afterwards.
    auto context = std::make_unique<QuarvelApplicationContext>();
    auto* look = dynamic_cast<QuarvelLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE(look, nullptr);

    auto roboto = context->appFont.getTypefacePtr();
    ASSERT_NE(roboto, nullptr);
    EXPECT_EQ(roboto->getName(), "Roboto");
    EXPECT_EQ(roboto->getStyle(), "Regular");

    // The sizes include 17.3, which is not a whole number, so the default face has to work for
    // arbitrary heights and not just for a few prepared ones.
    for(const float height : {9.0f, 13.0f, 17.3f, 41.0f})
    {
        SCOPED_TRACE(height);
        const juce::Font defaultFace(height);
        EXPECT_EQ(defaultFace.getTypefacePtr(), roboto);
        EXPECT_TRUE(SameImages(DrawText(defaultFace), DrawText(juce::Font(roboto).withHeight(height))));
    }

    // A second context shares the typeface; the last one to go takes the look with it.
    auto second = std::make_unique<QuarvelApplicationContext>();
    EXPECT_EQ(second->appFont.getTypefacePtr(), roboto);
    // The second context goes first. The look must disappear only with the last one, so the
    // default look is checked after both resets. The pointer look is not used again from here on.
    second.reset();
    context.reset();
    EXPECT_EQ(dynamic_cast<QuarvelLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
using namespace Testing;

// Fixture for the scroll bar look with its own background. The destructor detaches the bar in its
// body, which runs before any member is destroyed, so the bar does not refer to the look while the
// two are taken down.
class ScrollBarLookAndFeelTest : public ::testing::Test
{
protected:
    ScrollBarLookAndFeelTest()
    {
        // An opaque black background differs from the track and the thumb, so the three layers can
        // be told apart by colour.
        look.setColour(juce::ScrollBar::backgroundColourId, juce::Colours::black);
        bar.setLookAndFeel(&look);
    }
    ~ScrollBarLookAndFeelTest() override { bar.setLookAndFeel(nullptr); }

    // Draws a bar filling the whole image, with a thumb that starts at 20 and is 40 long. The
    // mouse button is passed as not pressed.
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

// Reads the three layers from outside to inside: background at the edge, the track one pixel
// further in, and the thumb three pixels in.
TEST_F(ScrollBarLookAndFeelTest, DrawsBackgroundTrackAndAThumbInsetThreePixels)
{
    const juce::Colour track(0xff1d1d1d);
    const juce::Colour thumb(0xff484848);
    const auto vertical = Paint(true, 12, 100);
    EXPECT_EQ(PixelAt(vertical, 0, 0), 0xff000000u);
    EXPECT_EQ(PixelAt(vertical, 1, 1), track.getARGB());
    // Whatever is neither track nor background is thumb. With 3 pixels off each side, a width of
    // 12 becomes 6, the start moves from 20 to 23 and the length shrinks from 40 to 34. Unlike the
    // common look, this one shortens the thumb along the bar too.
    EXPECT_EQ(BoundsWhere(vertical, [&](juce::Colour c) { return c != track && c != juce::Colours::black; }),
              juce::Rectangle<int>(3, 23, 6, 34));
    EXPECT_EQ(PixelAt(vertical, 6, 40), thumb.getARGB());

    const auto horizontal = Paint(false, 100, 12, true);
    // The horizontal thumb covers x 23 to 57, so (40, 6) is its middle. The mouse is over the bar
    // here, hence the brighter colour.
    EXPECT_EQ(PixelAt(horizontal, 40, 6), thumb.brighter(0.25f).getARGB());
    EXPECT_EQ(look.getDefaultScrollbarWidth(), 12);
}

// Three pixels from each side need 6, and a bar 5 wide has less, so there is no room for a thumb.
// The background must still be drawn.
TEST_F(ScrollBarLookAndFeelTest, BarUnderSixPixelsAcrossHasNoThumb)
{
    const auto image = Paint(true, 5, 100);
    EXPECT_EQ(CountOfColour(image, juce::Colour(0xff484848)), 0);
    EXPECT_EQ(PixelAt(image, 0, 50), 0xff000000u);
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
using namespace Testing;

// Fixture that installs the application's look as the default and puts the button look under test
// on a single button. Both are undone in the destructor, before the members they point to are
// destroyed.
class SimpleButtonLookAndFeelTest : public ::testing::Test
{
protected:
    SimpleButtonLookAndFeelTest()
    {
        // The default look is the application's, as in the program; text is drawn in white.
        juce::LookAndFeel::setDefaultLookAndFeel(&defaultLook);
        look.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        look.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
        // A transparent outline keeps the edge pixels free of a second colour, so the corner
        // comparison sees only the shape of the fill.
        look.setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        button.setLookAndFeel(&look);
    }
    ~SimpleButtonLookAndFeelTest() override
    {
        button.setLookAndFeel(nullptr);
        // The default look points at a member of this fixture and would be left dangling for the
        // next test if it were not reset.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Takes the size from the button, so a test must call setSize before painting. The pressed
    // state is not varied here.
    juce::Image Background(juce::Colour colour, bool highlighted)
    {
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

// The sample point (30, 10) is the centre of the button, away from the rounded corners.
TEST_F(SimpleButtonLookAndFeelTest, BackgroundIsGrayWhenDisabledAndDarkerWhenHighlighted)
{
    button.setSize(60, 20);
    const juce::Colour colour(0xff4080c0);
    EXPECT_EQ(PixelAt(Background(colour, false), 30, 10), colour.getARGB());
    EXPECT_EQ(PixelAt(Background(colour, true), 30, 10), colour.darker(0.08f).getARGB());
    button.setEnabled(false);
    // Highlighted is still passed as true. The gray result shows that the disabled state is
    // decided first and gets no hover shade.
    EXPECT_EQ(PixelAt(Background(colour, true), 30, 10), CommonLookAndFeel::ButtonGrayColor.getARGB());
}

// Corners are compared by alpha: a rounded corner leaves its outermost pixel partly or wholly
// uncovered, while a square one covers it. The same button is painted before and after it is
// joined on the left.
TEST_F(SimpleButtonLookAndFeelTest, CornersAreSquareOnlyWhereTheButtonJoinsANeighbour)
{
    button.setSize(60, 20);
    const juce::Colour colour(0xff4080c0);
    const auto rounded = Background(colour, false);
    button.setConnectedEdges(juce::Button::ConnectedOnLeft);
    const auto joined = Background(colour, false);
    // Left corners square, right corners still rounded.
    EXPECT_GT(joined.getPixelAt(0, 0).getAlpha(), rounded.getPixelAt(0, 0).getAlpha());
    EXPECT_GT(joined.getPixelAt(0, 19).getAlpha(), rounded.getPixelAt(0, 19).getAlpha());
    // The right side is compared for equality, which proves that joining the left side leaves the
    // other corners as they were.
    EXPECT_EQ(joined.getPixelAt(59, 0).getAlpha(), rounded.getPixelAt(59, 0).getAlpha());
}

// Rebuilds the expected text with plain JUCE calls and compares the images. The font height, the
// side indents and the vertical indents all follow from the height of the button, and each has its
// own upper limit.
TEST_F(SimpleButtonLookAndFeelTest, TextIsSixTenthsOfTheHeightAtMostSixteenWithCappedIndents)
{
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
                           g.drawFittedText(button.getButtonText(), c.area, juce::Justification::centred, 2, 0.0f);
                       });
        const auto text = Text();
        // Two blank images would also be equal, so the test first makes sure that there is text at
        // all.
        EXPECT_FALSE(DrawnBounds(text).isEmpty());
        EXPECT_TRUE(SameImages(text, expected));
    }
}

// With 6 pixels across, the two side indents leave no width for text. The second part uses a
// normal size, so its result depends only on the disabled state.
TEST_F(SimpleButtonLookAndFeelTest, NarrowButtonDrawsNoTextAndDisabledTextIsHalfTransparent)
{
    button.setSize(6, 20); // indents 3 + 3
    EXPECT_TRUE(DrawnBounds(Text()).isEmpty());

    button.setSize(140, 30);
    button.setEnabled(false);
    const auto text = Text();
    EXPECT_FALSE(DrawnBounds(text).isEmpty());
    // White text at half opacity reaches an alpha of about 128 where a letter covers a pixel
    // fully, so nothing may lie above that.
    EXPECT_TRUE(BoundsWhere(text, [](juce::Colour c) { return c.getAlpha() > 128; }).isEmpty());
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
using namespace Testing;

// Fixture for a label that keeps its laid out glyphs between paints. It gives the label distinct
// colours and an uneven border, and offers an uncached drawing of the same content to compare
// with.
class CachedGlyphLabelTest : public ::testing::Test
{
protected:
    CachedGlyphLabelTest()
    {
        label.setLookAndFeel(&look);
        label.setColour(juce::Label::backgroundColourId, background);
        label.setColour(juce::Label::textColourId, juce::Colours::white);
        label.setColour(juce::Label::outlineColourId, outline);
        // The order is top, left, bottom, right. The four values differ, so two swapped sides
        // would shift the text and be noticed.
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
                              // The text is fitted into the area inside the border, while the fill
                              // and the outline use the full bounds.
                              g.drawFittedText(label.getText(), border.subtractedFrom(label.getLocalBounds()),
                                               label.getJustificationType(), maximumLines,
                                               label.getMinimumHorizontalScale());
                              g.setColour(outline);
                              g.drawRect(label.getLocalBounds(), 1);
                          });
    }

    const juce::Colour background{0xff202020};
    const juce::Colour outline{0xff808080};
    juce::ScopedJuceInitialiser_GUI gui;
    QuarvelLookAndFeel look;
    CachedGlyphLabel label{"Original Key", juce::Font(15.0f), juce::Justification::centredLeft};
};
} // namespace

// Compares the cached label pixel by pixel with the direct drawing, over texts that fit, must be
// squeezed, need wrapping or are too tall for the space.
TEST_F(CachedGlyphLabelTest, CachedDrawingEqualsTheFrameworksDirectDrawing)
{
    EXPECT_EQ(label.getName(), "Original Key");
    struct Case
    {
        const char* name;
        juce::String text;
        int width, height;
        juce::Justification justification;
        // The number of lines the 15 high font gets in the height left by the border of 3 + 2. A
        // height of 40 leaves 35 and so two lines. A height of 12 leaves 7, less than one line,
        // but one is still drawn.
        int maximumLines;
    };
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
        // Rebuilds the glyphs explicitly after the three setters, so the comparison does not
        // depend on which of them do so themselves.
        label.CookGlyphArrangement();
        const auto cached = PaintComponent(label);
        EXPECT_TRUE(SameImages(cached, DirectDrawing(label.getFont(), c.maximumLines)));
        EXPECT_GT(CountOfColour(cached, background), 0);
        // A frame one pixel wide covers 2 x (w + h) - 4 pixels. Falling below this bound therefore
        // takes at least a few pixels of text: at 120 x 24 an empty label would show 2596
        // background pixels, and the limit is 2592.
        EXPECT_LT(CountOfColour(cached, background), c.width * c.height - 2 * (c.width + c.height)); // text shows
    }
}

// Covers the three ways to have nothing to lay out: no text, no width and no height inside the
// border. The background and the outline have to be painted all the same.
TEST_F(CachedGlyphLabelTest, WithoutTextOrRoomOnlyBackgroundAndOutlineArePainted)
{
    // Counts both colours, and together they must account for the whole image. At 100 x 20 that is
    // 98 x 18 = 1764 background and 200 + 36 = 236 outline pixels, 2000 in total.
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
    // The border needs 10 pixels across and the label has 9, so the text area would have a width
    // of -1.
    label.setSize(9, 20); // border left 6 + right 4
    EXPECT_TRUE(onlyFrame());
    // Here the height is exactly used up, 3 + 2 = 5, so the text area is 0 high although it is
    // wide enough.
    label.setSize(40, 5); // border top 3 + bottom 2
    EXPECT_TRUE(onlyFrame());
}

// Shows when the cached glyphs are rebuilt. Setting a font is not enough: the old image stays
// until the size or the text changes, so code that changes the font must also cause one of these.
TEST_F(CachedGlyphLabelTest, FontChangeAloneShowsAtTheNextResizeOrTextChange)
{
    label.setText("Level", juce::dontSendNotification);
    label.setSize(100, 30);
    const auto before = PaintComponent(label);
    label.setFont(juce::Font(24.0f));
    EXPECT_TRUE(SameImages(PaintComponent(label), before));
    // Setting the same size again would not count as a resize, so the width goes to 101 and back.
    // The final size must be 100 x 30 again, or the images could not be compared.
    label.setSize(101, 30);
    label.setSize(100, 30);
    EXPECT_FALSE(SameImages(PaintComponent(label), before));
    EXPECT_TRUE(SameImages(PaintComponent(label), DirectDrawing(juce::Font(24.0f), 1)));
}

// The letters are large and have thick upright strokes, so some pixels are fully covered and have
// exactly the text colour instead of a smoothed mix.
TEST_F(CachedGlyphLabelTest, DisabledLabelUsesOwnColour36AndADarkerOutline)
{
    label.setFont(juce::Font(40.0f));
    label.setText("IIII", juce::dontSendNotification);
    label.setSize(120, 50);
    label.setEnabled(false);
    const auto image = PaintComponent(label);
    EXPECT_GT(CountOfColour(image, juce::Colour(0xff686868)), 0);
    // White is the normal text colour set by the fixture, so none of it may be left in the
    // disabled label.
    EXPECT_EQ(CountOfColour(image, juce::Colours::white), 0);
    EXPECT_EQ(PixelAt(image, 0, 0), outline.darker(0.4f).getARGB());
}

// Checks what ComboBoxLabel sets for itself when it is given only a font. The component id matters
// beyond this test, since the combo box test finds the same id on the label of a real box.
TEST_F(CachedGlyphLabelTest, ComboBoxLabelIsBufferedLeftAlignedAndBordered)
{
    ComboBoxLabel comboLabel(juce::Font(13.0f));
    EXPECT_TRUE(comboLabel.getText().isEmpty());
    EXPECT_TRUE(comboLabel.getName().isEmpty());
    EXPECT_EQ(comboLabel.getComponentID(), "ComboBoxCachedGlyphLabel");
    EXPECT_EQ(comboLabel.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ(comboLabel.getBorderSize(), juce::BorderSize<int>(0, 4, 0, 2));
    // A component has a cached image only after buffering was switched on, so this is how the test
    // sees it from outside.
    EXPECT_NE(comboLabel.getCachedComponentImage(), nullptr);
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
// Works on real tabs but plays the drag by calling the button's handlers itself, so neither a
// mouse nor waiting for a timer is needed.
class TabComponentTest : public ::testing::Test
{
protected:
    // A drag with an empty description, no source and the position 0, 0. It is enough here because
    // the tab is expected to react to any drag, whatever it carries.
    static juce::DragAndDropTarget::SourceDetails AnyDrag()
    {
        return juce::DragAndDropTarget::SourceDetails({}, nullptr, {});
    }

    // The tab button at index, as the component made it.
    static TabComponent::TabButton& ButtonAt(TabComponent& tabs, int index)
    {
        return *dynamic_cast<TabComponent::TabButton*>(tabs.getTabbedButtonBar().getTabButton(index));
    }

    juce::ScopedJuceInitialiser_GUI gui;
};

// Returns a plain new object without an owner. The tests pass it to addTab with true as the last
// argument, which hands it to the tabbed component for deletion.
juce::Component* MakePage()
{
    return new juce::Component();
}
} // namespace

// Runs the same sequence with switching on and off. Only the answer of isInterestedInDragSource
// differs: JUCE sends drag events to interested targets alone, so that answer is the switch, and
// the handlers themselves behave the same in both runs.
TEST_F(TabComponentTest, ADragThatStaysOverATabSwitchesToItOnlyWhenDragSwitchingIsOn)
{
    for(const bool switchesOnDrag : {true, false})
    {
        SCOPED_TRACE(switchesOnDrag);
        TabComponent tabs(switchesOnDrag);
        tabs.setSize(400, 300);
        tabs.addTab("General", juce::Colours::black, MakePage(), true);
        tabs.addTab("Audio", juce::Colours::black, MakePage(), true);
        EXPECT_EQ(tabs.getTabBarDepth(), 30);
        EXPECT_EQ(tabs.getOrientation(), juce::TabbedButtonBar::TabsAtTop);
        ASSERT_EQ(tabs.getCurrentTabIndex(), 0);

        auto& audio = ButtonAt(tabs, 1);
        EXPECT_EQ(audio.isInterestedInDragSource(AnyDrag()), switchesOnDrag);

        // Leaving before the delay: no switch.
        audio.itemDragEnter(AnyDrag());
        // Entering only starts the timer. The front tab has not changed yet, so a drag that merely
        // crosses the tab has no effect.
        EXPECT_TRUE(audio.isTimerRunning());
        audio.itemDragExit(AnyDrag());
        EXPECT_FALSE(audio.isTimerRunning());
        EXPECT_EQ(tabs.getCurrentTabIndex(), 0);

        // The delay passing over the tab: its page comes to the front.
        audio.itemDragEnter(AnyDrag());
        // Called directly in place of waiting for the delay. The timer must then stop itself, or
        // it would keep selecting the tab for as long as the drag stays there.
        audio.timerCallback();
        EXPECT_FALSE(audio.isTimerRunning());
        EXPECT_EQ(tabs.getCurrentTabIndex(), 1);
    }
}

// Covers the tab's fixed width, its colours for the front and the back tab, and the layout of an
// extra component. The first tab added is in front.
TEST_F(TabComponentTest, TabsAreFlatFixedWidthAndTheFrontOneIsLighter)
{
    TabComponent tabs;
    tabs.setSize(400, 300);
    tabs.addTab("General", juce::Colours::black, MakePage(), true);
    tabs.addTab("Audio", juce::Colours::black, MakePage(), true);
    auto& bar = tabs.getTabbedButtonBar();
    // The component installs this look on itself. A cast to a reference throws if it is another
    // one, so the test fails at this point and not later with wrong colours.
    auto& look = dynamic_cast<TabComponent::TabLookAndFeel&>(tabs.getLookAndFeel());
    auto& front = *bar.getTabButton(0);
    auto& back = *bar.getTabButton(1);
    // Both titles give 100, although "General" and "Audio" differ in length, so the width does not
    // depend on the text.
    EXPECT_EQ(look.getTabButtonBestWidth(back, 30), 100);
    EXPECT_EQ(front.getWidth(), 100);

    const auto paintTab = [&look](juce::TabBarButton& button, bool mouseOver)
    {
        return Testing::PaintImage(button.getWidth(), button.getHeight(),
                                   [&](juce::Graphics& g) { look.drawTabButton(button, g, mouseOver, false); });
    };
    const auto frontImage = paintTab(front, false);
    const auto backImage = paintTab(back, false);
    const auto active = front.getActiveArea();
    const int y = active.getCentreY();
    // The right edge is exclusive, so one more than the gap is subtracted to get the last painted
    // column. The column after it is the first of the gap and has to be transparent.
    const int lastFilled = active.getRight() - look.tabGap - 1;
    EXPECT_EQ(frontImage.getPixelAt(active.getX(), y), CommonLookAndFeel::LightBackgroundColor);
    EXPECT_EQ(frontImage.getPixelAt(lastFilled, y), CommonLookAndFeel::LightBackgroundColor);
    EXPECT_EQ(backImage.getPixelAt(active.getX(), y), CommonLookAndFeel::BackgroundColor);
    // The gap at the right stays unpainted.
    EXPECT_EQ(frontImage.getPixelAt(lastFilled + 1, y).getAlpha(), 0);

    juce::Rectangle<int> textArea(0, 0, 92, 30);
    juce::Component extra;
    // The text area is passed by reference and changed by the call: it loses 4 pixels at the left,
    // going from 92 to 88 wide. The extra component gets no width, at the new left edge.
    EXPECT_EQ(look.getTabButtonExtraComponentBounds(front, textArea, extra), juce::Rectangle<int>(4, 0, 0, 30));
    EXPECT_EQ(textArea, juce::Rectangle<int>(4, 0, 88, 30));
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
using namespace Testing;

// A tenths-of-a-cent field as the editors use it: shown and typed in cents with one decimal.
std::optional<int> CentsToTenths(const juce::String& text)
{
    const auto trimmed = text.trim();
    if(trimmed.isEmpty() || !trimmed.containsOnly("-.0123456789"))
        return std::nullopt;
    // Rounds instead of cutting off, since a decimal such as 0.1 has no exact binary form and the
    // product can end up slightly below the whole number.
    return juce::roundToInt(trimmed.getDoubleValue() * 10.0);
}

// Connects a field to the property "tune" of a tree, starting at 50. The field writes through the
// undo manager, while the tests set values with nullptr and so leave no undo step. Whatever is in
// the history was therefore put there by the field, unless a test names its own transaction.
class ValueEditComponentTest : public ::testing::Test
{
protected:
    ValueEditComponentTest()
    {
        tree.setProperty("tune", 50, nullptr);
        // From here on the field and the property share one value, so a write on either side is
        // seen by the other.
        field.getTextValue().referTo(tree.getPropertyAsValue("tune", &undoManager));
        // On the screen, as in the program, so that the typing editor can take the focus.
        host.setSize(200, 100);
        host.addToDesktop(0);
        host.setVisible(true);
        host.addAndMakeVisible(field);
        field.setBounds(10, 10, 80, 20);
        // Starts with an empty history, so canUndo answers whether the test itself caused a
        // change.
        undoManager.clearUndoHistory();
    }

    // Presses near the middle of the field and moves once by the given distance. Both events carry
    // the same start point, and the distance from it is what counts.
    void Drag(int dx, int dy)
    {
        const juce::Point<float> start(40.0f, 10.0f);
        field.mouseDown(MouseEventAt(field, start, start));
        field.mouseDrag(MouseEventAt(field, start + juce::Point<float>((float) dx, (float) dy), start));
    }

    // Opens the text editor and returns it. It uses EXPECT because the ASSERT macros return
    // without a value and cannot be used in a function that returns something.
    juce::TextEditor& OpenEditor()
    {
        field.showEditor();
        auto* editor = field.getCurrentTextEditor();
        EXPECT_NE(editor, nullptr);
        return *editor;
    }

    // Replaces the whole text of the editor and confirms it, as a user would after typing over the
    // selected value.
    void Type(const juce::String& text)
    {
        auto& editor = OpenEditor();
        editor.setText(text, false);
        CommitEditor(editor);
    }

    // Presses Return in the editor and waits until the field has taken the entry and closed it.
    void CommitEditor(juce::TextEditor& editor)
    {
        // The field closes its editor later, through a message, so the loop must run before the
        // result can be read.
        editor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        EXPECT_TRUE(RunMessageLoopUntil([this] { return field.getCurrentTextEditor() == nullptr; }));
    }

    int Tune() const { return (int) tree["tune"]; }

    juce::ScopedJuceInitialiser_GUI gui;
    // Declared before the tree and the field, which both work with it, so that it outlives them.
    // For the same reason the host comes before its child, the field.
    juce::UndoManager undoManager;
    juce::ValueTree tree{"KeyZone"};
    juce::Component host;
    ValueEditComponent field{"Tune", &undoManager};
};
} // namespace

// A drag of 250 pixels stands for the whole range of 100, so one pixel is worth 0.4. Right and up
// increase the value, left and down decrease it, and the two directions are added.
TEST_F(ValueEditComponentTest, DragAcrossTwoHundredFiftyPixelsCoversTheRange)
{
    struct Case
    {
        const char* name;
        int dx, dy;
        int expected;
    };
    // From 50, 125 pixels right add 50. The 300 right would give 170 and stop at 100. The 25 up
    // add 10, 30 right and 30 down cancel each other, and 3 pixels are 1.2, rounded to 51.
    const Case cases[] = {
        {"125 right", 125, 0, 100},   {"beyond the maximum", 300, 0, 100}, {"125 down", 0, 125, 0},
        {"up increases", 0, -25, 60}, {"diagonal cancels", 30, 30, 50},    {"small step", 3, 0, 51},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Sets the start value again without an undo step, because each case counts from 50.
        tree.setProperty("tune", 50, nullptr);
        Drag(c.dx, c.dy);
        EXPECT_EQ(Tune(), c.expected);
    }
}

// Sends ten drag events in one gesture. As each is measured from the press, the last one decides:
// 100 pixels x 0.4 = 40, so the value is 90 and not the sum of all events.
TEST_F(ValueEditComponentTest, OneDragIsOneUndoStepNamedAfterTheField)
{
    const juce::Point<float> start(40.0f, 10.0f);
    field.mouseDown(MouseEventAt(field, start, start));
    for(int dx = 10; dx <= 100; dx += 10)
        field.mouseDrag(MouseEventAt(field, start + juce::Point<float>((float) dx, 0.0f), start));
    EXPECT_EQ(Tune(), 90);
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Tune");
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ(Tune(), 50);
    // One undo goes back to the value before the press and leaves the history empty, so the ten
    // events were joined into a single transaction.
    EXPECT_FALSE(undoManager.canUndo());
}

// With a constraint set, the field no longer applies its own limits. The first function changes
// nothing, so 250 pixels take 50 to 150, beyond the maximum. The second allows -10 to 10 and turns
// 0 - 100 into -10.
TEST_F(ValueEditComponentTest, ConstraintReplacesTheRangeClamp)
{
    field.constraint = [](int value) { return value; };
    Drag(250, 0);
    EXPECT_EQ(Tune(), 150);
    field.constraint = [](int value) { return juce::jlimit(-10, 10, value); };
    tree.setProperty("tune", 0, nullptr);
    Drag(-250, 0);
    EXPECT_EQ(Tune(), -10);
}

// The host is disabled, not the field, since a component counts as disabled when its parent is.
// The named transaction reveals a stray step: a new one would change the description, and a write
// into the open one would raise its count above 1.
TEST_F(ValueEditComponentTest, DisabledFieldIgnoresDragsAndBeginsNoStep)
{
    undoManager.beginNewTransaction("Earlier");
    tree.setProperty("tune", 40, &undoManager);
    host.setEnabled(false);
    Drag(100, 0);
    EXPECT_EQ(Tune(), 40);
    EXPECT_EQ(undoManager.getUndoDescription(), "Earlier");
    EXPECT_EQ(undoManager.getNumActionsInCurrentTransaction(), 1);
}

// Sends each entry through the same stages: text to number, then the constraint, then a write if
// the value differs. Each case runs once with Return and once with the commit from outside, and
// both ways must give the same result.
TEST_F(ValueEditComponentTest, TypedEntriesAreConvertedConstrainedOrRejectedByReturnAndByACommitBeforeAQuestion)
{
    struct Case
    {
        const char* name;
        bool converter;
        bool constraint;
        juce::String typed;
        int expected;
        // Tells whether an undo step is expected. It is false for a rejected entry and also for a
        // value equal to the present one.
        bool written;
    };
    // Without a converter the leading whole number is read, so "12.7" gives 12, which the
    // constraint doubles to 24. With the converter "1.2" is 12 tenths and also ends at 24. The -1
    // from "-0.1" must be written and not mistaken for a rejection.
    const Case cases[] = {
        {"plain number", false, false, "73", 73, true},
        {"converter", true, false, "4.5", 45, true},
        {"minus one tenth is a value", true, false, "-0.1", -1, true},
        {"rejected by the converter", true, false, "x", 50, false},
        {"leading integer then constraint", false, true, "12.7", 24, true},
        {"converter then constraint", true, true, "1.2", 24, true},
        {"same value", false, false, "50", 50, false},
    };
    // Return, and the commit that quitting and the other unsaved-changes questions make of an open editor.
    for(const bool byReturn : {true, false})
        for(const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.name) + (byReturn ? ", Return" : ", commit of the fields being edited"));
            // Both the value and the history are reset, so one case cannot make canUndo true for
            // the next.
            tree.setProperty("tune", 50, nullptr);
            undoManager.clearUndoHistory();
            field.textToValue =
                c.converter ? std::function<std::optional<int>(const juce::String&)>(CentsToTenths) : nullptr;
            field.constraint = c.constraint ? std::function<int(int)>([](int value) { return value * 2; }) : nullptr;
            if(byReturn)
                Type(c.typed);
            else
            {
                OpenEditor().setText(c.typed, false);
                // The result is the number of open fields that were closed. It is 1 also for a
                // rejected or unchanged entry, since the editor was open in those cases too.
                EXPECT_EQ(CommitFieldsBeingEdited(host), 1);
            }
            EXPECT_EQ(field.getCurrentTextEditor(), nullptr);
            EXPECT_EQ(Tune(), c.expected);
            EXPECT_EQ(undoManager.canUndo(), c.written);
            if(c.written)
            {
                EXPECT_EQ(undoManager.getUndoDescription(), "Change Tune");
            }
        }
}

// Sends keys to the field as the listener of its editor. A plain arrow changes the value by 1,
// with Shift by 10, and the editor's text follows: 50, 51, 41, 51 and then 61, limited to 55.
TEST_F(ValueEditComponentTest, ArrowKeysStepWhileTypingAndWriteOnlyChanges)
{
    field.maximum = 55;
    auto& editor = OpenEditor();
    EXPECT_EQ(editor.getText(), "50");
    // The whole text is selected when the editor opens, so the first typed character replaces the
    // old value.
    EXPECT_EQ(editor.getHighlightedRegion(), juce::Range<int>(0, 2));

    EXPECT_TRUE(field.keyPressed(juce::KeyPress(juce::KeyPress::upKey), &editor));
    EXPECT_EQ(Tune(), 51);
    EXPECT_TRUE(
        field.keyPressed(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0), &editor));
    EXPECT_EQ(Tune(), 41);
    EXPECT_EQ(editor.getText(), "41");
    EXPECT_TRUE(field.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0), &editor));
    EXPECT_EQ(Tune(), 51);
    EXPECT_TRUE(field.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0), &editor));
    EXPECT_EQ(Tune(), 55); // clamped to the maximum

    // A step that the clamp leaves where it is writes nothing.
    const int actions = undoManager.getNumActionsInCurrentTransaction();
    // The key still counts as handled at the limit, so it does not go on to the editor. The
    // unchanged number of actions proves that nothing was written.
    EXPECT_TRUE(field.keyPressed(juce::KeyPress(juce::KeyPress::upKey), &editor));
    EXPECT_EQ(undoManager.getNumActionsInCurrentTransaction(), actions);
    // Keys other than the arrows must be reported as not handled, otherwise the editor would not
    // receive what the user types.
    EXPECT_FALSE(field.keyPressed(juce::KeyPress('a'), &editor));

    // All steps taken while the editor was open undo together.
    CommitEditor(editor);
    // The steps wrote to the tree while the editor was open, so closing it has nothing new to
    // write, and a single undo takes back all the steps.
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Tune");
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ(Tune(), 50);
}

// A step is taken in stored units and then shown through the converter: one key press down is -1
// tenth, displayed as "-0.1". Both converters are set so that the text can be read back in the
// same form it was written.
TEST_F(ValueEditComponentTest, ArrowKeysGoThroughTheConverters)
{
    field.textToValue = CentsToTenths;
    field.valueToText = [](int tenths) { return juce::String(tenths / 10.0, 1); };
    tree.setProperty("tune", 0, nullptr);
    field.constraint = [](int value) { return juce::jlimit(-5, 5, value); };
    auto& editor = OpenEditor();
    EXPECT_EQ(editor.getText(), "0.0");
    field.keyPressed(juce::KeyPress(juce::KeyPress::downKey), &editor);
    EXPECT_EQ(Tune(), -1);
    EXPECT_EQ(editor.getText(), "-0.1");
}

// Separates text from outline by brightness, using different thresholds for the enabled and the
// disabled field, because half alpha moves both towards the dark ground.
TEST_F(ValueEditComponentTest, PaintsValueTextAndOutlineAtHalfAlphaWhenDisabled)
{
    field.setSize(80, 30);
    field.setFont(juce::Font(20.0f));
    field.valueToText = [](int value) { return "v" + juce::String(value); };
    // Full text pixels are brighter than the outline (0x88), which is brighter than the ground (0x1c).
    const auto textPixels = [](const juce::Image& image)
    { return BoundsWhere(image, [](juce::Colour c) { return c.getRed() > 0x90; }); };
    const auto enabled = PaintComponent(field);
    EXPECT_EQ(PixelAt(enabled, 0, 0), CommonLookAndFeel::OutlineColor.getARGB());
    EXPECT_EQ(PixelAt(enabled, 79, 29), CommonLookAndFeel::OutlineColor.getARGB());
    EXPECT_EQ(PixelAt(enabled, 2, 15), CommonLookAndFeel::TextEditBackgroundColor.getARGB());
    const auto text = textPixels(enabled);
    ASSERT_FALSE(text.isEmpty());
    // Text that starts at 4 or later and ends in the left half of the 80 pixels is left aligned
    // with an indent.
    EXPECT_GE(text.getX(), 4);
    EXPECT_LT(text.getRight(), 40);

    field.setEnabled(false);
    const auto disabled = PaintComponent(field);
    const auto halfOutline = CommonLookAndFeel::TextEditBackgroundColor.overlaidWith(
        CommonLookAndFeel::OutlineColor.withAlpha((juce::uint8) 128));
    // Painting and overlaidWith may round the blend differently, so a difference of 1 is accepted.
    EXPECT_NEAR(disabled.getPixelAt(0, 0).getRed(), halfOutline.getRed(), 1);
    EXPECT_TRUE(textPixels(disabled).isEmpty());
    // At half alpha the text (0xb3) on the ground (0x1c) is about 0x67, and the outline (0x88)
    // about 0x52. The limit of 0x60 lies between them, so what is found is text and not the frame.
    EXPECT_FALSE(BoundsWhere(disabled, [](juce::Colour c) { return c.getRed() > 0x60; }).isEmpty());

    // Too small to hold text: only the frame, without failing.
    field.setSize(6, 3);
    // At 6 x 3 the frame leaves an inside of 4 x 1, the 4 pixels of plain ground expected here.
    EXPECT_EQ(CountOfColour(PaintComponent(field), CommonLookAndFeel::TextEditBackgroundColor), 4);
}

} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
using namespace Testing;

// Fixture for the combined widgets. Each test adds its widgets to the host, which gives them the
// application's look and puts them on the screen. The widgets are local to the test and are gone
// before the host.
class ValueWidgetsTest : public ::testing::Test
{
protected:
    ValueWidgetsTest()
    {
        host.setLookAndFeel(&look);
        host.setSize(400, 200);
        host.addToDesktop(0);
        host.setVisible(true);
    }
    ~ValueWidgetsTest() override { host.setLookAndFeel(nullptr); }

    // Sends only the press, without a release, so a test must not rely on anything that happens
    // when the button comes up. The number of clicks is passed on for double clicks.
    void Click(juce::Component& widget, int clicks = 1)
    {
        const auto centre = widget.getLocalBounds().getCentre().toFloat();
        widget.mouseDown(MouseEventAt(widget, centre, centre, juce::ModifierKeys::leftButtonModifier, clicks));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::UndoManager undoManager;
    juce::ValueTree tree{"KeyZone"};
    QuarvelLookAndFeel look;
    juce::Component host; // on the screen and in the application's look, as in the program
};
} // namespace

// The one caption serves as the label's text and title, the field's name and the name of the undo
// step, so all of them are checked against it.
TEST_F(ValueWidgetsTest, CaptionedFieldNamesCaptionFieldAndUndoStepAfterTheCaption)
{
    ValueEditWithLabelComponent level("Left Level", &undoManager, 70);
    host.addAndMakeVisible(level);
    level.setBounds(0, 0, 200, 20);
    EXPECT_EQ(level.GetCaption().getText(), "Left Level");
    EXPECT_EQ(level.GetCaption().getTitle(), "Left Level");
    EXPECT_EQ(level.GetCaption().getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ(level.GetValueEdit().getName(), "Left Level");
    EXPECT_EQ(level.GetCaption().getBounds(), juce::Rectangle<int>(0, 0, 70, 20));
    // The caption takes its 70 pixels, then comes a gap of 5, and the field gets the rest: 200 -
    // 75 = 125.
    EXPECT_EQ(level.GetValueEdit().getBounds(), juce::Rectangle<int>(75, 0, 125, 20));

    tree.setProperty("leftLevel", 500, nullptr);
    auto& field = level.GetValueEdit();
    // The range is now 1000 for the same 250 pixels of dragging, so each pixel is worth 4 and a
    // drag of 25 adds 100.
    field.maximum = 1000;
    field.getTextValue().referTo(tree.getPropertyAsValue("leftLevel", &undoManager));
    const juce::Point<float> start(10.0f, 10.0f);
    field.mouseDown(MouseEventAt(field, start, start));
    field.mouseDrag(MouseEventAt(field, start + juce::Point<float>(25.0f, 0.0f), start));
    EXPECT_EQ((int) tree["leftLevel"], 600);
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Left Level");
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ((int) tree["leftLevel"], 500);

    // Narrower than the caption: the caption takes what there is, the field gets nothing.
    level.setBounds(0, 0, 50, 20);
    EXPECT_EQ(level.GetCaption().getWidth(), 50);
    EXPECT_EQ(level.GetValueEdit().getWidth(), 0);
}

// The caption and the value box keep their widths and the slider takes what remains: 300 - 60 - 50
// - 5 for the gap = 185.
TEST_F(ValueWidgetsTest, SliderWithValueBoxLaysOutCaptionSliderGapAndBox)
{
    ValueSliderWithLabelAndEditComponent tune("Tune", &undoManager, 60, 50);
    host.addAndMakeVisible(tune);
    tune.setBounds(0, 0, 300, 20);
    EXPECT_EQ(tune.GetCaption().getBounds(), juce::Rectangle<int>(0, 0, 60, 20));
    EXPECT_EQ(tune.GetSlider().getBounds(), juce::Rectangle<int>(60, 0, 185, 20));
    EXPECT_EQ(tune.GetValueEdit().getBounds(), juce::Rectangle<int>(250, 0, 50, 20));
    EXPECT_EQ(tune.GetSlider().getName(), "Tune");
    EXPECT_EQ(tune.GetValueEdit().getName(), "Tune");
    EXPECT_EQ(tune.GetSlider().getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ(tune.GetSlider().getTextBoxPosition(), juce::Slider::NoTextBox);

    // After the caption only 20 pixels are left. The value box is served first and shrinks to 20,
    // and the slider gets nothing.
    tune.setBounds(0, 0, 80, 20);
    EXPECT_EQ(tune.GetValueEdit().getBounds(), juce::Rectangle<int>(60, 0, 20, 20));
    EXPECT_EQ(tune.GetSlider().getWidth(), 0);
}

// A double click means zero, but zero lies outside the range of 10 to 20, so the value ends at the
// nearest limit, 10.
TEST_F(ValueWidgetsTest, SliderGestureIsOneUndoStepAndDoubleClickSetsZeroWithinTheRange)
{
    ValueSliderComponent slider("Pan", &undoManager);
    host.addAndMakeVisible(slider);
    slider.setBounds(0, 0, 200, 20);
    // The range is set before the value is connected, because a slider's default range of 0 to 10
    // would not hold the 15.
    slider.setRange(10.0, 20.0, 1.0);
    tree.setProperty("pan", 15, nullptr);
    slider.getValueObject().referTo(tree.getPropertyAsValue("pan", &undoManager));
    EXPECT_EQ(slider.getValue(), 15.0);

    // A real double click also begins with a press, and that press is what opens the undo step.
    // Both events together must leave only one step.
    Click(slider, 2);
    slider.mouseDoubleClick(MouseEventAt(slider, {100.0f, 10.0f}, {100.0f, 10.0f}));
    EXPECT_EQ((int) tree["pan"], 10);
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Pan");
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ((int) tree["pan"], 15);
    EXPECT_FALSE(undoManager.canUndo());

    // Disabled: no step begins, and a double click changes nothing.
    undoManager.beginNewTransaction("Earlier");
    tree.setProperty("pan", 12, &undoManager);
    slider.setEnabled(false);
    Click(slider);
    slider.mouseDoubleClick(MouseEventAt(slider, {100.0f, 10.0f}, {100.0f, 10.0f}));
    EXPECT_EQ((int) tree["pan"], 12);
    EXPECT_EQ(undoManager.getUndoDescription(), "Earlier");
}

// Follows the toggle through the tree: click, undo, and then the same click while disabled. The
// fill is sampled at (30, 2), above the text, and shows the value colour or gray.
TEST_F(ValueWidgetsTest, ToggleButtonClickIsOneNamedUndoStepAndDisabledButtonIsGray)
{
    UndoableTextButton loop("Loop", &undoManager);
    host.addAndMakeVisible(loop);
    loop.setBounds(0, 0, 60, 24);
    // The helper sends only a press, so the button has to react to the press for the click to
    // toggle it.
    loop.setTriggeredOnMouseDown(true);
    tree.setProperty("loop", false, nullptr);
    loop.getToggleStateValue().referTo(tree.getPropertyAsValue("loop", &undoManager));

    Click(loop);
    // Without this the button would still be drawn as pressed, and the sampled colour would not be
    // that of a button at rest.
    loop.setState(juce::Button::buttonNormal); // the mouse has left
    EXPECT_TRUE((bool) tree["loop"]);
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Loop");
    EXPECT_EQ(PixelAt(PaintComponent(loop), 30, 2), CommonLookAndFeel::ButtonValue1Color.getARGB());
    ASSERT_TRUE(undoManager.undo());
    EXPECT_FALSE((bool) tree["loop"]);
    EXPECT_EQ(PixelAt(PaintComponent(loop), 30, 2), CommonLookAndFeel::ButtonGrayColor.getARGB());

    undoManager.beginNewTransaction("Earlier");
    tree.setProperty("other", 1, &undoManager);
    loop.setEnabled(false);
    Click(loop);
    EXPECT_FALSE((bool) tree["loop"]);
    EXPECT_EQ(undoManager.getUndoDescription(), "Earlier");

    loop.setToggleState(true, juce::dontSendNotification);
    // The toggle is switched on while the button is disabled, and gray must still win over the
    // value colour.
    EXPECT_EQ(PixelAt(PaintComponent(loop), 30, 2), CommonLookAndFeel::ButtonGrayColor.getARGB());
}

// The field is limited to 8 characters on one line. The test types a text that breaks both the
// character set and the length, then checks what reaches the tree and the undo history.
TEST_F(ValueWidgetsTest, TextFieldAcceptsOnlyNameCharactersAndCommitsAsOneNamedStep)
{
    UndoableTextEditor name("Name", &undoManager, 8, false);
    host.addAndMakeVisible(name);
    name.setBounds(0, 0, 200, 20);
    EXPECT_EQ(name.getText(), "Name");
    EXPECT_EQ(name.getBorderSize(), juce::BorderSize<int>(3, 5, 1, 5));
    EXPECT_EQ(name.findColour(juce::Label::backgroundColourId), CommonLookAndFeel::TextEditBackgroundColor);

    tree.setProperty("name", "Piano", nullptr);
    name.getTextValue().referTo(tree.getPropertyAsValue("name", &undoManager));
    // An earlier edit that is still open must not take in the typed name.
    undoManager.beginNewTransaction("Earlier");
    tree.setProperty("other", 1, &undoManager);

    name.showEditor();
    auto* editor = name.getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText({}, false);
    editor->insertTextAtCaret("Grand\\^{}~Piano 2");
    // The backslash, caret and braces are dropped first, leaving "Grand~Piano 2". The first 8
    // characters of that are "Grand~Pi", so the dropped ones do not count towards the limit.
    EXPECT_EQ(editor->getText(), "Grand~Pi");
    editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(RunMessageLoopUntil([&] { return name.getCurrentTextEditor() == nullptr; }));

    EXPECT_EQ(tree["name"].toString(), "Grand~Pi");
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Name");
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ(tree["name"].toString(), "Piano");
    // The earlier change is still there after the undo, which proves that the name had a step of
    // its own.
    EXPECT_EQ((int) tree["other"], 1);
    EXPECT_EQ(undoManager.getUndoDescription(), "Earlier");
}

// The length is given as 0, and the 7 characters including the line break come through uncut, so 0
// does not limit the text.
TEST_F(ValueWidgetsTest, MultiLineTextFieldTakesReturnAsANewLine)
{
    UndoableTextEditor notes("Notes", &undoManager, 0, true);
    host.addAndMakeVisible(notes);
    notes.setBounds(0, 0, 200, 60);
    notes.showEditor();
    auto* editor = notes.getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isMultiLine());
    editor->setText({}, false);
    editor->insertTextAtCaret("one\ntwo");
    EXPECT_EQ(editor->getText(), "one\ntwo");
    // Pins the size of the accepted set, so a character added or lost by accident is noticed.
    EXPECT_EQ(UndoableTextEditor::AcceptedCharacters.length(), 90);
}

// The bar has a frame of 2 pixels, so at 104 x 10 there are 100 x 6 for the progress, and one
// percent is one pixel wide.
TEST_F(ValueWidgetsTest, ProgressWrittenFromAWorkerReachesTheBar)
{
    ProgressBarComponent bar;
    host.addAndMakeVisible(bar);
    bar.setBounds(0, 0, 104, 10);
    const auto green = CommonLookAndFeel::PleasantGreenColor;
    EXPECT_TRUE(BoundsOfColour(PaintComponent(bar), green).isEmpty());
    EXPECT_EQ(PixelAt(PaintComponent(bar), 1, 1), 0xff111111u);

    // The worker only stores the number and asks for an update. Painting belongs to the message
    // thread, which is why the loop is run afterwards until the update has been handled.
    std::thread worker(
        [&bar]
        {
            bar.progress = 0.5;
            bar.triggerAsyncUpdate();
        });
    // Joining first makes sure that the request has been made, so isUpdatePending cannot be false
    // merely because the worker has not started yet.
    worker.join();
    EXPECT_TRUE(RunMessageLoopUntil([&] { return !bar.isUpdatePending(); }));
    EXPECT_EQ(BoundsOfColour(PaintComponent(bar), green), juce::Rectangle<int>(2, 2, 50, 6));

    bar.cycling = true;
    bar.progress = 0.0;
    // A cycling bar shows a block 16 wide, not a filled length, so even progress 0 is visible at
    // the left end.
    EXPECT_EQ(BoundsOfColour(PaintComponent(bar), green), juce::Rectangle<int>(2, 2, 16, 6));

    // The timer advances a cycling bar and restarts it at the end.
    bar.step = 0.6;
    bar.timerCallback();
    EXPECT_DOUBLE_EQ(bar.progress.load(), 0.6);
    bar.timerCallback();
    EXPECT_DOUBLE_EQ(bar.progress.load(), 0.0);

    // Out-of-range progress stays inside the frame; a bar too small for its frame draws only the ground.
    bar.cycling = false;
    bar.progress = 7.0;
    // A progress of 7 would be 700 pixels and is limited to the full 100.
    EXPECT_EQ(BoundsOfColour(PaintComponent(bar), green), juce::Rectangle<int>(2, 2, 100, 6));
    // At 3 x 3 the frame alone needs 4 pixels, so nothing is left for the green part.
    bar.setBounds(0, 0, 3, 3);
    EXPECT_TRUE(BoundsOfColour(PaintComponent(bar), green).isEmpty());
}

// The divider fills its whole area, 100 x 2 = 200 pixels, with one of two colours chosen by its
// enabled state.
TEST_F(ValueWidgetsTest, DividerUsesOwnColour29AndWhenDisabled30)
{
    DividerComponent divider;
    host.addAndMakeVisible(divider);
    divider.setBounds(0, 0, 100, 2);
    EXPECT_EQ(CountOfColour(PaintComponent(divider), CommonLookAndFeel::DividingLineColor), 200);
    // Only the disabled colour is changed, so the enabled divider must look the same as before.
    // Disabling the host then makes the red appear, as a child of a disabled parent counts as
    // disabled.
    divider.setColour(CommonLookAndFeel::disabledDividerColourId, juce::Colours::red);
    EXPECT_EQ(CountOfColour(PaintComponent(divider), CommonLookAndFeel::DividingLineColor), 200);
    host.setEnabled(false);
    EXPECT_EQ(CountOfColour(PaintComponent(divider), juce::Colours::red), 200);
}
} // namespace Orvane::Common

namespace Orvane::Common
{
// Checks that validation and conversion agree on each input, and that a failed conversion leaves
// its output alone.
TEST(Utf8Text, OnlyWellFormedUtf8BecomesAString)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The invalid entries sit next to the limits of the format: F4 8F BF BF is U+10FFFF and the
    // last valid one, F4 90 80 80 is one beyond it. C0 AF would decode to a slash in two bytes
    // instead of one. The text with a NUL needs its length given, or the literal would end at the
    // NUL. Joining F0 to a separate string keeps the letters A from being read as part of the hex
    // number.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "Piano C4.wav", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9", true},
        {"a NUL inside", std::string("a\0b", 3), true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"lone lead byte then letters", "\xF0" + std::string(4000, 'A'), false},
        {"sequence cut at the end", "ab\xC3", false},
        {"four-byte sequence cut", "a/\xF0\x90\x80", false},
        {"lone continuation byte", "\x80", false},
        {"Latin-1 letter", "Caf\xE9", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"bytes FE and FF", "\xFE\xFF", false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8Text::IsValid(c.bytes), c.valid);
        // Filled beforehand, so the test can tell an output that was left alone from one that was
        // emptied.
        juce::String text = "unchanged";
        EXPECT_EQ(Utf8Text::ToString(c.bytes, text), c.valid);
        // For valid bytes the expected text goes through c_str and so ends at the first NUL: the
        // three bytes of the NUL case count as valid, but the string holds just "a".
        if(c.valid)
            EXPECT_EQ(text.toStdString(), std::string(c.bytes.c_str()));
        else
            EXPECT_EQ(text, "unchanged");
    }
}
} // namespace Orvane::Common
