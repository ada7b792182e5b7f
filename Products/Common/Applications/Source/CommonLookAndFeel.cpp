/*
 * Draws the application's widgets in one flat, dark style on top of JUCE's V4 look. The static
 * palette feeds the constructor, which stores colours both under the look's own small ids and
 * under JUCE's ids. The drawing methods read them back, from the component where it may override a
 * colour and otherwise from the look; own ids go through FindCommonColour or GetLookColour, which
 * fall back to black. Lists, popup labels and value popups share helpers with the framework's
 * overrides, so sizes and margins in one method often depend on those in another.
 */
#include "CommonLookAndFeel.h"

#include "CachedGlyphLabel.h"
#include "DialogWindowOwner.h"
#include "EmbeddedResources.h"

namespace Orvane::Common
{
// The palette, in this order: ButtonValue1Color is derived from BlueHighlightColor defined before it.
const juce::Colour CommonLookAndFeel::TitleTextColor{0xffd9d9d9};
// The values are ARGB with the alpha first. The palette entries are opaque, so a fill with one of
// them completely replaces what lies beneath.
const juce::Colour CommonLookAndFeel::TextColor{0xffb3b3b3};
const juce::Colour CommonLookAndFeel::DisabledTextColor{0xffa0a0a0};
const juce::Colour CommonLookAndFeel::PopupBackgroundColor{0xff4a4a4a};
const juce::Colour CommonLookAndFeel::ModalDialogBackgroundColor{0xff393939};
const juce::Colour CommonLookAndFeel::LightBackgroundColor{0xff333333};
const juce::Colour CommonLookAndFeel::BackgroundColor{0xff262626};
const juce::Colour CommonLookAndFeel::DarkBackgroundColor{0xff1c1c1c};
const juce::Colour CommonLookAndFeel::TextEditBackgroundColor{0xff1c1c1c};
const juce::Colour CommonLookAndFeel::DisabledTextEditBackgroundColor{0xff2d2d2d};
const juce::Colour CommonLookAndFeel::OutlineColor{0xff888888};
const juce::Colour CommonLookAndFeel::DisabledOutlineColor{0xff555555};
const juce::Colour CommonLookAndFeel::PleasantGreenColor{0xff3c9a54};
const juce::Colour CommonLookAndFeel::EnableGreenColor{0xff01cc70};
const juce::Colour CommonLookAndFeel::PleasantYellowColor{0xffe0ce09};
const juce::Colour CommonLookAndFeel::KhakiColor{0xffc2b599};
const juce::Colour CommonLookAndFeel::NeonGreenColor{0xff39ff14};
const juce::Colour CommonLookAndFeel::BlueHighlightColor{0xff0060d4};
const juce::Colour CommonLookAndFeel::DeepRedColor{0xff8f1300};
const juce::Colour CommonLookAndFeel::ContrastingOrangeColor{0xffd48600};
const juce::Colour CommonLookAndFeel::DividingLineColor{0xff505050};
const juce::Colour CommonLookAndFeel::ToggleButtonBorderColor{0xff3f3f3f};
const juce::Colour CommonLookAndFeel::ButtonGrayColor{0xff626262};
const juce::Colour CommonLookAndFeel::SvgOriginalColor{0xff000000};
// Moves each channel a sixth of the way towards white, since brighter scales the distance to 255
// by 1 / 1.2: blue 212 becomes about 219 and red 0 about 42.
const juce::Colour CommonLookAndFeel::ButtonValue1Color{CommonLookAndFeel::BlueHighlightColor.brighter(0.2f)};
const juce::Colour CommonLookAndFeel::ButtonValue2Color{0xff3c9a54};

namespace
{
// Columns are recognised by their exact, case-sensitive title. The header and the cell painter
// both ask here, so a renamed or translated title turns the column into a text column in both.
bool IsIconColumn(const juce::String& columnName)
{
    return columnName == "Write Protected" || columnName == "Favorite";
}

// Multiplies a colour's alpha by factor, rounded to nearest and at most 255.
juce::Colour WithAlphaFactor(juce::Colour colour, float factor)
{
    // Alpha 255 with factor 0.625 gives 159.375, rounded to 159. Without the upper limit the cast
    // to 8 bits would wrap: 200 with factor 2 is 400, which would become 144 instead of 255. The
    // factor must not be negative.
    const int alpha = juce::jmin(255, juce::roundToInt((float) colour.getAlpha() * factor));
    return colour.withAlpha((juce::uint8) alpha);
}
} // namespace

CommonLookAndFeel::CommonLookAndFeel()
{
    // The position in this table is the colour's id, because the loop below stores entry n under
    // id n. An entry inserted in the middle therefore shifts the colour of each id after it; the
    // order must match the ids used by the drawing code.
    const juce::Colour ownColours[numCommonColourIds] = {
        BlueHighlightColor,              // 0
        DarkBackgroundColor,             // 1
        BackgroundColor,                 // 2
        BackgroundColor,                 // 3
        juce::Colour(0x8a000000),        // 4
        DividingLineColor,               // 5
        juce::Colour(0xff555555),        // 6
        juce::Colour(0xffffffff),        // 7
        ContrastingOrangeColor,          // 8
        DisabledTextEditBackgroundColor, // 9
        juce::Colour(0x00000000),        // 10
        DisabledTextEditBackgroundColor, // 11
        DisabledOutlineColor,            // 12
        juce::Colour(0xff1b1b1b),        // 13
        juce::Colour(0xff242424),        // 14
        juce::Colour(0xff292929),        // 15
        juce::Colour(0xff333333),        // 16
        juce::Colour(0xff393939),        // 17
        BlueHighlightColor,              // 18
        DisabledTextColor,               // 19
        juce::Colour(0xff555555),        // 20
        juce::Colour(0xff555555),        // 21
        BlueHighlightColor,              // 22
        DisabledTextColor,               // 23
        juce::Colour(0xff4d4d4d),        // 24
        juce::Colour(0xff358fff),        // 25
        juce::Colour(0xff6dd400),        // 26
        juce::Colour(0xfff7b500),        // 27
        juce::Colour(0xffe02020),        // 28
        DividingLineColor,               // 29
        DividingLineColor,               // 30
        DarkBackgroundColor,             // 31
        DividingLineColor,               // 32
        TextColor,                       // 33
        PleasantGreenColor,              // 34
        TextColor,                       // 35
        juce::Colour(0xff686868),        // 36
        TitleTextColor,                  // 37
        TitleTextColor,                  // 38
        EnableGreenColor,                // 39
        juce::Colour(0xff00b120),        // 40
        juce::Colour(0xffdf0505),        // 41
    };
    // The own ids start at 0, far below JUCE's ids, which lie above 0x1000000, so both kinds can
    // share the look's one colour table.
    for(int id = 0; id < numCommonColourIds; ++id)
        setColour(id, ownColours[id]);

    // The base constructor has already stored the V4 colour scheme. The calls from here on replace
    // single entries of it, and an id not set here keeps the V4 colour, as the tick colours of
    // toggle buttons do.
    setColour(juce::Label::textColourId, TextColor);

    setColour(juce::TextEditor::textColourId, TextColor);
    setColour(juce::TextEditor::backgroundColourId, TextEditBackgroundColor);
    setColour(juce::TextEditor::highlightColourId, juce::Colour(0xffbbbbbb));
    setColour(juce::TextEditor::highlightedTextColourId, juce::Colour(0xff000000));
    // Alpha 0 makes the outline invisible also where something other than drawTextEditorOutline
    // reads this colour.
    setColour(juce::TextEditor::outlineColourId, juce::Colour(0x00000000));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0x00000000));
    setColour(juce::CaretComponent::caretColourId, TextColor);

    setColour(juce::ComboBox::textColourId, TextColor);
    setColour(juce::ComboBox::backgroundColourId, TextEditBackgroundColor);
    setColour(juce::ComboBox::arrowColourId, TextColor);
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0x00000000));

    setColour(juce::PopupMenu::backgroundColourId, PopupBackgroundColor);
    setColour(juce::PopupMenu::textColourId, TextColor);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, BlueHighlightColor);
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffff));

    setColour(juce::TextButton::buttonColourId, LightBackgroundColor);
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff555555));
    setColour(juce::TextButton::textColourOffId, TextColor);
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xffffffff));

    setColour(juce::ToggleButton::textColourId, TextColor);

    setColour(juce::AlertWindow::backgroundColourId, BackgroundColor);
    setColour(juce::AlertWindow::textColourId, TextColor);

    setColour(juce::ScrollBar::backgroundColourId, juce::Colour(0xff1d1d1d));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff484848));
    setColour(juce::ScrollBar::trackColourId, juce::Colour(0xff1d1d1d));

    // darker(0.6f) divides the channels by 1.6, so the track keeps the hue of the thumb but stays
    // distinguishable from it: green 96 becomes 60 and blue 212 becomes 132.
    setColour(juce::Slider::trackColourId, BlueHighlightColor.darker(0.6f));
    setColour(juce::Slider::thumbColourId, BlueHighlightColor);
    setColour(juce::Slider::backgroundColourId, DarkBackgroundColor);

    setColour(juce::TooltipWindow::textColourId, TextColor);
    setColour(juce::TooltipWindow::backgroundColourId, TextEditBackgroundColor);

    setColour(juce::ListBox::textColourId, TextColor);
    setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff1b1b1b));
    // The framework's file chooser lists files on that background: its selected row takes the highlight of the
    // look's own lists and menus.
    setColour(juce::DirectoryContentsDisplayComponent::textColourId, TextColor);
    setColour(juce::DirectoryContentsDisplayComponent::highlightColourId, BlueHighlightColor);
    setColour(juce::DirectoryContentsDisplayComponent::highlightedTextColourId, juce::Colour(0xffffffff));

    setColour(juce::TableHeaderComponent::textColourId, juce::Colour(0xff000000));
    setColour(juce::TableHeaderComponent::backgroundColourId, juce::Colour(0xffa3a3a3));
}

