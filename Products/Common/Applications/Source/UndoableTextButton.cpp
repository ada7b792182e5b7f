/*
 * A toggle button whose mouse press begins a new undo step before the button handles the press.
 */
#include "UndoableTextButton.h"

#include "CommonLookAndFeel.h"
#include "UndoTransaction.h"

namespace Orvane::Common
{
UndoableTextButton::UndoableTextButton(const juce::String& text, juce::UndoManager* undoManager)
    : SimpleTextButton(text, CommonLookAndFeel::ButtonGrayColor, CommonLookAndFeel::ButtonValue1Color,
                       juce::Colours::black, juce::Justification::centred),
      undoManager(undoManager)
{
    setClickingTogglesState(true);
}

UndoableTextButton::~UndoableTextButton() = default;

void UndoableTextButton::mouseDown(const juce::MouseEvent& event)
{
    // Comes first so that a state change made by the press is written into the new step, not the
    // previous one.
    BeginUndoTransaction(*this, undoManager);
    SimpleTextButton::mouseDown(event);
}
} // namespace Orvane::Common
