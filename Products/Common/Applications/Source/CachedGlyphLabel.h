#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** A label that lays its text out into glyphs only when the text or its size changes, and paints the kept
    glyphs. A change of font, justification, border or minimum scale alone shows at the next text change or
    resize. Message thread only. */
class CachedGlyphLabel : public juce::Label
{
public:
    // text is both the component name and the shown text.
    CachedGlyphLabel(const juce::String& text, const juce::Font& font, juce::Justification justification);
    ~CachedGlyphLabel() override;

    // Lays the text out again inside the border; leaves the cache empty without text or room.
    void CookGlyphArrangement();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void textWasChanged() override;

    // The label's text colour; the look's own colour 36 while the label is disabled.
    virtual juce::Colour GetTextColor();
    // The label's outline colour, darker by 0.4 while the label is disabled.
    virtual juce::Colour GetOutlineColor();

private:
    juce::GlyphArrangement glyphs;

    JUCE_DECLARE_NON_COPYABLE(CachedGlyphLabel)
};
} // namespace Orvane::Common

/** The text label that the common look gives every combo box: a cached-glyph label buffered to an image, with
    its text left-aligned and vertically centred. Owned by its combo box; message thread only. */
class ComboBoxLabel : public Orvane::Common::CachedGlyphLabel
{
public:
    explicit ComboBoxLabel(const juce::Font& font);
    ~ComboBoxLabel() override;
};
