/*
 * Drives a Bonjour browser and its services and compares what their delegate records, first over a
 * fake DNS-SD backend, then over the real library with a private avahi-daemon. A fake test starts
 * a search, takes the operation the backend created for it, feeds that operation replies and
 * checks the kinds, threads and records of the events. Replies are handled on the handler thread
 * named "Bonjour", so a test waits for an event, an event count or a marker before it compares.
 * Operations are indexed in the order they start: usually the browse is 0 and the first resolve 1.
 * The backend instance and the poll interval belong to the process rather than to a fixture, so
 * each fixture sets them in SetUp and cleans up in TearDown.
 */
#include "Network/Bonjour/ServiceBrowser.h"
#include "FakeDNSService.h"
#include "Network/Bonjour/DNSServiceAPI.h"
#include "Network/Bonjour/HandlerThread.h"
#include "Network/Bonjour/Service.h"
#include "PrivateAvahiDaemon.h"
#include "RecordingDelegate.h"
#include "ServicePublisher.h"
#include "Util/DeletedAtShutdown.h"

#include <dns_sd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

using Bonjour::Service;
using Bonjour::ServiceBrowser;
using HandlerThread = Bonjour::ProcessResultHandler::HandlerThread;
using Kinds = std::vector<std::string>;

namespace
{
// Replies and FindService use this form with the trailing dot, while searches pass
// "_velk-synth._tcp" without it.
const std::string type = "_velk-synth._tcp.";
const std::string domain = "local.";

// The wrapper over a fake DNS-SD backend, with the handler thread polling often. At the end the handler thread is
// deleted as at shutdown, and every DNS-SD operation must have been deallocated by then.
class BonjourWithFakeBackend : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The interval outlives the fixture, so TearDown puts 1000 back.
        HandlerThread::SetPollInterval(2);
        // Installed before a test body creates a browser, so that its operations reach the fake
        // and not the real library.
        Bonjour::DNSServiceAPI::SetInstance(&fake);
    }

    void TearDown() override
    {
        // The order matters: the browsers, locals of the test bodies, are gone by now, deleting
        // the handler thread gets the remaining operations deallocated, and only after that check
        // may the fake be uninstalled.
        Orvane::DeletedAtShutdown::DeleteAllInstances();
        // An expectation, not an assertion: an operation left over must not keep the two resets
        // below from running.
        EXPECT_TRUE(fake.WaitUntilAllDeallocated());
        // The instance points at a member of this fixture, which is destroyed right after
        // TearDown. Null brings back the real library, which the Avahi fixture depends on.
        Bonjour::DNSServiceAPI::SetInstance(nullptr);
        HandlerThread::SetPollInterval(1000);
    }

    // Starts a search and returns its browse operation.
    FakeDNSService::Operation* Search(ServiceBrowser& browser)
    {
        // Read before the search starts: with n operations so far, the new browse gets index n.
        // Reading it afterwards could already count the new one.
        const size_t index = fake.GetNumOperations();
        browser.SetDelegate(&delegate);
        browser.SearchForServicesOfType("_velk-synth._tcp", "local.");
        return fake.WaitForOperation(index);
    }

    // Only sends the reply; its effect shows later on the handler thread, so callers wait on the
    // delegate or use Settle.
    void Announce(FakeDNSService::Operation* browse, const std::string& name, DNSServiceFlags extraFlags = 0)
    {
        fake.SendBrowseReply(browse, kDNSServiceFlagsAdd | extraFlags, kDNSServiceErr_NoError, name, type, domain);
    }

    // In DNS-SD a browse reply without the Add flag is a removal. Flags of 0 also say that no more
    // replies are coming.
    void Withdraw(FakeDNSService::Operation* browse, const std::string& name)
    {
        fake.SendBrowseReply(browse, 0, kDNSServiceErr_NoError, name, type, domain);
    }

    // Announces a marker and waits for it: the browse replies sent before it have then been handled completely.
    bool Settle(FakeDNSService::Operation* browse)
    {
        // The number makes each marker's name new. WaitFor searches everything recorded so far, so
        // a repeated name would match the earlier marker and return before the newer replies were
        // handled.
        const std::string marker = "Marker " + std::to_string(++markers);
        Announce(browse, marker);
        return delegate.WaitFor("found", marker).kind == "found";
    }

    // Incremented before use, so the first Settle of a test leaves "found Marker 1" in the
    // recorded kinds, and expected lists must include it.
    int markers = 0;

    // The fake and the delegate outlive the browsers in the test bodies: a browser destroyed while
    // searching still reports to its delegate and lets its operations go.
    FakeDNSService fake;
    RecordingDelegate delegate;
};

