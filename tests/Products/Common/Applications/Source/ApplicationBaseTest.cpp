// The application base: the instrument connection and its discovery, the version check, the single-instance
// channel, the settings file and the document files.
#include "API/Client/Client.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/PXW/PXWConstants.h"
#include "ApplicationContext.h"
#include "BrowserLauncher.h"
#include "DocumentSaveChooser.h"
#include "FakeServiceNetwork.h"
#include "FeedServer.h"
#include "InterruptSignal.h"
#include "LibrarianFileUtility.h"
#include "NetworkDiscovery.h"
#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "QuarvelApplication.h"
#include "QuarvelApplicationContext.h"
#include "SettingsFileCheck.h"
#include "SettingsFileWriter.h"
#include "SingleInstanceChannel.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/ExtendedFileInfo.pb.h"
#include "Storage/FileHeader.h"
#include "Storage/ReplacingFileWriter.h"
#include "TemporaryFolder.h"
#include "TestInstrument/ObjectServiceHandlers.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "TestSupport.h"
#include "Util/DeletedAtShutdown.h"
#include "VersionChecker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <thread>

// The application's side of the instrument connection, run as the real application: instruments are announced
// through the fake DNS-SD backend and answered by the test instrument on 127.0.0.1.
namespace juce
{
// The framework's own record of the command line, normally filled in by its main function. The
// fixture points it at a list of its own before the application starts and clears it after
// shutdown.
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace Orvane::Common
{
namespace
{
using TestInstrument::Instrument;
using Fault = Instrument::Fault;
using FaultKind = Instrument::FaultKind;
namespace Product = VelkProtocolMessage::CommonProduct;

// The whole text the user must see when the instrument reports the RNDIS mode; the test compares
// it character by character.
const juce::String usbMessage =
    "This Quarvel is using RNDIS for network communications. NCM is now required. To correct this, please:\n\n"
    "  1. If you have been editing a sound, save it before continuing.\n"
    "  2. Press OK.\n\n"
    "The USB Network setting (on the MIDI & USB page under UTILITY) will be changed to NCM, and the instrument will "
    "restart. When the restart is complete, the Quarvel will re-connect automatically.";

// The identity answer of an instrument that the application accepts as it stands. Tests change the
// product code, the version or the interface name to have the instrument refused.
VelkProtocolMessage::ClientIdentifyServerResponse Identity(const std::string& productCode = "p52467",
                                                           const std::string& version = "2.0.0")
{
    VelkProtocolMessage::ClientIdentifyServerResponse response;
    response.set_result(VelkProtocolMessage::RESULT_OK);
    response.set_api_name(PXWConstants::OrvaneApiName);
    response.set_api_version(1);
    response.set_product_name("Corvelle");
    response.set_product_name_code(productCode);
    response.set_product_version(version);
    return response;
}

/** The application with its window and discovery events counted. */
class ObservedApplication : public QuarvelApplication
{
public:
    void ConnectWindows() override
    {
        // Counted before the call is passed on, so that the count is already right for anything
        // the real method sets off.
        ++windowsConnected;
        QuarvelApplication::ConnectWindows();
    }

    void DisconnectWindows() override
    {
        ++windowsDisconnected;
        QuarvelApplication::DisconnectWindows();
    }

    void HandleAvailableHostsChanged(std::vector<Bonjour::Service*>& services, int unresolvedCount) override
    {
        ++publications;
        // Keeps the count of the latest publication alone, so a test that waits for 0 sees the
        // moment when no service is left unresolved.
        lastUnresolved = unresolvedCount;
        QuarvelApplication::HandleAvailableHostsChanged(services, unresolvedCount);
    }

    int windowsConnected = 0;
    int windowsDisconnected = 0;
    int publications = 0;
    int lastUnresolved = 0;
};

/** A Corvelle on loopback: the platform and product services, "|System Preferences|USB Gadget Mode" set to NCM,
    and an Add that reports the synth running unless told otherwise. */
class CorvelleInstrument : public Instrument
{
public:
    // Its own ZeroMQ context: the application's goes with the application at shutdown.
    explicit CorvelleInstrument(zmq::context_t& context) : Instrument(context), objects(*this)
    {
        // Everything a normal connection needs is installed here, so a test replaces just the
        // answer it is about.
        SetIdentifyResponse(Identity());
        TestInstrument::InstallProductService(*this);
        AnswerAdd(true);
        const auto preferences =
            objects.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "System Preferences");
        // The value is 1 for NCM and 0 for RNDIS, within the range 0 to 1 of its descriptor.
        // Starting at 1 keeps the question about the USB network out of the tests that do not ask
        // for it.
        usbGadgetMode = objects.AddObject(preferences, "USB Gadget Mode", objects.AddDescriptor("Mode", 0, 1), 1);
        SetTypedHandler<VelkProtocolMessage::WriteGlobalSettingsRequest,
                        VelkProtocolMessage::WriteGlobalSettingsResponse>(
            "FileSystemService", "WriteGlobalSettings",
            [](const auto&) { return VelkProtocolMessage::WriteGlobalSettingsResponse(); });
    }
    // Members are destroyed before the base class, so leaving the stop to the base destructor
    // would let a request reach the object tree after it is gone.
    ~CorvelleInstrument() { Stop(); } // its handlers use the object tree

    // Installs the answer to the client's Add request, replacing the one before. A client id of 0
    // means that the instrument refuses the client, with or without a reason; with synthRunning
    // false the client is accepted but told that the synth is not available yet.
    void AnswerAdd(bool synthRunning, int clientId = 1, const std::string& rejectionReason = {})
    {
        SetTypedHandler<VelkProtocolMessage::ClientAddRequest, VelkProtocolMessage::ClientAddResponse>(
            "ClientService", "Add",
            [=](const VelkProtocolMessage::ClientAddRequest&)
            {
                VelkProtocolMessage::ClientAddResponse response;
                response.set_result(VelkProtocolMessage::RESULT_OK);
                response.set_client_id(clientId);
                response.set_rejection_reason(rejectionReason);
                response.set_synth_is_unavailable(!synthRunning);
                return response;
            });
    }

    // Reaches just the clients that have already subscribed, so a test waits for the subscription
    // before it calls this.
    void PublishSynthRunning(bool running)
    {
        VelkProtocolMessage::ServerPublishMessage message;
        message.mutable_synth_running_changed()->set_running(running);
        Publish(message);
    }

    // "service.method" of every request, in order.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        for(const auto& request : Requests())
            calls.push_back(request.service + "." + request.method);
        return calls;
    }

    TestInstrument::ObjectServiceHandlers objects;
    // Id of the USB mode object in the tree, for setting the value behind the application's back
    // and for reading what the application made of it.
    int64_t usbGadgetMode = 0;
};

bool Contains(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Where call stands in calls; -1 when absent.
int IndexOf(const std::vector<std::string>& calls, const std::string& call)
{
    // Finds the first occurrence. The -1 for a missing call makes order checks of the form later >
    // earlier fail when the later one never came; the first call of such a chain needs its own
    // lower bound.
    const auto found = std::find(calls.begin(), calls.end(), call);
    return found == calls.end() ? -1 : (int) (found - calls.begin());
}

// The parts of a popup menu item that the tests compare, copied so that they outlast the menu.
struct MenuItem
{
    int id;
    juce::String text;
    bool enabled;
    bool ticked;
};

class ClientApplicationBaseTest : public ::testing::Test
{
protected:
    // The application starts its discovery with the DNS-SD backend starting operations as startMode says.
    explicit ClientApplicationBaseTest(FakeDNSService::StartMode startMode = FakeDNSService::StartMode::WithSocket)
    {
        // Has to be set before initialiseApp, which starts the search and so meets the backend in
        // this mode.
        network.fake.SetStartMode(startMode);
        // Static, since the framework's global keeps the pointer until the destructor clears it.
        static const char* const arguments[] = {"Quarvel"};
        juce::juce_argv = arguments;
        juce::juce_argc = 1;
        application = std::make_unique<ObservedApplication>();
        // This process's instrument may still be answering the last requests as the application shuts down.
        application->shutsDownProtobuf = false;
        application->context->settingsSaveDelayMs = 100;
        // A constructor cannot stop a test with ASSERT, so the result is kept and each test
        // asserts it first. When starting failed, the settings below are skipped, as they would
        // use a discovery that may not exist.
        started = application->initialiseApp() && application->networkDiscovery != nullptr;
        if(!started)
            return;
        // The discovery in these tests gives host names, while the port is the one on which the
        // test instrument happens to listen.
        application->devicePort = instrument.Port();
        // Answers come late on a busy machine, later still under a sanitizer: only the tests of an unanswered
        // request shorten the deadlines.
        application->rpcDeadlineMs = 60000;
        application->longRpcDeadlineMs = 120000;
        // 10 milliseconds between a discovery event and its publication, so that a test does not
        // wait long for the list to settle.
        application->networkDiscovery->SetPublishDelay(10);
        Orvane::Client::Timing timing;
        // A long poll: pings a busy machine delays close no connection by empty polls; a close wakes the poll.
        timing.pollIntervalMs = 3600000;
        // Bounds on saying goodbye to an instrument and on waiting for the connection to close,
        // short enough that a shutdown with a silent instrument does not hold up the tests.
        timing.removeDeadlineMs = 200;
        timing.closeWaitMs = 500;
        application->context->client->SetTiming(timing);
    }

    ~ClientApplicationBaseTest() override
    {
        // After a failure the dialogs shown and the requests received are added to the report,
        // since they often tell why a connection did not come about. This has to come before the
        // shutdown, which may add requests of its own.
        if(HasFailure())
            for(const auto& shown : dialogs.shown)
                ADD_FAILURE() << "dialog: " << shown.title << ": " << shown.message;
        if(HasFailure())
            for(const auto& call : instrument.Calls())
                ADD_FAILURE() << "call: " << call;
        // The application goes first, in the body of the destructor, while the instrument, the
        // fake network and the scripted dialogs it uses are all still there. The members are
        // destroyed only afterwards.
        application->shutdownApp();
        application.reset();
        juce::juce_argv = nullptr;
        juce::juce_argc = 0;
    }

    ApplicationContext& Context() { return *application->context; }
    Orvane::Client& Client() { return *application->context->client; }

    std::vector<MenuItem> DeviceMenu()
    {
        juce::PopupMenu menu;
        // Builds the menu anew on each call, so the result shows the state of the moment.
        // Separators and items tied to a command manager are left out, which leaves the device
        // entries or the single line that stands in for them.
        application->CreateDeviceMenu(menu);
        std::vector<MenuItem> items;
        for(juce::PopupMenu::MenuItemIterator iterator(menu); iterator.next();)
        {
            const auto& item = iterator.getItem();
            if(!item.isSeparator && item.commandManager == nullptr)
                items.push_back({item.itemID, item.text, item.isEnabled, item.isTicked});
        }
        return items;
    }

    // Runs the loop until the application has handled what the last connection attempt posted.
    void RunUntilSettled()
    {
        // Two ends are possible: the application counts as connected, or the client has closed the
        // connection. The pending messages are run afterwards because a refusal may still have its
        // dialog in the queue.
        Testing::RunMessageLoopUntil([&] { return Context().deviceConnected || !Client().IsConnected(); });
        Testing::RunPendingMessages();
    }

    void Disconnect()
    {
        // Close acts on the client; the application learns of it through the message loop and
        // clears deviceConnected there. A test that connects again without this wait could meet
        // the state of the old connection.
        Client().Close();
        Testing::RunMessageLoopUntil([&] { return !Context().deviceConnected; });
        Testing::RunPendingMessages();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryHome home;
    Testing::ScriptedDialogs dialogs;
    Testing::FakeServiceNetwork network;
    // Declared before the instrument so that it is destroyed after it: ending a ZeroMQ context
    // waits until its sockets are closed.
    zmq::context_t instrumentContext;
    CorvelleInstrument instrument{instrumentContext};
    std::unique_ptr<ObservedApplication> application;
    bool started = false;
};
} // namespace

TEST_F(ClientApplicationBaseTest, ConnectsToTheOnlyInstrumentWithoutHoldingTheDiscoveryLockAndPreparesIt)
{
    // Without a started application the rest would work on null pointers, so the test ends here.
    ASSERT_TRUE(started);
    // The discovery lock, tried from the instrument's thread while the application waits for the answer.
    std::atomic<int> lockFreeDuringConnect{-1};
    const juce::CriticalSection* discoveryLock = &application->networkDiscovery->GetLock();
    instrument.SetTypedHandler<VelkProtocolMessage::ClientIdentifyServerRequest,
                               VelkProtocolMessage::ClientIdentifyServerResponse>("ClientService", "IdentifyServer",
                                                                                  [&](const auto&)
                                                                                  {
                                                                                      // Runs on the instrument's thread. That matters,
                                                                                      // because the framework's critical section can be
                                                                                      // entered again by the thread that holds it, and a
                                                                                      // try from the message thread would succeed even
                                                                                      // while the lock is held. A result of -1 would mean
                                                                                      // that the instrument was never asked.
                                                                                      const bool free =
                                                                                          discoveryLock->tryEnter();
                                                                                      if(free)
                                                                                          discoveryLock->exit();
                                                                                      lockFreeDuringConnect =
                                                                                          free ? 1 : 0;
                                                                                      return Identity();
                                                                                  });

    ASSERT_TRUE(network.AnnounceResolved("Velk Corvelle 7", "127.0.0.1"));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Context().deviceConnected; }));

    EXPECT_EQ(lockFreeDuringConnect.load(), 1);
    // The deadlines set on the application in the fixture must have been handed on to the client
    // for this connection.
    EXPECT_EQ(Client().GetRpcDeadline(), application->rpcDeadlineMs);
    EXPECT_EQ(Client().GetLongRpcDeadline(), application->longRpcDeadlineMs);
    EXPECT_EQ(Context().connectedHostName, "127.0.0.1");
    EXPECT_EQ(Context().connectedDeviceName, "Velk Corvelle 7");
    EXPECT_FALSE(Context().deviceBusy);
    EXPECT_EQ(application->windowsConnected, 1);
    EXPECT_FALSE(application->waitingForSynthRunning);
    EXPECT_TRUE(dialogs.shown.empty());

    const auto calls = instrument.Calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0], "ClientService.IdentifyServer");
    EXPECT_EQ(calls[1], "ClientService.Add");
    // The first two calls are fixed by position. The three preparing calls are compared by their
    // order alone, so that other requests may come between them.
    const int dateTime = IndexOf(calls, "ClientService.SetDateTime");
    const int prevent = IndexOf(calls, "ProductService.PreventActivity");
    const int popup = IndexOf(calls, "ProductService.ShowPopupMessage");
    EXPECT_TRUE(dateTime > 1 && prevent > dateTime && popup > prevent) << dateTime << " " << prevent << " " << popup;

    // Order is settled above; here the contents of the three requests are unpacked and checked,
    // and requests of other methods are passed over.
    for(const auto& request : instrument.Requests())
    {
        if(request.method == "Add")
        {
            VelkProtocolMessage::ClientAddRequest add;
            ASSERT_TRUE(add.ParseFromString(request.payload));
            EXPECT_EQ(add.client_name(), "Quarvel");
            EXPECT_EQ(add.client_version(), "1.2.4");
        }
        else if(request.method == "PreventActivity")
        {
            Product::PreventActivityRequest activity;
            ASSERT_TRUE(activity.ParseFromString(request.payload));
            EXPECT_FALSE(activity.prevent());
            EXPECT_TRUE(activity.also_steal_voices());
        }
        else if(request.method == "ShowPopupMessage")
        {
            Product::ShowPopupMessageRequest shown;
            ASSERT_TRUE(shown.ParseFromString(request.payload));
            EXPECT_EQ(shown.text(), "");
            EXPECT_EQ(shown.time_ms(), -1);
        }
    }

    // Once connected, the instrument is the only entry of the Device menu and carries the tick.
    const auto menu = DeviceMenu();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].text, "Velk Corvelle 7");
    EXPECT_TRUE(menu[0].ticked);
}

