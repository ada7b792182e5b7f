#pragma once
#include "ApplicationBase.h"
#include "ClientMainWindowComponentBase.h"
#include "NetworkDiscovery.h"

#include <memory>

namespace Orvane::Common
{
/** The middle layer of the application object: discovery of and connection to the instrument. It connects to
    the only instrument found or to the one chosen in the Device menu, checks that it is an accepted device that is
    new enough, prepares it, and connects the windows once its synth runs. Listener calls of the client may come on
    other threads and only post an InternalMessage; everything else runs on the message thread. */
class ClientApplicationBase : public ApplicationBase,
                              public Orvane::NetworkDiscovery::Delegate,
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
            OpenDocument = 8,
            AutomaticConnect = 9 // connects to an instrument of a publication once the discovery lock is free
        };

        explicit InternalMessage(int type, juce::String text = {}) : type(type), text(std::move(text)) {}

        int type;
        juce::String text;
    };

    /** A connection the discovery's publication asked for, run after the publication has released its lock. */
    class AutomaticConnectMessage : public InternalMessage
    {
    public:
        AutomaticConnectMessage(juce::String hostName, juce::String serviceName)
            : InternalMessage(AutomaticConnect), hostName(std::move(hostName)), serviceName(std::move(serviceName))
        {
        }
        juce::String hostName;
        juce::String serviceName;
    };

    /** A connection that failed: the text for the alert and the host it was made to. */
    class ConnectFailedMessage : public InternalMessage
    {
    public:
        ConnectFailedMessage(juce::String hostName, juce::String text)
            : InternalMessage(ConnectFailed, std::move(text)), hostName(std::move(hostName))
        {
        }
        juce::String hostName;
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
    // The Device menu's instruments, items 300 and up.
    void HandleMainMenuCommand(int itemId) override;

    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    // The main window's main component, or none before the main window exists.
    virtual ClientMainWindowComponentBase* GetMainClientWindowComponent() = 0;
    virtual void ConnectWindows();
    virtual void DisconnectWindows();
    virtual bool ShouldWaitForSynthRunningBeforeConnectWindows();
    virtual void CreateDeviceMenu(juce::PopupMenu& menu);
    // The Device menu's one line when it lists no instrument: "No connected devices" while the discovery searches,
    // else why it cannot search.
    juce::String NoDevicesText() const;

    void handleMessage(const juce::Message& message) override;
    void HandleAvailableHostsChanged(std::vector<Bonjour::Service*>& services, int unresolvedCount) override;

    // Connects to the instrument at the host and checks it; blocks the message thread for the whole connect.
    // The outcome is the context's state and the messages posted. The discovery lock must not be held.
    void ConnectToSynth(const juce::String& hostName, const juce::String& serviceName);
    // Asks, then recalls the instrument's global settings and switches its USB networking to NCM.
    void DoResetGlobalSettings();

    // True when the context has a client and a completed connection.
    bool HasConnection() const;

    /** True when version has exactly three parts and is at least minimum, part by part as numbers; a missing or
        non-numeric part counts as 0. An empty minimum accepts every version. */
    static bool IsDeviceVersionAtLeast(const juce::String& version, const juce::String& minimum);

    // The client's connection events, forwarded by the application's connection listener; any thread.
    void ConnectedToServer(Orvane::Client* client);
    void DisconnectedFromServer(Orvane::Client* client);
    void ClientClosed(Orvane::Client* client);
    void SynthRunningChanged(Orvane::Client* client);

    std::unique_ptr<Orvane::NetworkDiscovery> networkDiscovery;
    juce::Array<DeviceMenuEntry> deviceMenuEntries;
    juce::String pendingHostName;
    juce::String pendingDeviceName;
    bool reconnectPending = false;
    bool waitingForSynthRunning = false;

    // Where and how ConnectToSynth connects; tests shorten the deadlines and use the test instrument's port.
    int devicePort = 50000;
    int rpcDeadlineMs = 1000;
    int longRpcDeadlineMs = 4000;
    static constexpr int maxConnectAttempts = 5;

protected:
    // Removes the application from the client's connection listeners while the client exists.
    void LeaveConnectionListeners();

private:
    class ConnectionForwarder;

    // Runs the checks and preparation of a connected instrument; posts and returns false when one fails.
    bool CheckAndPrepareDevice(const juce::String& serviceName);
    void HandleLostConnection();
    void HandleUsbNetworkChangeRequired(const juce::String& serviceName);
    void ShowWarning(const juce::String& title, const juce::String& message);
    void CloseClient();
    void RefreshCommandStates();

    // Automatic connections posted by publications and not yet run.
    int automaticConnectsPending = 0;

    // The hosts whose "Connection Error" alert is open: another failure of the same host while it waits for the
    // user adds no second alert above it.
    juce::StringArray hostsWithConnectionErrorShown;

    // The application's entry in the client's connection listeners; made with the application.
    std::unique_ptr<ConnectionForwarder> connectionForwarder;
};
} // namespace Orvane::Common
