#pragma once
#include "ApplicationBase.h"
#include "ClientMainWindowComponentBase.h"
#include "NetworkDiscovery.h"

namespace Orvane::Common
{
/** The middle layer of the application object: discovery of and connection to the instrument. Listener calls of
    the client may come on other threads and only post an InternalMessage; everything else runs on the message
    thread. */
class ClientApplicationBase : public ApplicationBase,
                              public Orvane::NetworkDiscovery::Delegate,
                              public Orvane::Client::ConnectionListener,
                              public juce::MessageListener
{
public:
    /** A message the application posts to itself. */
    class InternalMessage : public juce::Message
    {
    public:
        enum Type
        {
            Disconnected = 0,
            ClientClosed = 1,
            SynthRunning = 2,
            ConnectFailed = 3,
            NoRootObject = 4,
            DeviceNotSupported = 5,
            DeviceVersionTooOld = 6,
            UsbNetworkChangeRequired = 7,
            OpenDocument = 8
        };

        explicit InternalMessage(int type, juce::String text = {}) : type(type), text(std::move(text)) {}

        int type;
        juce::String text;
    };

    /** One instrument of the Device menu. */
    struct DeviceMenuEntry
    {
        juce::String serviceName;
        juce::String hostName;
    };

    explicit ClientApplicationBase(ApplicationContext* context);
    ~ClientApplicationBase() override;

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void CreateMenu(juce::PopupMenu& menu, const juce::String& name) override;

    // The main window's main component, or none before the main window exists.
    virtual ClientMainWindowComponentBase* GetMainClientWindowComponent() = 0;
    virtual void ConnectWindows();
    virtual void DisconnectWindows();
    virtual bool ShouldWaitForSynthRunningBeforeConnectWindows();
    virtual void CreateDeviceMenu(juce::PopupMenu& menu);

    void handleMessage(const juce::Message& message) override;
    void HandleAvailableHostsChanged(std::vector<Bonjour::Service*>& services, int unresolvedCount) override;

    void ConnectedToServer(Orvane::Client* client) override;
    void DisconnectedFromServer(Orvane::Client* client) override;
    void ClientClosed(Orvane::Client* client) override;
    void SynthRunningChanged(Orvane::Client* client) override;

    std::unique_ptr<Orvane::NetworkDiscovery> networkDiscovery;
    juce::Array<DeviceMenuEntry> deviceMenuEntries;
    juce::String pendingHostName;
    juce::String pendingDeviceName;
    bool reconnectPending = false;
    bool waitingForSynthRunning = false;

protected:
    // Removes the application from the client's connection listeners while the client exists.
    void LeaveConnectionListeners();
};
} // namespace Orvane::Common
