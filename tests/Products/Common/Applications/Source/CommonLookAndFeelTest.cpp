/*
 * Paints the look's drawing methods into small off-screen images and checks the pixels that come
 * back, so no window is needed. Tests call a draw method directly with a size and state flags,
 * then examine the image by single pixel, by bounds of what was drawn or by a count of one colour.
 * Components mostly serve to carry state that the look reads from them, such as enabled, toggled
 * or a colour override. The last test instead renders a real file browser and needs the message
 * loop to run first. GoogleTest builds a new fixture for each test, so colours or state never
 * carry over.
 */
#include "QuarvelLookAndFeel.h"

#include "PaintingTestSupport.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Orvane::Common
{
namespace
{
using namespace Testing;
using Look = CommonLookAndFeel;

class CommonLookAndFeelTest : public ::testing::Test
{
protected:
    // Must stay declared before the look: members are built in order and destroyed in reverse, so
    // JUCE is up before the look is created and shuts down after it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    QuarvelLookAndFeel look; // the common look with nothing changed
};
} // namespace

TEST_F(CommonLookAndFeelTest, PaletteAndColourTablesHoldTheThemeColours)
{
    EXPECT_EQ(Look::ButtonValue1Color.getARGB(), 0xff2a7adbu);
    EXPECT_EQ(Look::TextColor.getARGB(), 0xffb3b3b3u);
    EXPECT_EQ(Look::ButtonValue2Color.getARGB(), 0xff3c9a54u);
    EXPECT_EQ(look.findColour(juce::Slider::trackColourId).getARGB(), 0xff003c84u);
    EXPECT_EQ(look.findColour(juce::ScrollBar::thumbColourId).getARGB(), 0xff484848u);
    EXPECT_EQ(look.findColour(juce::TableHeaderComponent::backgroundColourId).getARGB(), 0xffa3a3a3u);

    // The own ids run from 0 without gaps. Checking that an id is specified also separates a
    // deliberately transparent entry from a missing one, which the colour value alone would not
    // show clearly.
    for(int id = 0; id < Look::numCommonColourIds; ++id)
        EXPECT_TRUE(look.isColourSpecified(id)) << id;
    // Alpha is part of the comparison: id 4 is black at 0x8a, about 54 percent, and id 10 is fully
    // transparent.
    const std::pair<int, juce::uint32> ownColours[] = {
        {0, 0xff0060d4},  {4, 0x8a000000},  {9, 0xff2d2d2d},  {10, 0x00000000}, {14, 0xff242424},
        {29, 0xff505050}, {31, 0xff1c1c1c}, {36, 0xff686868}, {37, 0xffd9d9d9}, {41, 0xffdf0505},
    };
    for(const auto& [id, colour] : ownColours)
        EXPECT_EQ(look.findColour(id).getARGB(), colour) << id;

    // A component whose look lacks the own ids reads them as opaque black, without asserting.
    juce::LookAndFeel_V4 plainLook;
    juce::Component component;
    component.setLookAndFeel(&plainLook);
    EXPECT_EQ(Look::FindCommonColour(component, Look::dividerColourId), juce::Colours::black);
    // A colour set on the component itself is found even though its look still lacks the id.
    component.setColour(Look::dividerColourId, juce::Colours::red);
    EXPECT_EQ(Look::FindCommonColour(component, Look::dividerColourId), juce::Colours::red);
    component.setLookAndFeel(nullptr);
}

TEST_F(CommonLookAndFeelTest, ScrollBarThumbIsInsetTwoPixelsAcrossAndVanishesOnNarrowBars)
{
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
    // With the thumb starting at 10 and 30 long, a bar 8 across leaves 8 - 2 * 2 = 4 pixels for
    // it, hence {2, 10, 4, 30}. A bar 4 across leaves 0 and one 3 across leaves less than nothing,
    // so neither draws a thumb.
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
        if(!c.expectedThumb.isEmpty())
        {
            // The centre is clear of the thumb's edges: (4, 25) for the vertical bar and (25, 4)
            // for the horizontal one. The empty cases have no thumb pixel to sample.
            EXPECT_EQ(PixelAt(image, c.expectedThumb.getCentreX(), c.expectedThumb.getCentreY()), thumb.getARGB());
        }
    }
    // Both mouse flags, over and down, are set here, so this fixes the colour of the combined
    // state and not which flag brightens the thumb.
    const auto hovered = PaintImage(
        8, 100, [&](juce::Graphics& g) { look.drawScrollbar(g, bar, 0, 0, 8, 100, true, 10, 30, true, true); });
    EXPECT_EQ(PixelAt(hovered, 4, 25), thumb.brighter(0.25f).getARGB());
    EXPECT_EQ(look.getDefaultScrollbarWidth(), 8);
    bar.setLookAndFeel(nullptr);
}

