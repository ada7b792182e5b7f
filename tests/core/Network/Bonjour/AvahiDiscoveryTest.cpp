/*
 * Runs a full cycle of publishing, finding, resolving and removing a service against a real
 * daemon. A Publisher registers the service, the ServiceBrowser reports to a RecordingDelegate,
 * and the test waits for each event by kind and service name. Publisher and browser are separate
 * DNS-SD clients, each with its own thread for results. Both must release their operations before
 * the daemon stops.
 */
#include "Network/Bonjour/DNSServiceAPI.h"
#include "Network/Bonjour/HandlerThread.h"
#include "Network/Bonjour/ServiceBrowser.h"
#include "PrivateAvahiDaemon.h"
#include "RecordingDelegate.h"
#include "Util/DeletedAtShutdown.h"
#include <arpa/inet.h>
#include <atomic>
#include <dns_sd.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>

using HandlerThread = Bonjour::ProcessResultHandler::HandlerThread;

namespace
{
constexpr auto eventLimit = std::chrono::seconds(10);

// Publishes one service through the DNS-SD library, pumping its results on a thread of its own.
class Publisher
{
public:
    // Joins the pump thread, as destroying a joinable std::thread would end the process.
    ~Publisher() { Withdraw(); }

    // Starts the registration and returns only its immediate error; the daemon's answer comes
    // later through Registered. Call it once per object: Withdraw leaves stopPumping set, so a
    // later pump would end at once.
    DNSServiceErrorType Publish(const std::string& name, const std::string& type, uint16_t port,
                                const std::string& txtRecord)
    {
        const DNSServiceErrorType started =
            DNSServiceRegister(&reference, 0, 0, name.c_str(), type.c_str(), nullptr, nullptr, htons(port),
                               static_cast<uint16_t>(txtRecord.size()), txtRecord.data(), &Publisher::Registered, this);
        if(started != kDNSServiceErr_NoError)
        {
            // Keeps Withdraw from deallocating a reference that was never started.
            reference = nullptr;
            return started;
        }
        pump = std::thread(
            [this]
            {
                pollfd socket{DNSServiceRefSockFD(reference), POLLIN, 0};
                // The 10 ms timeout lets the loop notice stopPumping even when no result arrives.
                while(!stopPumping)
                    if(poll(&socket, 1, 10) > 0)
                        DNSServiceProcessResult(reference);
            });
        return started;
    }

    // Deallocating the registration withdraws the service.
    void Withdraw()
    {
        // The pump must have ended before the reference is deallocated, as it polls and processes
        // that reference. Calling this again is harmless: the thread is no longer joinable and the
        // reference is null.
        stopPumping = true;
        if(pump.joinable())
            pump.join();
        if(reference != nullptr)
            DNSServiceRefDeallocate(reference);
        reference = nullptr;
    }

    int GetRegistrationError() const { return registrationError; }

private:
    static void DNSSD_API Registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode, const char*,
                                     const char*, const char*, void* context)
    {
        // Runs on the pump thread while the test thread may read the value, hence the atomic.
        static_cast<Publisher*>(context)->registrationError = errorCode;
    }

    DNSServiceRef reference = nullptr;
    std::thread pump;
    std::atomic<bool> stopPumping{false};
    std::atomic<int> registrationError{0};
};

// The real DNS-SD library against a private avahi-daemon on loopback. Whatever happens, the browser's operations
// are deallocated, the publication withdrawn and both daemons stopped at the end.
class BonjourWithAvahi : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifdef __SANITIZE_THREAD__
        GTEST_SKIP() << "ThreadSanitizer reports the lock order inside the uninstrumented D-Bus library";
#endif
        if(!daemon.Start())
            GTEST_SKIP() << "No private avahi-daemon on loopback: " << daemon.GetFailure();
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        Bonjour::DNSServiceAPI::SetInstance(nullptr);
        HandlerThread::SetPollInterval(10);
    }

    // googletest runs this even when SetUp skipped the test. The order matters: stopping the
    // daemon also shuts libdbus down, so the browser, the handler thread and the publication must
    // have let go of it first.
    void TearDown() override
    {
        browser.reset();
        Orvane::DeletedAtShutdown::DeleteAllInstances(); // the handler thread deallocates what is left
        publisher.Withdraw();
        daemon.Stop();
        HandlerThread::SetPollInterval(1000);
    }

    PrivateAvahiDaemon daemon;
    Publisher publisher;
    RecordingDelegate delegate;
    std::unique_ptr<Bonjour::ServiceBrowser> browser;
};

TEST_F(BonjourWithAvahi, APublishedInstrumentIsFoundResolvedAndRemovedOnTheBonjourThread)
{
    // The process id keeps the name apart from those of other test runs.
    const std::string name = "Quarvel Test " + std::to_string(getpid());
    // A TXT entry starts with its length, here 11 for "device=test". The literal is split because
    // "d" and "e" are hex digits and would otherwise join the escape.
    const std::string txtRecord = "\x0b"
                                  "device=test";
    ASSERT_EQ(publisher.Publish(name, "_velk-synth._tcp", 50000, txtRecord), kDNSServiceErr_NoError);

    // Set before the search starts, since events arrive on another thread.
    delegate.resolveOnFind = true;
    browser = std::make_unique<Bonjour::ServiceBrowser>();
    browser->SetDelegate(&delegate);
    browser->SearchForServicesOfType("_velk-synth._tcp", "local.");

    const auto found = delegate.WaitFor("found", name, eventLimit);
    ASSERT_EQ(found.kind, "found") << "registration error " << publisher.GetRegistrationError();
    EXPECT_EQ(found.thread, "Bonjour");

    const auto resolved = delegate.WaitFor("resolved", name, eventLimit);
    ASSERT_EQ(resolved.kind, "resolved");
    EXPECT_EQ(resolved.thread, "Bonjour");
    EXPECT_EQ(resolved.port, 50000);
    EXPECT_EQ(resolved.txtRecord, txtRecord);
    EXPECT_NE(resolved.hostTarget.find(".local"), std::string::npos) << resolved.hostTarget;

    publisher.Withdraw();
    const auto removed = delegate.WaitFor("removed", name, eventLimit);
    ASSERT_EQ(removed.kind, "removed");
    EXPECT_EQ(removed.thread, "Bonjour");
    // A zero wait only looks at what has been recorded so far; "none" means no such event.
    EXPECT_EQ(delegate.WaitFor("not resolved", name, std::chrono::milliseconds(0)).kind, "none");
}

} // namespace
