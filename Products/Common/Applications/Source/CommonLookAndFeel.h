#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** The application's dark theme: the named colour palette that components read when they paint, a colour
    table of the look's own colour ids, and the drawing of scroll bars, buttons, tick boxes, text editors,
    popup menus, combo boxes, tooltips, resizer bars and table headers. Every font it hands out is the default
    sans-serif face, so a look given another default typeface draws all its text in that face. Never used by
    itself: the application's looks derive from it. Message thread only (painting and layout); the palette is
    constant after static initialisation. */
class CommonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The named palette, colours written 0xAARRGGBB.
    static const juce::Colour TitleTextColor;
    static const juce::Colour TextColor;
    static const juce::Colour DisabledTextColor;
    static const juce::Colour PopupBackgroundColor;
    static const juce::Colour ModalDialogBackgroundColor;
    static const juce::Colour LightBackgroundColor;
    static const juce::Colour BackgroundColor;
    static const juce::Colour DarkBackgroundColor;
    static const juce::Colour TextEditBackgroundColor;
    static const juce::Colour DisabledTextEditBackgroundColor;
    static const juce::Colour OutlineColor;
    static const juce::Colour DisabledOutlineColor;
    static const juce::Colour PleasantGreenColor;
    static const juce::Colour EnableGreenColor;
    static const juce::Colour PleasantYellowColor;
    static const juce::Colour KhakiColor;
    static const juce::Colour NeonGreenColor;
    static const juce::Colour BlueHighlightColor;
    static const juce::Colour DeepRedColor;
    static const juce::Colour ContrastingOrangeColor;
    static const juce::Colour DividingLineColor;
    static const juce::Colour ToggleButtonBorderColor;
    static const juce::Colour ButtonGrayColor;
    static const juce::Colour SvgOriginalColor; // icon images are drawn in it and recoloured from it
    static const juce::Colour ButtonValue1Color;
    static const juce::Colour ButtonValue2Color;

    /** The look's own colour ids, 0 to 41, below the framework's ids. Ids without a name here are part of the
        table all the same and are read by number. */
    enum CommonColourId
    {
        selectedListRowColourId = 0,
        overlayPanelColourId = 3,
        overlayDimmingColourId = 4,
        overlayPanelOutlineColourId = 5,
        readOnlyTextEditorBackgroundColourId = 9,
        disabledComboBoxBackgroundColourId = 11,
        evenListRowColourId = 13,
        oddListRowColourId = 14,
        dividerColourId = 29,
        disabledDividerColourId = 30,
        tooltipBackgroundColourId = 31,
        disabledGlyphLabelTextColourId = 36,
        overlayTitleTextColourId = 37,
        numCommonColourIds = 42
    };

    CommonLookAndFeel();
    ~CommonLookAndFeel() override;

    // An own colour of a component: its own setting, else its look's; opaque black when neither has it.
    static juce::Colour FindCommonColour(const juce::Component& component, int colourId);
    // A colour of this look's table only; opaque black when the table does not hold it.
    juce::Colour GetLookColour(int colourId) const;

    // The framework's own alerts (a chooser's question before it overwrites a file): built as the framework builds
    // them, and attached as dialogs of the window below them before they show, as the program's own alerts are.
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType, int numButtons,
                                         juce::Component* associatedComponent) override;

    // Scroll bars: only the thumb, inset 2 pixels across the bar.
    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollBar, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;

    // Sliders: the framework's drawing, at half opacity while the slider is disabled.
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, const juce::Slider::SliderStyle style, juce::Slider& slider) override;

    // Buttons: flat fills without outline, one line of unsquashed centred text.
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& textButton, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& toggleButton, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // Text editors: a read-only or disabled editor gets own colour 9; no outline.
    void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& textEditor) override;
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& textEditor) override;

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent& menuBar) override;

    // Combo boxes: a flat fill and the down caret; the text is a ComboBoxLabel that the box owns.
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;

    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) override;

    // A row of the framework's file chooser: laid out as the base look lays it out, but the size and date in the
    // row's text colour (the base draws them dark grey, unreadable on the dark list and on the selected row).
    void drawFileBrowserRow(juce::Graphics& g, int width, int height, const juce::File& file,
                            const juce::String& filename, juce::Image* icon, const juce::String& fileSizeDescription,
                            const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                            int itemIndex, juce::DirectoryContentsDisplayComponent& list) override;

    void drawStretchableLayoutResizerBar(juce::Graphics& g, int w, int h, bool isVerticalBar, bool isMouseOver,
                                         bool isMouseDragging) override;

    void drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;

    // The look's own operations, offered to list views and value widgets.
    virtual juce::Font GetLibrarianListFont();
    // Draws one cell of a list; a void value draws nothing, strings sit left and other values right.
    virtual void PaintLibrarianListCell(juce::Graphics& g, int rowNumber, int columnId, const juce::String& columnName,
                                        int width, int height, bool rowIsSelected, const juce::var& value);
    virtual void PaintLibrarianListRowBackground(juce::Graphics& g, int rowNumber, int width, int height,
                                                 bool rowIsSelected);
    // A 1-pixel orange rectangle round the component's bounds.
    virtual void DrawSelectionIndicator(juce::Graphics& g, juce::Component& component);
    virtual int GetRightMarginForDownCaret();
    // Draws a label so that it looks like a combo box showing text.
    virtual void DrawPopupMenuLabel(juce::Graphics& g, juce::Label& label, const juce::String& text,
                                    juce::Justification justification);
    virtual juce::Font GetDefaultFont();
    virtual bool ShouldShowModulatedValueIndicator();

    // Screen bounds of a tooltip or value popup showing text near screenPos, kept inside parentArea.
    static juce::Rectangle<int> GetValuePopupBounds(const juce::String& text, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea);

protected:
    // Draws the down caret as a mask in colour, stretched into the 16 x 16 box at (x, y).
    void DrawDownCaret(juce::Graphics& g, juce::Colour colour, int x, int y);

private:
    JUCE_DECLARE_NON_COPYABLE(CommonLookAndFeel)
};
} // namespace Orvane::Common