TEST_F(CommonLookAndFeelTest, TextButtonsFillFlatAndUseTheOnTextColourWhenHighlightedDownOrToggled)
{
    juce::TextButton button("MMMM");
    button.setLookAndFeel(&look);
    button.setSize(80, 24);
    // Pure blue and pure red share no channel. Even a partly covered, antialiased edge pixel
    // therefore shows which of the two colours drew the text.
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff0000ff));
    button.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffff0000));
    struct Case
    {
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
        // The toggle state is read from the button, while highlighted and down are passed as
        // arguments. The state has to be set before painting, and no listeners are told.
        button.setToggleState(c.toggled, juce::dontSendNotification);
        const auto image =
            PaintImage(80, 24, [&](juce::Graphics& g) { look.drawButtonText(g, button, c.highlighted, c.down); });
        const auto red = BoundsWhere(image, [](juce::Colour p) { return p.getRed() > 0; });
        const auto blue = BoundsWhere(image, [](juce::Colour p) { return p.getBlue() > 0; });
        EXPECT_EQ(red.isEmpty(), !c.expectOn);
        EXPECT_EQ(blue.isEmpty(), c.expectOn);
    }

    // The last case leaves the button toggled on, so all three active states apply at once, and
    // still all 1920 pixels must have exactly the colour passed in.
    const auto background = PaintImage(
        80, 24, [&](juce::Graphics& g) { look.drawButtonBackground(g, button, juce::Colour(0xff808080), true, true); });
    EXPECT_EQ(CountOfColour(background, juce::Colour(0xff808080)), 80 * 24); // no hover shade, outline or corners
    button.setEnabled(false);
    const auto disabled = PaintImage(80, 24,
                                     [&](juce::Graphics& g)
                                     { look.drawButtonBackground(g, button, juce::Colour(0xff808080), false, false); });
    EXPECT_EQ(PixelAt(disabled, 0, 0), juce::Colour(0xff808080).darker(0.25f).getARGB());
    button.setLookAndFeel(nullptr);
}

TEST_F(CommonLookAndFeelTest, DisabledAndReadOnlyTextEditorsGetTheReadOnlyBackground)
{
    juce::TextEditor editor;
    editor.setLookAndFeel(&look);
    // Captures the editor by reference and paints anew on each call, so a call reflects the state
    // set just before it.
    const auto paintBackground = [&]
    {
        return PixelAt(PaintImage(20, 10, [&](juce::Graphics& g) { look.fillTextEditorBackground(g, 20, 10, editor); }),
                       5, 5);
    };
    EXPECT_EQ(paintBackground(), Look::TextEditBackgroundColor.getARGB());
    editor.setReadOnly(true);
    EXPECT_EQ(paintBackground(), 0xff2d2d2du);
    // Read-only is switched off again so that the next check shows being disabled is enough by
    // itself.
    editor.setReadOnly(false);
    editor.setEnabled(false);
    EXPECT_EQ(paintBackground(), 0xff2d2d2du);
    // No outline, focused or not.
    EXPECT_TRUE(
        DrawnBounds(PaintImage(20, 10, [&](juce::Graphics& g) { look.drawTextEditorOutline(g, 20, 10, editor); }))
            .isEmpty());
    editor.setLookAndFeel(nullptr);
}

TEST_F(CommonLookAndFeelTest, PopupMenuBackgroundHasTwoBordersAndFillsOnlyWhenThereIsRoom)
{
    // At 20 x 20 the outer border takes the outermost pixel on each side, the inner border the
    // next one in, and the fill the rest.
    const auto large = PaintImage(20, 20, [&](juce::Graphics& g) { look.drawPopupMenuBackground(g, 20, 20); });
    EXPECT_EQ(PixelAt(large, 0, 0), 0xff060606u);
    EXPECT_EQ(PixelAt(large, 19, 10), 0xff060606u);
    EXPECT_EQ(PixelAt(large, 1, 1), 0xff555555u);
    EXPECT_EQ(PixelAt(large, 10, 10), Look::PopupBackgroundColor.getARGB());

    // Two one-pixel borders on both sides use up 2 * 2 = 4 pixels, so a 4 x 4 menu has no
    // interior: (2, 2) already belongs to the inner border.
    const auto small = PaintImage(4, 4, [&](juce::Graphics& g) { look.drawPopupMenuBackground(g, 4, 4); });
    EXPECT_EQ(PixelAt(small, 0, 0), 0xff060606u);
    EXPECT_EQ(PixelAt(small, 2, 2), 0xff555555u);
    EXPECT_EQ(CountOfColour(small, Look::PopupBackgroundColor), 0);
    EXPECT_EQ(look.getPopupMenuFont().getHeight(), 14.0f);
}

