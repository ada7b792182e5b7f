/*
 * Finds instruments on the network, offers them in the Device menu and keeps the application
 * connected to one of them. A connection starts from a menu choice or from a host report;
 * ConnectToSynth makes it, CheckAndPrepareDevice accepts or refuses the device, and ConnectWindows
 * tells the main component. Client callbacks and automatic connects are posted as messages, and
 * handleMessage carries them out on the message thread. Changing instruments takes two steps: the
 * old client is closed first, and the ClientClosed message then connects to the pending host.
 */
#include "ClientApplicationBase.h"

#include "API/Client/Client.h"
#include "API/Client/RemoteFileSystem.h"
#include "API/Client/RemoteObject.h"
#include "API/PXW/PXWConstants.h"
#include "CommandId.h"
#include "Object/Object.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "UserDialogs.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace Orvane::Common
{
namespace
{
// Device entries take the item ids 300 to 554, so id 302 is entry 2 of deviceMenuEntries. The id
// 299 lies outside that range on purpose of the index test: it gives -1 and is ignored when
// chosen.
constexpr int firstDeviceItemId = 300;
constexpr int lastDeviceItemIndex = 254;
constexpr int noDevicesItemId = 299;

const char* const usbGadgetModePath = "|System Preferences|USB Gadget Mode";
// Written as a 32-bit integer, the type that CheckAndPrepareDevice expects when it reads the mode
// back.
constexpr int32_t usbGadgetModeNcm = 1;

// A decimal number; 0 for a part that is missing, not all digits or out of range.
int VersionPartValue(const juce::StringArray& parts, int index)
{
    if(index >= parts.size())
        return 0;
    const std::string text = parts[index].toStdString();
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The conversion stops at the first character it cannot use: "12b" yields 12 with end short of
    // the text and so counts as 0. "-3" converts fully and is refused by its sign.
    if(error != std::errc() || end != text.data() + text.size() || value < 0)
        return 0;
    return value;
}

// Switches the instrument's USB networking to NCM, a direct edit outside undo; nothing when it has no such object.
// Waits for the answer, so that the global settings written next hold the new mode.
void SetUsbGadgetModeToNcm(Orvane::Client& client)
{
    const auto mode = client.GetObjectInternal(usbGadgetModePath);
    // A missing object gives a null pointer here, and the cast of null is null, so neither branch
    // runs.
    if(auto* remote = dynamic_cast<Orvane::RemoteObject*>(mode.get()))
        remote->SetValueAndWait(Orvane::ParameterValue::Int32(usbGadgetModeNcm), Orvane::Object::Internal);
    else if(mode)
        mode->SetValue(Orvane::ParameterValue::Int32(usbGadgetModeNcm), Orvane::Object::Internal);
}
} // namespace

// Registered with the client in place of the application, so that the header needs no client type.
class ClientApplicationBase::ConnectionForwarder : public Orvane::Client::ConnectionListener
{
public:
    // Holds a plain reference, so the forwarder has to be off the client's listener list before
    // the application goes; shutdown and the destructor both see to that.
    explicit ConnectionForwarder(ClientApplicationBase& application) : application(application) {}

    // These calls stay on the client's calling thread; the change to the message thread happens in
    // the application's methods, which post.
    void ConnectedToServer(Orvane::Client* client) override { application.ConnectedToServer(client); }
    void DisconnectedFromServer(Orvane::Client* client) override { application.DisconnectedFromServer(client); }
    void ClientClosed(Orvane::Client* client) override { application.ClientClosed(client); }
    void SynthRunningChanged(Orvane::Client* client) override { application.SynthRunningChanged(client); }

private:
    ClientApplicationBase& application;
};

ClientApplicationBase::ClientApplicationBase(ApplicationContext* context)
    : ApplicationBase(context), connectionForwarder(std::make_unique<ConnectionForwarder>(*this))
{
}

// Covers an application that is destroyed without shutdown. Discovery goes first because it holds
// this object as its delegate; the context belongs to the base class and is still there for the
// listener's removal.
ClientApplicationBase::~ClientApplicationBase()
{
    networkDiscovery.reset();
    LeaveConnectionListeners();
}

void ClientApplicationBase::initialise(const juce::String& commandLine)
{
    // The base class starts up first, so that a host report finds whatever that start-up makes.
    ApplicationBase::initialise(commandLine);

    juce::StringArray acceptableNames;
    for(const auto& connection : context->acceptableConnections)
        acceptableNames.add(connection.name);
    // The search starts on a local object: if that throws, networkDiscovery stays null, which the
    // menu code handles. The delegate is set last, so a report arrives with the member already in
    // place.
    auto discovery = std::make_unique<Orvane::NetworkDiscovery>(acceptableNames);
    discovery->GetBrowser().SearchForServicesOfType(PXWConstants::BonjourServiceType, "local.");
    networkDiscovery = std::move(discovery);
    networkDiscovery->SetDelegate(this);
    NoteLifecycleStep("discovery started");
}

// Stops the sources of events before what they act on: discovery, then the windows, then the
// client's listener. The base shutdown comes last, since removing the listener needs the context
// and its client.
void ClientApplicationBase::shutdown()
{
    networkDiscovery.reset();
    DeleteWindows();
    LeaveConnectionListeners();
    ApplicationBase::shutdown();
}

void ClientApplicationBase::LeaveConnectionListeners()
{
    // Called from shutdown and again from the destructor; with the context or the client gone
    // there is nothing left to leave.
    if(context != nullptr && context->client != nullptr)
        context->client->RemoveConnectionListener(connectionForwarder.get());
}

// True only for a device that passed CheckAndPrepareDevice, not for any open client connection.
// After a loss it stays true until the posted Disconnected message is handled.
bool ClientApplicationBase::HasConnection() const
{
    return context->client != nullptr && context->deviceConnected;
}

// Makes the command manager's listeners query getCommandInfo again. Call it after changing
// deviceBusy or the connection, or menu items keep their old enabled state.
void ClientApplicationBase::RefreshCommandStates()
{
    if(context->commandManager != nullptr)
        context->commandManager->commandStatusChanged();
}

// Work that must follow the close belongs in the handling of the ClientClosed message, not after
// this call.
void ClientApplicationBase::CloseClient()
{
    if(context->client != nullptr)
        context->client->Close();
}

// Returns once the user has answered. Other messages are handled meanwhile, so a caller must not
// rely on state it read before.
void ClientApplicationBase::ShowWarning(const juce::String& title, const juce::String& message)
{
    UserDialogs::Get().ShowMessage({UserDialogs::Icon::Warning, title, message, {"Ok"}, {}});
}

// ---------------------------------------------------------------------------------------------------------------
// Menus and commands

void ClientApplicationBase::CreateMenu(juce::PopupMenu& menu, const juce::String& name)
{
    if(name == "Device")
        CreateDeviceMenu(menu);
    else
        ApplicationBase::CreateMenu(menu, name);
}

// Fills deviceMenuEntries together with the menu, so that item id 300 + i stands for entry i when
// the choice reaches HandleMainMenuCommand.
void ClientApplicationBase::CreateDeviceMenu(juce::PopupMenu& menu)
{
    // While a switch is under way the entries are greyed out: a second choice would overwrite the
    // pending host.
    const bool enabled = !context->deviceBusy && !reconnectPending;
    deviceMenuEntries.clear();
    if(networkDiscovery != nullptr)
    {
        // The service objects belong to discovery and may be removed by it; their names are copied
        // under the lock, and the rest of the menu is built from the copies.
        const juce::ScopedLock lock(networkDiscovery->GetLock());
        for(auto* service : networkDiscovery->GetPublishedServices())
        {
            DeviceMenuEntry entry{juce::String::fromUTF8(service->GetName().c_str()),
                                  juce::String::fromUTF8(service->GetHostTarget().c_str())};
            // An entry without a name cannot be shown, and one without a host cannot be connected
            // to.
            if(entry.serviceName.isEmpty() || entry.hostName.isEmpty())
                continue;
            // After every entry of an equal name, sorted by code point.
            const auto* place = std::upper_bound(deviceMenuEntries.begin(), deviceMenuEntries.end(), entry,
                                                 [](const DeviceMenuEntry& a, const DeviceMenuEntry& b)
                                                 { return a.serviceName.compare(b.serviceName) < 0; });
            // With "Alpha" and "Gamma" in the list, "Beta" finds its place at index 1 and pushes
            // "Gamma" to 2, so the list is sorted after each insertion.
            deviceMenuEntries.insert((int) (place - deviceMenuEntries.begin()), entry);
        }
    }
    // The tick goes by host name, so of two services with the same shown name only the connected
    // one is marked.
    for(int i = 0; i < deviceMenuEntries.size(); ++i)
        menu.addItem(firstDeviceItemId + i, deviceMenuEntries[i].serviceName, enabled,
                     deviceMenuEntries[i].hostName == context->connectedHostName);
    if(deviceMenuEntries.isEmpty())
        menu.addItem(noDevicesItemId, NoDevicesText(), enabled, false);
}

juce::String ClientApplicationBase::NoDevicesText() const
{
    // Without the DNS-SD daemon no instrument can be found at all: say so rather than report an empty network.
    if(networkDiscovery != nullptr && !networkDiscovery->IsSearching())
        return "Cannot search for devices: the mDNS service is not running";
    return "No connected devices";
}

void ClientApplicationBase::HandleMainMenuCommand(int itemId)
{
    const int index = itemId - firstDeviceItemId;
    // Drops ids below 300 and ids beyond the entries of the last built menu.
    if(index < 0 || index > lastDeviceItemIndex || index >= deviceMenuEntries.size())
        return;
    // A copy, because a menu built again during the calls below clears deviceMenuEntries.
    const DeviceMenuEntry entry = deviceMenuEntries[index];
    if(entry.hostName == context->connectedHostName)
        return;
    if(HasConnection())
    {
        // The new connection is made once the client reports the close (ClientClosed).
        context->deviceBusy = true;
        RefreshCommandStates();
        DisconnectWindows();
        // The flag and both names must be in place before the close: the ClientClosed message
        // connects to them, and does nothing while the flag is down.
        reconnectPending = true;
        pendingHostName = entry.hostName;
        pendingDeviceName = entry.serviceName;
        CloseClient();
        return;
    }
    ConnectToSynth(entry.hostName, entry.serviceName);
}

void ClientApplicationBase::getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result)
{
    if(commandId == CommandId::ResetGlobalSettings)
    {
        result.setInfo("Reset Global Utility Settings...", "Resets all global Utility settings to defaults", "General",
                       0);
        // The reset is written to the instrument, so it needs an accepted device and no switch in
        // progress.
        result.setActive(HasConnection() && !context->deviceBusy);
        return;
    }
    ApplicationBase::getCommandInfo(commandId, result);
}

