/*
 * Keeps a client's listeners as a list of raw pointers without duplicates, and models a browser's
 * search as a flag whose changes are told to the delegate.
 */
#include "StandIns/NeighbourServices.h"

#include <algorithm>
#include <mutex>

namespace Orvane
{
Client::Client() = default;

Client::~Client() = default;

bool Client::AddConnectionListener(ConnectionListener* listener)
{
    // A second entry would survive RemoveConnectionListener, which erases one match.
    if(std::find(connectionListeners.begin(), connectionListeners.end(), listener) != connectionListeners.end())
        return false;
    connectionListeners.push_back(listener);
    return true;
}

void Client::RemoveConnectionListener(ConnectionListener* listener)
{
    auto found = std::find(connectionListeners.begin(), connectionListeners.end(), listener);
    if(found != connectionListeners.end())
        connectionListeners.erase(found);
}
} // namespace Orvane

namespace Bonjour
{
void ServiceBrowser::SearchForServicesOfType(const std::string&, const std::string&)
{
    searching = true;
    if(delegate != nullptr)
        delegate->NetServiceBrowserWillSearch(this);
}

void ServiceBrowser::Stop()
{
    // The destructor calls Stop too, so a search already stopped is not reported twice.
    if(!searching)
        return;
    searching = false;
    if(delegate != nullptr)
        delegate->NetServiceBrowserDidStopSearch(this);
}
} // namespace Bonjour