CommonLookAndFeel::~CommonLookAndFeel() = default;

// Looks at a colour set on the component itself first, then at the component's current look, which
// need not be this class. The look is asked whether it has the id because JUCE's findColour
// asserts in debug builds on an unknown one. Colours set on parent components are not considered.
juce::Colour CommonLookAndFeel::FindCommonColour(const juce::Component& component, int colourId)
{
    if(component.isColourSpecified(colourId))
        return component.findColour(colourId);
    auto& look = component.getLookAndFeel();
    return look.isColourSpecified(colourId) ? look.findColour(colourId) : juce::Colours::black;
}

// Reads this look only: a colour set on a single component has no effect where a drawing method
// uses this instead of FindCommonColour.
juce::Colour CommonLookAndFeel::GetLookColour(int colourId) const
{
    return isColourSpecified(colourId) ? findColour(colourId) : juce::Colours::black;
}

juce::AlertWindow* CommonLookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                                        const juce::String& button1, const juce::String& button2,
                                                        const juce::String& button3, juce::MessageBoxIconType iconType,
                                                        int numButtons, juce::Component* associatedComponent)
{
    juce::AlertWindow* window = juce::LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3,
                                                                        iconType, numButtons, associatedComponent);
    // The base look does all the building and sizing. Attaching happens here, so it covers alerts
    // created through this look and not those created through another one.
    if(window != nullptr)
        DialogWindowOwner::Attach(*window);
    return window;
}

void CommonLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollBar, int x, int y, int width,
                                      int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                      bool isMouseOver, bool)
{
    auto colour = scrollBar.findColour(juce::ScrollBar::thumbColourId);
    if(isMouseOver)
        colour = colour.brighter(0.25f);
    // The thumb is inset by 2 pixels on each side across the bar. With the default width of 8 it
    // is 4 pixels wide, and the corner radius of 2 rounds its ends fully. The limits at 0 turn a
    // bar too narrow for the inset into an empty rectangle, which is skipped below.
    const auto thumb =
        isScrollbarVertical
            ? juce::Rectangle<int>(x + 2, thumbStartPosition, juce::jmax(0, width - 4), juce::jmax(0, thumbSize))
            : juce::Rectangle<int>(thumbStartPosition, y + 2, juce::jmax(0, thumbSize), juce::jmax(0, height - 4));
    if(thumb.isEmpty())
        return;
    g.setColour(colour);
    g.fillRoundedRectangle(thumb.toFloat(), 2.0f);
}

void CommonLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                         juce::Slider& slider)
{
    if(slider.isEnabled())
    {
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                               slider);
        return;
    }
    // Dimmed to half, as disabled text and flat buttons are.
    g.beginTransparencyLayer(0.5f);
    // The layer fades the finished slider as one picture, so the track does not shine through the
    // thumb as it would if each colour were made half transparent. The layer must be ended before
    // returning, or later drawing would go into it too.
    juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                           slider);
    g.endTransparencyLayer();
}

