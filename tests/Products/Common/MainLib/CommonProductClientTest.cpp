/*
 * Drives a CommonProductClient over loopback against a scripted test instrument and checks both
 * what the calls return and which ProductService requests arrived. The fixture connects the two
 * before each of its tests. A test then scripts answers or faults per method, calls the client,
 * and reads the instrument's request log back as method names, parsed messages or, for the popup
 * guard, GuardStep rows. Tests that need an unconnected client, or connect later, build their own
 * objects instead of using the fixture. The last part needs no connection: it compares the
 * StorageTypes tables with expected rows and category lists.
 */
#include "Products/Common/MainLib/CommonProductClient.h"
#include "Products/Common/MainLib/StorageTypes.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "core/API/Client/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

using Orvane::Client;
using Orvane::CommonProduct::CommonProductClient;
using Orvane::CommonProduct::RandomizerBase;
using TestInstrument::Instrument;
using Fault = TestInstrument::Instrument::Fault;
using FaultKind = TestInstrument::Instrument::FaultKind;
namespace ProductMessages = VelkProtocolMessage::CommonProduct;
using Scope = ProductMessages::RandomizeRequest;

namespace
{

// The one user bank: tag "Velk", vendor 2 ("User"), collection type 1, collection 0, index 0xFFFFFFFF.
const Orvane::VelkUuid kUserBankId(2, 1, 0, 0xFFFFFFFFu);
// The explicit length 16 is needed because the text holds zero bytes; built without it, the string
// would stop after "Velk\x02", at 5 characters.
const std::string kUserBankBytes("Velk\x02\x00\x00\x00\x00\x01\x00\x00\xFF\xFF\xFF\xFF", 16);

VelkProtocolMessage::ClientIdentifyServerResponse PlatformIdentity()
{
    VelkProtocolMessage::ClientIdentifyServerResponse response;
    response.set_result(VelkProtocolMessage::RESULT_OK);
    response.set_api_name("Orvane Development");
    response.set_api_version(1);
    response.set_product_name("Corvelle");
    return response;
}

// The product's instrument on loopback, with the product service answering OK.
class ProductInstrument : public Instrument
{
public:
    // Both the identify answer and the product handlers are in place once construction ends, so a
    // test can connect straight away and only override the methods it wants to fail.
    ProductInstrument() : Instrument(Orvane::API::GetZeroMQContext())
    {
        SetIdentifyResponse(PlatformIdentity());
        TestInstrument::InstallProductService(*this);
    }

    // Keeps the log order but drops requests to other services, so whatever connecting exchanges
    // does not shift the positions tests index into. The result is a copy: requests made later
    // need a new call.
    std::vector<LoggedRequest> ProductRequests() const
    {
        std::vector<LoggedRequest> found;
        for(const LoggedRequest& request : Requests())
            if(request.service == "ProductService")
                found.push_back(request);
        return found;
    }

    // Built from ProductRequests(), so position i here names the request at position i there as
    // long as nothing was sent between the two calls.
    std::vector<std::string> ProductMethods() const
    {
        std::vector<std::string> methods;
        for(const LoggedRequest& request : ProductRequests())
            methods.push_back(request.method);
        return methods;
    }

    // Every later answer of the method carries this result (and nothing else).
    void AnswerWith(const std::string& method, VelkProtocolMessage::QueryResult result)
    {
        SetHandler("ProductService", method,
                   [result](const std::string&)
                   {
                       // Every response of the service has `result` as its field 1, an enum.
                       ProductMessages::RandomizeResponse response;
                       // Protobuf puts field numbers on the wire and not message names, so these
                       // bytes also parse as, say, a RemoveUserBankResponse. Fields that are not
                       // sent read as their defaults, which makes a memory size 0.
                       response.set_result(result);
                       return Reply::Ok(response);
                   });
    }
};

// Uses EXPECT because gtest's ASSERT macros can only return from void functions. After a failed
// parse the test therefore goes on with whatever the message holds, and later field checks may
// fail as well.
template <class Message>
Message Parsed(const Instrument::LoggedRequest& request)
{
    Message message;
    EXPECT_TRUE(message.ParseFromString(request.payload));
    return message;
}

class CommonProductClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClientTest::UseShortTiming(client);
        // A fatal failure here makes gtest skip the test body, so tests of this fixture can rely
        // on being connected.
        ASSERT_EQ(ClientTest::ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
    }