TEST_F(BonjourWithFakeBackend, FoundResolvedAndRemovedServicesReachTheDelegateOnTheBonjourThread)
{
    // The delegate starts the resolve itself, inside the found callback, which is why operation 1
    // appears below without a call from the test.
    delegate.resolveOnFind = true;
    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);
    EXPECT_TRUE(browse->isBrowse);
    EXPECT_EQ(browse->type, "_velk-synth._tcp");
    EXPECT_EQ(browse->domain, "local.");

    // The extra flag must arrive as moreComing on the found event; the later withdrawal, sent with
    // flags 0, must give false.
    Announce(browse, "Velk Corvelle 1", kDNSServiceFlagsMoreComing);
    FakeDNSService::Operation* resolve = fake.WaitForOperation(1);
    ASSERT_NE(resolve, nullptr);
    EXPECT_FALSE(resolve->isBrowse);
    EXPECT_EQ(resolve->name, "Velk Corvelle 1");
    EXPECT_EQ(resolve->type, type);
    EXPECT_EQ(resolve->domain, domain);

    // The port bytes are in network order: 0xC3 * 256 + 0x50 = 49920 + 80 = 50000. The TXT record
    // starts with a length byte, 5 for "id=42".
    fake.SendResolveReply(resolve, kDNSServiceErr_NoError, "corvelle.local.", 0xC3, 0x50, std::string("\x05id=42"));
    const auto resolved = delegate.WaitFor("resolved");
    EXPECT_EQ(resolved.thread, "Bonjour");
    EXPECT_EQ(resolved.hostTarget, "corvelle.local.");
    EXPECT_EQ(resolved.port, 50000);
    EXPECT_EQ(resolved.txtRecord, "\x05id=42");

    Service* service = browser.FindService("Velk Corvelle 1", type, domain);
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->IsResolved());
    EXPECT_TRUE(service->WaitForResolve(0)); // the resolve set the event

    Withdraw(browse, "Velk Corvelle 1");
    // A withdrawal reports "removed" first and then "stopped" for the running resolve. Waiting for
    // the later of the two makes the list compared below complete.
    EXPECT_EQ(delegate.WaitFor("stopped").thread, "Bonjour");
    EXPECT_EQ(browser.FindService("Velk Corvelle 1", type, domain), nullptr);

    const auto events = delegate.GetEvents();
    ASSERT_EQ(delegate.GetKinds(), (Kinds{"will search", "found Velk Corvelle 1", "resolved Velk Corvelle 1",
                                          "removed Velk Corvelle 1", "stopped Velk Corvelle 1"}));
    EXPECT_EQ(events[0].thread, RecordingDelegate::CurrentThreadName()); // on the searching thread
    EXPECT_EQ(events[1].thread, "Bonjour");
    EXPECT_TRUE(events[1].moreComing);
    EXPECT_EQ(events[3].thread, "Bonjour");
    EXPECT_FALSE(events[3].moreComing);

    // The removed service's resolve is deallocated by the handler thread; the browse goes on.
    ASSERT_TRUE(fake.WaitUntilDeallocated(resolve));
    EXPECT_EQ(fake.GetDeallocatedOnThread(resolve), "Bonjour");
    EXPECT_FALSE(fake.IsDeallocated(browse));
}

