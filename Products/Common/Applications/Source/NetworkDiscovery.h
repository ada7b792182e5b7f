#pragma once
#include "Network/Bonjour/Service.h"
#include "Network/Bonjour/ServiceBrowser.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace Orvane
{
/** Turns the DNS-SD events of the instrument service into one list of usable instruments for its delegate.
    It owns its browser and is its delegate; the owner starts the search through GetBrowser. Created, used and
    deleted on the message thread; the browser's events come on the DNS-SD thread. */
class NetworkDiscovery : public Bonjour::ServiceBrowser::Delegate, public juce::Timer
{
public:
    /** Receives the published list of resolved, acceptable services and the count of unresolved ones. */
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void HandleAvailableHostsChanged(std::vector<Bonjour::Service*>& services, int unresolvedCount) = 0;
    };

    explicit NetworkDiscovery(const juce::StringArray& acceptableNames);
    ~NetworkDiscovery() override;

    Bonjour::ServiceBrowser& GetBrowser() { return *browser; }
    void SetDelegate(Delegate* newDelegate) { delegate = newDelegate; }

    void timerCallback() override;

private:
    std::unique_ptr<Bonjour::ServiceBrowser> browser;
    juce::StringArray acceptableNames;
    std::vector<Bonjour::Service*> publishedServices;
    Delegate* delegate = nullptr;
};
} // namespace Orvane
