// The framework's own X declarations (its display).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowShowWatch.h"

#include <cstdlib>

namespace Orvane::Common
{
namespace
{
constexpr int defaultPeriodMs = 3000;

// The framework's display and the window's X window; a null display when there is none.
std::pair<::Display*, ::Window> XWindowOf(const juce::Component& window)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* peer = window.getPeer();
    if(windowSystem == nullptr || windowSystem->getDisplay() == nullptr || peer == nullptr)
        return {nullptr, 0};
    return {windowSystem->getDisplay(), (::Window) peer->getNativeHandle()};
}
} // namespace

WindowShowWatch::WindowShowWatch(juce::Component& windowToWatch) : window(windowToWatch) {}

WindowShowWatch::~WindowShowWatch()
{
    stopTimer();
}

void WindowShowWatch::Start(int periodMs)
{
    jassert(periodMs > 0);
    startTimer(periodMs);
}

int WindowShowWatch::PeriodMs()
{
    const char* text = std::getenv("QUARVEL_TEST_WINDOW_SHOW_RETRY_MS");
    if(text == nullptr)
        return defaultPeriodMs;
    const juce::String value(text);
    if(value.isEmpty() || value.length() > 9 || !value.containsOnly("0123456789") || value.getIntValue() <= 0)
        return defaultPeriodMs;
    return value.getIntValue();
}

bool WindowShowWatch::IsShownOnScreen(const juce::Component& window)
{
    const auto [display, handle] = XWindowOf(window);
    if(display == nullptr)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, handle, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool WindowShowWatch::IsTaken(const juce::Component& window)
{
    const auto [display, handle] = XWindowOf(window);
    if(display == nullptr)
        return false;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // A window manager marks each window it manages with WM_STATE (normal or minimised).
        const Atom state = XInternAtom(display, "WM_STATE", True);
        if(state != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            const bool read = XGetWindowProperty(display, handle, state, 0, 2, False, AnyPropertyType, &type, &format,
                                                 &count, &remaining, &data) == Success;
            if(data != nullptr)
                XFree(data);
            if(read && type != None)
                return true;
        }
    }
    return IsShownOnScreen(window);
}

void WindowShowWatch::timerCallback()
{
    if(window.getPeer() == nullptr || !window.isVisible() || IsTaken(window))
    {
        stopTimer();
        return;
    }
    // The window manager lost the request (or has not handled it yet: a second one changes nothing then).
    ++timesAskedAgain;
    window.getPeer()->setVisible(true);
}
} // namespace Orvane::Common