TEST_F(BonjourWithFakeBackend, ThePortIsTakenFromNetworkByteOrderAndLaterAnswersUpdateTheRecord)
{
    struct PortCase
    {
        uint8_t high;
        uint8_t low;
        uint16_t expected;
    };
    // The first and third cases swap the same two bytes: 0xC350 is 50000 and 0x50C3 is 20675, so
    // code that reads the low byte first fails both. 65535 is the top of the range.
    const PortCase cases[] = {{0xC3, 0x50, 50000}, {0x00, 0x50, 80}, {0x50, 0xC3, 20675}, {0xFF, 0xFF, 65535}};

    delegate.resolveOnFind = true;
    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);
    Announce(browse, "Velk Corvelle");
    FakeDNSService::Operation* resolve = fake.WaitForOperation(1);
    ASSERT_NE(resolve, nullptr);

    size_t expectedEvents = 2; // will search, found
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        // A host of its own for each answer shows that the whole record is replaced, not just the
        // port.
        const std::string host = "host-" + std::to_string(c.expected) + ".local.";
        fake.SendResolveReply(resolve, kDNSServiceErr_NoError, host, c.high, c.low, std::string());
        // Waits by count because WaitFor("resolved") would return the first answer every time. The
        // first round waits for 3 events, the last for 6.
        ASSERT_TRUE(delegate.WaitForCount(++expectedEvents));
        const auto event = delegate.GetEvents().back();
        EXPECT_EQ(event.kind, "resolved");
        EXPECT_EQ(event.port, c.expected);
        EXPECT_EQ(event.hostTarget, host);
    }
    EXPECT_EQ(fake.GetNumOperations(), 2u); // one resolve answered every time
}

TEST_F(BonjourWithFakeBackend, AServiceOnTwoInterfacesIsFoundOnceAndRemovedWithItsLastAnnouncement)
{
    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);

    // The last argument is the interface. Two announcements and one withdrawal leave one
    // announcement standing, so the service must stay.
    fake.SendBrowseReply(browse, kDNSServiceFlagsAdd, 0, "Velk Corvelle", type, domain, 1);
    fake.SendBrowseReply(browse, kDNSServiceFlagsAdd, 0, "Velk Corvelle", type, domain, 2);
    fake.SendBrowseReply(browse, 0, 0, "Velk Corvelle", type, domain, 1);
    // Nothing is expected to happen here, so there is no event to wait for. The marker shows that
    // the first withdrawal has been handled and that no "removed" came of it.
    ASSERT_TRUE(Settle(browse));
    EXPECT_EQ(delegate.GetKinds(), (Kinds{"will search", "found Velk Corvelle", "found Marker 1"}));
    EXPECT_NE(browser.FindService("Velk Corvelle", type, domain), nullptr);

    fake.SendBrowseReply(browse, 0, 0, "Velk Corvelle", type, domain, 2);
    ASSERT_TRUE(Settle(browse));
    EXPECT_EQ(delegate.WaitFor("removed", "Velk Corvelle").thread, "Bonjour");
    EXPECT_EQ(browser.FindService("Velk Corvelle", type, domain), nullptr);
}

TEST_F(BonjourWithFakeBackend, ARemovalOfAServiceNeverFoundIsReportedAndItsRecordDeleted)
{
    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);

    Withdraw(browse, "Stranger");
    ASSERT_TRUE(Settle(browse));
    // The delegate reads the name from the service it is given, so a service object exists during
    // the report even though FindService has none afterwards.
    EXPECT_EQ(delegate.WaitFor("removed", "Stranger").thread, "Bonjour");
    EXPECT_EQ(browser.FindService("Stranger", type, domain), nullptr);
    EXPECT_EQ(delegate.GetKinds(), (Kinds{"will search", "removed Stranger", "found Marker 1"}));
}

