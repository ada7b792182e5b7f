#pragma once
#include "Network/Bonjour/Service.h"
#include "Network/Bonjour/ServiceBrowser.h"
#include "core/Threading/CurrentThreadName.h"
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

/** A browser and service delegate that records every event with the thread it came on and, for a resolve, the
    record as it was then. Optionally resolves each service found, as the application does. Any thread. */
class RecordingDelegate : public Bonjour::ServiceBrowser::Delegate, public Bonjour::Service::Delegate
{
public:
    struct Event
    {
        std::string kind;
        std::string serviceName;
        bool moreComing = false;
        std::string thread;
        std::string hostTarget;
        uint16_t port = 0;
        std::string txtRecord;
    };

    bool resolveOnFind = false;
    std::function<void(Bonjour::Service*)> onFind; // runs inside NetServiceBrowserDidFindService, after recording

    static std::string CurrentThreadName() { return TestSupport::CurrentThreadName(); }

    std::vector<Event> GetEvents()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    std::vector<std::string> GetKinds()
    {
        std::vector<std::string> kinds;
        for(const auto& event : GetEvents())
            kinds.push_back(event.kind + (event.serviceName.empty() ? "" : " " + event.serviceName));
        return kinds;
    }

    // Waits (up to the limit, by default one that only catches a hang) for an event of this kind, for this service
    // when a name is given; returns it, or an event of kind "none" when it did not come.
    Event WaitFor(const std::string& kind, const std::string& serviceName = "",
                  std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(mutex);
        Event found;
        found.kind = "none";
        changed.wait_for(lock, limit,
                         [&]
                         {
                             for(const auto& event : events)
                                 if(event.kind == kind && (serviceName.empty() || event.serviceName == serviceName))
                                 {
                                     found = event;
                                     return true;
                                 }
                             return false;
                         });
        return found;
    }

    // Waits (up to a minute, which only catches a hang) until this many events were recorded.
    bool WaitForCount(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return events.size() >= count; });
    }

    void NetServiceBrowserDidFindService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool moreComing) override
    {
        Record("found", service, moreComing);
        if(resolveOnFind)
        {
            service->SetDelegate(this);
            service->ResolveWithTimeout(5000);
        }
        if(onFind)
            onFind(service);
    }
    void NetServiceBrowserDidRemoveService(Bonjour::ServiceBrowser*, Bonjour::Service* service,
                                           bool moreComing) override
    {
        Record("removed", service, moreComing);
    }
    void NetServiceBrowserWillSearch(Bonjour::ServiceBrowser*) override { Record("will search", nullptr); }
    void NetServiceBrowserDidNotSearch(Bonjour::ServiceBrowser*) override { Record("did not search", nullptr); }
    void NetServiceBrowserDidStopSearch(Bonjour::ServiceBrowser*) override { Record("stopped search", nullptr); }

    void NetServiceDidNotResolve(Bonjour::Service* service) override { Record("not resolved", service); }
    void NetServiceDidResolveAddress(Bonjour::Service* service) override { Record("resolved", service); }
    void NetServiceDidStop(Bonjour::Service* service) override { Record("stopped", service); }

private:
    void Record(const std::string& kind, Bonjour::Service* service, bool moreComing = false)
    {
        Event event;
        event.kind = kind;
        event.moreComing = moreComing;
        event.thread = CurrentThreadName();
        if(service != nullptr)
        {
            event.serviceName = service->GetName();
            event.hostTarget = service->GetHostTarget();
            event.port = service->GetPort();
            event.txtRecord = service->GetTXTRecord();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events; // guarded by mutex
};
