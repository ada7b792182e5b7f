#include "Network/Bonjour/ServiceBrowser.h"
#include "Network/Bonjour/DNSServiceAPI.h"
#include <cstring>

namespace Bonjour
{
namespace
{
// Present, not empty, and shorter than the library's buffers for such names.
bool IsUsableName(const char* text, size_t bufferSize)
{
    return text != nullptr && text[0] != '\0' && strnlen(text, bufferSize) < bufferSize;
}
} // namespace

ServiceBrowser::Delegate ServiceBrowser::Delegate::Null;

ServiceBrowser::ServiceBrowser() = default;

ServiceBrowser::~ServiceBrowser()
{
    Stop();
    std::vector<std::unique_ptr<Service>> found;
    {
        std::lock_guard<std::mutex> lock(servicesLock);
        found.swap(services);
    }
    found.clear(); // each service waits for its own resolve callback in flight
}

void ServiceBrowser::SetDelegate(Delegate* newDelegate)
{
    delegate.store(newDelegate != nullptr ? newDelegate : &Delegate::Null);
}

boost::intrusive_ptr<ServiceBrowser::ServiceEnumerator> ServiceBrowser::DetachBrowse()
{
    boost::intrusive_ptr<ServiceEnumerator> detached;
    detached.swap(browseHandler);
    if(detached != nullptr)
        detached->Detach();
    return detached;
}

void ServiceBrowser::SearchForServicesOfType(const std::string& type, const std::string& domain)
{
    // The earlier browse is let go too, so that its late replies cannot count into the new list.
    boost::intrusive_ptr<ServiceEnumerator> earlier = DetachBrowse();
    std::vector<std::unique_ptr<Service>> earlierServices;
    {
        std::lock_guard<std::mutex> lock(servicesLock);
        earlierServices.swap(services);
    }
    earlier.reset();
    earlierServices.clear();

    boost::intrusive_ptr<ServiceEnumerator> enumerator(new ServiceEnumerator(this));
    delegate.load()->NetServiceBrowserWillSearch(this);
    const bool started = enumerator->Start(type, domain);
    browseHandler = enumerator;
    if(!started)
        delegate.load()->NetServiceBrowserDidNotSearch(this);
}

Service* ServiceBrowser::FindService(const std::string& name, const std::string& type, const std::string& domain) const
{
    std::lock_guard<std::mutex> lock(servicesLock);
    for(const auto& service : services)
        if(service->GetName() == name && service->GetType() == type && service->GetDomain() == domain)
            return service.get();
    return nullptr;
}

void ServiceBrowser::Stop()
{
    boost::intrusive_ptr<ServiceEnumerator> stopped = DetachBrowse();
    if(stopped == nullptr)
        return;
    stopped.reset();
    delegate.load()->NetServiceBrowserDidStopSearch(this);
}

bool ServiceBrowser::ServiceEnumerator::Start(const std::string& type, const std::string& domain)
{
    bool started = false;
    RunOnHandlerThread(
        [&]
        {
            // A failed start leaves no socket, which Activate reports.
            const DNSServiceErrorType error =
                api.Browse(&reference, 0, 0, type.c_str(), domain.c_str(), &ServiceEnumerator::browseReply, this);
            started = Activate() && error == kDNSServiceErr_NoError;
        });
    return started;
}

void ServiceBrowser::ServiceEnumerator::Detach()
{
    owner.store(nullptr);
    WaitForCallbackInFlight();
}

void DNSSD_API ServiceBrowser::ServiceEnumerator::browseReply(DNSServiceRef, DNSServiceFlags flags,
                                                              uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                                              const char* serviceName, const char* registrationType,
                                                              const char* replyDomain, void* context)
{
    auto* const enumerator = static_cast<ServiceEnumerator*>(context);
    ServiceBrowser* const browser = enumerator != nullptr ? enumerator->owner.load() : nullptr;
    if(browser != nullptr)
        browser->HandleBrowseReply(flags, interfaceIndex, errorCode, serviceName, registrationType, replyDomain);
}

void ServiceBrowser::HandleBrowseReply(DNSServiceFlags flags, uint32_t /*interfaceIndex*/,
                                       DNSServiceErrorType errorCode, const char* serviceName,
                                       const char* registrationType, const char* replyDomain)
{
    if(errorCode != kDNSServiceErr_NoError)
    {
        delegate.load()->NetServiceBrowserDidNotSearch(this);
        return;
    }
    // A reply that does not name its service completely is ignored.
    if(!IsUsableName(serviceName, kDNSServiceMaxServiceName) ||
       !IsUsableName(registrationType, kDNSServiceMaxDomainName) ||
       !IsUsableName(replyDomain, kDNSServiceMaxDomainName))
        return;

    const bool add = (flags & kDNSServiceFlagsAdd) != 0;
    const bool moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;

    // Only the callbacks of this browse change the list, and they run one at a time: the record stays while the
    // lock is released for the delegate.
    Service* service = nullptr;
    {
        std::lock_guard<std::mutex> lock(servicesLock);
        for(const auto& entry : services)
            if(entry->GetName() == serviceName && entry->GetType() == registrationType &&
               entry->GetDomain() == replyDomain)
            {
                service = entry.get();
                break;
            }

        if(service == nullptr)
        {
            services.push_back(std::make_unique<Service>(replyDomain, registrationType, serviceName));
            service = services.back().get();
            if(add)
                service->browseCount = 1;
        }
        else if(add)
        {
            ++service->browseCount; // the same service on another interface
            return;
        }
        else if(service->browseCount-- > 1)
        {
            return; // a removal, and the service is still announced on another interface
        }
    }

    if(add)
    {
        delegate.load()->NetServiceBrowserDidFindService(this, service, moreComing);
        return;
    }

    delegate.load()->NetServiceBrowserDidRemoveService(this, service, moreComing);
    std::unique_ptr<Service> removed;
    {
        std::lock_guard<std::mutex> lock(servicesLock);
        for(auto entry = services.begin(); entry != services.end(); ++entry)
            if(entry->get() == service)
            {
                removed = std::move(*entry);
                services.erase(entry);
                break;
            }
    }
    removed.reset(); // stops a running resolve, telling the service's delegate NetServiceDidStop
}

} // namespace Bonjour
