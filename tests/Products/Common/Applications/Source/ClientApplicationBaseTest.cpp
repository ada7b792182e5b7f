// The application's side of the instrument connection, run as the real application: instruments are announced
// through the fake DNS-SD backend and answered by the test instrument on 127.0.0.1.
#include "QuarvelApplication.h"

#include "API/Client/Client.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/PXW/PXWConstants.h"
#include "FakeServiceNetwork.h"
#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "TestInstrument/ObjectServiceHandlers.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace juce
{
// JUCE defines these two globals itself, so the types here must match its own. The fixture fills
// them because a test program does not start through JUCE's application entry point.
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

const juce::String usbMessage =
    "This Quarvel is using RNDIS for network communications. NCM is now required. To correct this, please:\n\n"
    "  1. If you have been editing a sound, save it before continuing.\n"
    "  2. Press OK.\n\n"
    "The USB Network setting (on the MIDI & USB page under UTILITY) will be changed to NCM, and the instrument will "
    "restart. When the restart is complete, the Quarvel will re-connect automatically.";

// The defaults describe an instrument the application accepts. Tests spoil one field at a time,
// such as the version or the interface name, to see which refusal follows.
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
        // Counted before the call is passed on, so the application still behaves as usual and a
        // test can wait on the counter from the message loop.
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
        // Keeps the count of the latest publication, so it falls back to 0 once an unresolved
        // service has gone.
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
        SetIdentifyResponse(Identity());
        TestInstrument::InstallProductService(*this);
        AnswerAdd(true);
        const auto preferences =
            objects.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "System Preferences");
        // The parent has to exist first because its id places this object below it. The last
        // argument is the starting value: 1 stands for NCM, and tests write 0 to get an RNDIS
        // instrument.
        usbGadgetMode = objects.AddObject(preferences, "USB Gadget Mode", objects.AddDescriptor("Mode", 0, 1), 1);
        SetTypedHandler<VelkProtocolMessage::WriteGlobalSettingsRequest,
                        VelkProtocolMessage::WriteGlobalSettingsResponse>(
            "FileSystemService", "WriteGlobalSettings",
            [](const auto&) { return VelkProtocolMessage::WriteGlobalSettingsResponse(); });
    }

    // Replaces the answer installed before, so a test can change it after construction. A client
    // id of 0 makes the application treat the answer as a refusal, although the result field still
    // says OK; the reason text is then what the user sees, or an error number when it is empty.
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

    void PublishSynthRunning(bool running)
    {
        VelkProtocolMessage::ServerPublishMessage message;
        message.mutable_synth_running_changed()->set_running(running);
        Publish(message);
    }

    // "service.method" of every request, in order.
    std::vector<std::string> Calls() const
    {
        // Builds a fresh list from the requests recorded so far. Later requests do not appear in
        // it, so tests wait for the last call they expect before taking it.
        std::vector<std::string> calls;
        for(const auto& request : Requests())
            calls.push_back(request.service + "." + request.method);
        return calls;
    }

    TestInstrument::ObjectServiceHandlers objects;
    // Holds the id of the object, not the mode itself; the value is read with
    // objects.ValueOf(usbGadgetMode).
    int64_t usbGadgetMode = 0;
};

