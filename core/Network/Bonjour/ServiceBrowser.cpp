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
        std::lock_guard<std::recursive_mutex> callbackLock(ProcessResultHandler::GetCallbackLock());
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
    {
        std::lock_guard<std::recursive_mutex> callbackLock(ProcessResultHandler::GetCallbackLock());
        detached->owner = nullptr;
    }
    return detached;
}

void ServiceBrowser::SearchForServicesOfType(const std::string& type, const std::string& domain)
{
    // The earlier browse is let go too, so that its late replies cannot count into the new list.
    boost::intrusive_ptr<ServiceEnumerator> earlier = DetachBrowse();
    std::vector<std::unique_ptr<Service>> earlierServices;
    {
        std::lock_guard<std::recursive_mutex> callbackLock(ProcessResultHandler::GetCallbackLock());
        earlierServices.swap(services);
    }
    earlier.reset();
    earlierServices.clear();

    boost::intrusive_ptr<ServiceEnumerator> enumerator(new ServiceEnumerator(this));
    delegate.load()->NetServiceBrowserWillSearch(this);
    enumerator->Start(type, domain);
    browseHandler = enumerator;
}

Service* ServiceBrowser::FindService(const std::string& name, const std::string& type, const std::string& domain) const
{
    std::lock_guard<std::recursive_mutex> callbackLock(ProcessResultHandler::GetCallbackLock());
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

void ServiceBrowser::ServiceEnumerator::Start(const std::string& type, const std::string& domain)
{
    // The results are not examined: a failed start leaves no socket, which Activate reports.
    api.Browse(&reference, 0, 0, type.c_str(), domain.c_str(), &ServiceEnumerator::browseReply, this);
    Activate();
}

void DNSSD_API ServiceBrowser::ServiceEnumerator::browseReply(DNSServiceRef, DNSServiceFlags flags,
                                                              uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                                              const char* serviceName, const char* registrationType,
                                                              const char* replyDomain, void* context)
{
    auto* const enumerator = static_cast<ServiceEnumerator*>(context);
    std::lock_guard<std::recursive_mutex> callbackLock(ProcessResultHandler::GetCallbackLock());
    if(enumerator == nullptr || enumerator->owner == nullptr)
        return;
    enumerator->owner->HandleBrowseReply(flags, interfaceIndex, errorCode, serviceName, registrationType, replyDomain);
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

    auto found = services.begin();
    while(found != services.end() && !((*found)->GetName() == serviceName && (*found)->GetType() == registrationType &&
                                       (*found)->GetDomain() == replyDomain))
        ++found;

    if(found == services.end())
    {
        services.push_back(std::make_unique<Service>(replyDomain, registrationType, serviceName));
        found = services.end() - 1;
        if(add)
        {
            (*found)->browseCount = 1;
            delegate.load()->NetServiceBrowserDidFindService(this, found->get(), moreComing);
            return;
        }
    }
    else if(add)
    {
        ++(*found)->browseCount; // the same service on another interface
        return;
    }

    // A removal.
    Service* const service = found->get();
    if(service->browseCount-- > 1)
        return; // still announced on another interface
    delegate.load()->NetServiceBrowserDidRemoveService(this, service, moreComing);

    // The delegate may have changed the list meanwhile (through another search): find the record again.
    for(auto entry = services.begin(); entry != services.end(); ++entry)
        if(entry->get() == service)
        {
            std::unique_ptr<Service> removed = std::move(*entry);
            services.erase(entry);
            removed.reset(); // stops a running resolve, telling the service's delegate NetServiceDidStop
            break;
        }
}

} // namespace Bonjour
