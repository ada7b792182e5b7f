#pragma once
#include "CachedGlyphLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
/** A modal dialog drawn inside a parent component: the whole component shades the parent and a box in its
    middle holds the dialog, with an optional title row at the top of the box. Subclasses add the content.
    Message thread only. */
class OverlayDialogComponent : public juce::Component
{
public:
    // An empty title gives no title row label.
    OverlayDialogComponent(const juce::String& title, const juce::Font& font, juce::Justification justification);
    ~OverlayDialogComponent() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    // Keeps covering the whole parent while it is shown.
    void parentSizeChanged() override;

    // Leaves the modal state with result (when modal) and leaves the parent.
    void Dismiss(int result);

    int bottomMargin = 16;
    int sideMargin = 16;
    int headerHeight = 38;
    juce::Rectangle<int> boxBounds; // the owner sets the size; resized places it in the middle
    std::unique_ptr<CachedGlyphLabel> titleLabel;
    bool closeOnEscape = false;
    bool closeOnClickOutside = false;
};
} // namespace Orvane::Common