bool Contains(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Where call stands in calls; -1 when absent.
int IndexOf(const std::vector<std::string>& calls, const std::string& call)
{
    // Finds the first occurrence, so a call that was also made earlier in the test gives the
    // earlier position. The -1 for an absent call makes the chained order checks fail as well.
    const auto found = std::find(calls.begin(), calls.end(), call);
    return found == calls.end() ? -1 : (int) (found - calls.begin());
}

// A copy of what the tests look at, since the menu it is read from lives no longer than
// DeviceMenu().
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
    ClientApplicationBaseTest()
    {
        // Static because juce_argv keeps pointing at the array after the constructor has returned.
        static const char* const arguments[] = {"Quarvel"};
        juce::juce_argv = arguments;
        juce::juce_argc = 1;
        // Created here and not in the initialiser list, so that the command line globals are
        // already set. The save delay is then changed before initialiseApp() starts using the
        // context.
        application = std::make_unique<ObservedApplication>();
        application->context->settingsSaveDelayMs = 100;
        // GoogleTest's ASSERT macros cannot be used in a constructor, so the outcome is kept in a
        // flag that each test asserts first. The discovery object is used right below and has to
        // exist.
        started = application->initialiseApp() && application->networkDiscovery != nullptr;
        if(!started)
            return;
        // Announced services carry just a host here, so the port of the test instrument has to be
        // set before a test announces or connects to anything.
        application->devicePort = instrument.Port();
        application->networkDiscovery->SetPublishDelay(10);
        Orvane::Client::Timing timing;
        // Three silent polls in a row close the connection: the instrument pings far more often.
        timing.pollIntervalMs = 100;
        // Three polls of 100 ms make 300 ms of silence, in which about thirty pings arrive. A slow
        // test machine can lose many of them without a false disconnect.
        instrument.SetPingInterval(10);
        timing.removeDeadlineMs = 200;
        timing.closeWaitMs = 500;
        application->context->client->SetTiming(timing);
    }

    ~ClientApplicationBaseTest() override
    {
        // A failed test also lists the dialogs shown and the requests received, which usually
        // tells where the connection sequence stopped. This has to happen before shutdown adds its
        // own requests.
        if(HasFailure())
            for(const auto& shown : dialogs.shown)
                ADD_FAILURE() << "dialog: " << shown.title << ": " << shown.message;
        if(HasFailure())
            for(const auto& call : instrument.Calls())
                ADD_FAILURE() << "call: " << call;
        application->shutdownApp();
        // The application is destroyed while the instrument, the fake network and the scripted
        // dialogs still exist, and the command line globals are cleared after it.
        application.reset();
        juce::juce_argv = nullptr;
        juce::juce_argc = 0;
    }

    ApplicationContext& Context() { return *application->context; }
    Orvane::Client& Client() { return *application->context->client; }

    // Builds the menu anew at each call, so a result is a snapshot and has to be fetched again
    // after a change. Instruments get ids from 300 in sorted order; 299 is the entry shown when
    // there are none.
    std::vector<MenuItem> DeviceMenu()
    {
        juce::PopupMenu menu;
        application->CreateDeviceMenu(menu);
        std::vector<MenuItem> items;
        for(juce::PopupMenu::MenuItemIterator iterator(menu); iterator.next();)
        {
            const auto& item = iterator.getItem();
            // Separators and entries tied to a command manager are left out, so the indices in the
            // tests count device entries alone.
            if(!item.isSeparator && item.commandManager == nullptr)
                items.push_back({item.itemID, item.text, item.isEnabled, item.isTicked});
        }
        return items;
    }

    // Runs the loop until the application has handled what the last connection attempt posted.
    void RunUntilSettled()
    {
        // A client that is connected while deviceConnected is still false is in between: the
        // application has yet to accept or refuse it. Either end state stops the loop. A timeout
        // is not reported here but shows in the caller's expectations.
        Testing::RunMessageLoopUntil([&] { return Context().deviceConnected || !Client().IsConnected(); });
        Testing::RunPendingMessages();
    }

    // Closing the client does not clear deviceConnected by itself; the application does so when
    // the message loop delivers the event. Returning earlier would let the next connection attempt
    // meet the old state.
    void Disconnect()
    {
        Client().Close();
        Testing::RunMessageLoopUntil([&] { return !Context().deviceConnected; });
        Testing::RunPendingMessages();
    }

    // The order matters: JUCE comes first, the dialogs and the fake network are in place before
    // the constructor body creates the application, and the instrument follows the ZeroMQ context
    // it uses, so it is destroyed before it.
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryHome home;
    Testing::ScriptedDialogs dialogs;
    Testing::FakeServiceNetwork network;
    zmq::context_t instrumentContext;
    CorvelleInstrument instrument{instrumentContext};
    std::unique_ptr<ObservedApplication> application;
    bool started = false;
};
} // namespace