    // Members are destroyed in reverse order, so the client goes first, while the instrument it is
    // connected to still exists. Swapping the two declarations would turn that round.
    ProductInstrument instrument;
    CommonProductClient client;
};

} // namespace

TEST_F(CommonProductClientTest, SendsEachOperationWithItsFields)
{
    client.ShowPopupMessage("Transferring data", -1);
    client.PreventActivity(true, false);
    client.Reboot();
    EXPECT_EQ(client.GetUserSampleBankMemory(), TestInstrument::kDefaultUserSampleBankMemory);
    // The numeric arguments all differ (3, 2, 25.5, 50, 75.25), so two fields swapped on the way
    // into the message would show up in the checks below.
    EXPECT_TRUE(client.Randomize(3, Scope::SCOPE_EFFECT, 2, 25.5f, 50.0f, true, 75.25f));
    EXPECT_TRUE(client.RemoveUserBank(kUserBankId));
    EXPECT_TRUE(client.InstallUserBank(kUserBankId));

    const auto requests = instrument.ProductRequests();
    const std::vector<std::string> expected = {"ShowPopupMessage",        "PreventActivity", "Reboot",
                                               "GetUserSampleBankMemory", "Randomize",       "RemoveUserBank",
                                               "InstallUserBank"};
    // Must be fatal: the checks below index requests up to 6, which would read past the end if a
    // request were missing. Reboot and GetUserSampleBankMemory, at 2 and 3, are checked by name
    // only.
    ASSERT_EQ(instrument.ProductMethods(), expected);

    const auto popup = Parsed<ProductMessages::ShowPopupMessageRequest>(requests[0]);
    EXPECT_EQ(popup.text(), "Transferring data");
    EXPECT_EQ(popup.time_ms(), -1);
    const auto prevent = Parsed<ProductMessages::PreventActivityRequest>(requests[1]);
    EXPECT_TRUE(prevent.prevent());
    EXPECT_FALSE(prevent.also_steal_voices());
    const auto randomize = Parsed<ProductMessages::RandomizeRequest>(requests[4]);
    EXPECT_EQ(randomize.layer_index(), 3);
    EXPECT_EQ(randomize.scope(), Scope::SCOPE_EFFECT);
    EXPECT_EQ(randomize.scope_index(), 2);
    // Exact comparison works for these percentages because 25.5, 50 and 75.25 have exact binary
    // representations.
    EXPECT_EQ(randomize.fx_mod_knob_values_scale_percent(), 25.5f);
    EXPECT_EQ(randomize.modulation_intensities_scale_percent(), 50.0f);
    EXPECT_TRUE(randomize.randomize_fx_enables());
    EXPECT_EQ(randomize.speed_scale_percent(), 75.25f);
    EXPECT_EQ(Parsed<ProductMessages::RemoveUserBankRequest>(requests[5]).bank_uuid(), kUserBankBytes);
    EXPECT_EQ(Parsed<ProductMessages::InstallUserBankRequest>(requests[6]).bank_uuid(), kUserBankBytes);
}

