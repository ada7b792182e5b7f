#pragma once
#include "NewVersionDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
class ApplicationContext;

/** Base of a main-window content that depends on a connected instrument: it is told when the instrument's
    windows connect and disconnect, owns the connection overlay that covers the content while no instrument is
    connected and says what the application is waiting for, and keeps the new-version overlay. Message thread
    only. */
class ClientMainWindowComponentBase : public juce::Component
{
public:
    /** The overlay shown while no instrument is connected: a title and an optional message line. */
    class ConnectionComponent : public juce::Component
    {
    public:
        ConnectionComponent();
        ~ConnectionComponent() override;

        void paint(juce::Graphics& g) override;
        void resized() override;

        juce::Label titleLabel;   // "Connection Status"
        juce::Label messageLabel; // "Message"; visible only with a message
    };

    // context is not owned and outlives the component.
    explicit ClientMainWindowComponentBase(ApplicationContext* context);
    ~ClientMainWindowComponentBase() override;

    virtual void HandleConnected();
    virtual void HandleDisconnected();
    virtual bool IsDeviceRebooting() const { return false; }

    // The offer of a newer version; made by the application with the main component, shown over it on demand.
    std::unique_ptr<NewVersionDialog> newVersionDialog;

    // Sets the overlay's title and message from the connection state, the discovered devices and a reboot;
    // called whenever the list of discovered devices changes.
    virtual void UpdateConnectionWaitingMessage();

    void paint(juce::Graphics& g) override;
    void resized() override;

    ConnectionComponent& GetConnectionComponent() const { return *connectionComponent; }

protected:
    // How many acceptable devices the discovery lists now (read under its lock); the connection overlay asks
    // the user to choose when there are two or more.
    virtual int CountDiscoveredDevices() const { return 0; }

    ApplicationContext* context; // not owned
    std::unique_ptr<ConnectionComponent> connectionComponent;
};
} // namespace Orvane::Common
