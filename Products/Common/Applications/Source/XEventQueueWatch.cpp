// The framework's own X declarations (its display); Xlib's internal header comes last for the event converters.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "XEventQueueWatch.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <X11/Xlibint.h>

#include <atomic>

namespace Orvane::Common
{
namespace
{
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Xlib keeps one converter for each of the 128 event codes; the watch wraps each one it finds.
constexpr int eventCodes = 128;
WireToEvent originals[eventCodes] = {};
// The watch that the converters wake; one at a time.
std::atomic<XEventQueueWatch*> watching{nullptr};
std::atomic<bool> wakePending{false};

// Called by Xlib, with its display locked, for every event it reads from the connection; the event is queued when
// the converter of its code says so.
Bool ConvertAndWake(Display* display, XEvent* event, xEvent* wire)
{
    const int code = wire->u.u.type & 0x7f;
    const WireToEvent original = originals[code];
    const Bool queued = original != nullptr ? original(display, event, wire) : False;
    // A message, not a descriptor of its own: the loop keeps the descriptors it had, and a dialog's loop run from a
    // message meets no more of them ready at once than before.
    if(queued && !wakePending.exchange(true))
        juce::MessageManager::callAsync([] { XEventQueueWatch::DispatchQueuedEvents(); });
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
    if(display == nullptr || watching.load() != nullptr)
        return nullptr;
    return std::unique_ptr<XEventQueueWatch>(new XEventQueueWatch(display));
}

XEventQueueWatch::XEventQueueWatch(void* displayToWatch) : display(displayToWatch)
{
    auto* x = static_cast<Display*>(display);
    watching.store(this);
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
    watching.store(nullptr);
    wakePending.store(false);
}

void XEventQueueWatch::DispatchQueuedEvents()
{
    // Events read from now on wake the loop again.
    wakePending.store(false);
    auto* watch = watching.load();
    if(watch == nullptr)
        return;
    auto* x = static_cast<Display*>(watch->display);
    XLockDisplay(x);
    const bool queued = XEventsQueued(x, QueuedAlready) > 0;
    XUnlockDisplay(x);
    // The framework's own dispatch of its connection, as when the connection has data.
    if(queued)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(x));
}

} // namespace Orvane::Common