TEST_F(ClientApplicationBaseTest, ConnectsToTheOnlyInstrumentWithoutHoldingTheDiscoveryLockAndPreparesIt)
{
    ASSERT_TRUE(started);
    // The discovery lock, tried from the instrument's thread while the application waits for the answer.
    std::atomic<int> lockFreeDuringConnect{-1};
    // The lock is reentrant, so a try from the message thread would succeed even while that thread
    // held it. Asking from the instrument's thread is what makes the answer meaningful.
    const juce::CriticalSection* discoveryLock = &application->networkDiscovery->GetLock();
    instrument.SetTypedHandler<VelkProtocolMessage::ClientIdentifyServerRequest,
                               VelkProtocolMessage::ClientIdentifyServerResponse>("ClientService", "IdentifyServer",
                                                                                  [&](const auto&)
                                                                                  {
                                                                                      const bool free =
                                                                                          discoveryLock->tryEnter();
                                                                                      // Released at once, or discovery would stay blocked
                                                                                      // for the rest of the test. The result is -1 if the
                                                                                      // handler never ran, 0 if the lock was held and 1 if
                                                                                      // it was free.
                                                                                      if(free)
                                                                                          discoveryLock->exit();
                                                                                      lockFreeDuringConnect =
                                                                                          free ? 1 : 0;
                                                                                      return Identity();
                                                                                  });

    ASSERT_TRUE(network.AnnounceResolved("Velk Corvelle 7", "127.0.0.1"));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Context().deviceConnected; }));

    EXPECT_EQ(lockFreeDuringConnect.load(), 1);
    EXPECT_EQ(Client().GetRpcDeadline(), 1000);
    EXPECT_EQ(Client().GetLongRpcDeadline(), 4000);
    EXPECT_EQ(Context().connectedHostName, "127.0.0.1");
    EXPECT_EQ(Context().connectedDeviceName, "Velk Corvelle 7");
    EXPECT_FALSE(Context().deviceBusy);
    EXPECT_EQ(application->windowsConnected, 1);
    EXPECT_FALSE(application->waitingForSynthRunning);
    EXPECT_TRUE(dialogs.shown.empty());

    const auto calls = instrument.Calls();
    // Five calls are the least a full connection makes: identify, add, set the time, lift the
    // activity block and clear the popup. Stopping here also keeps the two index accesses below in
    // range.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0], "ClientService.IdentifyServer");
    EXPECT_EQ(calls[1], "ClientService.Add");
    const int dateTime = IndexOf(calls, "ClientService.SetDateTime");
    const int prevent = IndexOf(calls, "ProductService.PreventActivity");
    const int popup = IndexOf(calls, "ProductService.ShowPopupMessage");
    // An absent call has index -1 and breaks the chain, so this proves presence and order
    // together. Other requests may stand in between.
    EXPECT_TRUE(dateTime > 1 && prevent > dateTime && popup > prevent) << dateTime << " " << prevent << " " << popup;

    // Looks at the contents of the calls whose presence was established above; requests with other
    // method names pass through unchecked.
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

    const auto menu = DeviceMenu();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].text, "Velk Corvelle 7");
    EXPECT_TRUE(menu[0].ticked);
}