TEST_F(BonjourWithFakeBackend, ResolveWithTimeoutStartsOnlyOneResolvePerService)
{
    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);
    // resolveOnFind stays false here, so the calls below are the only source of resolves.
    Announce(browse, "Velk Corvelle");
    ASSERT_EQ(delegate.WaitFor("found").kind, "found");
    Service* service = browser.FindService("Velk Corvelle", type, domain);
    ASSERT_NE(service, nullptr);

    service->SetDelegate(&delegate);
    service->ResolveWithTimeout(5000);
    service->ResolveWithTimeout(5000);
    FakeDNSService::Operation* resolve = fake.WaitForOperation(1);
    ASSERT_NE(resolve, nullptr);
    fake.SendResolveReply(resolve, kDNSServiceErr_NoError, "corvelle.local.", 0xC3, 0x50, std::string());
    ASSERT_EQ(delegate.WaitFor("resolved").kind, "resolved");

    service->ResolveWithTimeout(5000); // after the resolve has answered: still nothing new
    // The two operations are the browse and the one resolve.
    EXPECT_EQ(fake.GetNumOperations(), 2u);
    EXPECT_TRUE(service->IsResolved());
}

TEST_F(BonjourWithFakeBackend, DestroyingABrowsingBrowserStopsTheSearchOnceThenEveryResolve)
{
    // Kept outside the inner scope, since the operations are looked up in the fake after the
    // browser is gone.
    std::vector<FakeDNSService::Operation*> operations;
    {
        ServiceBrowser browser;
        FakeDNSService::Operation* browse = Search(browser);
        ASSERT_NE(browse, nullptr);
        Announce(browse, "Resolving A");
        // Never resolved, and placed between two that are: its destruction must add no "stopped"
        // event.
        Announce(browse, "Idle");
        Announce(browse, "Resolving B");
        // Replies are handled in order, so the last name found means that all three services
        // exist.
        ASSERT_EQ(delegate.WaitFor("found", "Resolving B").kind, "found");
        for(const char* name : {"Resolving A", "Resolving B"})
        {
            Service* service = browser.FindService(name, type, domain);
            ASSERT_NE(service, nullptr);
            service->SetDelegate(&delegate);
            service->ResolveWithTimeout(5000);
        }
        // Index 0 is the browse, 1 and 2 the resolves. Waiting for them means that all three
        // operations have started when the scope ends.
        for(size_t index = 0; index < 3; ++index)
            operations.push_back(fake.WaitForOperation(index));
    }

    // No wait is needed: the destructor reports on this thread before it returns.
    const auto events = delegate.GetEvents();
    EXPECT_EQ(delegate.GetKinds(), (Kinds{"will search", "found Resolving A", "found Idle", "found Resolving B",
                                          "stopped search", "stopped Resolving A", "stopped Resolving B"}));
    // Events 0 to 3 come from the search and the three finds; from 4 on they come from the
    // destructor.
    for(size_t index = 4; index < events.size(); ++index)
        EXPECT_EQ(events[index].thread, RecordingDelegate::CurrentThreadName());

    // Let go by their owners, the operations are deallocated on the handler thread.
    ASSERT_TRUE(fake.WaitUntilAllDeallocated());
    for(FakeDNSService::Operation* operation : operations)
        EXPECT_EQ(fake.GetDeallocatedOnThread(operation), "Bonjour");
}

TEST_F(BonjourWithFakeBackend, StopReportsOnlyWhenBrowsingAndKeepsTheServices)
{
    ServiceBrowser idle;
    idle.SetDelegate(&delegate);
    // Without a search there is nothing to stop, so the delegate hears nothing.
    idle.Stop();
    EXPECT_TRUE(delegate.GetEvents().empty());

    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);
    Announce(browse, "Velk Corvelle");
    ASSERT_EQ(delegate.WaitFor("found").kind, "found");
    browser.Stop();
    // The second call must not report again: the list below has a single "stopped search".
    browser.Stop();
    EXPECT_EQ(delegate.GetKinds(), (Kinds{"will search", "found Velk Corvelle", "stopped search"}));
    EXPECT_NE(browser.FindService("Velk Corvelle", type, domain), nullptr);
}

