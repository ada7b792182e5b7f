/*
 * Runs openbox as a child process on the test's display, and inspects and drives windows over a
 * private X connection. Construction opens that connection and launches the process; the queries
 * then read properties, the window tree and attributes straight from the X server, while the input
 * methods inject events through XTest. Requests to the window manager travel as client messages to
 * the root window, and a frame extents request on a throwaway window serves as the sign that
 * earlier ones were handled. Waiting is done by polling on the calling thread, so the program's
 * message loop does not run meanwhile. The queries and input methods use the connection without
 * checking it, so they need a session that opened its display.
 */
#include "WindowManagerSession.h"
#include "DisplayProbe.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

// Xlib's names clash with ordinary ones: it comes last and this file is compiled alone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// POSIX leaves this declaration to the program. Passing it to the spawn gives openbox the test's
// current environment, including DISPLAY and any changes made with setenv.
extern char** environ;

namespace Orvane::Common::Testing
{
namespace
{
// Every wait is for something that comes: the limit only catches a window manager that hangs, however busy the
// machine.
constexpr int timeLimitMs = 60000;

Display* AsDisplay(void* display)
{
    return static_cast<Display*>(display);
}

// Reads at most 64 atoms. A property that is unset or not a list of atoms gives an empty list, so
// callers need no separate error path.
std::vector<Atom> AtomList(Display* display, Window window, const char* propertyName)
{
    std::vector<Atom> atoms;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, propertyName, False);
    if(XGetWindowProperty(display, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &remaining,
                          &data) == Success &&
       data != nullptr)
    {
        // Xlib hands out format 32 data as an array of longs, whatever the size of a long, and
        // Atom is an unsigned long: the cast therefore steps through the items correctly on 64-bit
        // systems too.
        if(type == XA_ATOM && format == 32)
            atoms.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
        XFree(data);
    }
    return atoms;
}

bool HasProperty(Display* display, Window window, const char* propertyName)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, propertyName, False);
    // Asking for any type makes existence the only question: the call also succeeds for a property
    // that is not there, and then reports the type None.
    const bool found = XGetWindowProperty(display, window, property, 0, 16, False, AnyPropertyType, &type, &format,
                                          &count, &remaining, &data) == Success &&
                       type != None;
    if(data != nullptr)
        XFree(data);
    return found;
}

// The child of the root that holds window: the window manager's frame, or the window itself.
Window TopLevelOf(Display* display, Window window)
{
    const Window root = DefaultRootWindow(display);
    // Climbs from parent to parent until the parent is the root. For a window inside a frame
    // inside the root, the first round moves up to the frame and the second returns it. The root
    // itself has no parent, so it gives 0, and the depth limit bounds the climb.
    for(int depth = 0; depth < 32 && window != 0; ++depth)
    {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if(XQueryTree(display, window, &rootReturn, &parent, &children, &count) == 0)
            return 0;
        if(children != nullptr)
            XFree(children);
        if(parent == root)
            return window;
        window = parent;
    }
    return 0;
}

// The children of the root, from the bottom of the stacking order to its top.
std::vector<Window> TopLevelStack(Display* display)
{
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> stack;
    if(XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count) == 0)
        return stack;
    // XQueryTree lists children bottom first, which is the order that the stacking queries rely
    // on. The list belongs to Xlib, so it is copied before it is freed.
    stack.assign(children, children + count);
    if(children != nullptr)
        XFree(children);
    return stack;
}

// The window is only the subject of the message; the root is where it is delivered. The two
// substructure masks select the client that manages the root's children, which is how a window
// manager receives such requests.
void SendToRoot(Display* display, Window window, const char* messageName, long first, long second)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, messageName, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Nothing here waits for a reply, so the message could otherwise stay in Xlib's output buffer.
    XFlush(display);
}