TEST_F(ClientApplicationBaseTest, WaitsWhileAServiceIsUnresolvedAndForTheUsersChoiceAmongSeveral)
{
    ASSERT_TRUE(started);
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
    // Lets an attempt that was already posted run, so that the checks below would catch it.
    // Without this they could pass merely because nothing had happened yet.
    Testing::RunPendingMessages();
    EXPECT_EQ(application->lastUnresolved, 1);
    EXPECT_FALSE(Context().deviceConnected);
    EXPECT_EQ(instrument.CountRequests("ClientService", "IdentifyServer"), 0);

    // Removed, it no longer holds the other back; a second instrument then makes a choice necessary.
    network.Withdraw("Velk Corvelle X");
    // The trailing dot makes a different host name that still leads to the same loopback address,
    // so one test instrument can stand for two devices.
    ASSERT_TRUE(network.AnnounceResolved("Velk Corvelle B", "127.0.0.1."));
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&]
        {
            // Both conditions are needed: two published services alone would not show that the
            // withdrawn one has stopped counting as unresolved.
            const juce::ScopedLock lock(application->networkDiscovery->GetLock());
            return application->lastUnresolved == 0 && application->networkDiscovery->GetNumPublishedServices() == 2;
        }));
    Testing::RunPendingMessages();
    EXPECT_FALSE(Context().deviceConnected);
    EXPECT_EQ(instrument.CountRequests("ClientService", "IdentifyServer"), 0);

    // Sorted by code point: upper case first.
    menu = DeviceMenu();
    // Code point order puts B (66) before b (98), so the instrument announced second gets id 300
    // and the first one 301.
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].id, 300);
    EXPECT_EQ(menu[0].text, "Velk Corvelle B");
    EXPECT_EQ(menu[1].id, 301);
    EXPECT_EQ(menu[1].text, "Velk Corvelle b");
    EXPECT_FALSE(menu[0].ticked || menu[1].ticked);

    // With no old connection to close, the command connects before it returns, so the results can
    // be checked without running the message loop.
    application->HandleMainMenuCommand(301);
    EXPECT_TRUE(Context().deviceConnected);
    EXPECT_EQ(Context().connectedHostName, "127.0.0.1");
    EXPECT_EQ(Context().connectedDeviceName, "Velk Corvelle b");
    menu = DeviceMenu();
    EXPECT_TRUE(menu[1].ticked);
    EXPECT_FALSE(menu[0].ticked);

    // A removed instrument leaves the menu at once, before the next publication.
    network.Withdraw("Velk Corvelle B");
    // Waits for the service count and not for a new publication, because the menu must already be
    // right at that moment.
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
    // Gives the application the chance to react to the second instrument. The Add count of 1 below
    // then shows that it kept its connection.
    Testing::RunPendingMessages();
    ASSERT_EQ(instrument.CountRequests("ClientService", "Add"), 1);

    auto menu = DeviceMenu();
    ASSERT_EQ(menu.size(), 2u);
    application->HandleMainMenuCommand(300); // the connected one: nothing happens
    EXPECT_FALSE(Context().deviceBusy);

    // The switch has two stages. The command closes the old connection and returns with the
    // reconnect pending; the message loop later completes the close and connects to B. The
    // unchanged Add count shows that the second stage has not begun, and the menu is disabled
    // meanwhile so that no further choice can interfere.
    application->HandleMainMenuCommand(301);
    EXPECT_TRUE(Context().deviceBusy);
    EXPECT_TRUE(application->reconnectPending);
    EXPECT_FALSE(Client().IsConnected());
    EXPECT_EQ(instrument.CountRequests("ClientService", "Add"), 1);
    for(const auto& item : DeviceMenu())
        EXPECT_FALSE(item.enabled) << item.text;

    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return !Context().deviceBusy; }));
    EXPECT_FALSE(application->reconnectPending);
    EXPECT_TRUE(Context().deviceConnected);
    EXPECT_EQ(Context().connectedHostName, "127.0.0.1.");
    EXPECT_EQ(Context().connectedDeviceName, "Velk Corvelle B");
    EXPECT_EQ(instrument.CountRequests("ClientService", "Add"), 2);
    // One window connection for each of the two instruments, A and then B.
    EXPECT_EQ(application->windowsConnected, 2);
}

