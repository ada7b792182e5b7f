/*
 * Paints a label from glyphs laid out beforehand, so that a repaint costs no text layout.
 * CookGlyphArrangement fills the cache; resized and textWasChanged call it, and paint draws what
 * it left between the background and the outline. The constructor lays nothing out, so the text
 * appears from the first resize on. ComboBoxLabel adds its own border and image buffering.
 */
#include "CachedGlyphLabel.h"

#include "CommonLookAndFeel.h"

namespace Orvane::Common
{
CachedGlyphLabel::CachedGlyphLabel(const juce::String& text, const juce::Font& font, juce::Justification justification)
    : juce::Label(text, text)
{
    setFont(font);
    setJustificationType(justification);
}

CachedGlyphLabel::~CachedGlyphLabel() = default;

void CachedGlyphLabel::CookGlyphArrangement()
{
    glyphs.clear(); // also releases the storage

    const auto border = getBorderSize();
    const int textWidth = getWidth() - (border.getLeft() + border.getRight());
    const int textHeight = getHeight() - (border.getTop() + border.getBottom());
    const auto text = getText();
    if(text.isEmpty() || textWidth <= 0 || textHeight <= 0)
        return;

    const auto font = getFont();
    // A text height of 40 with a font 15 high gives 2 lines; a box lower than one line still gets
    // 1.
    const int maximumLines = juce::jmax(1, (int) ((float) textHeight / font.getHeight()));
    glyphs.addFittedText(font, text, (float) border.getLeft(), (float) border.getTop(), (float) textWidth,
                         (float) textHeight, getJustificationType(), maximumLines, getMinimumHorizontalScale());
}

void CachedGlyphLabel::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    g.fillAll(findColour(juce::Label::backgroundColourId));

    if(getCurrentTextEditor() != nullptr)
    {
        // The editor shows the text.
        if(isEnabled())
            g.setColour(GetOutlineColor());
        g.drawRect(bounds, 1);
        return;
    }

    if(g.clipRegionIntersects(bounds))
    {
        g.setColour(GetTextColor());
        g.setFont(getFont());
        glyphs.draw(g);
    }
    g.setColour(GetOutlineColor());
    g.drawRect(bounds, 1);
}

void CachedGlyphLabel::resized()
{
    // This override stands in for the base class's resizing, so an open editor has to be fitted
    // here.
    if(auto* editor = getCurrentTextEditor())
        editor->setBounds(getLocalBounds());
    CookGlyphArrangement();
}

void CachedGlyphLabel::textWasChanged()
{
    CookGlyphArrangement();
}

juce::Colour CachedGlyphLabel::GetTextColor()
{
    if(!isEnabled())
        return CommonLookAndFeel::FindCommonColour(*this, CommonLookAndFeel::disabledGlyphLabelTextColourId);
    return findColour(juce::Label::textColourId);
}

juce::Colour CachedGlyphLabel::GetOutlineColor()
{
    const auto outline = findColour(juce::Label::outlineColourId);
    return isEnabled() ? outline : outline.darker(0.4f);
}
} // namespace Orvane::Common

ComboBoxLabel::ComboBoxLabel(const juce::Font& font)
    : Orvane::Common::CachedGlyphLabel({}, font, juce::Justification::centredLeft)
{
    setBufferedToImage(true);
    // The order is top, left, bottom, right: a width of 100 leaves 94 for the text. Set while the
    // label has no size, it counts from the first layout on.
    setBorderSize(juce::BorderSize<int>(0, 4, 0, 2));
    setComponentID("ComboBoxCachedGlyphLabel");
}

ComboBoxLabel::~ComboBoxLabel() = default;