bool ClientApplicationBase::perform(const InvocationInfo& info)
{
    if(info.commandID == CommandId::ResetGlobalSettings)
    {
        DoResetGlobalSettings();
        return true;
    }
    return ApplicationBase::perform(info);
}

void ClientApplicationBase::DoResetGlobalSettings()
{
    if(!UserDialogs::AskOkCancel(UserDialogs::Icon::Question, "Reset Global Utility Settings",
                                 "This will reset all the global settings (listed under Utility) to factory "
                                 "defaults. Continue?"))
        return;
    // Fetched after the question, since the connection may have changed while the dialog was open.
    auto* client = context->client.get();
    if(client == nullptr)
        return;
    // Either object may be missing on the instrument; it is then skipped and the other still
    // reset.
    for(const juce::String& path : {juce::String("|System Preferences"), "|" + context->GetProductName()})
        if(auto object = client->GetObjectInternal(path.toStdString()))
            object->RecallDefaultSettings();
    // The USB mode lies under "|System Preferences" too, so the recall above could change it. It
    // is set after the recall and before the write that stores the settings.
    SetUsbGadgetModeToNcm(*client);
    client->GetRemoteFileSystem()->WriteGlobalSettings();
}

// ---------------------------------------------------------------------------------------------------------------
// Windows