TEST_F(ClientApplicationBaseTest, AcceptsOnlyDevicesOfTheTableThatAreNewEnough)
{
    ASSERT_TRUE(started);
    // Replaces the built-in table so that the cases depend on these rows alone. A row holds the
    // start of the service name, the product code and the minimum version.
    Context().acceptableConnections.clearQuick();
    Context().acceptableConnections.add({"Velk Corvelle", "p52467", "1.2.0"});
    // This name also begins with the first row's name. "Velk Corvelle Mk II" therefore stops at
    // the first row, whose code p52467 differs from p00001, and is refused although this row would
    // fit.
    Context().acceptableConnections.add({"Velk Corvelle Mk", "p00001", "9.0.0"});

    struct Case
    {
        const char* name;
        std::string serviceName;
        std::string productCode;
        std::string version;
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
        // Emptied for each case, so that exactly one dialog below means one from this attempt.
        dialogs.shown.clear();
        application->ConnectToSynth("127.0.0.1", c.serviceName);
        RunUntilSettled();
        if(c.alert.isEmpty())
        {
            EXPECT_TRUE(Context().deviceConnected);
            EXPECT_TRUE(dialogs.shown.empty());
            // An accepted case has to be closed again, or the next one would start with a
            // connection still open.
            Disconnect();
            continue;
        }
        EXPECT_FALSE(Context().deviceConnected);
        EXPECT_FALSE(Client().IsConnected());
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
    // A short deadline keeps the test quick, since the first case sits through five unanswered
    // attempts.
    application->rpcDeadlineMs = 50;
    struct Case
    {
        const char* name;
        std::function<void()> script;
        // Silence is tried again, five times in total, whereas an answer ends the matter after one
        // identification, even when it is the Add that refuses.
        int identifies;
        juce::String reason;
    };
    const Case cases[] = {
        {"no answer",
         [&] {
             instrument.ScriptFault("ClientService", "IdentifyServer", Fault{FaultKind::Drop, 0, -1});
         },
         5, "Error 4"},
        {"refused with a reason", [&] { instrument.AnswerAdd(true, 0, "Too many clients"); }, 1, "Too many clients"},
        {"refused without a reason", [&] { instrument.AnswerAdd(true, 0); }, 1, "Error 3"},
        {"another interface",
         [&]
         {
             auto identity = Identity();
             identity.set_api_name("Another Interface");
             instrument.SetIdentifyResponse(identity);
         },
         1, "Error 5"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Back to a willing instrument before the script spoils one thing, so that a case does not
        // inherit the fault or answer of the one before.
        instrument.ClearFaults();
        instrument.SetIdentifyResponse(Identity());
        instrument.AnswerAdd(true);
        c.script();
        dialogs.shown.clear();
        // The request count runs on through all cases, so each case is measured by the difference.
        const int identifiesBefore = instrument.CountRequests("ClientService", "IdentifyServer");

        application->ConnectToSynth("127.0.0.1", "Velk Corvelle 1");
        Testing::RunMessageLoopUntil([&] { return !dialogs.shown.empty(); });
        // The last unanswered request may reach the instrument's thread only after the client gave up on it.
        Testing::RunMessageLoopUntil(
            [&] { return instrument.CountRequests("ClientService", "IdentifyServer") - identifiesBefore >= c.identifies; });

        // The wait above ends at the expected number or more; this exact comparison also catches
        // an attempt too many.
        EXPECT_EQ(instrument.CountRequests("ClientService", "IdentifyServer") - identifiesBefore, c.identifies);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, "Connection Error");
        EXPECT_EQ(dialogs.shown[0].message,
                  "Unable to connect to the device\n\n127.0.0.1 responded with:\n'" + c.reason + "'");
        EXPECT_FALSE(Context().deviceConnected);
        EXPECT_TRUE(Context().connectedHostName.isEmpty());
    }
}

TEST_F(ClientApplicationBaseTest, AnInstrumentThatStopsAnsweringMidConnectLeavesTheApplicationNotConnected)
{
    ASSERT_TRUE(started);
    application->rpcDeadlineMs = 50;
    // Identification and Add still succeed, so the attempt gets past the connection itself and
    // stalls when the application asks for the instrument's objects. Hence the dialog is the one
    // for a failed communication, not for a failed connection, and the time is not set.
    for(const char* method : {"GetID", "GetDigest", "GetMultipleDigests", "GetDeepDigest"})
        instrument.ScriptFault("ObjectService", method, Fault{FaultKind::Drop, 0, -1});

    application->ConnectToSynth("127.0.0.1", "Velk Corvelle 1");
    RunUntilSettled();

    EXPECT_FALSE(Context().deviceConnected);
    EXPECT_FALSE(Client().IsConnected());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Communication Error");
    EXPECT_EQ(dialogs.shown[0].message, "Unable to communicate with device");
    EXPECT_EQ(instrument.CountRequests("ClientService", "SetDateTime"), 0);
}

TEST_F(ClientApplicationBaseTest, WindowsWaitForTheSynthAndDisconnectWhenTheInstrumentQuits)
{
    ASSERT_TRUE(started);
    instrument.AnswerAdd(false);
    application->ConnectToSynth("127.0.0.1", "Velk Corvelle 1");
    EXPECT_TRUE(Context().deviceConnected);
    EXPECT_TRUE(application->waitingForSynthRunning);
    EXPECT_EQ(application->windowsConnected, 0);

    // ZeroMQ drops a published message that has no subscriber yet, so publishing earlier could
    // lose the synth's start and leave the windows waiting.
    ASSERT_TRUE(instrument.WaitForSubscriptions(1));
    instrument.PublishSynthRunning(true);
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return application->windowsConnected == 1; }));
    EXPECT_FALSE(application->waitingForSynthRunning);

    // Windows may have been disconnected before this point, so the quit is judged by an increase
    // of one.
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
    instrument.objects.SetValueAndPublish(instrument.usbGadgetMode, 0);
    // Answers are button positions: 0 is "OK" and 1 is "Quit" in the list checked below.
    dialogs.answers = {0};
    application->ConnectToSynth("127.0.0.1", "Velk Corvelle 7");
    RunUntilSettled();

    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The title leaves out the maker's word at the start of the service name: "Velk Corvelle 7"
    // becomes "Corvelle 7".
    EXPECT_EQ(dialogs.shown[0].title, "USB Network Change Required for Corvelle 7");
    EXPECT_EQ(dialogs.shown[0].message, usbMessage);
    EXPECT_EQ(dialogs.shown[0].buttons, (juce::StringArray{"OK", "Quit"}));
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);

    // Remove is the last call of the sequence and may arrive after the loop has settled. Once it
    // is there, the list of calls taken below holds the whole sequence.
    ASSERT_TRUE(instrument.WaitForRequests("ClientService", "Remove", 1));
    EXPECT_EQ(instrument.objects.ValueOf(instrument.usbGadgetMode), 1);
    const auto calls = instrument.Calls();
    const int setValue = IndexOf(calls, "ObjectService.SetValue");
    const int write = IndexOf(calls, "FileSystemService.WriteGlobalSettings");
    const int reboot = IndexOf(calls, "ProductService.Reboot");
    const int remove = IndexOf(calls, "ClientService.Remove");
    // The new mode has to be set and written before the reboot for the restarted instrument to
    // come up with it, and the client signs off after asking for the reboot.
    EXPECT_TRUE(setValue >= 0 && write > setValue && reboot > write && remove > reboot)
        << setValue << " " << write << " " << reboot << " " << remove;
    EXPECT_FALSE(Context().deviceConnected);
    EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