TEST_F(CommonLookAndFeelTest, MenuBarHasOutlineLinesAboveAndBelowTheBackground)
{
    juce::MenuBarComponent bar;
    const auto image = PaintImage(30, 10, [&](juce::Graphics& g) { look.drawMenuBarBackground(g, 30, 10, true, bar); });
    EXPECT_EQ(PixelAt(image, 5, 0), Look::DisabledOutlineColor.getARGB());
    EXPECT_EQ(PixelAt(image, 5, 9), Look::DisabledOutlineColor.getARGB());
    // Rows 0 and 9 are the lines, which leaves 8 full rows of 30 background pixels.
    EXPECT_EQ(CountOfColour(image, Look::BackgroundColor), 30 * 8);
}

TEST_F(CommonLookAndFeelTest, TooltipBoundsStayInsideTheParentArea)
{
    const juce::Rectangle<int> area(0, 0, 800, 600);
    const auto plain = look.getTooltipBounds("Tip", {100, 100}, area);
    // The tip keeps the pointer's x and starts 16 pixels below it. Its size depends on the font's
    // metrics, so the next two checks give only lower bounds.
    EXPECT_EQ(plain.getPosition(), juce::Point<int>(100, 116));
    EXPECT_GT(plain.getWidth(), 14);
    EXPECT_GT(plain.getHeight(), 6);

    // Near the bottom: placed well above the pointer, not just above it.
    const auto nearBottom = Look::GetValuePopupBounds("Tip", {100, 590}, area);
    // Starting 16 below the pointer would mean y 606, already outside the area. A popup 20 high
    // would go to 600 - 20 - 28 = 552 instead and end at 572, which is 18 above the pointer.
    EXPECT_EQ(nearBottom.getY(), 600 - nearBottom.getHeight() - 28);
    // Near the right edge: moved left to end at the edge.
    const auto nearRight = Look::GetValuePopupBounds("Tip", {795, 100}, area);
    EXPECT_EQ(nearRight.getRight(), 800);

    // The area does not start at zero, so limiting has to respect its left edge as well as its
    // width: 200 characters are cut to 60 pixels and x moves from 30 back to 10.
    const juce::Rectangle<int> narrow(10, 20, 60, 600);
    const auto cut = Look::GetValuePopupBounds(juce::String::repeatedString("wide text ", 20), {30, 40}, narrow);
    EXPECT_EQ(cut.getWidth(), 60);
    EXPECT_EQ(cut.getX(), 10);

    const auto tip = PaintImage(60, 20, [&](juce::Graphics& g) { look.drawTooltip(g, "x", 60, 20); });
    EXPECT_EQ(PixelAt(tip, 1, 1), Look::DarkBackgroundColor.getARGB());
}