class ClientApplicationBaseWithoutDaemonTest : public ClientApplicationBaseTest
{
protected:
    // The mode goes through the base constructor because the search starts there; by the time a
    // test body runs it would be too late to change it.
    ClientApplicationBaseWithoutDaemonTest() : ClientApplicationBaseTest(FakeDNSService::StartMode::WithoutSocket) {}
};

// Without a DNS-SD daemon the search cannot start: the Device menu says why no instrument can appear instead of
// reporting an empty network, until a later search starts.
TEST_F(ClientApplicationBaseWithoutDaemonTest, TheDeviceMenuTellsThatDevicesCannotBeSearchedFor)
{
    ASSERT_TRUE(started);
    auto menu = DeviceMenu();
    ASSERT_EQ(menu.size(), 1u);
    // The line that stands in for the devices has the id 299, just below 300, where the ids of
    // real devices begin.
    EXPECT_EQ(menu[0].id, 299);
    EXPECT_EQ(menu[0].text, "Cannot search for devices: the mDNS service is not running");
    EXPECT_TRUE(menu[0].enabled);
    EXPECT_FALSE(menu[0].ticked);

    network.fake.SetStartMode(FakeDNSService::StartMode::WithSocket);
    // Captures what is printed while the search starts again: a search that works must not
    // complain.
    testing::internal::CaptureStderr();
    application->networkDiscovery->GetBrowser().SearchForServicesOfType(PXWConstants::BonjourServiceType, "local.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    menu = DeviceMenu();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].text, "No connected devices");
}

TEST_F(ClientApplicationBaseTest, WaitsWhileAServiceIsUnresolvedAndForTheUsersChoiceAmongSeveral)
{
    ASSERT_TRUE(started);
    // Before anything is announced the search is running but has found nothing, which the menu
    // says in other words than when it cannot search.
    auto menu = DeviceMenu();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].id, 299);
    EXPECT_EQ(menu[0].text, "No connected devices");
    EXPECT_TRUE(menu[0].enabled);

    // A host that does not resolve keeps the only acceptable instrument from being connected.
    ASSERT_TRUE(network.AnnounceResolved("Velk Corvelle b", "127.0.0.1"));
    auto* unresolvable = network.Announce("Velk Corvelle X");
    ASSERT_NE(unresolvable, nullptr);
    network.FailResolve(unresolvable);
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return application->publications > 0; }));
    // Gives the application the chance to connect, so that the checks below do not pass merely
    // because it had not got round to it.
    Testing::RunPendingMessages();
    EXPECT_EQ(application->lastUnresolved, 1);
    EXPECT_FALSE(Context().deviceConnected);
    EXPECT_EQ(instrument.CountRequests("ClientService", "IdentifyServer"), 0);

    // Removed, it no longer holds the other back; a second instrument then makes a choice necessary.
    network.Withdraw("Velk Corvelle X");
    // The trailing dot makes this another host name for the same loopback address. The two
    // services can be told apart by host although one test instrument answers for both.
    ASSERT_TRUE(network.AnnounceResolved("Velk Corvelle B", "127.0.0.1."));
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&]
        {
            // Holds the discovery lock so that both conditions are read as of one moment: the last
            // publication had nothing unresolved, and two services are in the list.
            const juce::ScopedLock lock(application->networkDiscovery->GetLock());
            return application->lastUnresolved == 0 && application->networkDiscovery->GetNumPublishedServices() == 2;
        }));
    Testing::RunPendingMessages();
    EXPECT_FALSE(Context().deviceConnected);
    EXPECT_EQ(instrument.CountRequests("ClientService", "IdentifyServer"), 0);

    // Sorted by code point: upper case first.
    menu = DeviceMenu();
    // The ids follow the sorted order and not the order of arrival: B came second but gets 300,
    // and b gets 301.
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].id, 300);
    EXPECT_EQ(menu[0].text, "Velk Corvelle B");
    EXPECT_EQ(menu[1].id, 301);
    EXPECT_EQ(menu[1].text, "Velk Corvelle b");
    EXPECT_FALSE(menu[0].ticked || menu[1].ticked);

    // Choosing a device connects before the call returns, so the state is checked without running
    // the message loop.
    application->HandleMainMenuCommand(301);
    EXPECT_TRUE(Context().deviceConnected);
    EXPECT_EQ(Context().connectedHostName, "127.0.0.1");
    EXPECT_EQ(Context().connectedDeviceName, "Velk Corvelle b");
    menu = DeviceMenu();
    EXPECT_TRUE(menu[1].ticked);
    EXPECT_FALSE(menu[0].ticked);

    // A removed instrument leaves the menu at once, before the next publication.
    network.Withdraw("Velk Corvelle B");
    // Waits for the discovery's own list to shrink; the menu must follow that list and not the
    // last one published.
    ASSERT_TRUE(
        Testing::RunMessageLoopUntil([&] { return application->networkDiscovery->GetNumPublishedServices() == 1; }));
    menu = DeviceMenu();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].text, "Velk Corvelle b");
}

TEST_F(ClientApplicationBaseTest, SwitchingDeviceStaysBusyUntilTheOldConnectionHasClosed)
{
    ASSERT_TRUE(started);
    ASSERT_TRUE(network.AnnounceResolved("Velk Corvelle A", "127.0.0.1"));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Context().deviceConnected; }));
    ASSERT_TRUE(network.AnnounceResolved("Velk Corvelle B", "127.0.0.1."));
    ASSERT_TRUE(
        Testing::RunMessageLoopUntil([&] { return application->networkDiscovery->GetNumPublishedServices() == 2; }));
    Testing::RunPendingMessages();
    // A second instrument that turns up while one is connected must not cause another connection.
    ASSERT_EQ(instrument.CountRequests("ClientService", "Add"), 1);

    auto menu = DeviceMenu();
    ASSERT_EQ(menu.size(), 2u);
    application->HandleMainMenuCommand(300); // the connected one: nothing happens
    EXPECT_FALSE(Context().deviceBusy);

    // Choosing another device first closes the present connection. The wish to reconnect is
    // remembered in reconnectPending, and until the close has gone through no second Add may reach
    // the instrument.
    application->HandleMainMenuCommand(301);
    EXPECT_TRUE(Context().deviceBusy);
    EXPECT_TRUE(application->reconnectPending);
    EXPECT_FALSE(Client().IsConnected());
    EXPECT_EQ(instrument.CountRequests("ClientService", "Add"), 1);
    // While the switch is under way no device can be chosen, so a second switch cannot start in
    // the middle of the first.
    for(const auto& item : DeviceMenu())
        EXPECT_FALSE(item.enabled) << item.text;

    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return !Context().deviceBusy; }));
    EXPECT_FALSE(application->reconnectPending);
    EXPECT_TRUE(Context().deviceConnected);
    // The trailing dot shows that the second service was connected and not the first one again.
    EXPECT_EQ(Context().connectedHostName, "127.0.0.1.");
    EXPECT_EQ(Context().connectedDeviceName, "Velk Corvelle B");
    EXPECT_EQ(instrument.CountRequests("ClientService", "Add"), 2);
    EXPECT_EQ(application->windowsConnected, 2);
}

TEST_F(ClientApplicationBaseTest, AcceptsOnlyDevicesOfTheTableThatAreNewEnough)
{
    ASSERT_TRUE(started);
    // Replaces the application's own table with two rows of service name, product code and lowest
    // version. The first name is a prefix of the second, which one of the cases below relies on.
    Context().acceptableConnections.clearQuick();
    Context().acceptableConnections.add({"Velk Corvelle", "p52467", "1.2.0"});
    Context().acceptableConnections.add({"Velk Corvelle Mk", "p00001", "9.0.0"});

    struct Case
    {
        const char* name;
        std::string serviceName;
        std::string productCode;
        std::string version;
        // The refusal has two texts: one names the lowest version, the other says that the device
        // is not supported.
        juce::String alert; // empty when accepted
    };
    const juce::String tooOld = "Please update device to minimum version: Velk Corvelle 1.2.0";
    const juce::String unsupported = "Unable to communicate with device";
    const Case cases[] = {
        {"the minimum itself", "Velk Corvelle 1", "p52467", "1.2.0", {}},
        {"older patch level", "Velk Corvelle 1", "p52467", "1.1.9", tooOld},
        {"minor compared as a number", "Velk Corvelle 1", "p52467", "1.10.0", {}},
        {"newer major", "Velk Corvelle 1", "p52467", "2.0.0", {}},
        {"two parts", "Velk Corvelle 1", "p52467", "2.0", tooOld},
        {"four parts", "Velk Corvelle 1", "p52467", "2.0.0.1", tooOld},
        {"not numbers", "Velk Corvelle 1", "p52467", "x.y.z", tooOld},
        {"huge number", "Velk Corvelle 1", "p52467", "99999999999999999999.0.0", tooOld},
        {"first matching row decides", "Velk Corvelle Mk II", "p00001", "9.0.0", unsupported},
        {"other product code", "Velk Corvelle 1", "p99999", "2.0.0", unsupported},
        {"name of no row", "Other Synth", "p52467", "2.0.0", unsupported},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        instrument.SetIdentifyResponse(Identity(c.productCode, c.version));
        dialogs.shown.clear();
        application->ConnectToSynth("127.0.0.1", c.serviceName);
        RunUntilSettled();
        // An accepted device is disconnected again before the next case, which would otherwise
        // start from a connected application.
        if(c.alert.isEmpty())
        {
            EXPECT_TRUE(Context().deviceConnected);
            EXPECT_TRUE(dialogs.shown.empty());
            Disconnect();
            continue;
        }
        EXPECT_FALSE(Context().deviceConnected);
        EXPECT_FALSE(Client().IsConnected());
        // One dialog for each refusal, and the connection is closed by the time it is shown.
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, "Communication Error");
        EXPECT_EQ(dialogs.shown[0].message, c.alert);
        EXPECT_EQ(dialogs.shown[0].buttons, juce::StringArray{"Ok"});
    }
    // A refused device is never prepared.
    EXPECT_EQ(instrument.CountRequests("ClientService", "SetDateTime"), 3);
}