TEST_F(BonjourWithFakeBackend, ABrowseErrorReportsDidNotSearchAndBrowsingGoesOn)
{
    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);

    // Carries the Add flag and the same name as the good reply after it, so the single "found"
    // below shows that the error was checked before the flag.
    fake.SendBrowseReply(browse, kDNSServiceFlagsAdd, kDNSServiceErr_Unknown, "Velk Corvelle", type, domain);
    Announce(browse, "Velk Corvelle");
    ASSERT_EQ(delegate.WaitFor("found").kind, "found");
    EXPECT_EQ(delegate.GetKinds(), (Kinds{"will search", "did not search", "found Velk Corvelle"}));
    EXPECT_EQ(delegate.GetEvents()[1].thread, "Bonjour");
}

TEST_F(BonjourWithFakeBackend, AResolveErrorIsPrintedAndALaterAnswerStillResolves)
{
    delegate.resolveOnFind = true;
    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);
    Announce(browse, "Velk Corvelle");
    FakeDNSService::Operation* resolve = fake.WaitForOperation(1);
    ASSERT_NE(resolve, nullptr);

    // Capturing starts before the error is sent, because the message is printed on the handler
    // thread at a time the test does not control.
    testing::internal::CaptureStdout();
    fake.SendResolveReply(resolve, kDNSServiceErr_Unknown, std::nullopt, 0, 0, std::nullopt);
    fake.SendResolveReply(resolve, kDNSServiceErr_NoError, "corvelle.local.", 0xC3, 0x50, std::string());
    const auto resolved = delegate.WaitFor("resolved"); // callbacks run in order: the error was handled before
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, "DNSServiceResolve Error #-65537\n");
    EXPECT_EQ(delegate.GetKinds(),
              (Kinds{"will search", "found Velk Corvelle", "not resolved Velk Corvelle", "resolved Velk Corvelle"}));
    EXPECT_EQ(delegate.WaitFor("not resolved").thread, "Bonjour");
    EXPECT_EQ(resolved.port, 50000);
}

TEST_F(BonjourWithFakeBackend, MalformedBrowseRepliesAreIgnored)
{
    // An empty optional leaves the field out of the reply, which is a different case from an empty
    // string.
    struct BrowseCase
    {
        const char* name;
        std::optional<std::string> serviceName;
        std::optional<std::string> type;
        std::optional<std::string> domain;
    };
    const BrowseCase cases[] = {
        {"no service name", std::nullopt, type, domain},
        {"empty service name", std::string(), type, domain},
        {"service name of 64 bytes", std::string(64, 'x'), type, domain},
        {"no type", std::string("Velk Corvelle"), std::nullopt, domain},
        {"empty type", std::string("Velk Corvelle"), std::string(), domain},
        {"no domain", std::string("Velk Corvelle"), type, std::nullopt},
        {"domain longer than the library's buffer", std::string("Velk Corvelle"), type, std::string(1100, 'd')},
    };

    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case is sent as an announcement and as a withdrawal, 14 replies in all. The
        // withdrawal matters because one for an unknown but well-formed service is reported as
        // "removed".
        for(DNSServiceFlags flags : {DNSServiceFlags(kDNSServiceFlagsAdd), DNSServiceFlags(0)})
            fake.SendBrowseReply(browse, flags, kDNSServiceErr_NoError, c.serviceName, c.type, c.domain);
    }
    Announce(browse, std::string(63, 'y')); // the longest name still taken
    // Waits for a find of whatever name: had a malformed reply been accepted, it would show up in
    // the kinds compared next.
    ASSERT_EQ(delegate.WaitFor("found").kind, "found");
    EXPECT_EQ(delegate.GetKinds(), (Kinds{"will search", "found " + std::string(63, 'y')}));
}