// A refusal, an error answer, an unreadable answer and no answer at all are failures of the same kind.
TEST_F(CommonProductClientTest, EveryFailureGivesFalseOrZero)
{
    struct Case
    {
        const char* name;
        // Makes one method of the instrument fail in this case's way; the loop below applies it to
        // each method that returns a value.
        std::function<void(ProductInstrument&, const std::string& method)> prepare;
    };
    const Case cases[] = {
        {"result not OK",
         [](ProductInstrument& i, const std::string& m) { i.AnswerWith(m, VelkProtocolMessage::RESULT_NO_OBJECT); }},
        {"error header",
         [](ProductInstrument& i, const std::string& m) {
             i.ScriptFault("ProductService", m, Fault{FaultKind::ErrorHeader, 0, 1});
         }},
        {"broken payload",
         [](ProductInstrument& i, const std::string& m) {
             i.ScriptFault("ProductService", m, Fault{FaultKind::MalformedPayload, 0, 1});
         }},
        {"dropped reply",
         [](ProductInstrument& i, const std::string& m) {
             i.ScriptFault("ProductService", m, Fault{FaultKind::Drop, 0, 1});
         }},
        {"reply after the deadline",
         [](ProductInstrument& i, const std::string& m) {
             i.ScriptFault("ProductService", m, Fault{FaultKind::Delay, 500, 1});
         }},
    };
    // Both deadlines are lowered because InstallUserBank waits for the second one. With 200 for
    // both, a reply delayed by 500 is late for all four calls.
    client.SetRpcDeadlines(200, 200);
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Puts the OK handlers back first. Otherwise the RESULT_NO_OBJECT handlers from the first
        // case would stay, and the later cases would fail for that reason instead of their own.
        TestInstrument::InstallProductService(instrument);
        // These are the operations whose failure a caller can see. The void ones are covered by
        // FireAndForgetOperationsSurviveFailures.
        for(const char* method : {"GetUserSampleBankMemory", "Randomize", "RemoveUserBank", "InstallUserBank"})
            c.prepare(instrument, method);

        EXPECT_EQ(client.GetUserSampleBankMemory(), 0);
        EXPECT_FALSE(client.Randomize(0, Scope::SCOPE_FILTER, 0, 100.0f, 100.0f, false, 100.0f));
        EXPECT_FALSE(client.RemoveUserBank(kUserBankId));
        EXPECT_FALSE(client.InstallUserBank(kUserBankId));
    }
    // The client is still usable afterwards.
    TestInstrument::InstallProductService(instrument);
    // Expects a real OK after five rounds of failures, so neither a dropped nor a late reply may
    // leave the client stuck.
    EXPECT_TRUE(client.RemoveUserBank(kUserBankId));
}

TEST_F(CommonProductClientTest, UserSampleBankMemoryIsZeroForAFailingResultOrAnImpossibleSize)
{
    struct Case
    {
        const char* name;
        VelkProtocolMessage::QueryResult result;
        int memoryBytes;
        int expected;
    };
    // The third row sends 1000 together with a failing result, so getting 0 shows that the result
    // decides; AnswerWith could not show this, as it leaves the size unset. The fourth row has an
    // OK result, yet -5 must become 0. A caller cannot tell "no memory" from a failure, as both
    // give 0.
    const Case cases[] = {
        {"OK", VelkProtocolMessage::RESULT_OK, 1000, 1000},
        {"OK and no memory", VelkProtocolMessage::RESULT_OK, 0, 0},
        {"generic failure with a size", VelkProtocolMessage::RESULT_GENERIC_FAILURE, 1000, 0},
        {"negative size", VelkProtocolMessage::RESULT_OK, -5, 0},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The handler captures c by reference, so it must only run within this pass of the loop.
        // The call below waits for its answer, and the next pass replaces the handler before
        // asking again.
        instrument.SetTypedHandler<ProductMessages::GetUserSampleBankMemoryRequest,
                                   ProductMessages::GetUserSampleBankMemoryResponse>(
            "ProductService", "GetUserSampleBankMemory",
            [&](const ProductMessages::GetUserSampleBankMemoryRequest&)
            {
                ProductMessages::GetUserSampleBankMemoryResponse response;
                response.set_result(c.result);
                response.set_memory_bytes(c.memoryBytes);
                return response;
            });
        EXPECT_EQ(client.GetUserSampleBankMemory(), c.expected);
    }
}

// Installing waits for the long deadline, everything else for the ordinary one.
TEST_F(CommonProductClientTest, InstallAloneWaitsForTheLongDeadline)
{
    // The delay of 500 lies between the two deadlines: 150 gives up before the reply, 4000 is
    // still waiting when it comes.
    client.SetRpcDeadlines(150, 4000);
    // All four methods get the same fault, so a different outcome can only come from the deadline
    // each one uses.
    for(const char* method : {"GetUserSampleBankMemory", "Randomize", "RemoveUserBank", "InstallUserBank"})
        instrument.ScriptFault("ProductService", method, Fault{FaultKind::Delay, 500, 1});

    EXPECT_EQ(client.GetUserSampleBankMemory(), 0);
    EXPECT_FALSE(client.Randomize(0, Scope::SCOPE_AMP, 0, 1.0f, 1.0f, false, 1.0f));
    EXPECT_FALSE(client.RemoveUserBank(kUserBankId));
    EXPECT_TRUE(client.InstallUserBank(kUserBankId));
}