TEST_F(ClientApplicationBaseTest, ReportsAConnectionErrorAfterTheAttemptsTheResultAllows)
{
    ASSERT_TRUE(started);
    struct Case
    {
        const char* name;
        std::function<void(CorvelleInstrument&)> script;
        int deadlineMs; // the unanswered attempts each wait this long; the answered ones get room for a busy machine
        // Identify requests that the attempts of the case can produce at most: five when nothing
        // answers, one when the instrument answers and the answer is final.
        int identifies;
        juce::String reason;
    };
    // Saved because the loop below changes the application's deadline from case to case.
    const int answeredDeadlineMs = application->rpcDeadlineMs;
    // An instrument that stays silent is tried again, while a refusal or a wrong interface ends
    // the matter at the first attempt. The reason given by the instrument is shown as it is;
    // without one the user sees an error number.
    const Case cases[] = {
        {"no answer",
         [](CorvelleInstrument& instrument) {
             instrument.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::Drop, 0, -1});
         },
         1000, 5, "Error 4"},
        {"refused with a reason",
         [](CorvelleInstrument& instrument) { instrument.AnswerAdd(true, 0, "Too many clients"); }, answeredDeadlineMs,
         1, "Too many clients"},
        {"refused without a reason", [](CorvelleInstrument& instrument) { instrument.AnswerAdd(true, 0); },
         answeredDeadlineMs, 1, "Error 3"},
        {"another interface",
         [](CorvelleInstrument& instrument)
         {
             auto identity = Identity();
             identity.set_api_name("Another Interface");
             instrument.SetIdentifyResponse(identity);
         },
         answeredDeadlineMs, 1, "Error 5"},
    };
    // Each case has an instrument of its own at ports of its own, kept until the end: an unanswered request of an
    // earlier case that reaches its instrument after the client gave up on it is never counted in a later case.
    std::vector<std::unique_ptr<CorvelleInstrument>> instruments;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        instruments.push_back(std::make_unique<CorvelleInstrument>(instrumentContext));
        CorvelleInstrument& own = *instruments.back();
        c.script(own);
        // The port and the deadline are read for each new connection, so they are set before
        // ConnectToSynth.
        application->devicePort = own.Port();
        application->rpcDeadlineMs = c.deadlineMs;
        dialogs.shown.clear();

        application->ConnectToSynth("127.0.0.1", "Velk Corvelle 1");
        ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return !dialogs.shown.empty(); }, 60000));
        // The last unanswered request may reach the instrument's thread only after the client gave up on it. Every
        // answered one has reached it before the connection failed.
        Testing::RunMessageLoopUntil([&]
                                     { return own.CountRequests("ClientService", "IdentifyServer") >= c.identifies; });

        // A request is sent only over a connection that is up: an attempt whose deadline passes first (a slow
        // machine, a sanitizer) fails without ever reaching the instrument, so fewer may arrive, never more.
        const int identifies = own.CountRequests("ClientService", "IdentifyServer");
        // Prints the count and the last line of the dialog, since the bounds below allow a range
        // and the log should tell what really happened.
        std::printf("%s: %d identify requests reached the instrument, %s shown\n", c.name, identifies,
                    dialogs.shown[0].message.fromLastOccurrenceOf("\n", false, false).toRawUTF8());
        EXPECT_LE(identifies, c.identifies);
        // The answered cases must show exactly one request. The silent one has to show between two
        // and five, which is enough to prove that it was tried again.
        EXPECT_GE(identifies, c.identifies == 1 ? 1 : 2);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, "Connection Error");
        EXPECT_EQ(dialogs.shown[0].message,
                  "Unable to connect to the device\n\n127.0.0.1 responded with:\n'" + c.reason + "'");
        EXPECT_FALSE(Context().deviceConnected);
        // A failed connection must leave no host behind, or the application would seem to be
        // connected to it.
        EXPECT_TRUE(Context().connectedHostName.isEmpty());
        // The destructor of the fixture lists the calls of its own instrument, not those of the
        // instruments made here.
        if(HasFailure())
            for(const auto& call : own.Calls())
                ADD_FAILURE() << "call: " << call;
    }
}

TEST_F(ClientApplicationBaseTest, AnInstrumentThatStopsAnsweringMidConnectLeavesTheApplicationNotConnected)
{
    ASSERT_TRUE(started);
    // The steps before the silent one are answered within it on a busy machine too.
    application->rpcDeadlineMs = 2000;
    // Client requests are still answered, so the connection itself comes about. It is the lookup
    // in the object tree afterwards that gets no reply, whichever of the four methods the client
    // uses for it.
    for(const char* method : {"GetID", "GetDigest", "GetMultipleDigests", "GetDeepDigest"})
        instrument.ScriptFault("ObjectService", method, Fault{FaultKind::Drop, 0, -1});

    application->ConnectToSynth("127.0.0.1", "Velk Corvelle 1");
    RunUntilSettled();

    EXPECT_FALSE(Context().deviceConnected);
    EXPECT_FALSE(Client().IsConnected());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The title differs from the Connection Error of the test before, because here the instrument
    // had been reached and accepted.
    EXPECT_EQ(dialogs.shown[0].title, "Communication Error");
    EXPECT_EQ(dialogs.shown[0].message, "Unable to communicate with device");
    // The date is the first of the preparing steps, so its absence shows that none of them was
    // begun.
    EXPECT_EQ(instrument.CountRequests("ClientService", "SetDateTime"), 0);
}

TEST_F(ClientApplicationBaseTest, WindowsWaitForTheSynthAndDisconnectWhenTheInstrumentQuits)
{
    ASSERT_TRUE(started);
    // The instrument accepts the client but says that its synth is not available. The application
    // then counts as connected, while its windows stay unconnected until the synth is reported
    // running.
    instrument.AnswerAdd(false);
    application->ConnectToSynth("127.0.0.1", "Velk Corvelle 1");
    EXPECT_TRUE(Context().deviceConnected);
    EXPECT_TRUE(application->waitingForSynthRunning);
    EXPECT_EQ(application->windowsConnected, 0);

    // A message published before the client has subscribed would be lost, and the wait below would
    // then run out.
    ASSERT_TRUE(instrument.WaitForSubscriptions(1));
    instrument.PublishSynthRunning(true);
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return application->windowsConnected == 1; }));
    EXPECT_FALSE(application->waitingForSynthRunning);

    // Compared with the count from before, since the windows may have been disconnected already
    // while the application started.
    const int disconnectsBefore = application->windowsDisconnected;
    instrument.PublishQuit();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return !Context().deviceConnected; }));
    EXPECT_TRUE(Context().connectedHostName.isEmpty());
    EXPECT_EQ(application->windowsDisconnected, disconnectsBefore + 1);
    EXPECT_EQ(application->windowsConnected, 1);
}

TEST_F(ClientApplicationBaseTest, AnRndisInstrumentIsSwitchedToNcmAndRebootedWhenTheUserAgrees)
{
    ASSERT_TRUE(started);
    // 0 stands for RNDIS. It is set before connecting, as the application looks at the mode during
    // the connection.
    instrument.objects.SetValueAndPublish(instrument.usbGadgetMode, 0);
    // Answers are button indexes: 0 is OK and 1 is Quit, as the button list below shows.
    dialogs.answers = {0};
    application->ConnectToSynth("127.0.0.1", "Velk Corvelle 7");
    RunUntilSettled();

    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The service is named Velk Corvelle 7; the title leaves out the maker's word.
    EXPECT_EQ(dialogs.shown[0].title, "USB Network Change Required for Corvelle 7");
    EXPECT_EQ(dialogs.shown[0].message, usbMessage);
    EXPECT_EQ(dialogs.shown[0].buttons, (juce::StringArray{"OK", "Quit"}));
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);

    // Remove is the last request of the sequence, so the list of calls taken after it is complete.
    ASSERT_TRUE(instrument.WaitForRequests("ClientService", "Remove", 1));
    EXPECT_EQ(instrument.objects.ValueOf(instrument.usbGadgetMode), 1);
    const auto calls = instrument.Calls();
    const int setValue = IndexOf(calls, "ObjectService.SetValue");
    const int write = IndexOf(calls, "FileSystemService.WriteGlobalSettings");
    const int reboot = IndexOf(calls, "ProductService.Reboot");
    const int remove = IndexOf(calls, "ClientService.Remove");
    // The mode is set, then written to the global settings, and the restart comes only after that.
    // The client takes its leave last.
    EXPECT_TRUE(setValue >= 0 && write > setValue && reboot > write && remove > reboot)
        << setValue << " " << write << " " << reboot << " " << remove;
    EXPECT_FALSE(Context().deviceConnected);
    // Agreeing keeps the application running, ready to connect again after the restart; just the
    // other button ends it.
    EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

TEST_F(ClientApplicationBaseTest, AnRndisInstrumentIsLeftAloneWhenTheUserQuits)
{
    ASSERT_TRUE(started);
    instrument.objects.SetValueAndPublish(instrument.usbGadgetMode, 0);
    // A row of its own lets this odd service name be accepted, and its empty lowest version sets
    // no limit. The title below shows that both leading words, velk and VELK, are dropped.
    Context().acceptableConnections.add({"velk VELK Corvelle", "p52467", ""});
    dialogs.answers = {1};
    application->ConnectToSynth("127.0.0.1", "velk VELK Corvelle 7");
    RunUntilSettled();

    // The maker's word goes in any letter case.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "USB Network Change Required for Corvelle 7");
    // Quit ends the application through the message manager, which is no more than a request here,
    // so the test can go on checking.
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_FALSE(Client().IsConnected());
    EXPECT_FALSE(Context().deviceConnected);
    const auto calls = instrument.Calls();
    // Declining must leave the instrument as it was: no new value, no restart, and the mode still
    // 0.
    EXPECT_FALSE(Contains(calls, "ObjectService.SetValue"));
    EXPECT_FALSE(Contains(calls, "ProductService.Reboot"));
    EXPECT_EQ(instrument.objects.ValueOf(instrument.usbGadgetMode), 0);
}

TEST_F(ClientApplicationBaseTest, ResettingGlobalSettingsRecallsDefaultsAndSwitchesToNcmOnlyAfterOk)
{
    ASSERT_TRUE(started);
    application->ConnectToSynth("127.0.0.1", "Velk Corvelle 7");
    ASSERT_TRUE(Context().deviceConnected);
    // Changed behind the application's back after it has connected, so that the reset has a mode
    // to correct. The question of the connection is not asked again.
    instrument.objects.SetValueAndPublish(instrument.usbGadgetMode, 0);
    const auto countBefore = instrument.Calls().size();

    dialogs.answers = {1};
    application->DoResetGlobalSettings();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Reset Global Utility Settings");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Question);
    // Any answer but OK must send nothing at all, not even a request that only reads.
    EXPECT_EQ(instrument.Calls().size(), countBefore);

    dialogs.answers = {0};
    application->DoResetGlobalSettings();
    // Writing the settings is the last step that the order check below looks for, so the calls are
    // read after it has arrived.
    ASSERT_TRUE(instrument.WaitForRequests("FileSystemService", "WriteGlobalSettings", 1));
    const auto calls = instrument.Calls();
    // The instrument has no "|Quarvel" object, so only the system preferences are recalled.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ObjectService.RecallDefaultSettings"), 1);
    const int recall = IndexOf(calls, "ObjectService.RecallDefaultSettings");
    const int setValue = IndexOf(calls, "ObjectService.SetValue");
    const int write = IndexOf(calls, "FileSystemService.WriteGlobalSettings");
    // Requiring the recall to lie at or beyond countBefore proves that the reset caused it and not
    // the connection. The mode is set after the recall, so the recalled default cannot undo it,
    // and both are then written.
    EXPECT_TRUE(recall >= (int) countBefore && setValue > recall && write > setValue);
    EXPECT_EQ(instrument.objects.ValueOf(instrument.usbGadgetMode), 1);
}
} // namespace Orvane::Common

// The discovery over the fake DNS-SD backend: events come on the thread "Bonjour", publications on the message
// thread, which the tests run only when they want the timer to fire.
namespace Orvane
{
namespace
{
// One call of the delegate, kept as names. The service pointers are not kept, as the browser
// deletes a service that is withdrawn.
struct Publication
{
    std::vector<std::string> names;
    int unresolved = 0;
};

class RecordingDelegate : public NetworkDiscovery::Delegate
{
public:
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
        // The delegate and the delay are in place before the search starts, so the first event
        // already finds them.
        discovery->SetDelegate(&delegate);
        discovery->SetPublishDelay(20);
        discovery->GetBrowser().SearchForServicesOfType("_velk-synth._tcp", "local.");
    }

    ~NetworkDiscoveryTest() override
    {
        // The order matters: the discovery gives up its search, then the shared objects that are
        // kept until shutdown are deleted. Only then can the fake backend see every operation
        // released, and one that is not would be a leak.
        discovery.reset();
        Orvane::DeletedAtShutdown::DeleteAllInstances();
        EXPECT_TRUE(network.fake.WaitUntilAllDeallocated());
    }

