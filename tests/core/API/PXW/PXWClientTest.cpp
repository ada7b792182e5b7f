/*
 * Checks which server identity the client accepts when it connects. Each case gives a new
 * instrument one API name and version, connects the shared client to it and compares both the
 * returned code and the connected state. A second test pins the required name and version that the
 * accepted case relies on, and the service type string.
 */
#include "API/PXW/PXWClient.h"
#include "API/PXW/PXWConstants.h"
#include "core/API/Client/ClientTestSupport.h"

#include <gtest/gtest.h>

using Orvane::Client;
using TestInstrument::Instrument;

namespace
{
// Result and product name are the same for every case, so only the API name and version can decide
// the outcome.
VelkProtocolMessage::ClientIdentifyServerResponse PlatformIdentity(const std::string& apiName, int apiVersion)
{
    VelkProtocolMessage::ClientIdentifyServerResponse response;
    response.set_result(VelkProtocolMessage::RESULT_OK);
    response.set_api_name(apiName);
    response.set_api_version(apiVersion);
    response.set_product_name("Corvelle");
    return response;
}
} // namespace

TEST(PXWClient, AcceptsOnlyTheOrvaneDevelopmentApiVersionOne)
{
    struct Case
    {
        const char* name;
        std::string apiName;
        int apiVersion;
        int expected;
    };
    const Case cases[] = {
        {"the platform API", "Orvane Development", 1, Client::Connected},
        {"another version", "Orvane Development", 2, Client::WrongApi},
        {"version 0", "Orvane Development", 0, Client::WrongApi},
        {"another name", "Orvane", 1, Client::WrongApi},
        {"no name", "", 0, Client::WrongApi},
    };
    // One client for every case: a refused connect leaves it ready for the next.
    Orvane::PXWClient client;
    ClientTest::UseShortTiming(client);
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Instrument instrument(Orvane::API::GetZeroMQContext());
        // Has to be set before the connect, which is judged by this answer.
        instrument.SetIdentifyResponse(PlatformIdentity(c.apiName, c.apiVersion));

        EXPECT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), c.expected);
        EXPECT_EQ(client.IsConnected(), c.expected == Client::Connected);
        // Ends an accepted connection before this pass's instrument is destroyed and the client is
        // used again.
        client.Close();
    }
}

TEST(PXWClient, ConstantsNameThePlatform)
{
    Orvane::PXWClient client;
    EXPECT_STREQ(client.GetRequiredApiName(), "Orvane Development");
    EXPECT_EQ(client.GetRequiredApiVersion(), 1);
    EXPECT_STREQ(Orvane::PXWConstants::BonjourServiceType, "_velk-synth._tcp");
}
