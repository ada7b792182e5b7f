#pragma once
// Xlib's names clash with ordinary ones: they stay in the .cpp, which is compiled alone.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** A hook for the test of the program's first start, run only when the environment variable
    QUARVEL_TEST_READ_AHEAD_AFTER_SHOW is set; nothing changes when it is not.

    Once the start has shown its window, it holds the program where the window manager's answers to the show wait in
    Xlib's queue, read ahead by a round trip, with nothing more to come on the connection: the window's pending paints
    are done while the window manager (held by the test) has not mapped it, the program says "painted while unshown",
    waits for a byte on its standard input (sent once the window manager has framed and mapped the window and handled
    everything), makes one round trip, says how many events it read ahead and whether the connection has more data,
    and returns to the loop. The meter's refresh stays off, so that no paint of the program's wakes the loop by chance.
    Message thread only. */
class ReadAheadTestHook
{
public:
    static bool IsAsked();
    // Runs the hook on window (shown, on the desktop) when it is asked for.
    static void RunIfAsked(juce::Component& window);
};
} // namespace Orvane::Common