TEST_F(BonjourWithFakeBackend, MalformedResolveRepliesAreIgnored)
{
    struct ResolveCase
    {
        const char* name;
        std::optional<std::string> hostTarget;
        std::optional<std::string> txtRecord;
        // The length sent when there are no TXT bytes. With 12, a reader that trusted it would
        // copy 12 bytes that are not there; with 0 the record is simply empty.
        uint16_t txtLengthWithoutRecord;
    };
    const ResolveCase cases[] = {
        {"no host target", std::nullopt, std::string(), 0},
        {"empty host target", std::string(), std::string(), 0},
        {"host target longer than the library's buffer", std::string(1100, 'h'), std::string(), 0},
        {"TXT length without TXT bytes", std::string("corvelle.local."), std::nullopt, 12},
    };

    delegate.resolveOnFind = true;
    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);
    Announce(browse, "Velk Corvelle");
    FakeDNSService::Operation* resolve = fake.WaitForOperation(1);
    ASSERT_NE(resolve, nullptr);

    for(const auto& c : cases)
        fake.SendResolveReply(resolve, kDNSServiceErr_NoError, c.hostTarget, 0xC3, 0x50, c.txtRecord,
                              c.txtLengthWithoutRecord);
    // Leaves out the TXT bytes but with length 0, which is valid and gives an empty record. Port
    // 80 tells this answer from the malformed ones, which all carry 50000.
    fake.SendResolveReply(resolve, kDNSServiceErr_NoError, "good.local.", 0x00, 0x50, std::nullopt, 0);
    const auto resolved = delegate.WaitFor("resolved");
    EXPECT_EQ(resolved.hostTarget, "good.local.");
    EXPECT_EQ(resolved.port, 80);
    EXPECT_EQ(resolved.txtRecord, "");
    // Malformed answers are dropped silently: they do not even count as "not resolved".
    EXPECT_EQ(delegate.GetKinds(), (Kinds{"will search", "found Velk Corvelle", "resolved Velk Corvelle"}));
}

TEST_F(BonjourWithFakeBackend, WithoutADaemonTheBrowseReportsThatMDNSIsNotAvailable)
{
    // Both ways of failing to start must look the same to the owner.
    for(auto mode : {FakeDNSService::StartMode::WithoutSocket, FakeDNSService::StartMode::Failing})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        fake.SetStartMode(mode);
        // A delegate for each mode, so that the second round does not start with the events of the
        // first.
        RecordingDelegate quiet;
        {
            ServiceBrowser browser;
            browser.SetDelegate(&quiet);
            testing::internal::CaptureStderr();
            browser.SearchForServicesOfType("_velk-synth._tcp", "local.");
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "mDNS service is not available.\n");
            // Told before the search returns, on the searching thread, so the owner can show it.
            EXPECT_EQ(quiet.GetKinds(), (Kinds{"will search", "did not search"}));
            const auto events = quiet.GetEvents();
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[1].thread, RecordingDelegate::CurrentThreadName());
        }
        // The destructor reports the stop even though the search never got going: a failed start
        // still counts as browsing until it is stopped.
        EXPECT_EQ(quiet.GetKinds(), (Kinds{"will search", "did not search", "stopped search"}));
    }
}