TEST_F(CommonLookAndFeelTest, ComboBoxIsAFlatFillWithTheCaretAndACachedGlyphLabel)
{
    juce::ComboBox box;
    box.setLookAndFeel(&look);
    box.setSize(120, 24);
    box.addItem("One", 1);
    box.setSelectedId(1, juce::dontSendNotification);

    // The combo box gets its text label from its look, so this child is the one the look created.
    // The assertion after it stops the test before a null label is used.
    auto* label = dynamic_cast<juce::Label*>(box.getChildComponent(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getComponentID(), "ComboBoxCachedGlyphLabel");
    // The label is 120 - 14 = 106 wide, so the rightmost 14 pixels stay outside it.
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(0, 0, 106, 24));
    EXPECT_EQ(label->getFont().getHeight(), 13.0f);

    // The width and height passed are 1 and the button rectangle is empty, yet the checks expect a
    // full 120 x 24 fill. The look has to take the size from the box itself.
    const auto paintBox = [&]
    { return PaintImage(120, 24, [&](juce::Graphics& g) { look.drawComboBox(g, 1, 1, false, 0, 0, 0, 0, box); }); };
    // The brightest red of the caret box at (W - 7 - 8, H / 2 - 8), 16 x 16.
    const auto caretRed = [](const juce::Image& image)
    {
        int brightest = 0;
        // For a 120 x 24 box the caret box starts at 120 - 7 - 8 = 105 and 12 - 8 = 4. Its right
        // side would reach x 121, so the scan stops at the image's last column, 119.
        for(int y = 4; y < 20; ++y)
            for(int x = 105; x < 120; ++x)
                brightest = juce::jmax(brightest, (int) image.getPixelAt(x, y).getRed());
        return brightest;
    };
    box.setColour(juce::ComboBox::arrowColourId, juce::Colour(0xffff0000));
    const auto normal = paintBox();
    EXPECT_EQ(PixelAt(normal, 2, 2), Look::TextEditBackgroundColor.getARGB());
    // Picks out the arrow by its red excess, which works as long as the fill has no more red than
    // green.
    const auto caret = BoundsWhere(normal, [](juce::Colour c) { return c.getRed() > c.getGreen(); });
    EXPECT_FALSE(caret.isEmpty());
    EXPECT_TRUE(juce::Rectangle<int>(105, 4, 16, 16).contains(caret)) << caret.toString();

    box.setEnabled(false);
    const auto disabled = paintBox();
    EXPECT_EQ(PixelAt(disabled, 2, 2), Look::DisabledTextEditBackgroundColor.getARGB());
    EXPECT_LT(caretRed(disabled), caretRed(normal)); // darker arrow

    // The box is still disabled here. With a fully transparent arrow nothing may blend into the
    // fill, so all 2880 pixels must match the disabled background exactly.
    box.setColour(juce::ComboBox::arrowColourId, juce::Colours::transparentBlack);
    const auto hidden = paintBox();
    EXPECT_EQ(CountOfColour(hidden, Look::DisabledTextEditBackgroundColor), 120 * 24);
    box.setLookAndFeel(nullptr);
}

TEST_F(CommonLookAndFeelTest, SortArrowOfAnIconColumnSitsAtTheRightEdge)
{
    juce::TableHeaderComponent header;
    header.setLookAndFeel(&look);
    // The column id is 1 in each call; only the name tells the look whether this is the icon
    // column. Flags of 0 mean the column is not sorted.
    const auto paintColumn = [&](const juce::String& name, int width, int flags)
    {
        return PaintImage(width, 20,
                          [&](juce::Graphics& g)
                          { look.drawTableHeaderColumn(g, header, name, 1, width, 20, false, false, flags); });
    };
    // W 100: arrow width 10 at x 86, centred at (91, 10) in an 8 x 6 box; the icon itself is not drawn.
    const auto sorted = paintColumn("Favorite", 100, juce::TableHeaderComponent::sortedForwards);
    const auto arrow = DrawnBounds(sorted);
    EXPECT_FALSE(arrow.isEmpty());
    // Centred at (91, 10), the 8 x 6 box spans x 87 to 95 and y 7 to 13. The rectangle allows one
    // more pixel on each side for antialiasing.
    EXPECT_TRUE(juce::Rectangle<int>(86, 6, 10, 8).contains(arrow)) << arrow.toString();
    // Without sorting the column stays blank, so the pixels found above belong to the arrow alone.
    EXPECT_TRUE(DrawnBounds(paintColumn("Favorite", 100, 0)).isEmpty());

    // The arrow of a named column follows the name.
    const auto named = DrawnBounds(paintColumn("ab", 100, juce::TableHeaderComponent::sortedBackwards));
    // The bounds take in name and arrow together, so ending before 40 rules out an arrow at the
    // right edge, where the icon column has it from x 86.
    EXPECT_LT(named.getRight(), 40);
    // A column narrower than 8 is laid out as 8 wide and draws without failing.
    EXPECT_NO_FATAL_FAILURE(paintColumn("Name", 3, juce::TableHeaderComponent::sortedForwards));
    header.setLookAndFeel(nullptr);
}

