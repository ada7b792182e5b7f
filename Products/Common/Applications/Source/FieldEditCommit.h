#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
// Commits every field inside area whose typing editor is open, keeping the typed text as Return would, so that
// what the user typed counts as a change before anything asks about unsaved changes, saves or quits. Returns
// the number of fields committed. Message thread only.
int CommitFieldsBeingEdited(juce::Component& area);
} // namespace Orvane::Common