// These calls return nothing, so the evidence is the log: each request must still go out, in
// order, after the one before it failed. The three failures differ: no reply, an error header, and
// an answer with a failing result.
TEST_F(CommonProductClientTest, FireAndForgetOperationsSurviveFailures)
{
    client.SetRpcDeadlines(200, 200);
    instrument.ScriptFault("ProductService", "ShowPopupMessage", Fault{FaultKind::Drop, 0, 1});
    instrument.ScriptFault("ProductService", "PreventActivity", Fault{FaultKind::ErrorHeader, 0, 1});
    instrument.AnswerWith("Reboot", VelkProtocolMessage::RESULT_GENERIC_FAILURE);

    client.ShowPopupMessage("", -1);
    client.PreventActivity(false, true);
    client.Reboot();

    const std::vector<std::string> expected = {"ShowPopupMessage", "PreventActivity", "Reboot"};
    EXPECT_EQ(instrument.ProductMethods(), expected);
}

// The client is already connected to the fixture's instrument when it connects to a second one.
// The Reboot must reach the second only, so a stub kept from the first connection would fail both
// checks.
TEST_F(CommonProductClientTest, EachConnectMakesItsOwnProductStub)
{
    ProductInstrument second;
    ASSERT_EQ(ClientTest::ConnectAnswered(client, second.Host(), second.Port()), Client::Connected);

    client.Reboot();

    EXPECT_EQ(second.ProductMethods(), std::vector<std::string>{"Reboot"});
    // Stays empty although SetUp connected here, because the log is filtered to ProductService
    // requests.
    EXPECT_TRUE(instrument.ProductMethods().empty());
}

// Does without the fixture, whose SetUp would connect. Every call must return normally with
// nothing to send through, and those with a result give the same 0 or false as a failed request.
TEST(CommonProductClient, BeforeTheFirstConnectSendsNothingAndFails)
{
    CommonProductClient client;
    client.ShowPopupMessage("text", -1);
    client.PreventActivity(true, true);
    client.Reboot();
    EXPECT_EQ(client.GetUserSampleBankMemory(), 0);
    EXPECT_FALSE(client.Randomize(0, 0, 0, 0.0f, 0.0f, false, 0.0f));
    EXPECT_FALSE(client.RemoveUserBank(kUserBankId));
    EXPECT_FALSE(client.InstallUserBank(kUserBankId));
}

TEST(CommonProductClient, ConvertsApplicationScopesToMessageScopes)
{
    struct Case
    {
        int scope;
        ProductMessages::RandomizeRequest::Scope messageScope;
        int scopeIndex;
    };
    // Scopes 6 to 8 share SCOPE_EFFECT and differ in the index, which is the scope minus 6: 8
    // gives index 2. The other rows have index 0. Values outside 1 to 12 fall back to
    // SCOPE_PERFORMANCE, the same result as scope 9.
    const Case cases[] = {
        {1, Scope::SCOPE_PROGRAM_SELECT, 0},
        {2, Scope::SCOPE_PROGRAM_SELECT_AND_EFFECTS, 0},
        {3, Scope::SCOPE_PERFORMANCE_MOD_KNOBS, 0},
        {4, Scope::SCOPE_ARPEGGIATOR, 0},
        {5, Scope::SCOPE_ALL_EFFECTS, 0},
        {6, Scope::SCOPE_EFFECT, 0},
        {7, Scope::SCOPE_EFFECT, 1},
        {8, Scope::SCOPE_EFFECT, 2},
        {9, Scope::SCOPE_PERFORMANCE, 0},
        {10, Scope::SCOPE_FILTER, 0},
        {11, Scope::SCOPE_PITCH, 0},
        {12, Scope::SCOPE_AMP, 0},
        {0, Scope::SCOPE_PERFORMANCE, 0},
        {13, Scope::SCOPE_PERFORMANCE, 0},
        {-1, Scope::SCOPE_PERFORMANCE, 0},
        {1000, Scope::SCOPE_PERFORMANCE, 0},
    };
    // Never connected: the conversion needs no instrument.
    CommonProductClient client;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.scope);
        const auto converted = client.ConvertToMessageScope(c.scope);
        EXPECT_EQ(converted.first, c.messageScope);
        EXPECT_EQ(converted.second, c.scopeIndex);
    }
}