    // Waits, without running the message loop, until the browser's record of the service has resolved.
    bool WaitUntilResolved(const std::string& name)
    {
        // Gives up after 2500 rounds of 2 milliseconds, about 5 seconds. The wait sleeps instead
        // of running the message loop, so the publish timer cannot fire and events pile up into
        // one burst.
        for(int i = 0; i < 2500; ++i)
        {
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
        const bool arrived =
            Common::Testing::RunMessageLoopUntil([&] { return delegate.publications.size() >= count; });
        // 100 milliseconds are five times the publish delay of 20, so a second publication that
        // should not exist would show up in the count.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        return arrived;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Common::Testing::FakeServiceNetwork network;
    // Declared before the discovery, which holds a pointer to it.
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
    // All five are announced and resolved while the message loop stands still, so that one timer
    // run has to deal with the whole burst.
    for(const auto& [name, published] : services)
        network.Resolve(network.Announce(name), "host-" + name + ".local.");
    // The names that will not be published are waited for as well. Otherwise their absence could
    // just mean that they had not resolved yet.
    for(const auto& [name, published] : services)
        ASSERT_TRUE(WaitUntilResolved(name)) << name;

    ASSERT_TRUE(RunUntilPublished(1));
    ASSERT_EQ(delegate.publications.size(), 1u);
    // Velk Corvell is missing because it is shorter than the acceptable name: the service name
    // must begin with the whole of it.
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
    // Both the service whose resolve failed and the one without any reply count as unresolved.
    EXPECT_EQ(delegate.publications.back().unresolved, 2);

    // A reply that comes after a publication must bring about another one. The failed service
    // stays in the count, which drops from 2 to 1.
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
    // Checked before the message loop runs again, so the timer cannot have refreshed the list; the
    // removal itself took the service out.
    EXPECT_EQ(discovery->GetNumPublishedServices(), 1);

    // The removal is also published, so that a delegate learns of it without asking.
    ASSERT_TRUE(RunUntilPublished(2));
    EXPECT_EQ(delegate.publications.back().names, std::vector<std::string>{"Velk Corvelle 1"});
    EXPECT_EQ(delegate.publications.back().unresolved, 0);
}

TEST_F(NetworkDiscoveryTest, WithoutADelegateTheTimerStillRuns)
{
    // The timer must do without a delegate and still bring the discovery's own list up to date.
    discovery->SetDelegate(nullptr);
    network.Resolve(network.Announce("Velk Corvelle 1"), "one.local.");
    ASSERT_TRUE(WaitUntilResolved("Velk Corvelle 1"));
    EXPECT_TRUE(Common::Testing::RunMessageLoopUntil([&] { return discovery->GetNumPublishedServices() == 1; }));
    EXPECT_TRUE(delegate.publications.empty());
}

TEST_F(NetworkDiscoveryTest, ABrowseErrorMeansNotSearchingUntilAServiceIsFoundAgain)
{
    EXPECT_TRUE(discovery->IsSearching());
    // Operation 0 is the first one started on the fake backend, which is the browse from the
    // fixture.
    auto* browse = network.fake.WaitForOperation(0);
    ASSERT_NE(browse, nullptr);
    // The reply carries a service name and the add flag, but the error code makes it a failure of
    // the search and not a find.
    network.fake.SendBrowseReply(browse, kDNSServiceFlagsAdd, kDNSServiceErr_Unknown, "Velk Corvelle 1",
                                 "_velk-synth._tcp.", "local.");
    EXPECT_TRUE(Common::Testing::RunMessageLoopUntil([&] { return !discovery->IsSearching(); }));
    ASSERT_NE(network.Announce("Velk Corvelle 1"), nullptr);
    EXPECT_TRUE(discovery->IsSearching());
}
} // namespace Orvane

namespace Orvane::Common
{
namespace
{
using Testing::kFeedTarget;

// What one check led to, as the user sees it. Nothing means that the check ended without a dialog
// and without an offer.
enum class Outcome
{
    Offer,
    UpToDate,
    Error,
    Nothing
};

// Text for the comparisons, so that a failed case reads as offer against error and not as two bare
// numbers. Nothing leaves the switch and uses the last return.
const char* NameOf(Outcome outcome)
{
    switch(outcome)
    {
    case Outcome::Offer:
        return "offer";
    case Outcome::UpToDate:
        return "up to date";
    case Outcome::Error:
        return "error";
    case Outcome::Nothing:
        break;
    }
    return "nothing";
}

class VersionCheckerTest : public ::testing::Test
{
protected:
    VersionCheckerTest()
    {
        context = std::make_unique<QuarvelApplicationContext>();
        context->settingsSaveDelayMs = 100;
        // 1.2.4 is the running version that the feeds in the cases are measured against.
        context->Initialize("Quarvel", "1.2.4");
    }

