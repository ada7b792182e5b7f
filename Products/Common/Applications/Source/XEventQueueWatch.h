#pragma once
// Xlib's names (Window, None, Status) clash with ordinary ones: they stay in the .cpp, which is compiled alone.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
/** Lets the message loop dispatch X events that Xlib has already read from the server's connection.

    The framework's loop sleeps in poll on the connection and dispatches events only when the connection has data.
    A round trip made outside that dispatch (the mouse buttons asked for a window's placement, a window property,
    the pending paints of the framework's own timers) reads every event that came before the reply into Xlib's
    queue: the connection then has no data, and the loop sleeps while those events (a window manager's framing,
    mapping and exposing of a window, a move) wait until some later event happens to arrive.

    While a watch exists, every event Xlib puts in its queue wakes the loop with a message, and the loop then
    dispatches the queue as it does when the connection has data. One watch per process,
    made and deleted on the message thread while the framework's display is open. */
class XEventQueueWatch
{
public:
    // Null when there is no X display or another watch exists.
    static std::unique_ptr<XEventQueueWatch> Start();
    ~XEventQueueWatch();

    XEventQueueWatch(const XEventQueueWatch&) = delete;
    XEventQueueWatch& operator=(const XEventQueueWatch&) = delete;

    // The message the converters post; dispatches what waits in the queue of the watch that exists, if any.
    static void DispatchQueuedEvents();

private:
    explicit XEventQueueWatch(void* display);

    void* display;
};
} // namespace Orvane::Common
