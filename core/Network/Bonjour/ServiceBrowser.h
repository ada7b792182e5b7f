#pragma once
#include "Network/Bonjour/ProcessResultHandler.h"
#include "Network/Bonjour/Service.h"
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Bonjour
{

/** Browses one DNS-SD service type in one domain and keeps a record (Service) of every service found, reported
    once to the delegate however many network interfaces announce it, and deleted after its last announcement
    goes.

    The delegate's browse events come on the thread "Bonjour"; NetServiceBrowserWillSearch and
    NetServiceBrowserDidStopSearch come on the thread that searches or stops, and so does
    NetServiceBrowserDidNotSearch when the browse cannot start at all (no DNS-SD daemon); a browse error reported
    later comes on "Bonjour". The owner creates, searches, stops and destroys the browser on one thread of its
    choice; the DNS-SD calls themselves are all made on "Bonjour", where SearchForServicesOfType hands its start
    and waits for it. SearchForServicesOfType, Stop and the destructor wait for a browse or resolve callback in
    flight, so that thread must not hold a lock that the delegates take. A delegate must not destroy the browser
    from inside its callbacks. */
class ServiceBrowser
{
public:
    /** Receives the events of a browser; every operation does nothing by default. The domain operations are
        never called: the wrapper enumerates no domains. */
    class Delegate
    {
    public:
        virtual ~Delegate() = default;

        virtual void NetServiceBrowserDidFindDomain(ServiceBrowser*, const std::string& /*domain*/, bool /*moreComing*/)
        {
        }
        virtual void NetServiceBrowserDidRemoveDomain(ServiceBrowser*, const std::string& /*domain*/,
                                                      bool /*moreComing*/)
        {
        }
        virtual void NetServiceBrowserDidFindService(ServiceBrowser*, Service*, bool /*moreComing*/) {}
        // The service is deleted when this returns.
        virtual void NetServiceBrowserDidRemoveService(ServiceBrowser*, Service*, bool /*moreComing*/) {}
        virtual void NetServiceBrowserWillSearch(ServiceBrowser*) {}
        virtual void NetServiceBrowserDidNotSearch(ServiceBrowser*) {}
        virtual void NetServiceBrowserDidStopSearch(ServiceBrowser*) {}

        static Delegate Null; // stands for no delegate
    };

    ServiceBrowser();
    virtual ~ServiceBrowser(); // Stop(), then deletes every service

    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    // Null stores Delegate::Null.
    void SetDelegate(Delegate* delegate);

    // Deletes the services of an earlier search and lets its browse go, tells the delegate
    // NetServiceBrowserWillSearch, and starts browsing for the type ("_velk-synth._tcp") in the domain ("local.").
    // A browse that cannot start is reported to the delegate as NetServiceBrowserDidNotSearch before this returns.
    void SearchForServicesOfType(const std::string& type, const std::string& domain);

    // The first service with exactly this name, type and domain; null when there is none. The pointer stays
    // valid until the service is removed (after NetServiceBrowserDidRemoveService) or the browser searches again
    // or is destroyed.
    Service* FindService(const std::string& name, const std::string& type, const std::string& domain) const;

    // Ends browsing and tells the delegate NetServiceBrowserDidStopSearch; nothing when not browsing. The services
    // found stay.
    void Stop();

private:
    /** The browse operation of a browser. */
    class ServiceEnumerator : public ProcessResultHandler
    {
    public:
        explicit ServiceEnumerator(ServiceBrowser* owner) : owner(owner) {}

        // Starts browsing and registers, on the handler thread, and waits for that; false when the browse could
        // not start.
        bool Start(const std::string& type, const std::string& domain);
        // Stops the callbacks from reaching the browser, waiting for one in flight on another thread.
        void Detach();

        static void DNSSD_API browseReply(DNSServiceRef reference, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          DNSServiceErrorType errorCode, const char* serviceName,
                                          const char* registrationType, const char* replyDomain, void* context);

        std::atomic<ServiceBrowser*> owner; // cleared when the browser lets the browse go
    };

    // On the thread "Bonjour".
    void HandleBrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                           const char* serviceName, const char* registrationType, const char* replyDomain);
    // Detaches the browse and hands it back; none when not browsing.
    boost::intrusive_ptr<ServiceEnumerator> DetachBrowse();

    std::atomic<Delegate*> delegate{&Delegate::Null};
    boost::intrusive_ptr<ServiceEnumerator> browseHandler; // the owner's thread only
    std::vector<std::unique_ptr<Service>> services;        // in order of discovery; guarded by servicesLock
    mutable std::mutex servicesLock;                       // never held during a delegate call
};

} // namespace Bonjour