int CommonLookAndFeel::getDefaultScrollbarWidth()
{
    return 8;
}

// The hover and pressed flags are ignored: drawButtonText shows those states by the text colour.
// JUCE has already chosen backgroundColour by the toggle state. A disabled button is darkened by a
// factor of 1.25, so a channel of 51 becomes 40.
void CommonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                             const juce::Colour& backgroundColour, bool, bool)
{
    g.setColour(button.isEnabled() ? backgroundColour : backgroundColour.darker(0.25f));
    g.fillRect(button.getLocalBounds());
}

void CommonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& textButton,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Hovering, pressing and being toggled on share one text colour. The last argument of
    // drawFittedText, 1.0f, forbids squeezing the letters, so a caption that is too long is
    // shortened with an ellipsis.
    const bool on = shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown || textButton.getToggleState();
    auto colour = textButton.findColour(on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    if(!textButton.isEnabled())
        colour = colour.darker(0.25f);
    g.setColour(colour);
    g.setFont(GetDefaultFont());
    g.drawFittedText(textButton.getButtonText(), textButton.getLocalBounds(), juce::Justification::centred, 1, 1.0f);
}

void CommonLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& toggleButton,
                                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float boxSize = 12.0f;
    // The box is centred vertically: in a button 24 pixels high it starts at y 6. It spans x 4 to
    // 16, and the text area starting at 22 leaves a gap of 6; changing the box size means moving
    // the text as well.
    drawTickBox(g, toggleButton, 4.0f, ((float) toggleButton.getHeight() - boxSize) * 0.5f, boxSize, boxSize,
                toggleButton.getToggleState(), toggleButton.isEnabled(), shouldDrawButtonAsHighlighted,
                shouldDrawButtonAsDown);

    g.setColour(toggleButton.findColour(juce::ToggleButton::textColourId));
    g.setFont(GetDefaultFont());
    // Must follow setColour, which would replace the opacity again. Only the text is dimmed, since
    // drawTickBox ignores the enabled state.
    if(!toggleButton.isEnabled())
        g.setOpacity(0.5f);
    const juce::Rectangle<int> area(22, 0, juce::jmax(0, toggleButton.getWidth() - 24), toggleButton.getHeight());
    if(!area.isEmpty())
        g.drawFittedText(toggleButton.getButtonText(), area, juce::Justification::centredLeft, 1, 1.0f);
}

void CommonLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                    bool ticked, bool, bool, bool)
{
    // The frame uses the tickDisabled colour whether or not the component is enabled; the tick
    // itself has its own colour id.
    g.setColour(component.findColour(juce::ToggleButton::tickDisabledColourId));
    g.drawRect(x, y, w, h, 1.0f);

    if(!ticked)
        return;
    // Leaves 2 pixels between frame and tick: a box of 12 gives a tick area of 8 by 8. The tick
    // shape is stretched to that area without keeping its proportions, so the area must not be
    // empty.
    const juce::Rectangle<float> tickArea(x + 2.0f, y + 2.0f, juce::jmax(0.0f, w - 4.0f), juce::jmax(0.0f, h - 4.0f));
    if(tickArea.isEmpty())
        return;
    const auto tick = getTickShape(0.75f);
    g.setColour(component.findColour(juce::ToggleButton::tickColourId));
    g.fillPath(tick, tick.getTransformToScaleToFit(tickArea, false));
}

void CommonLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& textEditor)
{
    // Read-only and disabled editors look the same. Their colour is one of the look's own ids,
    // hence the lookup with a fallback, while the normal background is a JUCE id.
    if(textEditor.isReadOnly() || !textEditor.isEnabled())
        g.setColour(FindCommonColour(textEditor, readOnlyTextEditorBackgroundColourId));
    else
        g.setColour(textEditor.findColour(juce::TextEditor::backgroundColourId));
    g.fillRect(0, 0, width, height);
}

// Deliberately draws nothing in place of the framework's outline, so keyboard focus does not
// change the frame of an editor.
void CommonLookAndFeel::drawTextEditorOutline(juce::Graphics&, int, int, juce::TextEditor&) {}

void CommonLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.setColour(juce::Colour(0xff060606));
    g.drawRect(0, 0, width, height, 1);
    g.setColour(juce::Colour(0xff555555));
    // A second frame just inside the first one. Raising the size to at least 2 before subtracting
    // keeps it from going negative; a menu of 100 by 50 gets an inner frame of 98 by 48 and a
    // background of 96 by 46.
    g.drawRect(1, 1, juce::jmax(width, 2) - 2, juce::jmax(height, 2) - 2, 1);
    const juce::Rectangle<int> inner(2, 2, juce::jmax(0, width - 4), juce::jmax(0, height - 4));
    if(inner.isEmpty())
        return;
    g.setColour(GetLookColour(juce::PopupMenu::backgroundColourId));
    g.fillRect(inner);
}

juce::Font CommonLookAndFeel::getPopupMenuFont()
{
    return juce::Font(14.0f);
}

void CommonLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    // The top line gets its pixel first, then the bottom line if one is left. Height 24 gives two
    // lines and 22 pixels of background, height 1 only the top line, and height 0 nothing.
    const int top = juce::jmin(juce::jmax(height, 0), 1);
    const int bottom = juce::jmin(juce::jmax(height, 0) - top, 1);
    g.setColour(DisabledOutlineColor);
    g.fillRect(0, 0, width, top);
    g.fillRect(0, height - bottom, width, bottom);
    g.setColour(BackgroundColor);
    g.fillRect(0, top, width, juce::jmax(0, height - top - bottom));
}

void CommonLookAndFeel::drawComboBox(juce::Graphics& g, int, int, bool, int, int, int, int, juce::ComboBox& box)
{
    // The size comes from the box itself; the size, pressed state and button area that JUCE passes
    // are ignored, because the whole box is one flat surface.
    const int width = box.getWidth();
    const int height = box.getHeight();
    const bool enabled = box.isEnabled();
    g.setColour(enabled ? box.findColour(juce::ComboBox::backgroundColourId)
                        : FindCommonColour(box, disabledComboBoxBackgroundColourId));
    g.fillRect(0, 0, width, height);

    auto arrow = box.findColour(juce::ComboBox::arrowColourId);
    if(arrow.getAlpha() == 0)
        return;
    if(!enabled)
        arrow = arrow.darker(0.25f);
    // The position is the top left corner of a 16-pixel image, so subtracting the margin and half
    // the image puts the caret's centre 7 pixels from the right edge. In a box of 100 by 24 the
    // image starts at x 85, y 4.
    DrawDownCaret(g, arrow, width - GetRightMarginForDownCaret() - 8, height / 2 - 8);
}

juce::Font CommonLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return juce::Font(13.0f);
}

juce::Label* CommonLookAndFeel::createComboBoxTextBox(juce::ComboBox& box)
{
    // The combo box takes ownership of the returned label and deletes it.
    return new ComboBoxLabel(getComboBoxFont(box));
}

void CommonLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The 14 pixels left free are twice GetRightMarginForDownCaret, so the text ends about where
    // the caret image begins. A change of that margin needs a change here.
    label.setBounds(0, 0, juce::jmax(0, box.getWidth() - 14), box.getHeight());
}

juce::Rectangle<int> CommonLookAndFeel::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                         juce::Rectangle<int> parentArea)
{
    // Tooltips and value popups are measured by the same code; drawTooltip relies on the margins
    // added there.
    return GetValuePopupBounds(tipText, screenPos, parentArea);
}

void CommonLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour(GetLookColour(tooltipBackgroundColourId));
    g.fillRect(0, 0, width, height);
    if(width <= 0 || height <= 0)
        return;
    // Wrapped by word at the width of the lines that GetValuePopupBounds measured (at most 400 pixels, less the
    // margin). They were measured in bold: each measured line fits on one plain line, so no more lines are drawn
    // than the box was made for.
    juce::AttributedString attributed;
    attributed.setJustification(juce::Justification::centred);
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.append(text, GetDefaultFont(), TextColor);
    juce::TextLayout layout;
    layout.createLayout(attributed, juce::jmin(400.0f, (float) juce::jmax(1, width - 14)));
    layout.draw(g, juce::Rectangle<int>(0, 0, width, height).toFloat());
}