TEST_F(BonjourWithFakeBackend, ANewSearchDiscardsTheEarlierServicesAndTheEarlierBrowse)
{
    delegate.resolveOnFind = true;
    ServiceBrowser browser;
    FakeDNSService::Operation* first = Search(browser);
    ASSERT_NE(first, nullptr);
    Announce(first, "Old");
    // Once its resolve has started, "Old" has something to stop, which gives the "stopped Old"
    // expected below.
    ASSERT_NE(fake.WaitForOperation(1), nullptr); // its resolve

    browser.SearchForServicesOfType("_velk-synth._tcp", "local.");
    FakeDNSService::Operation* second = fake.WaitForOperation(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(browser.FindService("Old", type, domain), nullptr);

    // Sent before "New", so a browser that still listened to the first browse would record "Late"
    // ahead of it.
    Announce(first, "Late"); // a late reply of the earlier browse
    Announce(second, "New");
    ASSERT_EQ(delegate.WaitFor("found", "New").kind, "found");
    browser.Stop();
    Orvane::DeletedAtShutdown::DeleteAllInstances(); // nothing is processed after this

    // Starting again lets the first browse go without a "stopped search"; only the explicit Stop
    // reports one.
    EXPECT_EQ(delegate.GetKinds(),
              (Kinds{"will search", "found Old", "stopped Old", "will search", "found New", "stopped search"}));
}

// Avahi's DNS-SD library is not safe across threads: searches and resolves started on another thread, and the
// operations let go there, make every DNS-SD call on "Bonjour".
TEST_F(BonjourWithFakeBackend, EveryDNSSDCallIsMadeOnTheBonjourThread)
{
    {
        ServiceBrowser browser;
        FakeDNSService::Operation* first = Search(browser);
        ASSERT_NE(first, nullptr);
        browser.SearchForServicesOfType("_velk-synth._tcp", "local."); // lets the first browse go
        FakeDNSService::Operation* browse = fake.WaitForOperation(1);
        ASSERT_NE(browse, nullptr);
        Announce(browse, "Velk Corvelle");
        ASSERT_EQ(delegate.WaitFor("found").kind, "found");

        Service* service = browser.FindService("Velk Corvelle", type, domain);
        ASSERT_NE(service, nullptr);
        service->SetDelegate(&delegate);
        service->ResolveWithTimeout(5000);
        FakeDNSService::Operation* resolve = fake.WaitForOperation(2);
        ASSERT_NE(resolve, nullptr);
        fake.SendResolveReply(resolve, kDNSServiceErr_NoError, "corvelle.local.", 0xC3, 0x50, std::string());
        ASSERT_EQ(delegate.WaitFor("resolved").kind, "resolved");
        browser.Stop();
    }
    // A browse that fails to start is a path of its own, and its calls must stay on the same
    // thread too.
    fake.SetStartMode(FakeDNSService::StartMode::WithoutSocket);
    {
        ServiceBrowser withoutDaemon;
        testing::internal::CaptureStderr();
        withoutDaemon.SearchForServicesOfType("_velk-synth._tcp", "local.");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "mDNS service is not available.\n");
    }

    // Deallocations are DNS-SD calls as well, so the calling threads are read only after the last
    // one.
    ASSERT_TRUE(fake.WaitUntilAllDeallocated());
    EXPECT_EQ(fake.GetCallingThreads(), std::vector<std::string>{"Bonjour"});
}

