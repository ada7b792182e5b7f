/*
 * Turns the replies to one DNS-SD resolve into a record of host, port and TXT bytes. The
 * Resolver's callback reaches the service through an atomic owner pointer, and HandleResolveReply
 * then stores the record, signals the event and calls the delegate, in that order. recordLock is
 * held just to touch the fields, not while waiting for the handler thread or calling the delegate.
 */
#include "Network/Bonjour/Service.h"
#include "Network/Bonjour/DNSServiceAPI.h"
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace Bonjour
{

Service::Delegate Service::Delegate::Null;

Service::Service(const std::string& domain, const std::string& type, const std::string& name)
    : domain(domain), name(name), type(type)
{
}

Service::~Service()
{
    boost::intrusive_ptr<Resolver> stopped;
    {
        std::lock_guard<std::mutex> lock(recordLock);
        // Taken out under the lock but detached after it is released: Detach waits for a running
        // callback, which may itself need recordLock to finish.
        stopped.swap(resolver);
    }
    if(stopped != nullptr)
    {
        // Dropping the reference only schedules deletion, so without detaching first a callback
        // could still reach the destroyed service.
        stopped->Detach();
        stopped.reset();
        delegate.load()->NetServiceDidStop(this);
    }
}

void Service::SetDelegate(Delegate* newDelegate)
{
    delegate.store(newDelegate != nullptr ? newDelegate : &Delegate::Null);
}

void Service::ResolveWithTimeout(int /*timeout*/)
{
    boost::intrusive_ptr<Resolver> started;
    {
        std::lock_guard<std::mutex> lock(recordLock);
        if(resolver != nullptr)
            return;
        resolved = false;
        started = new Resolver(this);
        resolver = started;
    }
    // Called without recordLock, because Start waits for the handler thread, which may be busy in
    // a callback that needs it.
    started->Start(name, type, domain);
}

std::string Service::GetHostTarget() const
{
    std::lock_guard<std::mutex> lock(recordLock);
    return hostTarget;
}

uint16_t Service::GetPort() const
{
    std::lock_guard<std::mutex> lock(recordLock);
    return port;
}

std::string Service::GetTXTRecord() const
{
    std::lock_guard<std::mutex> lock(recordLock);
    return txtRecord;
}

bool Service::IsResolved() const
{
    std::lock_guard<std::mutex> lock(recordLock);
    return resolved;
}

bool Service::WaitForResolve(int milliseconds)
{
    // The event resets itself: a reply that came before the call satisfies it at once, and each
    // signal releases a single waiter.
    return resolvedEvent.tryWait(milliseconds);
}

void Service::Resolver::Start(const std::string& name, const std::string& type, const std::string& domain)
{
    // No callback comes before Activate registers the resolve with the handler thread. The results are not
    // examined: a failed start leaves no socket, which Activate reports.
    RunOnHandlerThread(
        [this, name, type, domain]
        {
            api.Resolve(&reference, 0, 0, name.c_str(), type.c_str(), domain.c_str(), &Resolver::resolveReply, this);
            Activate();
        });
}

void Service::Resolver::Detach()
{
    // Cleared before the wait, so later callbacks find null and only one that has already read the
    // pointer must be waited for.
    owner.store(nullptr);
    WaitForCallbackInFlight();
}

void DNSSD_API Service::Resolver::resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode,
                                               const char*, const char* hostTarget, uint16_t port, uint16_t txtLength,
                                               const unsigned char* txtRecord, void* context)
{
    auto* const resolver = static_cast<Resolver*>(context);
    Service* const service = resolver != nullptr ? resolver->owner.load() : nullptr;
    if(service != nullptr)
        service->HandleResolveReply(errorCode, hostTarget, port, txtLength, txtRecord);
}

void Service::HandleResolveReply(DNSServiceErrorType errorCode, const char* replyHostTarget, uint16_t networkPort,
                                 uint16_t txtLength, const unsigned char* replyTxtRecord)
{
    // An error leaves the record and the resolved flag of an earlier reply as they are.
    if(errorCode != kDNSServiceErr_NoError)
    {
        delegate.load()->NetServiceDidNotResolve(this);
        std::printf("DNSServiceResolve Error #%d\n", static_cast<int>(errorCode));
        std::fflush(stdout);
        return;
    }

    // A reply without a usable host, or with TXT bytes that are not there, is ignored.
    if(replyHostTarget == nullptr || replyHostTarget[0] == '\0' ||
       strnlen(replyHostTarget, kDNSServiceMaxDomainName) == kDNSServiceMaxDomainName ||
       (txtLength != 0 && replyTxtRecord == nullptr))
        return;

    {
        std::lock_guard<std::mutex> lock(recordLock);
        hostTarget = replyHostTarget;
        // The port arrives in network byte order: the bytes 0x1F 0x90 give 8080.
        port = ntohs(networkPort);
        // Copied by length, because TXT data is binary and may contain zero bytes.
        if(txtLength != 0)
            txtRecord.assign(reinterpret_cast<const char*>(replyTxtRecord), txtLength);
        else
            txtRecord.clear();
        resolved = true;
    }
    resolvedEvent.set();
    delegate.load()->NetServiceDidResolveAddress(this);
}

} // namespace Bonjour