TEST_F(CommonProductClientTest, RandomizeScopeSendsTheConvertedScopeAndCallsDoneEvenOnFailure)
{
    // Both calls below get a failing answer, so a completion that ran only on success would leave
    // the counter at 0.
    instrument.AnswerWith("Randomize", VelkProtocolMessage::RESULT_GENERIC_FAILURE);
    // Called through the base class, so the test covers the override that users of RandomizerBase
    // reach.
    RandomizerBase& randomizer = client;
    int doneCalls = 0;

    // Here the scope comes first and the layer second, the reverse of Randomize. Scope 7 on layer
    // 2 is sent as SCOPE_EFFECT with scope index 1 and layer index 2.
    randomizer.RandomizeScope(7, 2, 10.0f, 20.0f, true, 30.0f, [&] { ++doneCalls; });
    // Scope 13 is out of range, so the request carries the fallback SCOPE_PERFORMANCE with index 0
    // and is still sent.
    randomizer.RandomizeScope(13, 1, 0.0f, 0.0f, false, 0.0f, {}); // no completion to call

    // Read directly after the calls, without waiting, so the completion has to have run by the
    // time RandomizeScope returns.
    EXPECT_EQ(doneCalls, 1);
    const auto requests = instrument.ProductRequests();
    ASSERT_EQ(requests.size(), 2u);
    const auto first = Parsed<ProductMessages::RandomizeRequest>(requests[0]);
    EXPECT_EQ(first.scope(), Scope::SCOPE_EFFECT);
    EXPECT_EQ(first.scope_index(), 1);
    EXPECT_EQ(first.layer_index(), 2);
    EXPECT_EQ(first.fx_mod_knob_values_scale_percent(), 10.0f);
    EXPECT_EQ(first.modulation_intensities_scale_percent(), 20.0f);
    EXPECT_TRUE(first.randomize_fx_enables());
    EXPECT_EQ(first.speed_scale_percent(), 30.0f);
    const auto second = Parsed<ProductMessages::RandomizeRequest>(requests[1]);
    EXPECT_EQ(second.scope(), Scope::SCOPE_PERFORMANCE);
    EXPECT_EQ(second.scope_index(), 0);
}

// --- the guard ---

namespace
{
// One logged request reduced to what the guard tests compare. Fields that do not belong to the
// method keep their defaults, so the short form {"RemoveUserBank"} in an expected list means empty
// text and both flags false. Those lists fill the members by position, so their order matters.
struct GuardStep
{
    std::string method = {};
    std::string text = {}; // popup text
    bool prevent = false;
    bool alsoStealVoices = false;
};

// Converts the whole log on each call, so a check made after the guard has ended must list the
// steps from its start again.
std::vector<GuardStep> GuardSteps(const ProductInstrument& instrument)
{
    std::vector<GuardStep> steps;
    for(const auto& request : instrument.ProductRequests())
    {
        GuardStep step;
        step.method = request.method;
        if(request.method == "ShowPopupMessage")
        {
            const auto popup = Parsed<ProductMessages::ShowPopupMessageRequest>(request);
            step.text = popup.text();
            // Checked here for every popup, the clearing one included, which is why GuardStep has
            // no field for the time.
            EXPECT_EQ(popup.time_ms(), -1);
        }
        else if(request.method == "PreventActivity")
        {
            const auto prevent = Parsed<ProductMessages::PreventActivityRequest>(request);
            step.prevent = prevent.prevent();
            step.alsoStealVoices = prevent.also_steal_voices();
        }
        steps.push_back(step);
    }
    return steps;
}

// The size check is fatal only for this helper: it returns before indexing past the shorter list,
// and the calling test carries on.
void ExpectSteps(const std::vector<GuardStep>& actual, const std::vector<GuardStep>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for(size_t i = 0; i < actual.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].method, expected[i].method);
        EXPECT_EQ(actual[i].text, expected[i].text);
        EXPECT_EQ(actual[i].prevent, expected[i].prevent);
        EXPECT_EQ(actual[i].alsoStealVoices, expected[i].alsoStealVoices);
    }
}
} // namespace

