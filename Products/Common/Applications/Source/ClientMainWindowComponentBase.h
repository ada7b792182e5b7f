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
};
} // namespace Orvane::Common