TEST_F(CommonLookAndFeelTest, ListCellsAlignStringsLeftAndNumbersRightAndSkipVoidValues)
{
    const auto paintCell = [&](const juce::var& value, const juce::String& column = "Name")
    {
        return DrawnBounds(PaintImage(
            200, 20, [&](juce::Graphics& g) { look.PaintLibrarianListCell(g, 0, 1, column, 200, 20, false, value); }));
    };
    EXPECT_TRUE(paintCell(juce::var()).isEmpty());
    // Both cells show the digits 12. Only the type held by the var differs, and that alone decides
    // the side.
    const auto text = paintCell(juce::var("12"));
    const auto number = paintCell(juce::var(12));
    ASSERT_FALSE(text.isEmpty());
    ASSERT_FALSE(number.isEmpty());
    EXPECT_LT(text.getX(), 8);
    EXPECT_GT(number.getRight(), 190);
    // The same kind of number draws no text when the column is the icon column.
    EXPECT_TRUE(paintCell(juce::var(1), "Favorite").isEmpty());

    struct Row
    {
        int number;
        bool selected;
        juce::uint32 colour;
    };
    // Even and odd rows alternate between two greys. Row 3 is odd but selected, so it shows that
    // selection overrides the stripe.
    for(const auto& row : {Row{0, false, 0xff1b1b1b}, Row{1, false, 0xff242424}, Row{3, true, 0xff0060d4}})
    {
        const auto image = PaintImage(10, 10,
                                      [&](juce::Graphics& g)
                                      { look.PaintLibrarianListRowBackground(g, row.number, 10, 10, row.selected); });
        EXPECT_EQ(PixelAt(image, 5, 5), row.colour) << row.number;
    }
}

TEST_F(CommonLookAndFeelTest, ResizerBarShowsOnlyWhileTheMouseIsOverOrDragging)
{
    EXPECT_TRUE(DrawnBounds(PaintImage(6, 30,
                                       [&](juce::Graphics& g)
                                       { look.drawStretchableLayoutResizerBar(g, 6, 30, true, false, false); }))
                    .isEmpty());
    // Dragging stays false, so hovering alone must fill the whole 6 x 30 bar.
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
    const auto luminance = [](juce::Colour c)
    {
        const auto linear = [](juce::uint8 channel)
        {
            // Scales the channel to 0..1 before undoing the sRGB curve. Channel 10 gives 0.0392
            // and takes the straight part, 0.0392 / 12.92 = 0.0030; from channel 11 on the power
            // applies.
            const double v = channel / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        // The weights add up to 1, so black has luminance 0 and white 1.
        return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking max and min makes the order of the arguments irrelevant and keeps the result at 1 or
    // more. The 0.05 avoids a division by zero for black: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

TEST_F(CommonLookAndFeelTest, TheFileChoosersSelectedRowStandsOutFromTheList)
{
    Testing::TemporaryFolder folder;
    ASSERT_TRUE(folder.GetFile("Bass.velkbank").replaceWithText("x"));
    ASSERT_TRUE(folder.GetFile("Piano.velkbank").replaceWithText("x"));
    juce::WildcardFileFilter filter("*.velkbank", {}, {});
    juce::FileBrowserComponent browser(juce::FileBrowserComponent::openMode |
                                           juce::FileBrowserComponent::canSelectFiles,
                                       folder.GetFolder(), &filter, nullptr);
    browser.setLookAndFeel(&look);
    browser.setSize(400, 300); // narrow enough that rows show the name only, without size and date
    // Without the tree view flag the browser shows its files in a list component, which is what
    // this cast relies on.
    auto* list = dynamic_cast<juce::FileListComponent*>(browser.getDisplayComponent());
    ASSERT_NE(list, nullptr);
    // The folder is scanned on a background thread, so the rows appear only after a while.
    // Selecting before both files are listed would find no row 1.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([list] { return list->getModel()->getNumRows() == 2; }));
    // Makes the list box take over the model's row count now; it does not select a row beyond the
    // count it knows.
    list->updateContent();
    list->selectRow(1);
    ASSERT_TRUE(list->isRowSelected(1));

    const auto image = PaintComponent(*list);
    // Right of the names, where each row shows only its background.
    const auto backgroundOf = [&](int row)
    {
        // Passing true gives the row's position relative to the list's own top left corner, which
        // matches the coordinates of the image painted from it.
        const auto area = list->getRowPosition(row, true);
        return image.getPixelAt(area.getRight() - 10, area.getCentreY());
    };
    const auto selected = backgroundOf(1);
    const auto unselected = backgroundOf(0);
    const auto listBackground = look.findColour(juce::ListBox::backgroundColourId);
    // Exact equality is possible because the sampled spot holds no text. It also shows that an
    // unselected row adds no shade of its own.
    EXPECT_EQ(unselected, listBackground);
    EXPECT_EQ(selected, CommonLookAndFeel::BlueHighlightColor);
    EXPECT_GT(ContrastRatio(selected, listBackground), 2.5);
    // Takes the text colour from the look rather than from the image, where antialiased glyph
    // edges would blend it with the row behind.
    EXPECT_GT(
        ContrastRatio(look.findColour(juce::DirectoryContentsDisplayComponent::highlightedTextColourId), selected),
        4.5);
    browser.setLookAndFeel(nullptr);
}
} // namespace Orvane::Common
