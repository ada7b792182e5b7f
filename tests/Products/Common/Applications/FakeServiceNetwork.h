#pragma once
// Instruments announced to the application through a fake DNS-SD backend instead of a daemon.
#include "core/Network/Bonjour/FakeDNSService.h"

#include "Network/Bonjour/DNSServiceAPI.h"
#include "Network/Bonjour/HandlerThread.h"

#include <optional>
#include <string>

namespace Orvane::Common::Testing
{
/** Installs the fake backend for its lifetime, with the thread "Bonjour" polling often. Make it before the
    browser searches and keep it until every DNS-SD operation has been let go (the browser and the handler
    thread are deleted). The first operation started must be the search. */
class FakeServiceNetwork
{
public:
    FakeServiceNetwork()
    {
        Bonjour::ProcessResultHandler::HandlerThread::SetPollInterval(2);
        Bonjour::DNSServiceAPI::SetInstance(&fake);
    }

    ~FakeServiceNetwork()
    {
        Bonjour::DNSServiceAPI::SetInstance(nullptr);
        Bonjour::ProcessResultHandler::HandlerThread::SetPollInterval(1000);
    }

    // Announces a service and returns the resolve that its finder starts; null when none started.
    FakeDNSService::Operation* Announce(const std::string& name)
    {
        auto* browse = Browse();
        if(browse == nullptr)
            return nullptr;
        const size_t next = fake.GetNumOperations();
        fake.SendBrowseReply(browse, kDNSServiceFlagsAdd, kDNSServiceErr_NoError, name, type, domain);
        return fake.WaitForOperation(next);
    }

    void Resolve(FakeDNSService::Operation* resolve, const std::string& hostName)
    {
        fake.SendResolveReply(resolve, kDNSServiceErr_NoError, hostName, 0xC3, 0x50, std::string());
    }

    void FailResolve(FakeDNSService::Operation* resolve)
    {
        fake.SendResolveReply(resolve, kDNSServiceErr_NoSuchRecord, std::nullopt, 0, 0, std::nullopt);
    }

    // Announces and resolves a service; false when no resolve started.
    bool AnnounceResolved(const std::string& name, const std::string& hostName)
    {
        auto* resolve = Announce(name);
        if(resolve == nullptr)
            return false;
        Resolve(resolve, hostName);
        return true;
    }

    void Withdraw(const std::string& name)
    {
        if(auto* browse = Browse())
            fake.SendBrowseReply(browse, 0, kDNSServiceErr_NoError, name, type, domain);
    }

    FakeDNSService fake;

private:
    FakeDNSService::Operation* Browse()
    {
        if(browse == nullptr)
            browse = fake.WaitForOperation(0);
        return browse;
    }

    const std::string type = "_velk-synth._tcp.";
    const std::string domain = "local.";
    FakeDNSService::Operation* browse = nullptr;
};
} // namespace Orvane::Common::Testing