TEST_F(BonjourWithFakeBackend, StopWaitsForABrowseCallbackInFlight)
{
    // Both flags are shared between the test's thread and the handler thread, hence atomic.
    std::atomic<bool> inCallback{false};
    std::atomic<bool> letCallbackEnd{false};
    std::vector<std::string> order;
    std::mutex orderLock;
    auto note = [&](const char* step)
    {
        std::lock_guard<std::mutex> lock(orderLock);
        order.push_back(step);
    };
    // Runs on the handler thread and holds the browse callback open until the test lets it end, so
    // that Stop can be called in the middle of it.
    delegate.onFind = [&](Service*)
    {
        inCallback = true;
        while(!letCallbackEnd)
            std::this_thread::yield();
        note("callback ended");
    };

    ServiceBrowser browser;
    FakeDNSService::Operation* browse = Search(browser);
    ASSERT_NE(browse, nullptr);
    Announce(browse, "Velk Corvelle");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60); // only catches a hang
    while(!inCallback && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    if(!inCallback)
    {
        // Must be set before leaving: a reply that arrived late would otherwise spin in the
        // callback with nobody left to release it.
        letCallbackEnd = true;
        FAIL() << "the browse reply never reached the delegate";
    }

    // Stop gets a thread of its own because it blocks until the callback ends, and this thread has
    // to be free to end it.
    std::thread stopper(
        [&]
        {
            browser.Stop();
            note("stop returned");
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // lets Stop reach the lock if it takes it at all
    // A Stop that did not wait could have noted its return during the sleep, giving the reverse
    // order. One that waits cannot note it before the callback's own note, however slow the
    // machine.
    letCallbackEnd = true;
    stopper.join();

    std::lock_guard<std::mutex> lock(orderLock);
    EXPECT_EQ(order, (std::vector<std::string>{"callback ended", "stop returned"}));
}

} // namespace

namespace
{
// Only catches a daemon that never answers: a busy one takes seconds to probe and announce.
constexpr auto eventLimit = std::chrono::seconds(90);

// The real DNS-SD library against a private avahi-daemon on loopback. Whatever happens, the browser's operations
// are deallocated, the publication withdrawn and both daemons stopped at the end.
class BonjourWithAvahi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if(!daemon.Start())
        {
            // A machine that cannot run the daemons skips the test, but a start that failed where
            // they could run is a failure. In both cases the test body is left out and TearDown
            // still runs.
            if(daemon.CannotRunHere())
                GTEST_SKIP() << "No private avahi-daemon on loopback: " << daemon.GetFailure();
            FAIL() << daemon.GetFailure();
        }
        // Silences the warning that Avahi's compatibility library prints, so it has to be set
        // before the first DNS-SD call.
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        Bonjour::DNSServiceAPI::SetInstance(nullptr);
        HandlerThread::SetPollInterval(10);
    }

    void TearDown() override
    {
        // The browser goes first and the daemon last, so that operations and publication are let
        // go while avahi-daemon still answers. After a skipped or failed SetUp the pointer is null
        // and reset does nothing.
        browser.reset();
        Orvane::DeletedAtShutdown::DeleteAllInstances(); // the handler thread deallocates what is left
        publisher.WithdrawAll();
        daemon.Stop();
        HandlerThread::SetPollInterval(1000);
    }

    PrivateAvahiDaemon daemon;
    ServicePublisher publisher;
    RecordingDelegate delegate;
    // A member, so that TearDown decides when it goes even if an assertion ends the test early.
    // Declared after the delegate it reports to, so it would also be destroyed before it.
    std::unique_ptr<Bonjour::ServiceBrowser> browser;
};

TEST_F(BonjourWithAvahi, APublishedInstrumentIsFoundResolvedAndRemovedOnTheBonjourThread)
{
    // The process id keeps runs apart when the daemon shares the machine's loopback interface.
    const std::string name = "Quarvel Test " + std::to_string(getpid());
    // The length byte is 11 for "device=test". The literal is split because 'd' and 'e' are hex
    // digits and would otherwise be read as part of the escape.
    const std::string txtRecord = "\x0b"
                                  "device=test";
    ASSERT_EQ(publisher.Publish(name, "_velk-synth._tcp", 50000, txtRecord), kDNSServiceErr_NoError);

    delegate.resolveOnFind = true;
    browser = std::make_unique<Bonjour::ServiceBrowser>();
    browser->SetDelegate(&delegate);
    browser->SearchForServicesOfType("_velk-synth._tcp", "local.");

    // Waits by name, since a shared loopback interface may carry other services of this type.
    const auto found = delegate.WaitFor("found", name, eventLimit);
    ASSERT_EQ(found.kind, "found");
    EXPECT_EQ(found.thread, "Bonjour");

    const auto resolved = delegate.WaitFor("resolved", name, eventLimit);
    ASSERT_EQ(resolved.kind, "resolved");
    EXPECT_EQ(resolved.thread, "Bonjour");
    EXPECT_EQ(resolved.port, 50000);
    EXPECT_EQ(resolved.txtRecord, txtRecord);
    // The host name depends on the machine, so only its domain is checked.
    EXPECT_NE(resolved.hostTarget.find(".local"), std::string::npos) << resolved.hostTarget;

    publisher.Withdraw(name);
    const auto removed = delegate.WaitFor("removed", name, eventLimit);
    ASSERT_EQ(removed.kind, "removed");
    EXPECT_EQ(removed.thread, "Bonjour");
    // A limit of 0 only looks through the events already recorded: no resolve of this service may
    // have failed on the way.
    EXPECT_EQ(delegate.WaitFor("not resolved", name, std::chrono::milliseconds(0)).kind, "none");
}

} // namespace
