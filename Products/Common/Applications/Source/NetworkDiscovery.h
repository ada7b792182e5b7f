#pragma once
#include "Network/Bonjour/Service.h"
#include "Network/Bonjour/ServiceBrowser.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace Orvane
{
/** Turns the DNS-SD events of the instrument service into one list of usable instruments for its delegate: the
    resolved services whose names begin with an acceptable device name, published on the message thread once a
    burst of events has been quiet for the publish delay, with the number of services still unresolved.

    It owns its browser and is its delegate; the owner starts the search through GetBrowser. Created, published
    and deleted on the message thread; the browse and resolve events come on the thread "Bonjour". The services
    and the published list are guarded by the discovery lock (recursive), which the delegate holds while it
    reads the list. */
class NetworkDiscovery : public Bonjour::ServiceBrowser::Delegate, public Bonjour::Service::Delegate, public juce::Timer
{
public:
    /** Receives the published list of resolved, acceptable services and the count of unresolved ones. Called on
        the message thread with the discovery lock held, so it must not wait for the thread "Bonjour". */
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void HandleAvailableHostsChanged(std::vector<Bonjour::Service*>& services, int unresolvedCount) = 0;
    };

    explicit NetworkDiscovery(const juce::StringArray& acceptableNames);
    // Stops the browser first, so that no event arrives while the lists are emptied.
    ~NetworkDiscovery() override;

    Bonjour::ServiceBrowser& GetBrowser() { return *browser; }
    void SetDelegate(Delegate* newDelegate) { delegate = newDelegate; }

    // Quiet time after the last event before the list is published; 100 ms unless a test shortens it.
    void SetPublishDelay(int milliseconds) { publishDelayMs = milliseconds; }

    // The discovery lock; hold it while using GetPublishedServices or the services in it.
    const juce::CriticalSection& GetLock() const { return services.getLock(); }
    // The list of the last publication, less the services removed since. Discovery lock held.
    const std::vector<Bonjour::Service*>& GetPublishedServices() const { return publishedServices; }
    // The number of services in the last publication, less those removed since. Any thread.
    int GetNumPublishedServices() const;
    // False once the browse could not start or reported an error (no DNS-SD daemon), until the next search or the
    // next service found: an empty list then means that nothing is searched, not that nothing was found. Any thread.
    bool IsSearching() const { return searching.load(); }

    // Bonjour::ServiceBrowser::Delegate, on the thread "Bonjour" (on the searching thread for a search that does
    // not start)
    void NetServiceBrowserWillSearch(Bonjour::ServiceBrowser* browser) override;
    void NetServiceBrowserDidNotSearch(Bonjour::ServiceBrowser* browser) override;
    void NetServiceBrowserDidFindService(Bonjour::ServiceBrowser* browser, Bonjour::Service* service,
                                         bool moreComing) override;
    void NetServiceBrowserDidRemoveService(Bonjour::ServiceBrowser* browser, Bonjour::Service* service,
                                           bool moreComing) override;

    // Bonjour::Service::Delegate, on the thread "Bonjour"
    void NetServiceDidNotResolve(Bonjour::Service* service) override;
    void NetServiceDidResolveAddress(Bonjour::Service* service) override;

    // Publishes; message thread.
    void timerCallback() override;

private:
    // True when the name begins with one of the acceptable names (case-sensitive).
    bool IsAcceptable(const juce::String& serviceName) const;

    std::unique_ptr<Bonjour::ServiceBrowser> browser;
    // Every service found and not removed, in the order found; they belong to the browser. Its lock is the
    // discovery lock and also guards publishedServices.
    juce::Array<Bonjour::Service*, juce::CriticalSection> services;
    std::vector<Bonjour::Service*> publishedServices;
    juce::StringArray acceptableNames;
    Delegate* delegate = nullptr;
    std::atomic<int> publishDelayMs{100};
    std::atomic<bool> searching{true};
};
} // namespace Orvane
