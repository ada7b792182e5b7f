#pragma once
// Xlib's names (Window, None, Status) clash with ordinary ones: they stay in the .cpp, which is compiled alone.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** Asks again to show a top-level window that the window manager has not taken some time after it was asked to.

    A window is shown by a request that goes to the window manager, which may lose it (busy, or restarting, at the
    time): the window then stays unmapped, and nothing tells the program. From Start until the window is taken (the
    window manager has marked it as one it manages, or, with no window manager, it is mapped), the watch looks every
    period and asks once more each time it is not. A window the user minimised later is left as it is. Message thread
    only; the window outlives the watch. */
class WindowShowWatch : private juce::Timer
{
public:
    explicit WindowShowWatch(juce::Component& window);
    ~WindowShowWatch() override;

    // Looks after periodMs, and every periodMs after that until the window is taken. periodMs > 0.
    void Start(int periodMs);
    bool IsWatching() const { return isTimerRunning(); }
    // How many times the window was asked again to be shown.
    int TimesAskedAgain() const { return timesAskedAgain; }

    // Whether the X server shows the window now: mapped, inside its frame when it has one. A round trip; false for a
    // component that is not on the desktop.
    static bool IsShownOnScreen(const juce::Component& window);
    // Whether the window manager took the window (WM_STATE set), or it is shown. A round trip.
    static bool IsTaken(const juce::Component& window);

    // The period the program uses: 3000 ms, or the whole number of milliseconds that the environment variable
    // QUARVEL_TEST_WINDOW_SHOW_RETRY_MS gives (tests shorten or lengthen it).
    static int PeriodMs();

private:
    void timerCallback() override;

    juce::Component& window;
    int timesAskedAgain = 0;
};
} // namespace Orvane::Common