    // Runs one check to its end against baseAddress and says what the user was shown.
    Outcome Check(const juce::String& baseAddress, bool userRequested, const juce::String& ignoredVersion = {})
    {
        // Results of the check before are cleared, since several checks share this fixture and an
        // old offer would pass for a new one.
        offeredVersion = {};
        offeredUrl = {};
        dialogs.shown.clear();
        bool offered = false;
        VersionChecker checker(
            context.get(), userRequested, ignoredVersion,
            [&](juce::String version, juce::String url)
            {
                offered = true;
                offeredVersion = version;
                offeredUrl = url;
            },
            baseAddress);
        checker.downloadLimits.connectTimeoutMs = 2000;
        // The whole download gets 300 milliseconds, which ends the case of a server that never
        // answers without a long wait.
        checker.downloadLimits.totalTimeoutMs = 300;
        checker.startThread();
        // The message loop has to run while the thread works, because the result is delivered on
        // the message thread. What the thread posted just before it ended is run afterwards, while
        // the checker still exists.
        EXPECT_TRUE(Testing::RunMessageLoopUntil([&] { return !checker.isThreadRunning(); }));
        Testing::RunPendingMessages();

        // A check may end in one dialog or one offer, or in neither, but never in both.
        EXPECT_LE(dialogs.shown.size() + (offered ? 1 : 0), 1u);
        if(offered)
            return Outcome::Offer;
        if(dialogs.shown.empty())
            return Outcome::Nothing;
        const auto& shown = dialogs.shown.front();
        if(shown.title == "You are up to date!")
        {
            EXPECT_EQ(shown.icon, UserDialogs::Icon::Information);
            EXPECT_EQ(shown.message, "This is the latest version of Quarvel.");
            return Outcome::UpToDate;
        }
        // Any title other than the up-to-date message has to be the error dialog, so an unexpected
        // dialog fails here.
        EXPECT_EQ(shown.title, "Error");
        EXPECT_EQ(shown.icon, UserDialogs::Icon::Warning);
        EXPECT_EQ(shown.message, "Unable to communicate with server.");
        return Outcome::Error;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryHome home;
    Testing::ScriptedDialogs dialogs;
    Testing::FeedServer server;
    std::unique_ptr<QuarvelApplicationContext> context;
    juce::String offeredVersion;
    juce::String offeredUrl;
};

using Testing::FeedItem;
using Testing::FeedServer;
using Testing::MakeFeed;

// One answer of the server with what the user should see for a check from the menu and for the
// automatic one. The automatic check reports nothing but an offer.
struct FeedCase
{
    const char* name;
    FeedServer::Reply reply;
    juce::String ignoredVersion; // the automatic check's; a menu check ignores nothing
    Outcome fromMenu;
    Outcome automatic;
    juce::String offeredVersion;
};
} // namespace

TEST_F(VersionCheckerTest, ReportsEachFeedAsTheMenuAndTheAutomaticCheckShouldShowIt)
{
    const std::string download = "https://downloads.example/Quarvel-1.3.0.dmg";
    // Wraps items in a feed with status 200. The fields of a reply are the status, the body, the
    // redirect target and whether the server leaves the request unanswered.
    const auto feed = [](std::vector<FeedItem> items) { return FeedServer::Reply{200, MakeFeed(items), {}, false}; };
    // The version 1.2.10 is newer than 1.2.4 as a number, although it sorts before it as text. An
    // ignored version is still offered from the menu. A feed without an item for this product and
    // platform is an error, while a matching item without a version counts as up to date. A
    // redirect may lead to another web address but not to a local file.
    const FeedCase cases[] = {
        {"same version", feed({{"Quarvel", "Mac", "1.2.4", download}}), {}, Outcome::UpToDate, Outcome::Nothing, {}},
        {"newer version", feed({{"Quarvel", "Mac", "1.3.0", download}}), {}, Outcome::Offer, Outcome::Offer, "1.3.0"},
        {"newer only as numbers",
         feed({{"Quarvel", "Mac", "1.2.10", download}}),
         {},
         Outcome::Offer,
         Outcome::Offer,
         "1.2.10"},
        {"older version", feed({{"Quarvel", "Mac", "1.2.3", download}}), {}, Outcome::UpToDate, Outcome::Nothing, {}},
        {"ignored version", feed({{"Quarvel", "Mac", "1.3.0", download}}), "1.3.0", Outcome::Offer, Outcome::Nothing,
         "1.3.0"},
        {"only another platform",
         feed({{"Quarvel", "Windows", "9.0.0", download}}),
         {},
         Outcome::Error,
         Outcome::Nothing,
         {}},
        {"platform in other case",
         feed({{"Quarvel", "mac", "9.0.0", download}}),
         {},
         Outcome::Error,
         Outcome::Nothing,
         {}},
        {"name in other case", feed({{"quarvel", "Mac", "9.0.0", download}}), {}, Outcome::Error, Outcome::Nothing, {}},
        {"only the first matching item counts",
         feed({{"Quarvel", "Mac", "1.2.3", download}, {"Quarvel", "Mac", "2.0.0", download}}),
         {},
         Outcome::UpToDate,
         Outcome::Nothing,
         {}},
        {"other products and platforms are skipped",
         feed({{"Other", "Mac", "9.0.0", download},
               {"Quarvel", "Windows", "9.0.0", download},
               {"Quarvel", "Mac", "1.3.0", download}}),
         {},
         Outcome::Offer,
         Outcome::Offer,
         "1.3.0"},
        {"element names in capitals",
         {200,
          "<RSS><CHANNEL><ITEM><TITLE>Quarvel</TITLE><CATEGORY>Mac</CATEGORY>"
          "<ENCLOSURE sparkle:version=\"1.3.0\" url=\"" +
              download + "\"/></ITEM></CHANNEL></RSS>",
          {},
          false},
         {},
         Outcome::Offer,
         Outcome::Offer,
         "1.3.0"},
        {"item without a version",
         feed({{"Quarvel", "Mac", "", download}}),
         {},
         Outcome::UpToDate,
         Outcome::Nothing,
         {}},
        {"not XML", {200, "Service temporarily unavailable", {}, false}, {}, Outcome::Error, Outcome::Nothing, {}},
        {"404 with a feed as its body",
         {404, MakeFeed({{"Quarvel", "Mac", "1.3.0", download}}), {}, false},
         {},
         Outcome::Error,
         Outcome::Nothing,
         {}},
        {"server never answers", {200, {}, {}, true}, {}, Outcome::Error, Outcome::Nothing, {}},
        {"redirect to the feed", {302, {}, "/moved", false}, {}, Outcome::Offer, Outcome::Offer, "1.3.0"},
        {"redirect to a local file",
         {302, {}, "file:///etc/hostname", false},
         {},
         Outcome::Error,
         Outcome::Nothing,
         {}},
        {"endless redirects", {302, {}, kFeedTarget, false}, {}, Outcome::Error, Outcome::Nothing, {}},
    };
    // Target of the redirect case, answered on the same server for the whole loop.
    server.SetReply("/moved", FeedServer::Reply{200, MakeFeed({{"Quarvel", "Mac", "1.3.0", download}}), {}, false});
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.SetReply(kFeedTarget, c.reply);
        EXPECT_STREQ(NameOf(Check(server.GetBaseAddress(), true)), NameOf(c.fromMenu));
        // The offer is inspected here, before the automatic check below clears offeredVersion and
        // offeredUrl.
        if(c.fromMenu == Outcome::Offer)
        {
            EXPECT_EQ(offeredVersion, c.offeredVersion);
            EXPECT_EQ(offeredUrl, juce::String(download));
        }
        // The ignored version goes to the automatic check alone.
        EXPECT_STREQ(NameOf(Check(server.GetBaseAddress(), false, c.ignoredVersion)), NameOf(c.automatic));
    }
    EXPECT_EQ(server.GetRequestLines().front(), "GET " + kFeedTarget + " HTTP/1.1");
}

TEST_F(VersionCheckerTest, AnUnreachableServerIsAnErrorOnlyForTheMenuCheck)
{
    // Three ways to fail before any reply: a port where nothing listens, a scheme other than http,
    // and a text that is no address at all.
    const juce::String addresses[] = {"http://127.0.0.1:" + juce::String(FeedServer::UnusedPort()),
                                      "ftp://127.0.0.1:" + juce::String(FeedServer::UnusedPort()), "not an address"};
    for(const auto& address : addresses)
    {
        SCOPED_TRACE(address);
        EXPECT_EQ(Check(address, true), Outcome::Error);
        EXPECT_EQ(Check(address, false), Outcome::Nothing);
    }
}

TEST_F(VersionCheckerTest, StoppingAHangingCheckEndsTheThreadWithoutKillingIt)
{
    server.SetReply(kFeedTarget, {200, {}, {}, true});
    // The offer callback is empty, as a check that is stopped must never get as far as calling it.
    VersionChecker checker(context.get(), true, {}, {}, server.GetBaseAddress());
    // Long enough that only the stop request can end the download.
    checker.downloadLimits.connectTimeoutMs = 60000;
    checker.downloadLimits.totalTimeoutMs = 60000;
    checker.startThread();
    // Waits until the request has arrived, so that the thread is known to be in the middle of the
    // download when it is stopped.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return server.GetRequestCount() == 1; }));

    // stopThread answers false only when it had to kill the thread.
    EXPECT_TRUE(checker.stopThread(3000));
    Testing::RunPendingMessages();
    // This check came from the menu, where a failed download would be reported. A stopped one must
    // stay silent all the same.
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST(VersionComparison, ComparesDottedVersionsPartByPartAsNumbers)
{
    struct Case
    {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.10", "1.2.4", true}, {"1.2.4", "1.2.10", false},
        {"1.10.0", "1.9.0", true}, {"2.0.0", "1.99.99", true},
        {"1.2.4", "1.2.4", false}, {"1.2.4.1", "1.2.4", true},
        {"1.2", "1.2.0", false},   {"1.3", "1.2.9", true},
        {"01.2.5", "1.2.4", true}, {"1.2.3", "1.2.4", false},
        {"", "1.2.4", false},      {"1.3.0-beta", "1.2.4", false},
        {"1..3", "1.2.4", false},  {"99999999999999999999.0", "1.2.4", true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.candidate) + " against " + c.current);
        EXPECT_EQ(VersionChecker::IsNewerVersion(c.candidate, c.current), c.newer);
    }
}

TEST(BrowserLauncherAddresses, OpensOnlyWebAddresses)
{
    juce::StringArray opened;
    // The handler takes the place of the real browser, so nothing is started, and it records what
    // gets past the check.
    BrowserLauncher::SetHandler(
        [&](const juce::String& url)
        {
            opened.add(url);
            return true;
        });
    // The scheme may be in any letter case, but it has to be http or https with something behind
    // it. Spaces and line breaks are refused, so an address cannot carry a second argument such as
    // --help.
    const std::pair<const char*, bool> cases[] = {
        {"https://downloads.example/Quarvel.dmg", true},
        {"HTTP://downloads.example/", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://downloads.example/Quarvel.dmg", false},
        {"https://", false},
        {"https://downloads.example/a b", false},
        {"https://downloads.example/\n--help", false},
        {"/usr/bin/xterm", false},
    };
    for(const auto& [url, accepted] : cases)
    {
        SCOPED_TRACE(url);
        opened.clear();
        EXPECT_EQ(BrowserLauncher::Open(url), accepted);
        // A refused address must not reach the handler at all; the return value alone would not
        // show that.
        EXPECT_EQ(opened.size(), accepted ? 1 : 0);
    }
    // The handler refers to a local variable of this test, so it must not stay installed.
    BrowserLauncher::SetHandler({});
}

// The application's threads have SIGINT blocked; the browser it starts must not inherit that. A stand-in xdg-open
// first in PATH writes the signal mask it started with (bash keeps the mask it is given, dash clears it). It reads
// its own status with builtins before it starts any program: bash blocks SIGINT, SIGTERM and SIGCHLD for a moment
// while it forks, and a reader started by it could see that mask.
TEST(BrowserLauncherProgram, StartsXdgOpenWithNoSignalBlocked)
{
    Testing::TemporaryFolder folder;
    const juce::File program = folder.GetFolder().getChildFile("xdg-open");
    const juce::File written = folder.GetFolder().getChildFile("mask");
    // The script writes the line to a .part file and then renames it. The wait below looks for the
    // final name and so never reads a half-written file.
    ASSERT_TRUE(program.replaceWithText(
        "#!/bin/bash\nwhile IFS= read -r line; do case \"$line\" in SigBlk:*) printf '%s\\n' \"$line\" > \"" +
            written.getFullPathName() + ".part\";; esac; done < /proc/$$/status\nmv \"" + written.getFullPathName() +
            ".part\" \"" + written.getFullPathName() + "\"\n",
        false, false, "\n"));
    ASSERT_TRUE(program.setExecutePermission(true));
    const juce::String path = juce::SystemStats::getEnvironmentVariable("PATH", {});
    setenv("PATH", (folder.GetFolder().getFullPathName() + ":" + path).toRawUTF8(), 1);
    sigset_t interrupt;
    sigset_t previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // Blocks the signal in this thread in the way the application's threads have it, and keeps the
    // old mask.
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);

    const bool opened = BrowserLauncher::Open("https://downloads.example/");

    // The mask and PATH are put back before the first assertion, since a failed ASSERT leaves the
    // function at once and later tests would run with the changed state.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    setenv("PATH", path.toRawUTF8(), 1);
    ASSERT_TRUE(opened);
    // The program runs on its own after Open has returned. The wait is at most 500 rounds of 10
    // milliseconds, 5 seconds in all.
    for(int waited = 0; waited < 500 && !written.existsAsFile(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(written.existsAsFile());
    const juce::String mask = written.loadFileAsString().fromFirstOccurrenceOf(":", false, false).trim();
    ASSERT_TRUE(mask.containsOnly("0123456789abcdef")) << mask;
    // The mask is printed in hexadecimal with signal n at bit n - 1. SIGINT is 2, so its bit is
    // 0x2 and must be clear.
    EXPECT_EQ(mask.getHexValue64() & (1ull << (SIGINT - 1)), 0u) << mask;
}

// A program the framework forks (a desktop file chooser) while the signal is taken by its own thread ends on Ctrl+C
// as before: it does not inherit the block.
TEST(InterruptSignalChildren, AForkedProgramStartsWithTheMaskOfBefore)
{
    InterruptSignal signal([] {});
    ASSERT_TRUE(signal.IsInstalled());
    sigset_t blocked;
    // With a null set the call changes nothing and just reports the present mask. The check proves
    // that there is a block that a child could inherit; without it the test would pass for no
    // reason.
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    ASSERT_EQ(sigismember(&blocked, SIGINT), 1) << "the creating thread blocks the signal";
    juce::ChildProcess child;
    // In a child, /proc/self is the grep process itself, so it reports the mask that it was
    // started with.
    ASSERT_TRUE(child.start(juce::StringArray{"grep", "^SigBlk:", "/proc/self/status"}));
    const juce::String mask = child.readAllProcessOutput().fromFirstOccurrenceOf(":", false, false).trim();
    ASSERT_TRUE(mask.isNotEmpty() && mask.containsOnly("0123456789abcdef")) << mask;
    EXPECT_EQ(mask.getHexValue64() & (1ull << (SIGINT - 1)), 0u) << mask;
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
// Permission bits without the file type, or -1 when the file cannot be examined, which equals no
// mode that a test expects.
int ModeOf(const juce::File& file)
{
    struct stat status
    {
    };
    return stat(file.getFullPathName().toRawUTF8(), &status) == 0 ? (int) (status.st_mode & 0777) : -1;
}

// Builds a message as it goes over the socket: the length in four bytes, lowest byte first, then
// the text. A length of 10 gives 0A 00 00 00. The length is passed separately so that a test can
// announce more or fewer bytes than it sends.
std::string Frame(const std::string& text, uint32_t length)
{
    std::string frame(4, '\0');
    for(int i = 0; i < 4; ++i)
        frame[(size_t) i] = (char) ((length >> (8 * i)) & 0xff);
    return frame + text;
}

// A message that announces its true length.
std::string Frame(const std::string& text)
{
    return Frame(text, (uint32_t) text.size());
}

/** What a raw peer saw after sending its bytes. */
enum class Answer
{
    Acknowledged,
    Closed,
    Silent
};

// Connects to the channel's socket, sends bytes, optionally stops writing, and waits for the one-byte answer.
Answer SendRaw(const juce::File& socketFile, const std::string& bytes, bool closeWriting = true, int waitMs = 5000)
{
    // Speaks to the socket directly and not through the channel class, whose sending side would
    // never produce the broken messages that the tests need.
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = socketFile.getFullPathName().toStdString();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        // A refused connection counts as Closed: either way the message was not taken.
        close(connection);
        return Answer::Closed;
    }
    // The channel may close the connection while bytes are still being sent. Without MSG_NOSIGNAL
    // that would raise SIGPIPE and end the test program. What the channel did is read from its
    // answer, so the result of the send is not used.
    if(!bytes.empty()) [[maybe_unused]]
        auto sent = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Ends the sending direction alone, which tells the channel that no more bytes come, while the
    // answer can still be read.
    if(closeWriting)
        shutdown(connection, SHUT_WR);
    pollfd watched{connection, POLLIN, 0};
    Answer answer = Answer::Silent;
    if(poll(&watched, 1, waitMs) > 0)
    {
        char byte = 0;
        // Exactly one byte read is the acknowledgement. An end of the stream or an error means
        // that the channel hung up.
        answer = recv(connection, &byte, 1, 0) == 1 ? Answer::Acknowledged : Answer::Closed;
    }
    close(connection);
    return answer;
}

class SingleInstanceChannelTest : public ::testing::Test
{
protected:
    juce::File Folder() const { return home.GetRuntimeFolder().getChildFile("VELK/Quarvel"); }

    // Starts the channel that plays the running application. Its handler answers each message at
    // once with an empty reply, so a later start that waits for an answer is not left hanging.
    std::unique_ptr<SingleInstanceChannel> StartFirst(size_t maximumMessageBytes = 65536, int receiveTimeoutMs = 2000)
    {
        auto channel = std::make_unique<SingleInstanceChannel>(Folder(), "Quarvel");
        // Both limits are set before Start, after which the listening thread uses them.
        channel->maximumMessageBytes = maximumMessageBytes;
        channel->receiveTimeoutMs = receiveTimeoutMs;
        EXPECT_EQ(channel->Start(
                      [this](const juce::String& text, SingleInstanceChannel::Reply reply)
                      {
                          received.add(text);
                          reply({});
                      }),
                  SingleInstanceChannel::Role::FirstInstance);
        return channel;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryHome home;
    // Filled by the handler on the message thread, so it grows only while a test runs the message
    // loop.
    juce::StringArray received;
};
} // namespace

TEST_F(SingleInstanceChannelTest, ALaterStartHandsItsCommandLineToTheFirstOnTheMessageThread)
{
    auto first = StartFirst();
    SingleInstanceChannel later(Folder(), "Quarvel");
    // A later start never receives anything, so its handler can be empty.
    ASSERT_EQ(later.Start({}), SingleInstanceChannel::Role::OtherInstanceRunning);

    // Quotes, a space and a letter of two bytes must arrive unchanged, as the path of a file to
    // open may contain them.
    const juce::String commandLine = juce::CharPointer_UTF8("\"/tmp/B\xc3\xa4nke/my bank.velkbank\"");
    EXPECT_TRUE(later.SendToRunningInstance(commandLine));
    // Delivered through the message loop, not on the listening thread.
    EXPECT_TRUE(received.isEmpty());
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return received.size() == 1; }));
    EXPECT_EQ(received[0], commandLine);

    // An empty command line is a message too: it tells the first instance that the program was
    // started again without a file.
    EXPECT_TRUE(later.SendToRunningInstance({}));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return received.size() == 2; }));
    EXPECT_EQ(received[1], "");
}

// A later start is told what the first answers once it has tried, however late; several later starts wait side by
// side, each for its own answer, and one whose reply is dropped unanswered is told that no answer comes.
TEST_F(SingleInstanceChannelTest, LaterStartsAreToldTheFirstsAnswerWhenItIsGiven)
{
    // Keeps the reply objects by command line instead of calling them, so the test decides when
    // each one is answered and in which order.
    std::map<juce::String, SingleInstanceChannel::Reply> replies;
    SingleInstanceChannel first(Folder(), "Quarvel");
    ASSERT_EQ(first.Start([&](const juce::String& text, SingleInstanceChannel::Reply reply)
                          { replies[text] = std::move(reply); }),
              SingleInstanceChannel::Role::FirstInstance);

    // A later start with its own thread and its own answer; the thread writes the fields and the
    // test reads them after the join.
    struct Later
    {
        juce::String commandLine;
        bool taken = false;
        SingleInstanceChannel::Answer answer;
        std::thread thread;
    };
    Later laters[3];
    laters[0].commandLine = "a";
    laters[1].commandLine = "b";
    laters[2].commandLine = "c";
    std::atomic<int> ended{0};
    for(auto& later : laters)
        later.thread = std::thread(
            [&later, &ended, this]
            {
                // Sending with a place for the answer blocks until the answer is there, so each
                // later start needs a thread while this one runs the message loop. The channel
                // sends without having been started.
                SingleInstanceChannel channel(Folder(), "Quarvel");
                later.taken = channel.SendToRunningInstance(later.commandLine, &later.answer);
                ++ended;
            });
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return replies.size() == 3; }, 60000));
    EXPECT_EQ(ended, 0) << "a later start ended before it was answered";
    // Answered in another order than they came; one reply dropped.
    replies["c"]({false, "c not opened"});
    replies["a"]({true, "a opened"});
    // Destroys the reply without calling it. The channel has to notice this and release the
    // waiting start, or the join below would never return.
    replies.erase("b");
    // Joining first makes it sound to read fields that another thread wrote without a lock.
    for(auto& later : laters)
        later.thread.join();

    // taken means that the command line was handed over. It is true for the dropped reply as well,
    // where just answer.given stays false.
    for(const auto& later : laters)
        EXPECT_TRUE(later.taken) << later.commandLine;
    EXPECT_TRUE(laters[0].answer.given && laters[0].answer.opened);
    EXPECT_EQ(laters[0].answer.text, "a opened");
    EXPECT_FALSE(laters[1].answer.given);
    EXPECT_FALSE(laters[1].answer.opened);
    EXPECT_TRUE(laters[2].answer.given);
    EXPECT_FALSE(laters[2].answer.opened);
    EXPECT_EQ(laters[2].answer.text, "c not opened");
}

