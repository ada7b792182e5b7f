#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** Ties a dialog's desktop window to the application's main window, so that the window manager keeps it above
    that window and treats it as the window's modal dialog: the X window is marked transient for the main window,
    of the dialog type and modal. Without a main window on the desktop (or without X) nothing changes. Message
    thread only. */
class DialogWindowOwner
{
public:
    // The main window on the desktop, or nullptr; never dialog itself.
    static juce::Component* FindMainWindow(const juce::Component* dialog = nullptr);

    // Marks dialog's window; call it once the dialog is on the desktop and before it shows, so that the window
    // manager sees the marks when it maps the window (a window already shown still gets its owner).
    static void AttachToMainWindow(juce::Component& dialog);
};
} // namespace Orvane::Common
