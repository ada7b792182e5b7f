/*
 * Covers a parent with a shade and a centred box, and gives subclasses one way out of the modal
 * state. Mouse and Escape handling end in Dismiss, but only when the matching flag is set; both
 * are off by default. Layout starts from the size in boxBounds, which resized positions for paint
 * and for the subclass.
 */
#include "OverlayDialogComponent.h"

#include "CommonLookAndFeel.h"

namespace Orvane::Common
{
OverlayDialogComponent::OverlayDialogComponent(const juce::String& title, const juce::Font& font,
                                               juce::Justification justification)
{
    // NewVersionDialog looks for this name to spare overlays when it ends other modal components.
    setName("OverlayDialog");
    if(title.isNotEmpty())
    {
        titleLabel = std::make_unique<CachedGlyphLabel>(title, font, justification);
        titleLabel->setBorderSize(juce::BorderSize<int>(0));
        titleLabel->setColour(juce::Label::textColourId,
                              CommonLookAndFeel::FindCommonColour(*this, CommonLookAndFeel::overlayTitleTextColourId));
        addAndMakeVisible(*titleLabel);
    }
    setWantsKeyboardFocus(true);
}

OverlayDialogComponent::~OverlayDialogComponent() = default;

void OverlayDialogComponent::Dismiss(int result)
{
    // Only the first dismissal counts; a repeated one changes neither the result nor the parent.
    if(!isCurrentlyModal())
        return;
    exitModalState(result);
    if(auto* parent = getParentComponent())
        parent->removeChildComponent(this);
}

void OverlayDialogComponent::mouseDown(const juce::MouseEvent&)
{
    if(closeOnClickOutside)
        Dismiss(0);
}

bool OverlayDialogComponent::keyPressed(const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    const bool plainEscape = key.getKeyCode() == juce::KeyPress::escapeKey && !modifiers.isShiftDown() &&
                             !modifiers.isCtrlDown() && !modifiers.isAltDown() && !modifiers.isCommandDown();
    // Returning false leaves the key unhandled, so it can go on to other components.
    if(!plainEscape || !closeOnEscape)
        return false;
    Dismiss(0);
    return true;
}

void OverlayDialogComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::FindCommonColour(*this, CommonLookAndFeel::overlayDimmingColourId));
    g.setColour(CommonLookAndFeel::FindCommonColour(*this, CommonLookAndFeel::overlayPanelColourId));
    g.fillRect(boxBounds);
    g.setColour(CommonLookAndFeel::FindCommonColour(*this, CommonLookAndFeel::overlayPanelOutlineColourId));
    g.drawRect(boxBounds.toFloat(), 1.0f);
}

void OverlayDialogComponent::resized()
{
    const int width = boxBounds.getWidth();
    const int height = boxBounds.getHeight();
    boxBounds.setPosition(getWidth() / 2 - width / 2, getHeight() / 2 - height / 2);
    if(titleLabel != nullptr)
    {
        // The title never reaches into the bottom margin: a box 175 high gives it the full 38, one
        // 40 high gives 24, one 10 high gives 0.
        const int boxHeight = std::max(height, 0);
        titleLabel->setBounds(boxBounds.getX() + sideMargin, boxBounds.getY(), std::max(width - 2 * sideMargin, 0),
                              std::min(boxHeight - std::min(boxHeight, bottomMargin), headerHeight));
    }
}

void OverlayDialogComponent::parentSizeChanged()
{
    // A changed size leads on to resized, which centres the box again.
    if(auto* parent = getParentComponent())
        setBounds(parent->getLocalBounds());
}
} // namespace Orvane::Common
