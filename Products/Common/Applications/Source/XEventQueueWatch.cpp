// The framework's own X declarations (its display); Xlib's internal header comes last for the event converters.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "XEventQueueWatch.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <X11/Xlibint.h>

#include <atomic>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Orvane::Common
{
namespace
{
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Xlib keeps one converter for each of the 128 event codes; the watch wraps each one it finds.
constexpr int eventCodes = 128;
WireToEvent originals[eventCodes] = {};
std::atomic<int> wakeTarget{-1};
std::atomic<bool> wakePending{false};

// Called by Xlib, with its display locked, for every event it reads from the connection; the event is queued when
// the converter of its code says so.
Bool ConvertAndWake(Display* display, XEvent* event, xEvent* wire)
{
    const int code = wire->u.u.type & 0x7f;
    const WireToEvent original = originals[code];
    const Bool queued = original != nullptr ? original(display, event, wire) : False;
    if(queued && !wakePending.exchange(true))
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeTarget.load(), &one, sizeof(one));
    }
    return queued;
}

Display* FrameworkDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace

std::unique_ptr<XEventQueueWatch> XEventQueueWatch::Start()
{
    auto* display = FrameworkDisplay();
    if(display == nullptr || wakeTarget.load() >= 0)
        return nullptr;
    const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if(descriptor < 0)
        return nullptr;
    return std::unique_ptr<XEventQueueWatch>(new XEventQueueWatch(display, descriptor));
}

XEventQueueWatch::XEventQueueWatch(void* displayToWatch, int descriptor)
    : display(displayToWatch), wakeDescriptor(descriptor)
{
    auto* x = static_cast<Display*>(display);
    wakeTarget.store(descriptor);
    juce::LinuxEventLoop::registerFdCallback(descriptor, [this](int) { DispatchQueuedEvents(); });
    XLockDisplay(x);
    // Codes 0 and 1 are errors and replies, never events.
    for(int code = 2; code < eventCodes; ++code)
    {
        const WireToEvent previous = XESetWireToEvent(x, code, ConvertAndWake);
        originals[code] = previous != ConvertAndWake ? previous : nullptr;
    }
    XUnlockDisplay(x);
}

XEventQueueWatch::~XEventQueueWatch()
{
    auto* x = static_cast<Display*>(display);
    XLockDisplay(x);
    for(int code = 2; code < eventCodes; ++code)
    {
        // A converter that an extension set meanwhile stays.
        const WireToEvent current = XESetWireToEvent(x, code, originals[code]);
        if(current != ConvertAndWake)
            XESetWireToEvent(x, code, current);
        originals[code] = nullptr;
    }
    XUnlockDisplay(x);
    juce::LinuxEventLoop::unregisterFdCallback(wakeDescriptor);
    wakeTarget.store(-1);
    close(wakeDescriptor);
    wakePending.store(false);
}

void XEventQueueWatch::DispatchQueuedEvents()
{
    uint64_t count = 0;
    while(read(wakeDescriptor, &count, sizeof(count)) < 0 && errno == EINTR)
    {
    }
    // Events read from now on wake the loop again.
    wakePending.store(false);
    auto* x = static_cast<Display*>(display);
    XLockDisplay(x);
    const bool queued = XEventsQueued(x, QueuedAlready) > 0;
    XUnlockDisplay(x);
    // The framework's own dispatch of its connection, as when the connection has data.
    if(queued)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(x));
}

} // namespace Orvane::Common
