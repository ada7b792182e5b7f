#pragma once
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
// Starts the undo step of one user edit on a value widget, named "Change " followed by the widget's component
// name, so that everything the edit writes undoes at once. A disabled widget (or one with a disabled parent)
// begins nothing. Message thread only.
inline void BeginUndoTransaction(const juce::Component& widget, juce::UndoManager* undoManager)
{
    if(undoManager != nullptr && widget.isEnabled())
        undoManager->beginNewTransaction("Change " + widget.getName());
}
} // namespace Orvane::Common
