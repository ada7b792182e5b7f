#include "ClientApplicationBase.h"
#include "API/PXW/PXWConstants.h"

namespace Orvane::Common
{
ClientApplicationBase::ClientApplicationBase(ApplicationContext* context) : ApplicationBase(context) {}

ClientApplicationBase::~ClientApplicationBase()
{
    networkDiscovery.reset();
}

void ClientApplicationBase::initialise(const juce::String& commandLine)
{
    ApplicationBase::initialise(commandLine);

    juce::StringArray acceptableNames;
    for(const auto& connection : context->acceptableConnections)
        acceptableNames.add(connection.name);
    auto discovery = std::make_unique<Orvane::NetworkDiscovery>(acceptableNames);
    discovery->GetBrowser().SearchForServicesOfType(PXWConstants::BonjourServiceType, "local.");
    networkDiscovery = std::move(discovery);
    networkDiscovery->SetDelegate(this);
    NoteLifecycleStep("discovery started");
}

void ClientApplicationBase::shutdown()
{
    networkDiscovery.reset();
    DeleteWindows();
    LeaveConnectionListeners();
    ApplicationBase::shutdown();
}

void ClientApplicationBase::LeaveConnectionListeners()
{
    if(context != nullptr && context->client != nullptr)
        context->client->RemoveConnectionListener(this);
}

void ClientApplicationBase::CreateMenu(juce::PopupMenu& menu, const juce::String& name)
{
    if(name == "Device")
        CreateDeviceMenu(menu);
    else
        ApplicationBase::CreateMenu(menu, name);
}

void ClientApplicationBase::CreateDeviceMenu(juce::PopupMenu& menu)
{
    const bool enabled = !context->deviceBusy && !reconnectPending;
    // The discovery publishes no instruments in this build, so the list is always empty.
    deviceMenuEntries.clear();
    for(int i = 0; i < deviceMenuEntries.size(); ++i)
        menu.addItem(300 + i, deviceMenuEntries[i].serviceName, enabled,
                     deviceMenuEntries[i].hostName == context->connectedHostName);
    if(deviceMenuEntries.isEmpty())
        menu.addItem(299, "No connected devices", enabled, false);
}

void ClientApplicationBase::ConnectWindows()
{
    waitingForSynthRunning = false;
    if(auto* mainComponent = GetMainClientWindowComponent())
        mainComponent->HandleConnected();
    context->commandManager->commandStatusChanged();
}

void ClientApplicationBase::DisconnectWindows()
{
    waitingForSynthRunning = false;
    if(auto* mainComponent = GetMainClientWindowComponent())
        mainComponent->HandleDisconnected();
    if(context->undoManager != nullptr)
        context->undoManager->clearUndoHistory();
}

bool ClientApplicationBase::ShouldWaitForSynthRunningBeforeConnectWindows()
{
    return true;
}

void ClientApplicationBase::handleMessage(const juce::Message& message)
{
    const auto* internal = dynamic_cast<const InternalMessage*>(&message);
    if(internal == nullptr)
        return;
    switch(internal->type)
    {
    case InternalMessage::Disconnected:
    {
        context->deviceConnected = false;
        // A rebooting instrument keeps its host name, so that it is found again when it comes back.
        auto* mainComponent = GetMainClientWindowComponent();
        if(mainComponent == nullptr || !mainComponent->IsDeviceRebooting())
            context->connectedHostName.clear();
        DisconnectWindows();
        context->commandManager->commandStatusChanged();
        break;
    }
    case InternalMessage::SynthRunning:
        if(waitingForSynthRunning)
            ConnectWindows();
        break;
    default:
        break;
    }
}

void ClientApplicationBase::HandleAvailableHostsChanged(std::vector<Bonjour::Service*>&, int)
{
    if(context->commandManager != nullptr)
        context->commandManager->commandStatusChanged();
}

void ClientApplicationBase::ConnectedToServer(Orvane::Client*) {}

void ClientApplicationBase::DisconnectedFromServer(Orvane::Client*)
{
    postMessage(new InternalMessage(InternalMessage::Disconnected));
}

void ClientApplicationBase::ClientClosed(Orvane::Client*)
{
    postMessage(new InternalMessage(InternalMessage::ClientClosed));
}

void ClientApplicationBase::SynthRunningChanged(Orvane::Client* client)
{
    if(client != nullptr && client->IsConnected() && client->IsSynthRunning())
        postMessage(new InternalMessage(InternalMessage::SynthRunning));
}
} // namespace Orvane::Common
