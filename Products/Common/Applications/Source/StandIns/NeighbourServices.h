#pragma once
// Least forms of the core library's and the instrument client's classes that the application shell calls
// at start-up and shutdown. They keep the names and signatures the shell uses and nothing else; the real
// classes of the instrument client (Client, CommonProductClient) and the DNS-SD wrapper (Bonjour::ServiceBrowser,
// Bonjour::Service) replace this header and its source.
#include "Object/Clipboard.h"
#include "Object/Object.h"
#include "Util/DeletedAtShutdown.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane
{
/** The connection to one instrument; here only its listener list, its request deadlines, Close and the object
    lookup.
    Listeners are added and removed on the message thread. */
class Client
{
public:
    /** Told of connection events by the client's thread or by the thread that closes the client. */
    class ConnectionListener
    {
    public:
        virtual ~ConnectionListener() = default;
        virtual void ConnectedToServer(Client*) {}
        virtual void DisconnectedFromServer(Client*) {}
        virtual void ClientClosed(Client*) {}
        virtual void SynthRunningChanged(Client*) {}
    };

    Client();
    virtual ~Client();

    bool AddConnectionListener(ConnectionListener* listener); // false when already present
    void RemoveConnectionListener(ConnectionListener* listener);
    bool IsConnected() const { return false; }
    bool IsSynthRunning() const { return false; }
    void Close() {}
    // The proxy of the instrument object at path ("|" joins the names); none while not connected.
    boost::intrusive_ptr<Object> GetObjectInternal(const std::string&) { return nullptr; }

    int32_t requestDeadlineMs = 5000;       // ordinary requests
    int32_t bulkRequestDeadlineMs = 300000; // file transfers, imports, duplication

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

private:
    std::vector<ConnectionListener*> connectionListeners;
};

namespace CommonProduct
{
/** The product client with its device operations; constructed unconnected. */
class CommonProductClient : public Client
{
public:
    CommonProductClient() = default;
    ~CommonProductClient() override = default;
};
} // namespace CommonProduct

} // namespace Orvane

namespace Bonjour
{
/** One discovered DNS-SD service. */
class Service
{
public:
    std::string name;
    std::string hostName;
    bool resolved = false;
};

/** The DNS-SD browser: searches for one service type in one domain and tells its delegate what it finds.
    Created, started and deleted on the message thread. */
class ServiceBrowser
{
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void NetServiceBrowserDidFindDomain(ServiceBrowser*, const std::string&, bool) {}
        virtual void NetServiceBrowserDidRemoveDomain(ServiceBrowser*, const std::string&, bool) {}
        virtual void NetServiceBrowserDidFindService(ServiceBrowser*, Service*, bool) {}
        virtual void NetServiceBrowserDidRemoveService(ServiceBrowser*, Service*, bool) {}
        virtual void NetServiceBrowserWillSearch(ServiceBrowser*) {}
        virtual void NetServiceBrowserDidNotSearch(ServiceBrowser*) {}
        virtual void NetServiceBrowserDidStopSearch(ServiceBrowser*) {}
    };

    ServiceBrowser() = default;
    ~ServiceBrowser() { Stop(); }

    void SetDelegate(Delegate* newDelegate) { delegate = newDelegate; }
    void SearchForServicesOfType(const std::string& type, const std::string& domain);
    void Stop();
    bool IsSearching() const { return searching; }

private:
    Delegate* delegate = nullptr;
    bool searching = false;
};
} // namespace Bonjour
