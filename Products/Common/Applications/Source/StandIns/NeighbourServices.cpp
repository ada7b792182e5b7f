#include "StandIns/NeighbourServices.h"

#include <algorithm>
#include <mutex>

namespace Orvane
{
namespace
{
struct Registry
{
    std::recursive_mutex lock;
    std::vector<DeletedAtShutdown*> instances; // most recently registered first
};

Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}
} // namespace

DeletedAtShutdown::DeletedAtShutdown()
{
    auto& registry = GetRegistry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    registry.instances.insert(registry.instances.begin(), this);
}

DeletedAtShutdown::~DeletedAtShutdown()
{
    auto& registry = GetRegistry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    auto found = std::find(registry.instances.begin(), registry.instances.end(), this);
    if(found != registry.instances.end())
        registry.instances.erase(found);
}

void DeletedAtShutdown::DeleteAllInstances()
{
    auto& registry = GetRegistry();
    for(;;)
    {
        DeletedAtShutdown* next = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(registry.lock);
            if(registry.instances.empty())
                return;
            next = registry.instances.front();
        }
        // A destructor may create or delete other singletons, so the list is read again each time.
        delete next;
    }
}

Client::Client() = default;

Client::~Client() = default;

bool Client::AddConnectionListener(ConnectionListener* listener)
{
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
    if(!searching)
        return;
    searching = false;
    if(delegate != nullptr)
        delegate->NetServiceBrowserDidStopSearch(this);
}
} // namespace Bonjour
