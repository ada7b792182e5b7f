#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** Ties a dialog's desktop window to the window below it, so that the window manager keeps it above that window
    and treats it as that window's modal dialog: the X window is marked transient for its owner, of the dialog type
    and modal. The owner is the dialog that holds the input when the new one comes (the framework's topmost modal
    component), else the main window; so the dialogs form a chain above the main window in the order the framework
    routes input, and the one holding the input stays on top whichever window is activated. Without a main window
    on the desktop (or without X) nothing changes. Message thread only. */
class DialogWindowOwner
{
public:
    // The main window on the desktop, or nullptr; never dialog itself.
    static juce::Component* FindMainWindow(const juce::Component* dialog = nullptr);

    // The window a dialog shown now is attached to: the topmost modal window on the desktop other than dialog,
    // else the main window; nullptr when there is neither.
    static juce::Component* FindOwner(const juce::Component& dialog);

    // Marks dialog's window; call it once the dialog is on the desktop and before it enters its modal state, so
    // that the window manager sees the marks when it maps the window (a window already shown still gets its
    // owner). A dialog not yet shown is kept at its present place and size, should the window manager show it
    // elsewhere.
    static void Attach(juce::Component& dialog);
};
} // namespace Orvane::Common
