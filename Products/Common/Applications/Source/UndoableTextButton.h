#pragma once
#include "SimpleTextButton.h"

namespace Orvane::Common
{
/** A flat toggle button, gray when off and blue when on. Its user binds the toggle state to a property through
    the undo manager; each click is one undo step named "Change " followed by the component name. Message
    thread only. */
class UndoableTextButton : public SimpleTextButton
{
public:
    UndoableTextButton(const juce::String& text, juce::UndoManager* undoManager);
    ~UndoableTextButton() override;

    void mouseDown(const juce::MouseEvent& event) override;

private:
    juce::UndoManager* undoManager; // not owned
};
} // namespace Orvane::Common