TEST_F(SingleInstanceChannelTest, FilesArePrivateToTheUserAndInTheRuntimeFolder)
{
    auto first = StartFirst();
    EXPECT_EQ(first->GetLockFile(), Folder().getChildFile("Quarvel.lock"));
    // The modes shut out every other user: 0700 for the folder, 0600 for the lock file and the
    // socket.
    EXPECT_EQ(ModeOf(Folder()), 0700);
    EXPECT_EQ(ModeOf(first->GetLockFile()), 0600);
    EXPECT_EQ(ModeOf(first->GetSocketFile()), 0600);

    const auto fallback = home.GetFolder().getChildFile(".config/VELK/Quarvel");
    // The runtime folder is used when XDG_RUNTIME_DIR names an existing folder by an absolute
    // path. Unset, relative or missing, each of the three cases below leads to the fallback
    // folder.
    EXPECT_EQ(SingleInstanceChannel::ChooseFolder("VELK/Quarvel", fallback), Folder());
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstanceChannel::ChooseFolder("VELK/Quarvel", fallback), fallback);
    setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    EXPECT_EQ(SingleInstanceChannel::ChooseFolder("VELK/Quarvel", fallback), fallback);
    setenv("XDG_RUNTIME_DIR", home.GetFolder().getChildFile("missing").getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ(SingleInstanceChannel::ChooseFolder("VELK/Quarvel", fallback), fallback);
}

TEST_F(SingleInstanceChannelTest, AStartAfterTheFirstEndedBecomesTheFirst)
{
    auto first = StartFirst();
    const auto socketFile = first->GetSocketFile();
    // Destroying the channel must remove the socket file and release the lock, so that the next
    // start neither finds a dead socket nor takes itself for the later one.
    first.reset();
    EXPECT_FALSE(socketFile.exists());
    auto next = StartFirst();
    SingleInstanceChannel later(Folder(), "Quarvel");
    ASSERT_EQ(later.Start({}), SingleInstanceChannel::Role::OtherInstanceRunning);
    EXPECT_TRUE(later.SendToRunningInstance("again"));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return received.size() == 1; }));
}

TEST_F(SingleInstanceChannelTest, ALaterStartGivesUpWhenTheLockHolderDoesNotListen)
{
    // A lock held without a socket: the hand-off fails after the connect time, not never.
    ASSERT_TRUE(Folder().createDirectory());
    const int descriptor =
        open(Folder().getChildFile("Quarvel.lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    // The lock belongs to this opening of the file, so a channel that opens the file again is shut
    // out even within the same process. That lets the test play the other instance.
    ASSERT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0);

    SingleInstanceChannel later(Folder(), "Quarvel");
    // The sender keeps trying to connect for this long, since a first instance may hold the lock a
    // moment before it listens.
    later.connectTimeoutMs = 100;
    ASSERT_EQ(later.Start({}), SingleInstanceChannel::Role::OtherInstanceRunning);
    EXPECT_FALSE(later.SendToRunningInstance("lost"));
    // Closing the descriptor releases the lock.
    close(descriptor);
}

TEST_F(SingleInstanceChannelTest, DropsMessagesOverTheCapBrokenOrNotText)
{
    // A cap of 16 bytes and a receive timeout of 200 milliseconds, so that the cases can reach
    // both limits quickly.
    auto first = StartFirst(16, 200);
    const auto socketFile = first->GetSocketFile();

    struct Case
    {
        const char* name;
        std::string bytes;
        bool closeWriting;
        bool delivered;
    };
    // The cap counts the text without its four length bytes: 16 characters pass and 17 do not. The
    // stalled case keeps its side open and sends no text, so just the receive timeout ends it,
    // well within the 5 seconds that SendRaw waits. The truncated case has two of the four length
    // bytes.
    const Case cases[] = {
        {"exactly the cap", Frame("0123456789abcdef"), true, true},
        {"one byte over the cap", Frame("0123456789abcdefg"), true, false},
        {"length far over the cap", Frame("", 0xffffffffu), true, false},
        {"fewer bytes than announced", Frame("short", 10), true, false},
        {"stalled after the length", Frame("", 5), false, false},
        {"truncated length", std::string("\x05\x00", 2), true, false},
        {"not UTF-8", Frame("\xff\xfe\xfd"), true, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Compared with the count from before, as the list keeps growing over the cases.
        const int before = received.size();
        const auto answer = SendRaw(socketFile, c.bytes, c.closeWriting);
        EXPECT_EQ(answer, c.delivered ? Answer::Acknowledged : Answer::Closed);
        // A command line is acknowledged before it is posted: a delivered one is waited for. A refused one was
        // dropped before the answer closed, so nothing of it can come later.
        if(c.delivered)
        {
            EXPECT_TRUE(Testing::RunMessageLoopUntil([&] { return (int) received.size() > before; }));
        }
        Testing::RunPendingMessages();
        EXPECT_EQ(received.size(), before + (c.delivered ? 1 : 0));
    }

    // The channel still serves after every rejection.
    SingleInstanceChannel later(Folder(), "Quarvel");
    ASSERT_EQ(later.Start({}), SingleInstanceChannel::Role::OtherInstanceRunning);
    EXPECT_TRUE(later.SendToRunningInstance("after"));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return received.contains("after"); }));
    // The sender refuses a command line over its own cap without connecting.
    later.maximumMessageBytes = 4;
    EXPECT_FALSE(later.SendToRunningInstance("too long"));
}