TEST_F(CommonProductClientTest, GuardShowsAndBlocksThenClearsAndAllows)
{
    {
        CommonProductClient::ScopedPopupAndPreventActivity guard(&client, "Transferring data");
        // Checked while the guard is alive: the constructor alone has sent the popup and then the
        // block, which also steals voices.
        ExpectSteps(GuardSteps(instrument),
                    {{"ShowPopupMessage", "Transferring data"}, {"PreventActivity", "", true, true}});
        // The guard does not hold back the client's own requests; this one must land between the
        // guard's start and its end.
        EXPECT_TRUE(client.RemoveUserBank(kUserBankId));
    }
    // The end mirrors the start in the same order: an empty text clears the popup, then activity
    // is allowed with both flags false.
    ExpectSteps(GuardSteps(instrument), {{"ShowPopupMessage", "Transferring data"},
                                         {"PreventActivity", "", true, true},
                                         {"RemoveUserBank"},
                                         {"ShowPopupMessage", ""},
                                         {"PreventActivity", "", false, false}});
}

// The guard is ended three times, twice by End() and once by its destructor, but only the first
// may send the closing pair. A second pair could clear a popup or lift a block that someone else
// has set since.
TEST_F(CommonProductClientTest, GuardEndedExplicitlyEndsOnce)
{
    {
        CommonProductClient::ScopedPopupAndPreventActivity guard(&client, "Deleting bank");
        guard.End();
        guard.End();
    }
    ExpectSteps(GuardSteps(instrument), {{"ShowPopupMessage", "Deleting bank"},
                                         {"PreventActivity", "", true, true},
                                         {"ShowPopupMessage", ""},
                                         {"PreventActivity", "", false, false}});
}

