#pragma once
#include "NewVersionDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
/** Base of a main-window content that depends on a connected instrument: it is told when the instrument's
    windows connect and disconnect, and it keeps
    the new-version overlay. Message thread only. */
class ClientMainWindowComponentBase : public juce::Component
{
public:
    ClientMainWindowComponentBase() = default;
    ~ClientMainWindowComponentBase() override = default;

    virtual void HandleConnected() {}
    virtual void HandleDisconnected() {}
    virtual bool IsDeviceRebooting() const { return false; }

    // The offer of a newer version; made by the application with the main component, shown over it on demand.
    std::unique_ptr<NewVersionDialog> newVersionDialog;
};
} // namespace Orvane::Common
