#include "NetworkDiscovery.h"

namespace Orvane
{
NetworkDiscovery::NetworkDiscovery(const juce::StringArray& acceptableNames)
    : browser(std::make_unique<Bonjour::ServiceBrowser>()), acceptableNames(acceptableNames)
{
    browser->SetDelegate(this);
}

NetworkDiscovery::~NetworkDiscovery()
{
    browser->Stop();
    acceptableNames.clear();
    publishedServices.clear();
    browser.reset();
}

void NetworkDiscovery::timerCallback()
{
    stopTimer();
    if(delegate != nullptr)
        delegate->HandleAvailableHostsChanged(publishedServices, 0);
}
} // namespace Orvane