void CommonLookAndFeel::drawFileBrowserRow(juce::Graphics& g, int width, int height, const juce::File&,
                                           const juce::String& filename, juce::Image* icon,
                                           const juce::String& fileSizeDescription,
                                           const juce::String& fileTimeDescription, bool isDirectory,
                                           bool isItemSelected, int, juce::DirectoryContentsDisplayComponent& list)
{
    const auto colourOf = [&](int colourId)
    {
        // The list interface is not itself a component, so the cast looks for the component that
        // implements it. If there is one, its own colours can override the look's.
        if(auto* component = dynamic_cast<juce::Component*>(&list))
            return component->findColour(colourId);
        return findColour(colourId);
    };
    if(isItemSelected)
        g.fillAll(colourOf(juce::DirectoryContentsDisplayComponent::highlightColourId));

    const int iconWidth = 32;
    const auto iconArea = juce::Rectangle<float>(2.0f, 2.0f, iconWidth - 4.0f, (float) height - 4.0f);
    const auto placement = juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize;
    // A valid icon of the file comes first, then the look's default image for a folder or
    // document. If that is null too, the icon space stays empty and the text keeps its position.
    if(icon != nullptr && icon->isValid())
        g.drawImageWithin(*icon, 2, 2, iconWidth - 4, height - 4, placement, false);
    else if(auto* image = isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage())
        image->drawWithin(g, iconArea, placement, 1.0f);

    g.setColour(colourOf(isItemSelected ? juce::DirectoryContentsDisplayComponent::highlightedTextColourId
                                        : juce::DirectoryContentsDisplayComponent::textColourId));
    g.setFont((float) height * 0.7f);
    // Size and date are shown only for files in rows wider than 450 pixels. At width 500 the name
    // runs from 32 to 350, the size from 350 to 392 and the date from 400 to 492, both
    // right-aligned. A folder's name gets the full width.
    if(width > 450 && !isDirectory)
    {
        const int sizeX = juce::roundToInt((float) width * 0.7f);
        const int dateX = juce::roundToInt((float) width * 0.8f);
        g.drawFittedText(filename, iconWidth, 0, sizeX - iconWidth, height, juce::Justification::centredLeft, 1);
        // Size and date are set smaller than the name: in a row 20 pixels high the name has font
        // height 14 and these have 10.
        g.setFont((float) height * 0.5f);
        g.drawFittedText(fileSizeDescription, sizeX, 0, dateX - sizeX - 8, height, juce::Justification::centredRight,
                         1);
        g.drawFittedText(fileTimeDescription, dateX, 0, width - 8 - dateX, height, juce::Justification::centredRight,
                         1);
    }
    else
        g.drawFittedText(filename, iconWidth, 0, width - iconWidth, height, juce::Justification::centredLeft, 1);
}

void CommonLookAndFeel::drawStretchableLayoutResizerBar(juce::Graphics& g, int w, int h, bool, bool isMouseOver,
                                                        bool isMouseDragging)
{
    // At rest the bar draws nothing, so whatever lies behind it stays visible; it appears only
    // while the mouse is over it or drags it.
    if(!isMouseOver && !isMouseDragging)
        return;
    g.setColour(BlueHighlightColor);
    g.fillRect(0, 0, w, h);
}

void CommonLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header,
                                              const juce::String& columnName, int, int width, int height,
                                              bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = GetLookColour(juce::TableHeaderComponent::highlightColourId);
    if(isMouseDown)
        g.fillAll(highlight);
    else if(isMouseOver)
        g.fillAll(WithAlphaFactor(highlight, 0.625f));

    // A width of at least 8 keeps the inner width, with 4 pixels of margin on each side, from
    // going negative.
    const int columnWidth = juce::jmax(width, 8);
    const int inner = columnWidth - 8;
    const int columnHeight = juce::jmax(height, 0);
    const auto textColour = header.findColour(juce::TableHeaderComponent::textColourId);

    int arrowWidth = 0;
    int arrowX = 0;
    if(IsIconColumn(columnName))
    {
        // The icon images are not part of the application: their place stays empty.
        arrowWidth = juce::jmin(inner, 10);
        arrowX = columnWidth - arrowWidth - 4;
    }
    else
    {
        g.setColour(textColour);
        if(inner > 0 && columnHeight > 0)
            g.drawFittedText(columnName, 4, 0, inner, columnHeight, juce::Justification::centredLeft, 1, 0.0f);
        // Measured in the current font, the one the name was just drawn with, so no other font may
        // be set in between. The arrow follows the name: with inner width 92 and a measured width
        // of 42 it gets 10 pixels starting at 46. A name that fills the column leaves it no width,
        // and the arrow is then drawn at the right edge.
        const int nameWidth = g.getCurrentFont().getStringWidth(columnName) + 2;
        const int nameRoom = juce::jmin(inner, nameWidth);
        arrowWidth = juce::jmin(inner - nameRoom, 10);
        arrowX = nameRoom + 4;
    }

    // Only a sorted column has an arrow; without either flag the header is finished here.
    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if(!forwards && !backwards)
        return;
    juce::Path arrow;
    // The y axis points down, so the tip at -0.8 makes the arrow point up for forward sorting and
    // the tip at 0.8 makes it point down. Scaling keeps the proportions: a shape of 1 by 0.8
    // becomes 7.5 by 6 in the 8 by 6 area.
    arrow.addTriangle(0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
    const auto centre =
        juce::Point<float>((float) (arrowX + (arrowWidth - 8) / 2 + 4), (float) ((columnHeight - 6) / 2 + 3));
    g.setColour(textColour);
    g.fillPath(arrow, arrow.getTransformToScaleToFit(juce::Rectangle<float>(8.0f, 6.0f).withCentre(centre), true));
}

juce::Font CommonLookAndFeel::GetLibrarianListFont()
{
    return juce::Font(14.0f);
}

void CommonLookAndFeel::PaintLibrarianListCell(juce::Graphics& g, int, int, const juce::String& columnName, int width,
                                               int height, bool rowIsSelected, const juce::var& value)
{
    // A void value means there is nothing to show, which differs from an empty string or a zero; a
    // zero is drawn as a number.
    if(value.isVoid())
        return;
    // Icon columns have no icon images in this application: their cells stay empty.
    if(IsIconColumn(columnName))
        return;

    auto colour = GetLookColour(juce::ListBox::textColourId);
    // Halves the distance to white, so a text channel of 179 becomes 217 and stays readable on the
    // selection colour.
    if(rowIsSelected)
        colour = colour.brighter(1.0f);
    // The margin of 4 pixels on each side matches the one in drawTableHeaderColumn, which keeps
    // cell text aligned with the column's name.
    const juce::Rectangle<int> area(4, 0, juce::jmax(0, width - 8), juce::jmax(0, height));
    if(area.isEmpty())
        return;
    g.setColour(colour);
    g.setFont(GetLibrarianListFont());
    // Strings are aligned left, values of other types right, so that numbers line up by their last
    // digit. Text that does not fit ends in an ellipsis.
    g.drawText(value.toString(), area,
               value.isString() ? juce::Justification::centredLeft : juce::Justification::centredRight, true);
}

void CommonLookAndFeel::PaintLibrarianListRowBackground(juce::Graphics& g, int rowNumber, int width, int height,
                                                        bool rowIsSelected)
{
    // Selection takes precedence over the striping. Rows count from 0, so the first row has the
    // even colour and the second the odd one.
    const int id =
        rowIsSelected ? selectedListRowColourId : (rowNumber % 2 != 0 ? oddListRowColourId : evenListRowColourId);
    g.setColour(GetLookColour(id));
    g.fillRect(0, 0, width, height);
}

// The frame lies inside the component's bounds and covers its outermost pixel, so it has to be
// drawn after the content.
void CommonLookAndFeel::DrawSelectionIndicator(juce::Graphics& g, juce::Component& component)
{
    g.setColour(ContrastingOrangeColor);
    g.drawRect(component.getLocalBounds(), 1);
}

int CommonLookAndFeel::GetRightMarginForDownCaret()
{
    return 7;
}