TEST_F(SingleInstanceChannelTest, DropsAMessageFromAnotherUser)
{
    // Changing to another user needs root, so the test is skipped otherwise.
    if(geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    auto first = StartFirst();
    // Open the folders and the socket to everybody, so that only the peer check stands in the way.
    for(auto level = Folder(); level != home.GetFolder().getParentDirectory(); level = level.getParentDirectory())
        ASSERT_EQ(chmod(level.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ(chmod(first->GetSocketFile().getFullPathName().toRawUTF8(), 0777), 0);
    // The bytes and the path are prepared before the fork, because building strings in the child
    // could need a lock that another thread held at that moment.
    const auto frame = Frame("/tmp/other.velkbank");
    const auto socketPath = first->GetSocketFile().getFullPathName().toStdString();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The group is given up before the user: once the process is no longer root it could not
    // change its group. The exit codes tell the parent what happened, and _exit ends the child
    // without running the parent's cleanup.
    if(child == 0)
    {
        // Only system calls from here on: the child of a threaded process.
        if(setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        // The socket is opened and connected after the change of user, so the channel sees the
        // other user as its peer.
        const int connection = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        if(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            _exit(4);
        // The listener may drop the connection before all of it is sent: that counts as dropped too.
        if(send(connection, frame.data(), frame.size(), MSG_NOSIGNAL) != (ssize_t) frame.size())
            _exit(0);
        shutdown(connection, SHUT_WR);
        char byte = 0;
        // An acknowledgement is the failure here and gives 1; a connection closed without one
        // gives 0.
        _exit(recv(connection, &byte, 1, 0) == 1 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: acknowledged; 3 or 4: the peer could not connect";
    Testing::RunPendingMessages();
    // Even when the child saw no acknowledgement, nothing of its message may have been passed on.
    EXPECT_TRUE(received.isEmpty());
}
} // namespace Orvane::Common

namespace Orvane::Common
{
TEST(SettingsFileCheck, FilesTheFrameworkCannotReadSafelyAreSetAsideWithTheirBytes)
{
    // The form in which the program saves its settings: a name with a character reference and a
    // value that holds an element.
    const std::string saved =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"DefaultAuthorName\" "
        "val=\"Zo&#235;\"/>\n  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\"/>\n"
        "  </VALUE>\n</PROPERTIES>\n";
    // Two texts a hundred levels deep. nested has real elements. escaped hides them in a val
    // attribute, where both ways of writing the brackets turn into the same tags once the value is
    // read.
    std::string nested = "<PROPERTIES>", escaped = "<PROPERTIES><VALUE name=\"BankListBox\" val=\"";
    for(int level = 0; level < 100; ++level)
    {
        nested += "<a>";
        escaped += level % 2 == 0 ? "&lt;a&gt;" : "&#x3C;a&#62;";
    }
    escaped += "\"/></PROPERTIES>";
    struct Case
    {
        const char* name;
        std::string bytes;
        bool safe;
    };
    // A value is judged like the document around it, because the framework parses a value that
    // holds XML once more. The size case is 1048576 spaces and the tags around them, just over a
    // megabyte. An empty or blank file is accepted, as there is nothing in it to trip over.
    const Case cases[] = {
        {"as the program saves it", saved, true},
        {"cut inside a character", saved + "\xC3", false},
        {"a Latin-1 name", "<PROPERTIES><VALUE name=\"DefaultAuthorName\" val=\"Zo\xEB\"/></PROPERTIES>", false},
        {"a hundred levels deep", nested, false},
        {"a hundred levels inside a value", escaped, false},
        {"larger than a megabyte", "<PROPERTIES>" + std::string(1 << 20, ' ') + "</PROPERTIES>", false},
        // A processing instruction inside an element makes the framework's parser loop for ever (found by fuzzing).
        {"processing instruction inside an element", "<PROPERTIES>\r\n<?x <VALUE?>\r\n>text</PROPERTIES>", false},
        {"processing instruction inside a value",
         "<PROPERTIES><VALUE name=\"a\" val=\"&#60;a&#62;&#60;?x?&#62;b&#60;/a&#62;\"/>"
         "</PROPERTIES>",
         false},
        // A document type makes it read the files its entities name.
        {"document type", "<!DOCTYPE P [<!ENTITY e SYSTEM \"/dev/zero\">]><PROPERTIES>&e;</PROPERTIES>", false},
        {"document type inside a value",
         "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&lt;!DOCTYPE x [&lt;!ENTITY e SYSTEM '/dev/zero'&gt;]&gt;"
         "&lt;x&gt;&amp;e;&lt;/x&gt;\"/></PROPERTIES>",
         false},
        {"a comment", "<?xml version=\"1.0\"?>\n<!-- mine --><PROPERTIES><VALUE name=\"a\" val=\"x\"/></PROPERTIES>",
         true},
        // Text beside an element with children is written out through a null pointer (found by fuzzing).
        {"text beside elements", "<PROPERTIES><VALUE name=\"a\"><A>t<B><C/></B></A></VALUE></PROPERTIES>", false},
        {"character data", "<PROPERTIES><VALUE name=\"a\"><A><![CDATA[t]]><B><C/></B></A></VALUE></PROPERTIES>", false},
        // A malformed attribute turns the markup after it into text beside the elements (found by fuzzing).
        {"text from a malformed attribute",
         "<PROPERTIES><VALUE name=\"BankListBox\"><TABLELAYOUT><COLUMN id=\"1\"/>\n"
         "<VALUE name=\"MainWindowScale\" v=a\"l130\"/>\n<VALUE name=\"a\"><COLUMN/></VALUE>\n</TABLELAYOUT></VALUE>"
         "</PROPERTIES>",
         false},
        {"byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><PROPERTIES/>", true},
        {"only white space", " \n", true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the first name for a file set aside is always free.
        Testing::TemporaryFolder folder;
        const juce::File file = folder.GetFile("Quarvel.preferences");
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(SettingsFileCheck::IsSafeToRead(file), c.safe);
        const juce::File aside = SettingsFileCheck::SetAsideIfUnsafe(file);
        // An accepted file stays in its place and a refused one is moved away, so the application
        // can start with fresh settings while the old bytes are kept.
        EXPECT_EQ(file.existsAsFile(), c.safe);
        if(c.safe)
            continue;
        EXPECT_EQ(aside, folder.GetFile("Quarvel.preferences.unreadable"));
        juce::MemoryBlock kept;
        ASSERT_TRUE(aside.loadFileAsData(kept));
        EXPECT_EQ(std::string(static_cast<const char*>(kept.getData()), kept.getSize()), c.bytes);

        // A second one keeps the first.
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        // The second refused file gets a number behind its name and does not overwrite the first,
        // which may be the one that the user wants back.
        EXPECT_EQ(SettingsFileCheck::SetAsideIfUnsafe(file), folder.GetFile("Quarvel.preferences.unreadable-2"));
        EXPECT_TRUE(aside.existsAsFile());
    }

    Testing::TemporaryFolder folder;
    // A missing file is normal at the first start: it is accepted, and there is nothing to set
    // aside, which the empty file object says.
    EXPECT_TRUE(SettingsFileCheck::IsSafeToRead(folder.GetFile("absent")));
    EXPECT_EQ(SettingsFileCheck::SetAsideIfUnsafe(folder.GetFile("absent")), juce::File());
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
// The file's identity on disk, or 0 when it cannot be examined.
ino_t InodeOf(const juce::File& file)
{
    struct stat status
    {
    };
    return stat(file.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_ino : 0;
}

int CountFilesIn(const juce::File& folder)
{
    // Hidden files count too: the temporary file's name begins with a dot.
    return folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*");
}
} // namespace

TEST(SettingsFileWriter, ReplacesTheFileThroughANewFileAndLeavesNoTemporaryFile)
{
    Testing::TemporaryHome home;
    const auto target = home.GetFolder().getChildFile("Settings.preferences");
    ASSERT_TRUE(target.replaceWithText("old content"));
    // The new file is written while the old one still exists, so the two cannot share an inode
    // number, and the comparison below is reliable.
    const auto oldInode = InodeOf(target);
    const int filesBefore = CountFilesIn(home.GetFolder());

    const std::string content = "new content";
    ASSERT_TRUE(SettingsFileWriter::ReplaceFileContent(target, content.data(), content.size()));

    EXPECT_EQ(target.loadFileAsString(), "new content");
    // A rename puts a new file in place; writing into the old one would keep its inode.
    EXPECT_NE(InodeOf(target), oldInode);
    EXPECT_EQ(CountFilesIn(home.GetFolder()), filesBefore);
}

TEST(SettingsFileWriter, AFailedReplaceLeavesTheTargetAsItWasAndNoTemporaryFile)
{
    Testing::TemporaryHome home;
    // A folder in the place of the file: the temporary file is written, but cannot be renamed over it.
    const auto target = home.GetFolder().getChildFile("Settings.preferences");
    ASSERT_TRUE(target.createDirectory());
    // A file cannot be renamed over a folder, and the content inside would show any attempt to
    // remove the folder first.
    ASSERT_TRUE(target.getChildFile("inside").replaceWithText("kept"));
    const int filesBefore = CountFilesIn(home.GetFolder());

    const std::string content = "new content";
    EXPECT_FALSE(SettingsFileWriter::ReplaceFileContent(target, content.data(), content.size()));
    EXPECT_TRUE(target.isDirectory());
    EXPECT_EQ(target.getChildFile("inside").loadFileAsString(), "kept");
    // The same number of entries as before means that the temporary file was cleaned up after the
    // failed rename.
    EXPECT_EQ(CountFilesIn(home.GetFolder()), filesBefore);

    // No folder to write the temporary file in.
    EXPECT_FALSE(SettingsFileWriter::ReplaceFileContent(home.GetFolder().getChildFile("missing/Settings.preferences"),
                                                        content.data(), content.size()));
}

TEST(SettingsFileWriter, DocumentKeepsXmlValuesAsElementsAndTextAsAttributes)
{
    juce::PropertySet settings;
    // One value of each kind: a number, a text that is an XML element, and a text with brackets
    // that is not XML.
    settings.setValue("MainWindowScale", 70);
    settings.setValue("audioSetup", "<DEVICESETUP deviceType=\"ALSA\"/>");
    settings.setValue("DefaultAuthorName", "A <name> & more");

    const auto document = SettingsFileWriter::CreateDocument(settings);
    ASSERT_TRUE(document->hasTagName("PROPERTIES"));
    ASSERT_EQ(document->getNumChildElements(), 3);
    EXPECT_EQ(document->getChildElement(0)->getStringAttribute("name"), "MainWindowScale");
    EXPECT_EQ(document->getChildElement(0)->getStringAttribute("val"), "70");
    // The XML text has become a child element of its entry and is not stored in the val attribute.
    // The last value, which cannot be parsed as XML, stays an attribute with its text unchanged.
    ASSERT_NE(document->getChildElement(1)->getChildByName("DEVICESETUP"), nullptr);
    EXPECT_EQ(document->getChildElement(1)->getChildByName("DEVICESETUP")->getStringAttribute("deviceType"), "ALSA");
    EXPECT_EQ(document->getChildElement(2)->getStringAttribute("val"), "A <name> & more");
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
/** Scripted dialogs whose save choosers answer with typed names and record what they were shown. */
class TypingDialogs : public Testing::ScriptedDialogs
{
public:
    bool ChooseFileNameToSave(const juce::String& title, const juce::File& suggestedFile, const juce::String& patterns,
                              UserDialogs::TypedFileName& chosen) override
    {
        // What the chooser was shown is recorded before the cancel is decided, so a test can look
        // at it either way.
        shownTitle = title;
        suggested = suggestedFile;
        shownPatterns = patterns;
        if(typed.empty())
            return false;
        // The answer joins the folder of the suggestion with the typed name, as if the user had
        // typed over the name and stayed in the folder.
        chosen = {suggestedFile.getParentDirectory(), typed.front()};
        typed.pop_front();
        return true;
    }

    std::deque<juce::String> typed; // one typed name per chooser; none left: cancelled
    juce::String shownTitle;
    juce::File suggested;
    juce::String shownPatterns;
};
} // namespace

TEST(DocumentSaveChooser, TypedNamesGetTheExtensionAndNamesThatLeadElsewhereOrHoldNothingAreRefused)
{
    const juce::File folder("/documents");
    struct Case
    {
        const char* typed;
        const char* expected; // file name in folder; nullptr: refused
    };
    // An extension typed in other letter case is replaced by the proper one and not doubled. The
    // .5 in Piano 1.5 is part of the name, so the extension is added behind it. Pad: <A>|B? loses
    // five characters and becomes Pad AB. Names with a slash or backslash are refused, and so are
    // names of which nothing is left in front of the extension.
    const Case cases[] = {
        {"Piano", "Piano.velkbank"},
        {"Piano.velkbank", "Piano.velkbank"},
        {"Piano.VelkBank", "Piano.velkbank"},
        {"Piano 1.5", "Piano 1.5.velkbank"},
        {"Piano.velkmultisample", "Piano.velkmultisample.velkbank"},
        {"Pad: <A>|B?", "Pad AB.velkbank"},
        {"sub/Piano", nullptr},
        {"../Piano", nullptr},
        {"/tmp/Piano", nullptr},
        {"Windows\\Piano", nullptr},
        {".velkbank", nullptr},
        {" .VELKBANK", nullptr},
        {"", nullptr},
        {"...", nullptr},
        {"**", nullptr},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        juce::String refusal;
        const auto file = DocumentSaveChooser::FileForTypedName(folder, c.typed, ".velkbank", refusal);
        if(c.expected == nullptr)
        {
            EXPECT_FALSE(file.has_value());
            // The refusal ends with the name exactly as typed, so that the user recognises it.
            EXPECT_TRUE(refusal.endsWith("\n'" + juce::String(c.typed) + "'")) << refusal;
        }
        else
        {
            ASSERT_TRUE(file.has_value());
            EXPECT_EQ(*file, folder.getChildFile(c.expected));
            EXPECT_TRUE(refusal.isEmpty());
        }
    }
    // Two refusals with different reasons: a name that contains a folder separator, and one with
    // nothing in front of the extension.
    juce::String refusal;
    DocumentSaveChooser::FileForTypedName(folder, "a/b", ".velkbank", refusal);
    EXPECT_TRUE(refusal.startsWith("A file name cannot contain a folder separator")) << refusal;
    DocumentSaveChooser::FileForTypedName(folder, ".velkbank", ".velkbank", refusal);
    EXPECT_TRUE(refusal.startsWith("Please type a file name in front of the extension")) << refusal;
}

TEST(DocumentSaveChooser, SuggestsTheNameWithItsExtensionAndAsksAboutTheFileReallyWritten)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryFolder folder;
    TypingDialogs dialogs;
    const juce::File existing = folder.GetFile("Demo Bank.velkbank");
    ASSERT_TRUE(existing.replaceWithText("a bank"));

    // The suggestion carries the extension; a new name is neither questioned nor written here.
    dialogs.typed = {"Other"};
    auto file = DocumentSaveChooser::ChooseFileToSave("Select File Name for Bank", folder.GetFolder(), "Demo: Bank",
                                                      ".velkbank");
    EXPECT_EQ(dialogs.shownTitle, "Select File Name for Bank");
    // The colon is taken out of the proposed name as well, so accepting the suggestion unchanged
    // gives a valid file name.
    EXPECT_EQ(dialogs.suggested, folder.GetFile("Demo Bank.velkbank"));
    EXPECT_EQ(dialogs.shownPatterns, "*.velkbank");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, folder.GetFile("Other.velkbank"));
    EXPECT_TRUE(dialogs.shown.empty());
    // Choosing a name must not create the file; writing it is left to the caller.
    EXPECT_FALSE(file->exists());

    // "Demo Bank" typed without its extension names the existing bank: the question names that file.
    struct Case
    {
        const char* name;
        int answer; // 0 Overwrite, 1 Cancel
        bool chosen;
    };
    // The same name is chosen twice. The answer to the question decides whether the caller gets
    // the file.
    for(const Case c : {Case{"cancelled", 1, false}, Case{"overwrite", 0, true}})
    {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        dialogs.typed = {"Demo Bank"};
        dialogs.answers = {c.answer};
        file = DocumentSaveChooser::ChooseFileToSave("Select File Name for Bank", folder.GetFolder(), "Demo Bank",
                                                     ".velkbank");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, "File already exists");
        // The question shows the full path with the extension added, which is the file that would
        // be replaced and not the name as typed.
        EXPECT_EQ(dialogs.shown[0].message, "There's already a file called:\n'" + existing.getFullPathName() +
                                                "'\n\nAre you sure you want to overwrite it?");
        EXPECT_EQ(dialogs.shown[0].buttons, juce::StringArray({"Overwrite", "Cancel"}));
        EXPECT_EQ(file.has_value(), c.chosen);
        if(c.chosen)
        {
            EXPECT_EQ(*file, existing);
        }
    }
    // Agreeing to overwrite returns the file and leaves its content alone until the caller writes
    // it.
    EXPECT_EQ(existing.loadFileAsString(), "a bank");

    // A refused name is reported and gives no file; a cancelled chooser gives none without a word.
    dialogs.shown.clear();
    dialogs.typed = {"sub/Demo Bank"};
    EXPECT_FALSE(DocumentSaveChooser::ChooseFileToSave("Save", folder.GetFolder(), "Demo Bank", ".velkbank"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Invalid File Name");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    dialogs.shown.clear();
    // The one typed name was used up by the call before, so this chooser counts as cancelled.
    EXPECT_FALSE(DocumentSaveChooser::ChooseFileToSave("Save", folder.GetFolder(), "Demo Bank", ".velkbank"));
    EXPECT_TRUE(dialogs.shown.empty());
    // A typed path must not create its folder as a side effect of being refused.
    EXPECT_FALSE(folder.GetFile("sub").exists());
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
// A context with just a product name, which is written into new files and compared when a file is
// validated.
class ProductContext : public ApplicationContext
{
public:
    juce::String GetProductName() const override { return "Quarvel"; }
};

// One entry of the file header: its type, the version of that type and the number of items.
struct Payload
{
    std::string type;
    int version;
    int numItems;
};

// A record that validation accepts. The tests that expect a refusal start from it and change a
// single field, so that nothing else can be the reason.
VelkProtocolMessage::ExtendedFileInfo GoodInfo()
{
    VelkProtocolMessage::ExtendedFileInfo info;
    info.set_file_type("SingleItem");
    info.set_product_name("Quarvel");
    info.set_product_version("3.1.4");
    info.set_creation_unix_time(1614956645); // 5 Mar 2021 15:04:05 UTC
    info.set_user_notes("notes");
    return info;
}

// The bytes of a container with the given payload entries, record and file version.
std::string ContainerBytes(const std::vector<Payload>& payloads, const VelkProtocolMessage::ExtendedFileInfo& info,
                           int fileVersion = 1)
{
    // Writes the parts in file order: four bytes of magic, the header, the record and then the
    // content, each of the last three with its size in front. The stream is read after the inner
    // block, when the output has been closed and has passed on all it held.
    std::stringstream bytes;
    {
        CodedStreamOutput output;
        output.Open(&bytes);
        FileHeader header;
        for(const Payload& payload : payloads)
            header.AddPayload(payload.type, payload.version, payload.numItems);
        // Taken out of the header as a message of its own, so that a file version can be set that
        // the header class would not write itself.
        VelkProtocolMessage::FileInfo fileInfo = header.GetFileInfo();
        fileInfo.set_velk_file_version(fileVersion);
        output.WriteRaw("Velk", 4);
        output.WriteSizedMessage(fileInfo);
        output.WriteSizedMessage(info);
        output.WriteSizedMessage(std::string("content"));
        EXPECT_TRUE(output.Close());
    }
    return bytes.str();
}

// The entry of the record comes first with version 0, followed by one payload. Validation depends
// on this order.
const std::vector<Payload> twoPayloads = {{"ExtendedFileInfo", 0, 0}, {"MultiSample", 0, 1}};

/** Sets TZ for the life of the object. */
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        const char* previous = std::getenv("TZ");
        // Remembers whether TZ was set at all, because unset and empty mean different things to
        // the C library and must be restored as they were.
        hadPrevious = previous != nullptr;
        // Copied, since the pointer from getenv may no longer be valid after setenv.
        if(hadPrevious)
            saved = previous;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new zone at once.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if(hadPrevious)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadPrevious = false;
    std::string saved;
};

class LibrarianFileUtilityTest : public ::testing::Test
{
protected:
    juce::File WriteBytes(const juce::String& name, const std::string& bytes)
    {
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ProductContext context;
    Testing::TemporaryFolder folder;
};
} // namespace

TEST_F(LibrarianFileUtilityTest, SinglePayloadFileHasTheHeaderBytesAndRecordThatValidationAccepts)
{
    // Neither of the two folders exists yet, so creating the file has to create them too.
    const juce::File file = folder.GetFile("new/folder/piano.velkmultisample");
    const auto before = std::chrono::system_clock::now();
    {
        // The file gets its place with Commit. The block makes sure that the writer is gone before
        // the file is read.
        ReplacingFileWriter writer(file.getFullPathName().toStdString());
        ASSERT_TRUE(
            LibrarianFileUtility::CreateSinglePayloadStream(&context, writer, "SingleItem", "MultiSample", 1, "", 0));
        writer.GetOutput().WriteSizedMessage(std::string("item"));
        ASSERT_TRUE(writer.Commit());
    }
    const auto after = std::chrono::system_clock::now();

    juce::MemoryBlock block;
    ASSERT_TRUE(file.loadFileAsData(block));
    const std::string bytes(static_cast<const char*>(block.getData()), block.getSize());
    // The expected start of the file, byte for byte. The strings get explicit lengths because they
    // contain zero bytes. The length after the magic is 0x27, that is 39, and counts what follows
    // it here: 6 + 16 + 4 + 11 + 2.
    const std::string header = std::string("Velk\x27\0\0\0", 8) + std::string("\x08\x01\x12\x12\x0A\x10", 6) +
                               "ExtendedFileInfo" + std::string("\x12\x0F\x0A\x0B", 4) + "MultiSample" +
                               std::string("\x18\x01", 2);
    ASSERT_EQ(bytes.substr(0, header.size()), header);

    // Reads just the lowest of the four length bytes, which is enough as this record stays below
    // 256 bytes. The record itself starts four bytes later.
    const size_t recordSize = static_cast<unsigned char>(bytes[header.size()]);
    VelkProtocolMessage::ExtendedFileInfo info;
    ASSERT_TRUE(info.ParseFromString(bytes.substr(header.size() + 4, recordSize)));
    EXPECT_EQ(info.file_type(), "SingleItem");
    EXPECT_EQ(info.product_name(), "Quarvel");
    EXPECT_EQ(info.product_version(), ""); // no instrument connected
    EXPECT_EQ(info.user_notes(), "");
    const auto seconds = [](auto time)
    { return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(); };
    // The creation time is taken somewhere between the two clock readings, so it must lie within
    // them in whole seconds.
    EXPECT_GE(static_cast<long long>(info.creation_unix_time()), seconds(before));
    EXPECT_LE(static_cast<long long>(info.creation_unix_time()), seconds(after));
    // The rest of the file is the item alone: a length of 4 in four bytes and the four letters.
    EXPECT_EQ(bytes.substr(header.size() + 4 + recordSize), std::string("\x04\0\0\0item", 8));

    // The version and notes start as x to show that validation overwrites them, even with empty
    // text.
    juce::String version = "x", created, notes = "x";
    EXPECT_TRUE(LibrarianFileUtility::ValidateFile(&context, file.getFullPathName(), {"SingleItem", "MultiSample"}, 1,
                                                   1, version, created, notes));
    EXPECT_EQ(version, "");
    EXPECT_EQ(notes, "");
    EXPECT_TRUE(created.endsWith("am") || created.endsWith("pm")) << created;
}

TEST_F(LibrarianFileUtilityTest, UnopenableTargetFailsAndWritesNothing)
{
    // A plain file stands where the path needs a folder, so the target cannot be created.
    const juce::File blocker = folder.GetFile("plain-file");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    ReplacingFileWriter writer(blocker.getChildFile("piano.velkmultisample").getFullPathName().toStdString());
    EXPECT_FALSE(
        LibrarianFileUtility::CreateSinglePayloadStream(&context, writer, "SingleItem", "MultiSample", 1, "", 0));
    EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
    // Just the blocking file is left in the folder, so no temporary file was left behind.
    EXPECT_EQ(folder.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST_F(LibrarianFileUtilityTest, ValidationChecksEveryPartOfTheHeaderAndRecord)
{
    const std::string good = ContainerBytes(twoPayloads, GoodInfo());
    VelkProtocolMessage::ExtendedFileInfo otherProduct = GoodInfo();
    otherProduct.set_product_name("Quarvel2");
    VelkProtocolMessage::ExtendedFileInfo lowerCaseProduct = GoodInfo();
    lowerCaseProduct.set_product_name("quarvel");
    VelkProtocolMessage::ExtendedFileInfo lowerCaseType = GoodInfo();
    lowerCaseType.set_file_type("singleitem");
    VelkProtocolMessage::ExtendedFileInfo multiSampleType = GoodInfo();
    multiSampleType.set_file_type("MultiSample");
    VelkProtocolMessage::ExtendedFileInfo latinNotes = GoodInfo();
    latinNotes.set_user_notes("Caf\xE9");
    // Changes the fourth letter of the magic and leaves the rest of the file as it was.
    std::string wrongMagic = good;
    wrongMagic[3] = 'x';

    struct Case
    {
        const char* name;
        std::string bytes;
        // The limits count the payloads without the entry of the record: three entries are two
        // payloads, too many for a maximum of 1 and accepted with 2. Even a minimum of 0 does not
        // accept a file without any entry, because the entry of the record has to be there.
        int minPayloads, maxPayloads;
        bool valid;
    };
    const Case cases[] = {
        {"good file", good, 1, 1, true},
        {"file type MultiSample", ContainerBytes(twoPayloads, multiSampleType), 1, 1, true},
        {"only the record entry", ContainerBytes({{"ExtendedFileInfo", 0, 0}}, GoodInfo()), 1, 1, false},
        {"three entries", ContainerBytes({{"ExtendedFileInfo", 0, 0}, {"A", 0, 1}, {"B", 0, 1}}, GoodInfo()), 1, 1,
         false},
        {"three entries allowed", ContainerBytes({{"ExtendedFileInfo", 0, 0}, {"A", 0, 1}, {"B", 0, 1}}, GoodInfo()), 1,
         2, true},
        {"record entry of version 1", ContainerBytes({{"ExtendedFileInfo", 1, 0}, {"MultiSample", 0, 1}}, GoodInfo()),
         1, 1, false},
        {"first entry not the record", ContainerBytes({{"MultiSample", 0, 1}, {"ExtendedFileInfo", 0, 0}}, GoodInfo()),
         1, 1, false},
        {"no entries", ContainerBytes({}, GoodInfo()), 0, 1, false},
        {"other product", ContainerBytes(twoPayloads, otherProduct), 1, 1, false},
        {"product in other case", ContainerBytes(twoPayloads, lowerCaseProduct), 1, 1, false},
        {"file type in other case", ContainerBytes(twoPayloads, lowerCaseType), 1, 1, false},
        {"notes that are not UTF-8", ContainerBytes(twoPayloads, latinNotes), 1, 1, false},
        {"wrong magic", wrongMagic, 1, 1, false},
        {"file version 2", ContainerBytes(twoPayloads, GoodInfo(), 2), 1, 1, false},
        {"empty file", "", 1, 1, false},
        {"garbage", std::string(200, '\x5a'), 1, 1, false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file = WriteBytes("case.velkmultisample", c.bytes);
        // Marked beforehand, because a refused file must leave all three results untouched.
        juce::String version = "unchanged", created = "unchanged", notes = "unchanged";
        EXPECT_EQ(LibrarianFileUtility::ValidateFile(&context, file.getFullPathName(), {"SingleItem", "MultiSample"},
                                                     c.minPayloads, c.maxPayloads, version, created, notes),
                  c.valid);
        if(!c.valid)
        {
            EXPECT_EQ(version, "unchanged");
            EXPECT_EQ(created, "unchanged");
            EXPECT_EQ(notes, "unchanged");
        }
    }

    juce::String version, created, notes;
    EXPECT_FALSE(LibrarianFileUtility::ValidateFile(&context, folder.GetFile("absent").getFullPathName(),
                                                    {"SingleItem"}, 1, 1, version, created, notes));
}

TEST_F(LibrarianFileUtilityTest, FileCutAnywhereBeforeTheContentFailsValidation)
{
    const std::string good = ContainerBytes(twoPayloads, GoodInfo());
    // The content is its four length bytes and the seven letters of the word content, so this is
    // where it begins.
    const size_t contentStart = good.size() - (4 + 7);
    // Tries each length from 0 to one byte short of the content. Every cut lies in the magic, the
    // header or the record, and none may be accepted.
    for(size_t length = 0; length < contentStart; ++length)
    {
        SCOPED_TRACE(length);
        const juce::File file = WriteBytes("cut.velkmultisample", good.substr(0, length));
        juce::String version, created, notes;
        EXPECT_FALSE(LibrarianFileUtility::ValidateFile(&context, file.getFullPathName(), {"SingleItem"}, 1, 1, version,
                                                        created, notes));
    }
}

TEST_F(LibrarianFileUtilityTest, ValidationReportsInstrumentVersionLocalCreationTimeAndNotes)
{
    // The time is shown in local time, so the zone is fixed for the test; 15:04:05 UTC then reads
    // 3:04:05pm on any machine.
    const ScopedTimeZone utc("UTC");
    const juce::File file = WriteBytes("good.velkmultisample", ContainerBytes(twoPayloads, GoodInfo()));
    juce::String version, created, notes;
    ASSERT_TRUE(LibrarianFileUtility::ValidateFile(&context, file.getFullPathName(), {"SingleItem"}, 1, 1, version,
                                                   created, notes));
    EXPECT_EQ(version, "3.1.4");
    EXPECT_EQ(created, "5 Mar 2021 3:04:05pm");
    EXPECT_EQ(notes, "notes");
}

TEST_F(LibrarianFileUtilityTest, WindowsDrivePathsBecomeRelativeAndOthersStayAsTheyAre)
{
    struct Case
    {
        const char* name;
        juce::String path;
        juce::String expected;
    };
    // A drive letter, a colon and a backslash are replaced by ./ and the other backslashes are
    // turned round, so D:\Samples\Piano\C3.wav becomes ./Samples/Piano/C3.wav. A path without that
    // start, or with nothing behind it, comes back unchanged. In the last case the drive letter
    // takes two bytes, and the cut must still fall behind the colon and the backslash.
    const Case cases[] = {
        {"drive path", "D:\\Samples\\Piano\\C3.wav", "./Samples/Piano/C3.wav"},
        {"file at the drive root", "C:\\x.wav", "./x.wav"},
        {"drive root alone", "D:\\", "D:\\"},
        {"relative with backslashes", "Samples\\Piano\\C3.wav", "Samples\\Piano\\C3.wav"},
        {"drive with forward slashes", "D:/Samples/C3.wav", "D:/Samples/C3.wav"},
        {"unix path", "/home/a/C3.wav", "/home/a/C3.wav"},
        {"characters, not bytes", juce::String::fromUTF8("\xc3\xa9:\\\xc3\xbc\\a.wav"),
         juce::String::fromUTF8("./\xc3\xbc/a.wav")},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibrarianFileUtility::ConvertWindowsAbsolutePath(c.path), c.expected);
    }
}

TEST_F(LibrarianFileUtilityTest, SanitizedPathDropsTheNineCharactersFromTheNameOnly)
{
    struct Case
    {
        const char* name;
        juce::String path;
        juce::String expected;
    };
    // Just the file name is cleaned. The folder we:ird? keeps its characters, since changing it
    // would point to another folder.
    const Case cases[] = {
        {"every character", "/tmp/a/b<>:|?*\"\\c.velkbank", "/tmp/a/bc.velkbank"},
        {"plain name", "/tmp/a/Piano 1.velkbank", "/tmp/a/Piano 1.velkbank"},
        {"folder untouched", "/tmp/we:ird?/x*y.velkbank", "/tmp/we:ird?/xy.velkbank"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibrarianFileUtility::GetSanitizedFullPath(juce::File(c.path)).getFullPathName(), c.expected);
    }
}
} // namespace Orvane::Common
