#pragma once
#include "Network/Bonjour/ProcessResultHandler.h"
#include <Poco/Event.h>
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>

namespace Bonjour
{
class ServiceBrowser;

/** One DNS-SD service found by a browser, which owns it: its name, type and domain, and once resolved its host
    target, port and TXT record. A resolve keeps running after its first answer, so later answers update the
    record again.

    The resolve results arrive on the thread "Bonjour", and so do the delegate's calls. The accessors may be
    called on any thread: they return copies taken under the record's own lock. ResolveWithTimeout and
    SetDelegate may be called on any thread (the resolve itself is started on "Bonjour", and ResolveWithTimeout
    waits for that); the destructor (run by the owning browser) waits for a resolve callback in flight on another
    thread. */
class Service
{
public:
    /** Receives the events of a service; every operation does nothing by default. The publish operations are
        never called: the wrapper publishes nothing. */
    class Delegate
    {
    public:
        virtual ~Delegate() = default;

        virtual void NetServiceWillPublish(Service*) {}
        virtual void NetServiceDidNotPublish(Service*) {}
        virtual void NetServiceDidPublish(Service*) {}
        virtual void NetServiceDidNotResolve(Service*) {}
        virtual void NetServiceDidResolveAddress(Service*) {}
        virtual void NetServiceDidStop(Service*) {}

        static Delegate Null; // stands for no delegate
    };

    Service(const std::string& domain, const std::string& type, const std::string& name);
    // Stops a running resolve, telling the delegate NetServiceDidStop.
    ~Service();

    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Null stores Delegate::Null.
    void SetDelegate(Delegate* delegate);

    // Starts resolving unless a resolve was started before (finished or not), and then clears the resolved flag.
    // The timeout is accepted and not used: the resolve runs until the service is deleted.
    void ResolveWithTimeout(int timeout);

    const std::string& GetDomain() const { return domain; }
    const std::string& GetType() const { return type; }
    const std::string& GetName() const { return name; }
    std::string GetHostTarget() const;
    uint16_t GetPort() const; // host byte order; 0 until resolved
    std::string GetTXTRecord() const;
    bool IsResolved() const;

    // Waits for the next successful resolve, at most the given time; true when one came.
    bool WaitForResolve(int milliseconds);

private:
    friend class ServiceBrowser;

    /** The resolve operation of a service. */
    class Resolver : public ProcessResultHandler
    {
    public:
        explicit Resolver(Service* owner) : owner(owner) {}

        // Starts resolving the service and registers, on the handler thread, and waits for that.
        void Start(const std::string& name, const std::string& type, const std::string& domain);

        static void DNSSD_API resolveReply(DNSServiceRef reference, DNSServiceFlags flags, uint32_t interfaceIndex,
                                           DNSServiceErrorType errorCode, const char* fullName, const char* hostTarget,
                                           uint16_t port, uint16_t txtLength, const unsigned char* txtRecord,
                                           void* context);

        // Stops the callbacks from reaching the service, waiting for one in flight on another thread.
        void Detach();

        std::atomic<Service*> owner; // cleared when the service lets the resolve go
    };

    void HandleResolveReply(DNSServiceErrorType errorCode, const char* hostTarget, uint16_t networkPort,
                            uint16_t txtLength, const unsigned char* txtRecord);

    const std::string domain;
    std::string hostTarget; // guarded by recordLock
    const std::string name;
    const std::string type;
    std::string txtRecord; // guarded by recordLock
    std::atomic<Delegate*> delegate{&Delegate::Null};
    uint16_t port = 0;     // guarded by recordLock
    bool resolved = false; // guarded by recordLock
    Poco::Event resolvedEvent{Poco::Event::EVENT_AUTORESET};
    boost::intrusive_ptr<Resolver> resolver; // guarded by recordLock
    int browseCount = 0;                     // changed by the browser's callbacks only
    mutable std::mutex recordLock;
};

} // namespace Bonjour