TEST_F(ClientApplicationBaseTest, AnRndisInstrumentIsLeftAloneWhenTheUserQuits)
{
    ASSERT_TRUE(started);
    instrument.objects.SetValueAndPublish(instrument.usbGadgetMode, 0);
    // The extra row makes the doubled name acceptable. Both leading words have to disappear from
    // the title, whatever their letter case.
    Context().acceptableConnections.add({"velk VELK Corvelle", "p52467", ""});
    dialogs.answers = {1};
    application->ConnectToSynth("127.0.0.1", "velk VELK Corvelle 7");
    RunUntilSettled();

    // The maker's word goes in any letter case.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "USB Network Change Required for Corvelle 7");
    // Quitting is requested through the message manager, so the application object still exists
    // and its state can be checked.
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_FALSE(Client().IsConnected());
    EXPECT_FALSE(Context().deviceConnected);
    const auto calls = instrument.Calls();
    EXPECT_FALSE(Contains(calls, "ObjectService.SetValue"));
    EXPECT_FALSE(Contains(calls, "ProductService.Reboot"));
    EXPECT_EQ(instrument.objects.ValueOf(instrument.usbGadgetMode), 0);
}

TEST_F(ClientApplicationBaseTest, ResettingGlobalSettingsRecallsDefaultsAndSwitchesToNcmOnlyAfterOk)
{
    ASSERT_TRUE(started);
    application->ConnectToSynth("127.0.0.1", "Velk Corvelle 7");
    ASSERT_TRUE(Context().deviceConnected);
    // Set after connecting, so the connection saw NCM and raised no dialog of its own; the first
    // dialog counted below is the reset question.
    instrument.objects.SetValueAndPublish(instrument.usbGadgetMode, 0);
    const auto countBefore = instrument.Calls().size();

    dialogs.answers = {1};
    application->DoResetGlobalSettings();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Reset Global Utility Settings");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Question);
    // An unchanged number of calls shows that declining sends the instrument nothing at all.
    EXPECT_EQ(instrument.Calls().size(), countBefore);

    dialogs.answers = {0};
    application->DoResetGlobalSettings();
    // Writing the settings is the last step, so waiting for it makes the earlier ones visible in
    // the list.
    ASSERT_TRUE(instrument.WaitForRequests("FileSystemService", "WriteGlobalSettings", 1));
    const auto calls = instrument.Calls();
    // The instrument has no "|Quarvel" object, so only the system preferences are recalled.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ObjectService.RecallDefaultSettings"), 1);
    const int recall = IndexOf(calls, "ObjectService.RecallDefaultSettings");
    const int setValue = IndexOf(calls, "ObjectService.SetValue");
    const int write = IndexOf(calls, "FileSystemService.WriteGlobalSettings");
    // Starting at countBefore proves that the recall belongs to the reset and not to the
    // connection. The mode is set after the recall, which could otherwise overwrite it, and
    // written last.
    EXPECT_TRUE(recall >= (int) countBefore && setValue > recall && write > setValue);
    EXPECT_EQ(instrument.objects.ValueOf(instrument.usbGadgetMode), 1);
}
} // namespace Orvane::Common
