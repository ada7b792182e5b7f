#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** Base of a main-window content that depends on a connected instrument: it is told when the instrument's
    windows connect and disconnect. Message thread only. */
class ClientMainWindowComponentBase : public juce::Component
{
public:
    ClientMainWindowComponentBase() = default;
    ~ClientMainWindowComponentBase() override = default;

    virtual void HandleConnected() {}
    virtual void HandleDisconnected() {}
    virtual bool IsDeviceRebooting() const { return false; }
    // Shows what the application waits for; called whenever the list of discovered devices changes.
    virtual void UpdateConnectionWaitingMessage() {}
};
} // namespace Orvane::Common