// The condition is tested before the clock, so one that already holds succeeds at once, and it is
// tested again after each sleep of 5 ms. A condition that itself blocks can overrun the limit by
// the length of one call.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    while(!condition())
    {
        if(std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the window manager answers a request for frame extents. It marks the screen as its own before it takes
// requests, and one sent before is lost: the request is sent again until one is answered.
bool AnswersRequests(Display* display)
{
    // A fresh window carries no frame extents yet, so finding the property on it can only mean an
    // answer to this request. It is never mapped and does not appear on the screen.
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const bool answered = WaitFor(
        [display, probe]
        {
            SendToRoot(display, probe, "_NET_REQUEST_FRAME_EXTENTS", 0, 0);
            // Leaves time for an answer before the check, so that a slow start does not bring a
            // flood of repeated requests.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return HasProperty(display, probe, "_NET_FRAME_EXTENTS");
        });
    XDestroyWindow(display, probe);
    XSync(display, False);
    return answered;
}
} // namespace

WindowManagerSession::WindowManagerSession()
{
    // The probe comes before the connection is opened, and its error text ends the construction
    // with no connection and no process. Without DISPLAY the probe is skipped and the failure to
    // open reports the problem.
    if(const char* name = std::getenv("DISPLAY"); name != nullptr)
        if(error = ProbeDisplay(name, timeLimitMs); !error.empty())
            return;
    Display* own = XOpenDisplay(nullptr);
    if(own == nullptr)
    {
        error = "no X display";
        return;
    }
    display = own;
    Launch();
}

void WindowManagerSession::Launch()
{
    Display* own = AsDisplay(display);
    // A window manager that ran before leaves its mark on the screen: gone, so that the new one's mark is seen.
    XDeleteProperty(own, DefaultRootWindow(own), XInternAtom(own, "_NET_SUPPORTING_WM_CHECK", False));
    // The deletion must have reached the server before openbox starts; arriving later, it could
    // erase the new mark and the wait below would run to its limit.
    XSync(own, False);
    char program[] = "openbox";
    char noSession[] = "--sm-disable";
    char* arguments[] = {program, noSession, nullptr};
    pid_t child = -1;
    if(posix_spawnp(&child, program, nullptr, nullptr, arguments, environ) != 0)
    {
        error = "openbox cannot be started (scripts/install-deps installs it)";
        return;
    }
    // Stored before the waits, so that the destructor ends the process even when it never took the
    // screen.
    pid = child;
    // The order matters: the mark shows that a window manager claims the screen, and only then is
    // it asked whether it answers.
    running = WaitFor([own] { return HasProperty(own, DefaultRootWindow(own), "_NET_SUPPORTING_WM_CHECK"); }) &&
              AnswersRequests(own);
    if(!running)
        error = "openbox did not take the screen (is another window manager running?)";
}

WindowManagerSession::~WindowManagerSession()
{
    // A stopped process does not act on SIGTERM until it continues, so SIGCONT goes first;
    // otherwise a session destroyed while paused would block in waitpid. Waiting also reaps the
    // child, leaving no zombie behind.
    if(pid > 0)
    {
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    if(display != nullptr)
        XCloseDisplay(AsDisplay(display));
}

bool WindowManagerSession::Pause()
{
    // The check on pid matters beyond tidiness: kill with -1 would signal every process that the
    // user may signal. SIGSTOP cannot be caught or ignored.
    return pid > 0 && ::kill(pid, SIGSTOP) == 0;
}

void WindowManagerSession::Resume()
{
    if(pid > 0)
        ::kill(pid, SIGCONT);
}

bool WindowManagerSession::Replace()
{
    if(display == nullptr || pid <= 0)
        return false;
    // SIGKILL ends a stopped process too; the X server then drops what it had queued for it.
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The old number is no longer ours once reaped. Cleared here, it cannot be signalled later if
    // the launch below fails to start a process.
    pid = -1;
    running = false;
    Launch();
    return running;
}

uint64_t WindowManagerSession::WindowOf(const juce::Component& component)
{
    auto* peer = component.getPeer();
    // On X11 the peer's native handle is the window's number carried in a pointer type, so it is
    // converted and never dereferenced.
    return peer != nullptr ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(peer->getNativeHandle())) : 0;
}

uint64_t WindowManagerSession::TransientFor(uint64_t window) const
{
    Window owner = 0;
    if(XGetTransientForHint(AsDisplay(display), static_cast<Window>(window), &owner) == 0)
        return 0;
    return owner;
}

bool WindowManagerSession::HasState(uint64_t window, const char* state) const
{
    // The atom is created if it does not exist, so a state name that nobody has used simply
    // matches nothing.
    const Atom wanted = XInternAtom(AsDisplay(display), state, False);
    for(const Atom atom : AtomList(AsDisplay(display), static_cast<Window>(window), "_NET_WM_STATE"))
        if(atom == wanted)
            return true;
    return false;
}

bool WindowManagerSession::HasType(uint64_t window, const char* type) const
{
    const Atom wanted = XInternAtom(AsDisplay(display), type, False);
    const auto types = AtomList(AsDisplay(display), static_cast<Window>(window), "_NET_WM_WINDOW_TYPE");
    // The property lists types in order of preference, so only the first entry counts; a fallback
    // type further down does not match.
    return !types.empty() && types.front() == wanted;
}

bool WindowManagerSession::IsShown(uint64_t window) const
{
    XWindowAttributes attributes{};
    // IsViewable requires the window and all its ancestors to be mapped. A mapped window inside an
    // unmapped frame is reported as IsUnviewable and so counts as not shown.
    return XGetWindowAttributes(AsDisplay(display), static_cast<Window>(window), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

int WindowManagerSession::StackingPosition(uint64_t window) const
{
    Display* own = AsDisplay(display);
    const Window top = TopLevelOf(own, static_cast<Window>(window));
    const std::vector<Window> stack = TopLevelStack(own);
    const auto found = std::find(stack.begin(), stack.end(), top);
    // The index counts unmapped children of the root as well, so it is meaningful for comparing
    // two windows rather than as a number of visible ones.
    return top == 0 || found == stack.end() ? -1 : static_cast<int>(found - stack.begin());
}

bool WindowManagerSession::IsTopmostAt(uint64_t window, juce::Point<int> screenPoint) const
{
    Display* own = AsDisplay(display);
    const Window top = TopLevelOf(own, static_cast<Window>(window));
    const std::vector<Window> stack = TopLevelStack(own);
    // Goes from the top down, and the first viewable window that covers the point decides the
    // answer, whichever it is. Width and height leave out the border, while x and y are its outer
    // corner: at x 100, a width of 300 with a border of 1 covers 302 pixels.
    for(auto above = stack.rbegin(); above != stack.rend(); ++above)
    {
        XWindowAttributes attributes{};
        if(XGetWindowAttributes(own, *above, &attributes) != 0 && attributes.map_state == IsViewable &&
           juce::Rectangle<int>(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                                attributes.height + 2 * attributes.border_width)
               .contains(screenPoint))
            return top != 0 && *above == top;
    }
    return false;
}

juce::Point<int> WindowManagerSession::ScreenPosition(uint64_t window) const
{
    Display* own = AsDisplay(display);
    int x = 0;
    int y = 0;
    Window child = 0;
    // Attributes give a position relative to the parent, which for a framed window is the frame.
    // Translating the window's origin to the root gives its place on the screen at any depth.
    XTranslateCoordinates(own, static_cast<Window>(window), DefaultRootWindow(own), 0, 0, &x, &y, &child);
    return {x, y};
}

juce::Rectangle<int> WindowManagerSession::ScreenBounds(uint64_t window) const
{
    XWindowAttributes attributes{};
    if(XGetWindowAttributes(AsDisplay(display), static_cast<Window>(window), &attributes) == 0)
        return {};
    return juce::Rectangle<int>(attributes.width, attributes.height).withPosition(ScreenPosition(window));
}

juce::Rectangle<int> WindowManagerSession::FrameBounds(uint64_t window) const
{
    Display* own = AsDisplay(display);
    const Window top = TopLevelOf(own, static_cast<Window>(window));
    XWindowAttributes attributes{};
    if(top == 0 || XGetWindowAttributes(own, top, &attributes) == 0)
        return {};
    // The top-level window is a child of the root, so its x and y are already screen coordinates.
    // A window without a frame gives its own bounds.
    return {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
            attributes.height + 2 * attributes.border_width};
}

bool WindowManagerSession::Activate(uint64_t window)
{
    // Source 2: a request on the user's behalf, which the window manager honours.
    SendToRoot(AsDisplay(display), static_cast<Window>(window), "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    return Synchronise();
}

bool WindowManagerSession::Synchronise()
{
    // The window manager handles its events in order and answers a request for frame extents even for a window
    // it does not manage: once the answer is there, everything sent before has been handled.
    Display* own = AsDisplay(display);
    // A new window for each call keeps an earlier answer from being taken for this one. The
    // request is sent once, unlike during the launch, because a window manager that is already
    // taking requests does not lose it.
    const Window probe = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 1, 1, 0, 0, 0);
    SendToRoot(own, probe, "_NET_REQUEST_FRAME_EXTENTS", 0, 0);
    const bool answered = WaitFor([own, probe] { return HasProperty(own, probe, "_NET_FRAME_EXTENTS"); });
    XDestroyWindow(own, probe);
    XSync(own, False);
    return answered;
}

bool WindowManagerSession::WaitUntilFramed(uint64_t window)
{
    return WaitFor(
        [this, window]
        {
            const auto frame = FrameBounds(window);
            // A title bar puts the frame's top above the window's: a frame at y 100 with the
            // window at y 120 passes. Before framing, a borderless window is its own top level,
            // both values are equal and the wait goes on.
            return IsShown(window) && !frame.isEmpty() && frame.getY() < ScreenBounds(window).getY();
        });
}

bool WindowManagerSession::HasInputFocus(uint64_t window) const
{
    Display* own = AsDisplay(display);
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(own, &focus, &revertTo);
    const Window root = DefaultRootWindow(own);
    // The focus is on the window itself or on a child of it (a window of the program's that takes the keys).
    for(int depth = 0; depth < 32 && focus != None && focus != PointerRoot && focus != root; ++depth)
    {
        if(focus == static_cast<Window>(window))
            return true;
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if(XQueryTree(own, focus, &rootReturn, &parent, &children, &count) == 0)
            return false;
        if(children != nullptr)
            XFree(children);
        focus = parent;
    }
    return false;
}

void WindowManagerSession::Wake(uint64_t window)
{
    // Addressed to the window itself, not to the root as in SendToRoot, so the window manager has
    // no part in it.
    Display* own = AsDisplay(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(own, "QUARVEL_TEST_WAKE", False);
    event.xclient.format = 32;
    // No event mask: the event goes to the client that made the window.
    XSendEvent(own, static_cast<Window>(window), False, NoEventMask, &event);
    XFlush(own);
}

void WindowManagerSession::Click(juce::Point<int> screenPoint)
{
    Display* own = AsDisplay(display);
    // The pointer moves first because a button event happens wherever the pointer is. XTest's last
    // argument is a delay in milliseconds; CurrentTime is 0, so it means no delay here.
    XTestFakeMotionEvent(own, -1, screenPoint.x, screenPoint.y, CurrentTime);
    XTestFakeButtonEvent(own, 1, True, CurrentTime);
    XTestFakeButtonEvent(own, 1, False, CurrentTime);
    // Returns once the server has processed the input; the program still has to run its message
    // loop to react to it.
    XSync(own, False);
}

void WindowManagerSession::MovePointer(juce::Point<int> screenPoint)
{
    Display* own = AsDisplay(display);
    XTestFakeMotionEvent(own, -1, screenPoint.x, screenPoint.y, CurrentTime);
    XSync(own, False);
}

void WindowManagerSession::RequestBounds(uint64_t window, juce::Rectangle<int> bounds)
{
    Display* own = AsDisplay(display);
    // For a managed window the server redirects this to the window manager, so the new bounds need
    // not be in place on return. Synchronise waits until the request has been handled.
    XMoveResizeWindow(own, static_cast<Window>(window), bounds.getX(), bounds.getY(),
                      static_cast<unsigned int>(bounds.getWidth()), static_cast<unsigned int>(bounds.getHeight()));
    XSync(own, False);
}

void WindowManagerSession::Drag(juce::Point<int> from, juce::Point<int> to)
{
    DragHeld(from, to);
    ReleaseButton();
}

void WindowManagerSession::DragHeld(juce::Point<int> from, juce::Point<int> to)
{
    Display* own = AsDisplay(display);
    XTestFakeMotionEvent(own, -1, from.x, from.y, CurrentTime);
    XTestFakeButtonEvent(own, 1, True, CurrentTime);
    constexpr int steps = 8;
    for(int step = 1; step <= steps; ++step)
    {
        // Multiplying before dividing keeps the integer steps accurate and makes the last one land
        // exactly on the end. From (100, 100) to (180, 140) the first step is (110, 105) and the
        // eighth (180, 140).
        const auto at = from + (to - from) * step / steps;
        // A pause of 10 ms before each move spreads the drag out, so the receiver sees a movement
        // and not a single jump.
        XTestFakeMotionEvent(own, -1, at.x, at.y, 10);
    }
    XSync(own, False);
}

void WindowManagerSession::ReleaseButton()
{
    Display* own = AsDisplay(display);
    XTestFakeButtonEvent(own, 1, False, 10);
    XSync(own, False);
}

void WindowManagerSession::PressKey(const char* keysymName)
{
    Display* own = AsDisplay(display);
    // XTest presses physical keys, so the name is mapped to a key through the current keyboard
    // layout. No Shift is added: a capital letter's name presses the same key as the small one.
    const KeyCode code = XKeysymToKeycode(own, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(own, code, True, CurrentTime);
    XTestFakeKeyEvent(own, code, False, CurrentTime);
    XSync(own, False);
}

void WindowManagerSession::PressKeyWith(const char* modifierKeysymName, const char* keysymName)
{
    Display* own = AsDisplay(display);
    const KeyCode modifier = XKeysymToKeycode(own, XStringToKeysym(modifierKeysymName));
    const KeyCode code = XKeysymToKeycode(own, XStringToKeysym(keysymName));
    // The modifier goes down first and comes up last, so that both events of the key carry it.
    XTestFakeKeyEvent(own, modifier, True, CurrentTime);
    XTestFakeKeyEvent(own, code, True, CurrentTime);
    XTestFakeKeyEvent(own, code, False, CurrentTime);
    XTestFakeKeyEvent(own, modifier, False, CurrentTime);
    XSync(own, False);
}

void WindowManagerSession::HoldKey(const char* keysymName)
{
    Display* own = AsDisplay(display);
    // The key stays down in the X server after this returns and affects later input until it is
    // released.
    XTestFakeKeyEvent(own, XKeysymToKeycode(own, XStringToKeysym(keysymName)), True, CurrentTime);
    XSync(own, False);
}

void WindowManagerSession::ReleaseKeyUnseen(const char* keysymName)
{
    Display* own = AsDisplay(display);
    // Should the window manager hold the keyboard itself, the release goes to it: unseen all the same.
    XGrabKeyboard(own, DefaultRootWindow(own), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    // Must lie between the grab and the ungrab: the server handles one connection's requests in
    // order, so the release is delivered while the grab directs key events to this connection.
    XTestFakeKeyEvent(own, XKeysymToKeycode(own, XStringToKeysym(keysymName)), False, CurrentTime);
    XUngrabKeyboard(own, CurrentTime);
    XSync(own, False);
}

juce::Image WindowManagerSession::Grab(juce::Rectangle<int> area) const
{
    Display* own = AsDisplay(display);
    // Cleared to black at creation, so a failed grab returns a black image of the requested size.
    juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    XImage* grabbed =
        XGetImage(own, DefaultRootWindow(own), area.getX(), area.getY(), static_cast<unsigned>(area.getWidth()),
                  static_cast<unsigned>(area.getHeight()), AllPlanes, ZPixmap);
    if(grabbed == nullptr)
        return image;
    for(int y = 0; y < area.getHeight(); ++y)
        for(int x = 0; x < area.getWidth(); ++x)
        {
            // Takes red, green and blue from bits 16, 8 and 0 upwards, the layout of the usual
            // 24-bit screens: 0x336699 gives 0x33, 0x66 and 0x99.
            const unsigned long pixel = XGetPixel(grabbed, x, y);
            image.setPixelAt(x, y,
                             juce::Colour(static_cast<juce::uint8>((pixel >> 16) & 0xff),
                                          static_cast<juce::uint8>((pixel >> 8) & 0xff),
                                          static_cast<juce::uint8>(pixel & 0xff)));
        }
    XDestroyImage(grabbed);
    return image;
}
} // namespace Orvane::Common::Testing
