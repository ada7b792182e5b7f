// The framework's own X declarations (its display).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ReadAheadTestHook.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace Orvane::Common
{
namespace
{
// Two minutes for the paints here; ten minutes, in milliseconds, for the word below.
constexpr auto paintLimit = std::chrono::seconds(120);
constexpr int wordLimitMs = 600000;

const char* EventName(int type)
{
    switch(type)
    {
    case Expose:
        return "Expose";
    case MapNotify:
        return "MapNotify";
    case UnmapNotify:
        return "UnmapNotify";
    case ReparentNotify:
        return "ReparentNotify";
    case ConfigureNotify:
        return "ConfigureNotify";
    case PropertyNotify:
        return "PropertyNotify";
    case FocusIn:
        return "FocusIn";
    case FocusOut:
        return "FocusOut";
    case ClientMessage:
        return "ClientMessage";
    case VisibilityNotify:
        return "VisibilityNotify";
    case KeymapNotify:
        return "KeymapNotify";
    case CreateNotify:
        return "CreateNotify";
    case DestroyNotify:
        return "DestroyNotify";
    case EnterNotify:
        return "EnterNotify";
    case LeaveNotify:
        return "LeaveNotify";
    default:
        // CountEvent then uses the type's number as the name.
        return nullptr;
    }
}

// Counts every event in Xlib's queue by its name; takes none of them.
Bool CountEvent(Display*, XEvent* event, XPointer counts)
{
    // Xlib calls this while it holds the display, so it must make no Xlib call itself.
    const char* name = EventName(event->type);
    ++(*reinterpret_cast<std::map<std::string, int>*>(counts))[name != nullptr ? name : std::to_string(event->type)];
    // Refusing each event makes XCheckIfEvent go on to the end of the queue and remove nothing.
    return False;
}

bool ConnectionHasData(Display* display)
{
    // Asks the socket, not Xlib's queue, and returns at once because the timeout is 0. An error or
    // hang-up on the connection also counts as data.
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    return poll(&connection, 1, 0) > 0;
}
} // namespace

bool ReadAheadTestHook::IsAsked()
{
    // Only its presence matters: a variable set to "0" asks for the hook too.
    return std::getenv("QUARVEL_TEST_READ_AHEAD_AFTER_SHOW") != nullptr;
}

void ReadAheadTestHook::RunIfAsked(juce::Component& window)
{
    if(!IsAsked())
        return;
    // Does not create the window system, so the hook has no such side effect when there is none.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* peer = window.getPeer();
    if(windowSystem == nullptr || windowSystem->getDisplay() == nullptr || peer == nullptr)
    {
        std::fprintf(stderr, "read-ahead hook: no shown window\n");
        return;
    }
    auto* display = windowSystem->getDisplay();
    const auto handle = (::Window) peer->getNativeHandle();

    // Every pending paint is done and its completion taken in, while the window is not yet mapped.
    const auto paintDeadline = std::chrono::steady_clock::now() + paintLimit;
    for(;;)
    {
        windowSystem->processPendingPaintsForWindow(handle);
        if(windowSystem->getNumPaintsPendingForWindow(handle) == 0)
        {
            // This may start new paints, so the count is read again; the loop ends only when it is
            // still zero.
            peer->performAnyPendingRepaintsNow();
            if(windowSystem->getNumPaintsPendingForWindow(handle) == 0)
                break;
        }
        if(std::chrono::steady_clock::now() > paintDeadline)
        {
            std::fprintf(stderr, "read-ahead hook: the paints did not complete\n");
            return;
        }
        // The round trip brings the server's answers into the queue for the next pass; False keeps
        // the events already there.
        XSync(display, False);
    }
    XWindowAttributes attributes{};
    // Asked of the server, so the line below shows whether the window was really still unmapped.
    XGetWindowAttributes(display, handle, &attributes);
    std::printf("read-ahead hook: window 0x%lx painted while unshown (%s)\n", (unsigned long) handle,
                attributes.map_state == IsUnmapped ? "unmapped" : "already mapped");
    // Output to a pipe is buffered: without the flush the line could stay here while the program
    // waits for the reply to it.
    std::fflush(stdout);

    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    // A signal restarts the wait with its full limit. Zero means the time ran out, a negative
    // result another error.
    while((ready = poll(&input, 1, wordLimitMs)) < 0 && errno == EINTR)
    {
    }
    char word = 0;
    // A closed input reads 0 bytes and ends here as well; the value of the byte is not looked at.
    if(ready <= 0 || read(STDIN_FILENO, &word, 1) != 1)
    {
        std::fprintf(stderr, "read-ahead hook: no word to go on from the standard input\n");
        return;
    }

    // A round trip: every event the window manager's answers brought comes into Xlib's queue.
    XSync(display, False);
    XGetWindowAttributes(display, handle, &attributes);
    std::map<std::string, int> counts;
    XEvent none;
    // No event ever matches, so the variable none is left unset and must not be read.
    XCheckIfEvent(display, &none, CountEvent, reinterpret_cast<XPointer>(&counts));
    std::string said;
    for(const auto& [name, count] : counts)
        said += " " + name + " " + std::to_string(count);
    // QueuedAlready counts without reading the connection, so the figure covers only what is
    // already in. The + 1 skips the leading space: " Expose 2" prints as "Expose 2".
    std::printf("read-ahead hook: %d events read ahead (%s), window %s, connection has data: %s\n",
                XEventsQueued(display, QueuedAlready), said.empty() ? "" : said.c_str() + 1,
                attributes.map_state == IsViewable ? "viewable" : "not viewable",
                ConnectionHasData(display) ? "yes" : "no");
    std::fflush(stdout);
}
} // namespace Orvane::Common
