// The application's discovery on the real DNS-SD library, against a private avahi-daemon on loopback.
#include "API/PXW/PXWConstants.h"
#include "Network/Bonjour/DNSServiceAPI.h"
#include "Network/Bonjour/HandlerThread.h"
#include "NetworkDiscovery.h"
#include "TestSupport.h"
#include "Util/DeletedAtShutdown.h"
#include "core/Network/Bonjour/PrivateAvahiDaemon.h"
#include "core/Network/Bonjour/ServicePublisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Orvane
{
namespace
{
using HandlerThread = Bonjour::ProcessResultHandler::HandlerThread;

class NamesPublished : public NetworkDiscovery::Delegate
{
public:
    void HandleAvailableHostsChanged(std::vector<Bonjour::Service*>& services, int) override
    {
        last.clear();
        for(auto* service : services)
            last.push_back(service->GetName());
    }

    bool Contains(const std::string& name) const { return std::find(last.begin(), last.end(), name) != last.end(); }

    std::vector<std::string> last;
};

class NetworkDiscoveryWithAvahiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if(!daemon.Start())
        {
            if(daemon.CannotRunHere())
                GTEST_SKIP() << "No private avahi-daemon on loopback: " << daemon.GetFailure();
            FAIL() << daemon.GetFailure();
        }
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        Bonjour::DNSServiceAPI::SetInstance(nullptr);
        HandlerThread::SetPollInterval(10);
    }

    void TearDown() override
    {
        Orvane::DeletedAtShutdown::DeleteAllInstances();
        publisher.WithdrawAll();
        daemon.Stop();
        HandlerThread::SetPollInterval(1000);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    PrivateAvahiDaemon daemon;
    ServicePublisher publisher;
};
} // namespace

// Discovery is started and stopped on the message thread, sometimes at once, sometimes after it has published an
// instrument, while another thread keeps publishing and withdrawing instruments.
TEST_F(NetworkDiscoveryWithAvahiTest, StartsAndStopsManyTimesWhileInstrumentsComeAndGo)
{
    const std::string type = PXWConstants::BonjourServiceType;
    ASSERT_EQ(publisher.Publish("Velk Corvelle Steady", type, 50000), 0);

    std::atomic<bool> churning{true};
    std::atomic<int> changes{0};
    std::thread churn(
        [&]
        {
            // Each name is withdrawn and published again every 1.5 s: long enough to be announced (the daemon
            // probes for about a second first), short enough that some go while a search runs.
            ServicePublisher churner;
            for(int i = 0; churning; ++i)
            {
                if(churner.StartPublishing("Velk Corvelle " + std::to_string(i % 6), type, 50001))
                    ++changes;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });

    constexpr int minimumRounds = 40;
    constexpr int minimumChanges = 12;
    int rounds = 0;
    int steadyFound = 0;
    int churnedSeen = 0;
    const int changesBefore = changes.load();
    // Bounds only a run that is stuck: a busy machine slows every round.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while((rounds < minimumRounds || changes.load() - changesBefore < minimumChanges) &&
          std::chrono::steady_clock::now() < limit)
    {
        SCOPED_TRACE("round " + std::to_string(rounds));
        NamesPublished names;
        auto discovery = std::make_unique<NetworkDiscovery>(juce::StringArray{"Velk Corvelle"});
        discovery->SetPublishDelay(5);
        discovery->SetDelegate(&names);
        discovery->GetBrowser().SearchForServicesOfType(type, "local.");
        EXPECT_TRUE(discovery->IsSearching());
        if(rounds % 2 == 0)
        {
            const bool found =
                Common::Testing::RunMessageLoopUntil([&] { return names.Contains("Velk Corvelle Steady"); }, 60000);
            EXPECT_TRUE(found);
            steadyFound += found ? 1 : 0;
        }
        else
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(rounds * 7 % 30);
        }
        churnedSeen += (int) std::count_if(names.last.begin(), names.last.end(),
                                           [](const std::string& name) { return name != "Velk Corvelle Steady"; });
        discovery.reset();
        ++rounds;
    }
    const int changesDuringRounds = changes.load() - changesBefore;
    churning = false;
    churn.join();

    std::printf("%d starts and stops, %d services published and withdrawn meanwhile, the steady instrument found "
                "%d times, changing ones seen %d times\n",
                rounds, changesDuringRounds, steadyFound, churnedSeen);
    EXPECT_GE(rounds, minimumRounds);
    EXPECT_GE(changesDuringRounds, minimumChanges);
    EXPECT_EQ(steadyFound, (rounds + 1) / 2);
    EXPECT_GT(churnedSeen, 0);
}
// A search made in this process while no daemon ran does not keep a later one from reaching the private daemon.
TEST_F(NetworkDiscoveryWithAvahiTest, SearchesOnceTheDaemonRunsAfterASearchWithoutIt)
{
    daemon.Stop();
    {
        NetworkDiscovery discovery(juce::StringArray{"Velk Corvelle"});
        testing::internal::CaptureStderr();
        discovery.GetBrowser().SearchForServicesOfType(PXWConstants::BonjourServiceType, "local.");
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(discovery.IsSearching());
    }
    ASSERT_TRUE(daemon.Start()) << daemon.GetFailure();
    NetworkDiscovery discovery(juce::StringArray{"Velk Corvelle"});
    discovery.GetBrowser().SearchForServicesOfType(PXWConstants::BonjourServiceType, "local.");
    EXPECT_TRUE(discovery.IsSearching());
}
} // namespace Orvane
