#include "NetworkDiscovery.h"

#include <algorithm>

namespace Orvane
{
namespace
{
// The wrapper resolves until it gets an answer; the time is passed on as the interface asks for one.
constexpr int resolveTimeoutMs = 5000;
} // namespace

NetworkDiscovery::NetworkDiscovery(const juce::StringArray& acceptableNames)
    : browser(std::make_unique<Bonjour::ServiceBrowser>()), acceptableNames(acceptableNames)
{
    browser->SetDelegate(this);
}

NetworkDiscovery::~NetworkDiscovery()
{
    stopTimer();
    // Stop waits for a callback in flight, which may take the discovery lock: it must not be held here.
    browser->Stop();
    {
        const juce::ScopedLock lock(services.getLock());
        acceptableNames.clear();
        publishedServices.clear();
        services.clear();
    }
    browser.reset();
}

int NetworkDiscovery::GetNumPublishedServices() const
{
    const juce::ScopedLock lock(services.getLock());
    return (int) publishedServices.size();
}

void NetworkDiscovery::NetServiceBrowserWillSearch(Bonjour::ServiceBrowser*)
{
    searching.store(true);
}

void NetworkDiscovery::NetServiceBrowserDidNotSearch(Bonjour::ServiceBrowser*)
{
    searching.store(false);
}

void NetworkDiscovery::NetServiceBrowserDidFindService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    searching.store(true);
    service->SetDelegate(this);
    service->ResolveWithTimeout(resolveTimeoutMs);
    {
        const juce::ScopedLock lock(services.getLock());
        services.add(service);
    }
    startTimer(publishDelayMs.load());
}

void NetworkDiscovery::NetServiceBrowserDidRemoveService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    // The browser deletes the service when this returns: neither list may keep it.
    const juce::ScopedLock lock(services.getLock());
    services.removeAllInstancesOf(service);
    publishedServices.erase(std::remove(publishedServices.begin(), publishedServices.end(), service),
                            publishedServices.end());
    startTimer(publishDelayMs.load());
}

void NetworkDiscovery::NetServiceDidNotResolve(Bonjour::Service*)
{
    startTimer(publishDelayMs.load());
}

void NetworkDiscovery::NetServiceDidResolveAddress(Bonjour::Service*)
{
    startTimer(publishDelayMs.load());
}

bool NetworkDiscovery::IsAcceptable(const juce::String& serviceName) const
{
    for(const auto& name : acceptableNames)
        if(serviceName.startsWith(name))
            return true;
    return false;
}

void NetworkDiscovery::timerCallback()
{
    const juce::ScopedLock lock(services.getLock());
    stopTimer();
    publishedServices.clear();
    int unresolved = 0;
    for(auto* service : services)
    {
        if(!service->IsResolved())
            ++unresolved;
        else if(IsAcceptable(juce::String::fromUTF8(service->GetName().c_str())))
            publishedServices.push_back(service);
    }
    if(delegate != nullptr)
        delegate->HandleAvailableHostsChanged(publishedServices, unresolved);
}
} // namespace Orvane
