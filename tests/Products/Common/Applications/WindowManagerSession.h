#pragma once
// A window manager on the test's display, and what it and the X server make of the program's windows, read and
// driven over a connection of the test's own. Xlib stays inside the .cpp (its names clash with ordinary ones), so
// windows are plain numbers here. Message thread of the test only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>

namespace Orvane::Common::Testing
{
class WindowManagerSession
{
public:
    // Starts openbox on $DISPLAY and waits until it manages the screen and answers requests; Running() tells whether
    // it does.
    WindowManagerSession();
    // Stops it.
    ~WindowManagerSession();

    WindowManagerSession(const WindowManagerSession&) = delete;
    WindowManagerSession& operator=(const WindowManagerSession&) = delete;

    bool Running() const { return running; }
    // Holds the window manager still (it handles nothing sent to it meanwhile), and lets it go on. False when it
    // could not be held.
    bool Pause();
    void Resume();
    // Ends the window manager (held or not) without letting it handle anything more, so that what waits for it is
    // lost, and starts another as the constructor does. False when the new one does not manage the screen.
    bool Replace();
    const std::string& Error() const { return error; }

    // The X window of a component on the desktop; 0 without one.
    static uint64_t WindowOf(const juce::Component& component);

    // WM_TRANSIENT_FOR of window; 0 when unset.
    uint64_t TransientFor(uint64_t window) const;
    // Whether _NET_WM_STATE of window holds the named atom ("_NET_WM_STATE_MODAL").
    bool HasState(uint64_t window, const char* state) const;
    // Whether _NET_WM_WINDOW_TYPE of window is the named atom.
    bool HasType(uint64_t window, const char* type) const;
    // Whether the window and its frame are mapped.
    bool IsShown(uint64_t window) const;
    // The place of window's top-level frame (the window manager's frame around it, or the window itself) in the
    // stacking order of the screen: 0 at the bottom; -1 when it is not found.
    int StackingPosition(uint64_t window) const;
    // Whether window's top-level frame is the topmost shown window at the screen point: a click there reaches it.
    bool IsTopmostAt(uint64_t window, juce::Point<int> screenPoint) const;
    // The window's top-left corner on the screen.
    juce::Point<int> ScreenPosition(uint64_t window) const;
    // The window's place and size on the screen, and those of its top-level frame (the window manager's frame
    // around it, title bar included), as the X server holds them.
    juce::Rectangle<int> ScreenBounds(uint64_t window) const;
    juce::Rectangle<int> FrameBounds(uint64_t window) const;

    // Asks the window manager to activate window as a click on it or a task bar would, then waits until it has
    // handled the request. False when it did not within the time limit.
    bool Activate(uint64_t window);
    // Waits until the window manager has handled everything sent to it before. False on the time limit.
    bool Synchronise();
    // Waits until the window manager shows window inside a frame with a title bar, reading nothing of the
    // program's: the program has not yet seen that it was framed. False on the time limit.
    bool WaitUntilFramed(uint64_t window);
    // Whether the X input focus is on window or on a window inside it: a key pressed now reaches it.
    bool HasInputFocus(uint64_t window) const;
    // Sends the program that made window a message that it ignores. The program reads its events when its
    // connection has data; events that a round trip of its own read ahead wait in its queue until more data comes,
    // and this is more data.
    void Wake(uint64_t window);

    // Asks for window at these bounds (its own top-left corner, not its content's) as the program that made it
    // would: the window manager cannot tell the request from one of the program's.
    void RequestBounds(uint64_t window, juce::Rectangle<int> bounds);

    // Real input through the X server (XTest): a left click at a screen point, a drag between two, a key by its
    // keysym name ("Escape", "Return", "d").
    void Click(juce::Point<int> screenPoint);
    void MovePointer(juce::Point<int> screenPoint);
    void Drag(juce::Point<int> from, juce::Point<int> to);
    // A drag whose left button stays down until ReleaseButton.
    void DragHeld(juce::Point<int> from, juce::Point<int> to);
    void ReleaseButton();
    void PressKey(const char* keysymName);
    // A key pressed while a modifier ("Control_L") is held.
    void PressKeyWith(const char* modifierKeysymName, const char* keysymName);
    // A key pressed and held alone.
    void HoldKey(const char* keysymName);
    // Releases a held key while the test's connection holds the keyboard, as a window manager that keeps the
    // release of a key: no window of the program sees it.
    void ReleaseKeyUnseen(const char* keysymName);

    // The screen's pixels in area (screen coordinates), as the X server holds them.
    juce::Image Grab(juce::Rectangle<int> area) const;

private:
    // Starts openbox and waits until it manages the screen and answers requests.
    void Launch();

    void* display = nullptr; // Display*
    int pid = -1;
    bool running = false;
    std::string error;
};
} // namespace Orvane::Common::Testing