TEST(CommonProductClientGuard, MadeWhileDisconnectedOnlyAllowsActivityAtItsEnd)
{
    ProductInstrument instrument;
    CommonProductClient client;
    ClientTest::UseShortTiming(client);
    {
        // Made before the client connects, so its popup and its block reach nobody.
        CommonProductClient::ScopedPopupAndPreventActivity guard(&client, "Transferring data");
        ASSERT_EQ(ClientTest::ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
        EXPECT_TRUE(instrument.ProductRequests().empty());
    }
    // No popup was shown, so none is cleared, but the request allowing activity goes out all the
    // same now that there is a connection.
    ExpectSteps(GuardSteps(instrument), {{"PreventActivity", "", false, false}});
}

TEST_F(CommonProductClientTest, GuardSendsNothingAtItsEndWhenTheConnectionDropped)
{
    ClientTest::EventLog log;
    ClientTest::RecordingConnectionListener listener("app", log);
    client.AddConnectionListener(&listener);
    // ZeroMQ drops a published message that has no subscriber yet, so the quit must not be
    // published before the client's subscription has arrived.
    ASSERT_TRUE(instrument.WaitForSubscriptions(1));
    {
        CommonProductClient::ScopedPopupAndPreventActivity guard(&client, "Transferring data");
        instrument.PublishQuit();
        // Waits until the client itself has reported the closing. Without this the guard could end
        // while the client still counts as connected, and would send its closing pair.
        ASSERT_TRUE(log.WaitFor("app closed"));
    }
    // The two requests are the popup and the block from the guard's constructor; nothing was added
    // at its end.
    EXPECT_EQ(instrument.ProductRequests().size(), 2u);
    // The client belongs to the fixture and outlives this local listener, so the listener has to
    // be taken off before it goes out of scope.
    client.RemoveConnectionListener(&listener);
}

// The constructor, End() and the destructor must all cope with a null client; reaching the last
// line is the whole check.
TEST(CommonProductClientGuard, WithoutAClientSendsNothing)
{
    CommonProductClient::ScopedPopupAndPreventActivity guard(nullptr, "Transferring data");
    guard.End();
    SUCCEED();
}

namespace Orvane::CommonProduct
{
namespace
{
namespace db = VelkProtocolMessage::SoundDatabase;

// Turns the pointers into strings so that vectors compare by text; comparing const char* values
// would compare addresses.
std::vector<std::string> Names(const std::vector<const char*>& texts)
{
    return std::vector<std::string>(texts.begin(), texts.end());
}

// std::map iterates in key order, so expected lists must be written in byte order: "SFX/Hits"
// comes before "Seq/Attack" because 'F' sorts before 'e'.
std::vector<std::string> Keys(const std::map<std::string, std::vector<const char*>>& map)
{
    std::vector<std::string> keys;
    for(const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}

TEST(StorageTypes, TypeInformationOfEveryKind)
{
    struct Row
    {
        int key;
        const char* display;
        const char* shortName;
        const char* type;
        int first, second, third;
        int dataType;
        const char* additional;
    };
    // Kinds 9 and 11 carry this text as their additional type, while kind 10 has a real one,
    // "Shape Lane".
    const char* derived = "derived class must set additional type";
    const Row rows[] = {
        {0, "Set List", "Set List", "Set List", 1, 1, 0, 16, nullptr},
        {1, "Set List Slot", "Slot", "Set List Slot", 1, 1, 0, 0, nullptr},
        {2, "Performance", "Perform", "Performance", 1, 1, 0, 5, nullptr},
        {3, "Program", "Program", "Program", 1, 0, 1, 4, nullptr},
        {4, "Effect", "Effect", "Effect", 0, 0, 1, 12, nullptr},
        {5, "Scale", "Scale", "Scale", 0, 2, 0, 8, nullptr},
        {6, "Multisample", "MSample", "MSample", 0, 2, 0, 2, nullptr},
        {7, "Master Lane", "Master", "Master Lane", 0, 0, 1, 13, nullptr},
        {8, "Timing Lane", "Timing", "Timing Lane", 1, 0, 1, 14, nullptr},
        {9, "Pitch Lane", "Pitch", "Pitch Lane", 1, 0, 1, 15, derived},
        {10, "Shape Lane", "Shape", "Shape Lane", 1, 0, 1, 15, "Shape Lane"},
        {11, "Step Seq Lane", "StepSeq", "StepSeqLane", 1, 0, 1, 15, derived},
    };
    const StorageTypes types;
    // Together with the twelve distinct keys looked up below, this rules out any further entry. A
    // missing key would make at() throw.
    ASSERT_EQ(types.typeInfo.size(), 12u);
    for(const Row& row : rows)
    {
        SCOPED_TRACE(row.key);
        const StorageTypes::TypeInfo& info = types.typeInfo.at(row.key);
        EXPECT_STREQ(info.displayName, row.display);
        EXPECT_STREQ(info.shortName, row.shortName);
        EXPECT_STREQ(info.typeName, row.type);
        EXPECT_EQ(info.firstSetting, row.first);
        EXPECT_EQ(info.secondSetting, row.second);
        EXPECT_EQ(info.thirdSetting, row.third);
        EXPECT_EQ(static_cast<int>(info.dataType), row.dataType);
        if(row.additional == nullptr)
            EXPECT_EQ(info.additionalType, nullptr);
        else
            EXPECT_STREQ(info.additionalType, row.additional);
    }
    // Ties the plain number 2 in row 6 to the enum value it must equal.
    EXPECT_EQ(types.typeInfo.at(6).dataType, db::DATA_TYPE_MULTISAMPLE);
}

TEST(StorageTypes, MultisampleCategoriesAndTheirSubCategories)
{
    const StorageTypes types;
    const StorageTypes::TypeCategories* multisample = types.GetCategories(6);
    ASSERT_NE(multisample, nullptr);
    const std::vector<std::string> names = Names(multisample->categories);
    ASSERT_EQ(names.size(), 39u);
    EXPECT_EQ(names.front(), "Bass");
    // Index 14 is the last main category. The 24 names after it, up to 39, are sub-categories.
    EXPECT_EQ(names[14], "User");
    EXPECT_EQ(names.back(), "Waveform");

    EXPECT_EQ(Keys(multisample->subCategories),
              (std::vector<std::string>{"Bass", "Brass", "Keys", "Lead", "Perc", "Pluck", "SFX/Hits", "Seq/Attack",
                                        "Strings"}));
    EXPECT_EQ(Names(multisample->subCategories.at("Perc")),
              (std::vector<std::string>{"Kick", "Snare", "Drum", "Cymbal", "Percussion"}));
    EXPECT_EQ(Names(multisample->subCategories.at("Bass")), (std::vector<std::string>{"Ac Bass", "E Bass", "Bass FX"}));
}

// In every long list the names after the first 15 are exactly the sub-category names, in alphabetical order, and
// every sub-category hangs under a main category.
TEST(StorageTypes, LongListsEndWithTheirSubCategoriesSorted)
{
    const StorageTypes types;
    for(int key : {2, 3, 6})
    {
        SCOPED_TRACE(key);
        const StorageTypes::TypeCategories* list = types.GetCategories(key);
        ASSERT_NE(list, nullptr);
        const std::vector<std::string> names = Names(list->categories);
        // Must be fatal, since begin() + 15 below is only valid for a list at least that long.
        ASSERT_GT(names.size(), 15u);
        const std::vector<std::string> main(names.begin(), names.begin() + 15);
        const std::vector<std::string> rest(names.begin() + 15, names.end());
        EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));

        // The set sorts the names and drops duplicates, so the comparison below also fails if the
        // flat list repeats a name.
        std::set<std::string> subNames;
        for(const auto& [category, subs] : list->subCategories)
        {
            EXPECT_NE(std::find(main.begin(), main.end(), category), main.end()) << category;
            for(const char* sub : subs)
                subNames.insert(sub);
        }
        EXPECT_EQ(std::vector<std::string>(subNames.begin(), subNames.end()), rest);
    }
}

TEST(StorageTypes, CategoriesOfTheOtherKinds)
{
    const StorageTypes types;
    const std::vector<std::pair<int, std::vector<std::string>>> shortLists = {
        {0, {"Factory", "User"}},
        {4, {"Factory", "User"}},
        {5, {"Western", "Eastern", "Modern", "User"}},
        {7, {"Tempo", "Time", "User"}},
        {8, {"Tempo", "Time", "User"}},
        {9, {"Simple", "Melodic", "Octaves", "Detune", "User"}},
        {10, {"Simple", "Complex", "User"}},
        {11, {"Simple", "Complex", "User"}},
    };
    for(const auto& [key, names] : shortLists)
    {
        SCOPED_TRACE(key);
        const StorageTypes::TypeCategories* list = types.GetCategories(key);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(Names(list->categories), names);
        EXPECT_TRUE(list->subCategories.empty());
    }

    // Kinds 2 and 3 share one layout: 15 main categories followed by 8 sub-category names make the
    // 23.
    for(int key : {2, 3})
    {
        SCOPED_TRACE(key);
        const StorageTypes::TypeCategories* list = types.GetCategories(key);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->categories.size(), 23u);
        EXPECT_STREQ(list->categories.front(), "Bass");
        EXPECT_STREQ(list->categories.back(), "Soundscape");
        EXPECT_EQ(Keys(list->subCategories),
                  (std::vector<std::string>{"Pad", "Percussion", "Seq", "Strings", "Synth"}));
        EXPECT_EQ(Names(list->subCategories.at("Seq")),
                  (std::vector<std::string>{"Arpeggio", "Just 4 Fun", "Rhythm Hard", "Rhythm Soft"}));
    }

    // Kind 1 has type information but no categories, while 12 and -1 are no kinds at all. All
    // three give nullptr and not an empty list, so callers have to check the pointer.
    for(int key : {1, 12, -1})
        EXPECT_EQ(types.GetCategories(key), nullptr) << key;
}
} // namespace
} // namespace Orvane::CommonProduct