// Makes a label look like a combo box by reading the ComboBox colour ids from it, with the same
// disabled background and caret position as drawComboBox. Unlike there, a transparent caret does
// not end the drawing, because the text follows.
void CommonLookAndFeel::DrawPopupMenuLabel(juce::Graphics& g, juce::Label& label, const juce::String& text,
                                           juce::Justification justification)
{
    const int width = label.getWidth();
    const int height = label.getHeight();
    const bool enabled = label.isEnabled();
    g.setColour(enabled ? label.findColour(juce::ComboBox::backgroundColourId)
                        : FindCommonColour(label, disabledComboBoxBackgroundColourId));
    g.fillRect(0, 0, width, height);

    auto caret = label.findColour(juce::ComboBox::arrowColourId);
    if(!enabled)
        caret = caret.darker(0.25f);
    if(caret.getAlpha() > 0)
        DrawDownCaret(g, caret, width - GetRightMarginForDownCaret() - 8, height / 2 - 8);

    auto textColour = label.findColour(juce::ComboBox::textColourId);
    if(!enabled)
        textColour = textColour.darker(0.25f);
    const auto border = label.getBorderSize();
    const int x = juce::jmin(width, border.getLeft());
    // Both borders are limited to the width that remains. Width 100 with borders of 5 gives text
    // from 5 to 95; width 8 gives x 5 and no text width, so no text is drawn. Space for the caret
    // comes only from the label's right border.
    const int textWidth = (width - x) - juce::jmin(width - x, border.getRight());
    if(textWidth <= 0 || height <= 0)
        return;
    g.setColour(textColour);
    g.setFont(label.getFont());
    g.drawText(text, juce::Rectangle<int>(x, 0, textWidth, height), justification, true);
}

juce::Font CommonLookAndFeel::GetDefaultFont()
{
    return juce::Font(13.0f);
}

bool CommonLookAndFeel::ShouldShowModulatedValueIndicator()
{
    return true;
}

// Measures the text and finds a place for its popup near screenPos, inside parentArea. Lines wrap
// at 400 pixels at most and are balanced in length, so a long text does not end in one short last
// line.
juce::Rectangle<int> CommonLookAndFeel::GetValuePopupBounds(const juce::String& text, juce::Point<int> screenPos,
                                                            juce::Rectangle<int> parentArea)
{
    juce::AttributedString attributed;
    attributed.setJustification(juce::Justification::centred);
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.append(text, juce::Font(13.0f, juce::Font::bold), juce::Colours::black);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(attributed, 400.0f);

    // The margins are 14 pixels across and 6 down in total. drawTooltip subtracts the same 14 to
    // get back the line width, so the two numbers must stay equal.
    const int w = (int) (layout.getWidth() + 14.0f);
    const int h = (int) (layout.getHeight() + 6.0f);
    int x = screenPos.x;
    // Too far right, the popup is moved left to touch the edge: with the right edge at 1000, x 950
    // and width 100 it starts at 900.
    if(screenPos.x + w > parentArea.getRight())
        x = parentArea.getRight() - w;
    int y = screenPos.y + 16;
    // Normally the popup starts 16 pixels below the position. If it would cross the bottom it is
    // placed 28 pixels above that edge: with the bottom at 800, y 780 and height 20 it starts at
    // 752.
    if(screenPos.y + h + 16 > parentArea.getBottom())
        y = parentArea.getBottom() - h - 28;

    const int width = juce::jmin(w, parentArea.getWidth());
    const int height = juce::jmin(h, parentArea.getHeight());
    // Width and height are already cut to the parent's, so a popup too large for it starts at the
    // parent's left or top edge. The inner limit at 0 keeps the upper bound from falling below the
    // lower one, which jlimit requires.
    x = juce::jlimit(parentArea.getX(), parentArea.getX() + juce::jmax(0, parentArea.getWidth() - width), x);
    y = juce::jlimit(parentArea.getY(), parentArea.getY() + juce::jmax(0, parentArea.getHeight() - height), y);
    return {x, y, width, height};
}

void CommonLookAndFeel::DrawDownCaret(juce::Graphics& g, juce::Colour colour, int x, int y)
{
    // The cache keeps the decoded image between calls, so repainting does not normally decode the
    // PNG again.
    const auto caret =
        juce::ImageCache::getFromMemory(EmbeddedResources::DownCaret_png, EmbeddedResources::DownCaret_pngSize);
    if(!caret.isValid())
        return;
    g.setColour(colour);
    // The final true uses only the image's alpha and fills it with the current colour. One image
    // therefore serves enabled and disabled carets, and its own colours do not matter.
    g.drawImage(caret, juce::Rectangle<float>((float) x, (float) y, 16.0f, 16.0f),
                juce::RectanglePlacement::stretchToFit, true);
}
} // namespace Orvane::Common
