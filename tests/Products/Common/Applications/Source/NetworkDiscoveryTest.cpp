// The discovery over the fake DNS-SD backend: events come on the thread "Bonjour", publications on the message
// thread, which the tests run only when they want the timer to fire.
#include "NetworkDiscovery.h"

#include "FakeServiceNetwork.h"
#include "TestSupport.h"
#include "Util/DeletedAtShutdown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Orvane
{
namespace
{
struct Publication
{
    std::vector<std::string> names;
    int unresolved = 0;
};

class RecordingDelegate : public NetworkDiscovery::Delegate
{
public:
    // The services belong to the browser, which may delete them later, so only their names are
    // kept.
    void HandleAvailableHostsChanged(std::vector<Bonjour::Service*>& services, int unresolvedCount) override
    {
        Publication publication;
        for(auto* service : services)
            publication.names.push_back(service->GetName());
        publication.unresolved = unresolvedCount;
        publications.push_back(publication);
    }

    std::vector<Publication> publications;
};

class NetworkDiscoveryTest : public ::testing::Test
{
protected:
    NetworkDiscoveryTest()
    {
        discovery =
            std::make_unique<NetworkDiscovery>(juce::StringArray{"Velk Corvelle", "Velk Corvelle Mk", "Velk Ostrel"});
        discovery->SetDelegate(&delegate);
        discovery->SetPublishDelay(20);
        // The search starts last, since from here on events can arrive on the other thread, and
        // the delegate and the short delay have to be in place by then.
        discovery->GetBrowser().SearchForServicesOfType("_velk-synth._tcp", "local.");
    }

    // The discovery goes first, while network and delegate still exist, then the shared instances.
    // Only after both can the fake backend have every handle back, so one that is never released
    // fails the test here.
    ~NetworkDiscoveryTest() override
    {
        discovery.reset();
        Orvane::DeletedAtShutdown::DeleteAllInstances();
        EXPECT_TRUE(network.fake.WaitUntilAllDeallocated());
    }

    // Waits, without running the message loop, until the browser's record of the service has resolved.
    bool WaitUntilResolved(const std::string& name)
    {
        // 2500 waits of 2 ms give a slow machine at least 5 s before the test gives up.
        for(int i = 0; i < 2500; ++i)
        {
            // The service type ends with a dot here, although the search was started without one.
            auto* service = discovery->GetBrowser().FindService(name, "_velk-synth._tcp.", "local.");
            if(service != nullptr && service->IsResolved())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Runs the message loop until a publication arrives, then a while longer to catch any second one.
    bool RunUntilPublished(size_t count)
    {
        // count is the total since the test began, not since the last call, so a test asks for 1
        // first and then for 2.
        const bool arrived =
            Common::Testing::RunMessageLoopUntil([&] { return delegate.publications.size() >= count; });
        // A surplus publication shows only in the size of publications; the returned value does
        // not report it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        return arrived;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Common::Testing::FakeServiceNetwork network;
    RecordingDelegate delegate;
    std::unique_ptr<NetworkDiscovery> discovery;
};
} // namespace

TEST_F(NetworkDiscoveryTest, PublishesABurstOnceWithTheResolvedServicesOfAcceptableNames)
{
    // "Mk" matches two acceptable names and is published once; letter case and other makers do not match.
    const std::vector<std::pair<std::string, bool>> services = {
        {"Velk Corvelle Mk II 0042", true},
        {"velk corvelle 7", false},
        {"Velk Ostrel", true},
        {"Other Synth", false},
        {"Velk Corvell", false},
    };
    // All five are resolved, the unwanted ones too, so that the name alone decides what is
    // published. "Velk Corvell" is one letter short of an acceptable name.
    for(const auto& [name, published] : services)
        network.Resolve(network.Announce(name), "host-" + name + ".local.");
    // Waiting for the whole burst before the message loop runs puts every reply ahead of the first
    // publication, which can then be expected to hold them all.
    for(const auto& [name, published] : services)
        ASSERT_TRUE(WaitUntilResolved(name)) << name;

    ASSERT_TRUE(RunUntilPublished(1));
    ASSERT_EQ(delegate.publications.size(), 1u);
    EXPECT_EQ(delegate.publications[0].names, (std::vector<std::string>{"Velk Corvelle Mk II 0042", "Velk Ostrel"}));
    EXPECT_EQ(delegate.publications[0].unresolved, 0);
    EXPECT_EQ(discovery->GetNumPublishedServices(), 2);
}

TEST_F(NetworkDiscoveryTest, CountsServicesThatDidNotResolveAndPublishesALaterReply)
{
    network.Resolve(network.Announce("Velk Corvelle 1"), "one.local.");
    auto* failing = network.Announce("Velk Corvelle 2");
    auto* pending = network.Announce("Velk Corvelle 3");
    network.FailResolve(failing);
    ASSERT_TRUE(WaitUntilResolved("Velk Corvelle 1"));

    ASSERT_TRUE(RunUntilPublished(1));
    EXPECT_EQ(delegate.publications.back().names, std::vector<std::string>{"Velk Corvelle 1"});
    // Two are unresolved: the one that failed and the one not answered yet. After the late reply
    // below only the failed one is left.
    EXPECT_EQ(delegate.publications.back().unresolved, 2);

    network.Resolve(pending, "three.local.");
    ASSERT_TRUE(RunUntilPublished(2));
    EXPECT_EQ(delegate.publications.back().names, (std::vector<std::string>{"Velk Corvelle 1", "Velk Corvelle 3"}));
    EXPECT_EQ(delegate.publications.back().unresolved, 1);
}

TEST_F(NetworkDiscoveryTest, ARemovedServiceLeavesThePublishedListBeforeTheNextPublication)
{
    network.Resolve(network.Announce("Velk Corvelle 1"), "one.local.");
    auto* second = network.Announce("Velk Corvelle 2");
    network.Resolve(second, "two.local.");
    ASSERT_TRUE(WaitUntilResolved("Velk Corvelle 2"));
    ASSERT_TRUE(RunUntilPublished(1));
    ASSERT_EQ(discovery->GetNumPublishedServices(), 2);

    network.Withdraw("Velk Corvelle 2");
    // The browser deletes the service, and so lets its resolve go, once the discovery has dropped it.
    ASSERT_TRUE(network.fake.WaitUntilDeallocated(second));
    // The message loop has not run since the withdrawal, so the delegate has heard nothing, yet
    // the count has already dropped from 2 to 1. The list must not wait for the timer, or it would
    // hold on to a deleted service.
    EXPECT_EQ(discovery->GetNumPublishedServices(), 1);

    ASSERT_TRUE(RunUntilPublished(2));
    EXPECT_EQ(delegate.publications.back().names, std::vector<std::string>{"Velk Corvelle 1"});
    EXPECT_EQ(delegate.publications.back().unresolved, 0);
}

TEST_F(NetworkDiscoveryTest, WithoutADelegateTheTimerStillRuns)
{
    discovery->SetDelegate(nullptr);
    network.Resolve(network.Announce("Velk Corvelle 1"), "one.local.");
    ASSERT_TRUE(WaitUntilResolved("Velk Corvelle 1"));
    // The service is counted only once the message loop runs the timer, so reaching 1 shows that
    // publishing goes on with nobody to tell.
    EXPECT_TRUE(Common::Testing::RunMessageLoopUntil([&] { return discovery->GetNumPublishedServices() == 1; }));
    EXPECT_TRUE(delegate.publications.empty());
}
} // namespace Orvane