void ClientApplicationBase::ConnectWindows()
{
    // Lowered first, so that a further SynthRunning message does not connect the windows a second
    // time.
    waitingForSynthRunning = false;
    if(auto* mainComponent = GetMainClientWindowComponent())
        mainComponent->HandleConnected();
    RefreshCommandStates();
}

void ClientApplicationBase::DisconnectWindows()
{
    // A synth that starts running after the disconnection must no longer connect the windows.
    waitingForSynthRunning = false;
    // Also reached after a failed connect, when no windows were connected, so HandleDisconnected
    // has to cope with that.
    if(auto* mainComponent = GetMainClientWindowComponent())
        mainComponent->HandleDisconnected();
    // The recorded steps belong to the instrument being left and must not be undone on the next
    // one.
    if(context->undoManager != nullptr)
        context->undoManager->clearUndoHistory();
}

bool ClientApplicationBase::ShouldWaitForSynthRunningBeforeConnectWindows()
{
    // With false, ConnectToSynth connects the windows as soon as the device is accepted; with
    // true, it waits until the client reports a running synth.
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Discovery and connection

void ClientApplicationBase::HandleAvailableHostsChanged(std::vector<Bonjour::Service*>& services, int unresolvedCount)
{
    auto* mainComponent = GetMainClientWindowComponent();
    const bool rebooting = mainComponent != nullptr && mainComponent->IsDeviceRebooting();

    // The discovery lock is held here, and a connect blocks for seconds: the connection is posted and made once
    // the publication has returned, so that the thread "Bonjour" is not stalled meanwhile. Only the names are
    // kept, since a service may be removed before then.
    juce::Array<AutomaticConnectMessage*> connects;
    // An unresolved service might be a second instrument, so nothing is chosen until all are
    // resolved. The pending count keeps repeated reports from queuing the same connect again.
    if(!HasConnection() && unresolvedCount == 0 && automaticConnectsPending == 0)
    {
        if(rebooting)
        {
            for(auto* service : services)
            {
                const auto hostName = juce::String::fromUTF8(service->GetHostTarget().c_str());
                // After a reboot only the instrument used before is taken up again, however many
                // others are present.
                if(hostName == context->connectedHostName)
                    connects.add(
                        new AutomaticConnectMessage(hostName, juce::String::fromUTF8(service->GetName().c_str())));
            }
        }
        else if(services.size() == 1)
        {
            // Connects unasked only when there is no choice to make: with two instruments present,
            // the user picks one in the Device menu.
            connects.add(new AutomaticConnectMessage(juce::String::fromUTF8(services[0]->GetHostTarget().c_str()),
                                                     juce::String::fromUTF8(services[0]->GetName().c_str())));
        }
    }
    for(auto* message : connects)
    {
        // Raised here and lowered when handleMessage takes the message up, so it covers the whole
        // time in the queue.
        ++automaticConnectsPending;
        // The array holds bare pointers; posting hands the message over to the queue, which frees
        // it.
        postMessage(message);
    }

    if(mainComponent != nullptr)
        mainComponent->UpdateConnectionWaitingMessage();
    RefreshCommandStates();
}

// Blocks its thread while connecting. The outcome is not returned: a failure or a refusal is
// posted as a message, and success shows in the context's connection fields and the windows.
void ClientApplicationBase::ConnectToSynth(const juce::String& hostName, const juce::String& serviceName)
{
    auto* client = context->client.get();
    if(client == nullptr)
        return;
    client->SetRpcDeadlines(rpcDeadlineMs, longRpcDeadlineMs);

    // Stands for a failure without a result from the client; the user then reads "Error -1".
    int result = -1;
    for(int attempt = 0; attempt < maxConnectAttempts; ++attempt)
    {
        try
        {
            result = client->Connect(context->GetProductName().toStdString(), context->applicationVersion.toStdString(),
                                     hostName.toStdString(), devicePort, {});
        }
        catch(const std::exception&)
        {
            // ZeroMQ could not make or set up a socket; tried again like any other failure.
            result = -1;
        }
        // These four results are final answers that another attempt would not change; other
        // results are tried again up to maxConnectAttempts.
        if(result == Orvane::Client::Connected || result == Orvane::Client::AddRefused ||
           result == Orvane::Client::WrongApi || result == Orvane::Client::WrongProduct)
            break;
    }
    if(result != Orvane::Client::Connected)
    {
        juce::String reason;
        // Only a refusal carries a text from the instrument. Without one, or with an empty one,
        // the result number is shown.
        if(result == Orvane::Client::AddRefused)
            reason = juce::String::fromUTF8(client->GetRejectionReason().c_str());
        if(reason.isEmpty())
            reason = "Error " + juce::String(result);
        // Posted instead of shown, so that the callers can clear deviceBusy before the alert waits
        // for the user.
        postMessage(new ConnectFailedMessage(hostName, hostName + " responded with:\n'" + reason + "'"));
        return;
    }

    // Listening starts before the checks, so that a loss during them, or the close that follows a
    // refusal, is reported as well.
    client->AddConnectionListener(connectionForwarder.get());
    if(!CheckAndPrepareDevice(serviceName))
        return;

    // Set before ConnectWindows, because the command states refreshed there depend on
    // HasConnection.
    context->deviceConnected = true;
    context->connectedHostName = hostName;
    context->connectedDeviceName = serviceName;

    // A synth that was running before the listener was added may report no further change, so its
    // state is asked for here. Otherwise waitingForSynthRunning leaves the windows to the
    // SynthRunning message.
    if(!ShouldWaitForSynthRunningBeforeConnectWindows())
        ConnectWindows();
    else if(client->IsConnected() && client->IsSynthRunning())
        ConnectWindows();
    else
        waitingForSynthRunning = true;
}

// Needs a client that has just connected. On failure it posts the reason and returns false with
// the client still open; handling that message closes it after the user has answered.
bool ClientApplicationBase::CheckAndPrepareDevice(const juce::String& serviceName)
{
    auto& client = *context->client;

    ApplicationContext::AcceptableConnection device;
    for(const auto& row : context->acceptableConnections)
    {
        // The first matching row wins, so a longer name must stand before its own beginning: with
        // "Abc" listed ahead of "Abc Pro", the service "Abc Pro 12" gets the row "Abc".
        if(serviceName.startsWith(row.name))
        {
            device = row;
            break;
        }
    }

    // What the instrument reports is only compared, never used further.
    const auto productCode = juce::String::fromUTF8(client.GetProductNameCode().c_str());
    // The code is empty when no row matched, so an unlisted service is refused here whatever it
    // reports.
    if(device.productCode.isEmpty() || device.productCode != productCode)
    {
        postMessage(new InternalMessage(InternalMessage::DeviceNotSupported));
        return false;
    }
    if(device.minimumVersion.isNotEmpty() &&
       !IsDeviceVersionAtLeast(juce::String::fromUTF8(client.GetProductVersion().c_str()), device.minimumVersion))
    {
        postMessage(
            new InternalMessage(InternalMessage::DeviceVersionTooOld, device.name + " " + device.minimumVersion));
        return false;
    }

    if(client.GetObjectInternal("|") == nullptr)
    {
        postMessage(new InternalMessage(InternalMessage::NoRootObject));
        return false;
    }

    // Everything above only reads; the instrument is changed from here on, once product, version
    // and root object have been accepted.
    client.SetCurrentServerDateTime();
    if(auto* productClient = dynamic_cast<Orvane::CommonProduct::CommonProductClient*>(&client))
    {
        productClient->PreventActivity(false, true);
        productClient->ShowPopupMessage("", -1);
    }

    if(auto mode = client.GetObjectInternal(usbGadgetModePath))
    {
        const auto value = mode->GetValue();
        // Any non-zero 32-bit integer passes. An instrument without this object skips the test and
        // is accepted.
        if(value.GetType() != Orvane::ParameterValue::Type::Int32 || value.GetInt32() == 0)
        {
            postMessage(new InternalMessage(InternalMessage::UsbNetworkChangeRequired, serviceName));
            return false;
        }
    }
    return true;
}

// Compares the parts as numbers from the left, and the first difference decides: "2.10.0"
// satisfies a minimum of "2.9.5" because 10 is greater than 9, though it sorts lower as text.
bool ClientApplicationBase::IsDeviceVersionAtLeast(const juce::String& version, const juce::String& minimum)
{
    if(minimum.isEmpty())
        return true;
    const auto minimumParts = juce::StringArray::fromTokens(minimum, ".", {});
    const auto parts = juce::StringArray::fromTokens(version, ".", {});
    // The device's version must have exactly three parts, so "2.10" fails. The minimum may be
    // shorter: "2" counts as 2.0.0.
    if(parts.size() != 3)
        return false;
    for(int i = 0; i < 3; ++i)
    {
        const int part = VersionPartValue(parts, i);
        const int minimumPart = VersionPartValue(minimumParts, i);
        if(part != minimumPart)
            return part > minimumPart;
    }
    // All three parts are equal, which satisfies the minimum.
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Messages

void ClientApplicationBase::HandleLostConnection()
{
    // Lowered first, so that the windows and commands updated below already see no connection.
    context->deviceConnected = false;
    // A rebooting instrument keeps its host name, so that it is connected again when it comes back.
    auto* mainComponent = GetMainClientWindowComponent();
    if(mainComponent == nullptr || !mainComponent->IsDeviceRebooting())
        context->connectedHostName.clear();
    DisconnectWindows();
    RefreshCommandStates();
}

void ClientApplicationBase::handleMessage(const juce::Message& message)
{
    // A dialog opened by one of the cases runs its own message loop, so this method can be entered
    // again before that case has finished.
    const auto* internal = dynamic_cast<const InternalMessage*>(&message);
    // Messages still queued after shutdown find no context.
    if(internal == nullptr || context == nullptr)
        return;
    switch(internal->type)
    {
    case InternalMessage::Disconnected:
        HandleLostConnection();
        break;
    case InternalMessage::ClientClosed:
        // A close that belongs to no switch, such as the one after a refused device, needs nothing
        // more.
        if(reconnectPending)
        {
            reconnectPending = false;
            ConnectToSynth(pendingHostName, pendingDeviceName);
            // Cleared whether or not the connect succeeded, since a failure would otherwise leave
            // the Device menu disabled.
            context->deviceBusy = false;
            RefreshCommandStates();
        }
        break;
    case InternalMessage::SynthRunning:
        // Ignored when the windows are connected already or the connection was lost in the
        // meantime.
        if(waitingForSynthRunning)
            ConnectWindows();
        break;
    case InternalMessage::ConnectFailed:
    {
        const auto* failed = dynamic_cast<const ConnectFailedMessage*>(internal);
        const juce::String hostName = failed != nullptr ? failed->hostName : juce::String();
        // The alert waits for the user in a loop that goes on handling messages, among them further failures of
        // the same host (each advertisement connects again).
        if(!hostsWithConnectionErrorShown.contains(hostName))
        {
            // The name is listed only while its alert is open: a repeated failure skips the alert
            // but still runs HandleLostConnection, and a failure after the alert has closed is
            // shown again.
            hostsWithConnectionErrorShown.add(hostName);
            ShowWarning("Connection Error", "Unable to connect to the device\n\n" + internal->text);
            hostsWithConnectionErrorShown.removeString(hostName);
        }
        HandleLostConnection();
        break;
    }
    case InternalMessage::NoRootObject:
    case InternalMessage::DeviceNotSupported:
        ShowWarning("Communication Error", "Unable to communicate with device");
        CloseClient();
        break;
    case InternalMessage::DeviceVersionTooOld:
        ShowWarning("Communication Error", "Please update device to minimum version: " + internal->text);
        CloseClient();
        break;
    case InternalMessage::UsbNetworkChangeRequired:
        HandleUsbNetworkChangeRequired(internal->text);
        break;
    case InternalMessage::AutomaticConnect:
        if(const auto* connect = dynamic_cast<const AutomaticConnectMessage*>(internal))
        {
            // Lowered before the early exit below, so that a later host report can post a connect
            // again.
            automaticConnectsPending = std::max(0, automaticConnectsPending - 1);
            // A choice in the Device menu may have connected meanwhile.
            if(HasConnection())
                break;
            ConnectToSynth(connect->hostName, connect->serviceName);
            context->deviceBusy = false;
            RefreshCommandStates();
        }
        break;
    default:
        break;
    }
}

void ClientApplicationBase::HandleUsbNetworkChangeRequired(const juce::String& serviceName)
{
    const juce::String title = "USB Network Change Required for " + serviceName.replace("Velk ", "", true);
    const juce::String text =
        "This " + context->GetProductName() +
        " is using RNDIS for network communications. NCM is now required. To correct this, please:\n\n"
        "  1. If you have been editing a sound, save it before continuing.\n"
        "  2. Press OK.\n\n"
        "The USB Network setting (on the MIDI & USB page under UTILITY) will be changed to NCM, and the instrument "
        "will restart. When the restart is complete, the " +
        context->applicationName + " will re-connect automatically.";
    // The answer is the button's index: 0 is "OK", and any other value closes the connection and
    // quits.
    const int answer = UserDialogs::Get().Ask({UserDialogs::Icon::Warning, title, text, {"OK", "Quit"}, {}});
    auto* client = context->client.get();
    if(answer == 0)
    {
        if(client != nullptr)
        {
            // The order matters: the mode is set, then stored with the global settings, and only
            // then does the instrument restart. A restart before the write could bring the old
            // mode back.
            SetUsbGadgetModeToNcm(*client);
            client->GetRemoteFileSystem()->WriteGlobalSettings();
            if(auto* productClient = dynamic_cast<Orvane::CommonProduct::CommonProductClient*>(client))
                productClient->Reboot();
        }
        // Connecting again is left to HandleAvailableHostsChanged, once the instrument is
        // advertised after its restart.
        CloseClient();
        return;
    }
    CloseClient();
    // Takes the same route as a quit requested by the system, so an override of that method still
    // has its say.
    systemRequestedQuit();
}

// ---------------------------------------------------------------------------------------------------------------
// Connection listener: any thread, only posts

void ClientApplicationBase::ConnectedToServer(Orvane::Client*) {}

void ClientApplicationBase::DisconnectedFromServer(Orvane::Client*)
{
    // The context is left untouched here, as it belongs to the message thread.
    postMessage(new InternalMessage(InternalMessage::Disconnected));
}

void ClientApplicationBase::ClientClosed(Orvane::Client*)
{
    postMessage(new InternalMessage(InternalMessage::ClientClosed));
}

void ClientApplicationBase::SynthRunningChanged(Orvane::Client* client)
{
    // Only the change to running is posted; a synth that stops leaves the windows as they are.
    if(client != nullptr && client->IsConnected() && client->IsSynthRunning())
        postMessage(new InternalMessage(InternalMessage::SynthRunning));
}
} // namespace Orvane::Common
