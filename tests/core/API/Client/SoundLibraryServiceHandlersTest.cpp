/*
 * Drives a scripted sound library service through a real client connection and compares its
 * answers. The view rows and a failing result are set on the service first, then the client
 * connects to the instrument's host and port and every call goes through the stub it hands out.
 * The same rows feed the count and the row lookup, so those answers depend on the setup at the
 * top.
 */
#include "TestInstrument/SoundLibraryServiceHandlers.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "ClientTestSupport.h"

#include <gtest/gtest.h>

using Orvane::Client;
using TestInstrument::Instrument;
using TestInstrument::SoundLibraryService;
namespace Messages = VelkProtocolMessage;

// The stand-in's scripted library, asked through the client's own stub.
TEST(SoundLibraryServiceHandlers, AnswerFromTheScriptAndTakeScriptedResultsInOrder)
{
    Instrument instrument{Orvane::API::GetZeroMQContext()};
    SoundLibraryService service(instrument);
    service.SetViewRows({40, 41, 42, 90});
    service.ScriptResults("CountResults", {Messages::RESULT_GENERIC_FAILURE});
    Client client;
    ClientTest::UseShortTiming(client);
    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    Messages::SoundLibraryService_Stub* const stub = client.GetSoundLibraryService();
    ASSERT_NE(stub, nullptr);

    Messages::CreateViewResponse created;
    stub->CreateView(Messages::CreateViewRequest(), &created, 1000);
    EXPECT_EQ(created.view_id(), SoundLibraryService::kFirstViewId);

    // The first call uses up the scripted failure yet still counts the four rows; the second finds
    // the script empty and answers OK.
    Messages::CountResultsResponse counted;
    stub->CountResults(Messages::CountResultsRequest(), &counted, 1000);
    EXPECT_EQ(counted.result(), Messages::RESULT_GENERIC_FAILURE);
    EXPECT_EQ(counted.count(), 4);
    stub->CountResults(Messages::CountResultsRequest(), &counted, 1000);
    EXPECT_EQ(counted.result(), Messages::RESULT_OK);

    // Request and answer are half-open ranges: rows 41 and 42 join into 41 to 43, row 90 stands
    // alone as 90 to 91.
    Messages::GetRowIDOfIndexRequest rowsOf;
    for(int index : {1, 4}) // indexes 1, 2, 3 (3 holds row 90)
        rowsOf.add_index(index);
    Messages::GetRowIDOfIndexResponse rows;
    stub->GetRowIDOfIndex(rowsOf, &rows, 1000);
    EXPECT_EQ(std::vector<int64_t>(rows.row_id().begin(), rows.row_id().end()), (std::vector<int64_t>{41, 43, 90, 91}));

    Messages::ImportFromBufferRequest import;
    import.add_buffer("a");
    import.add_buffer("b");
    Messages::ImportFromBufferResponse imported;
    stub->ImportFromBuffer(import, &imported, 1000);
    ASSERT_EQ(imported.imported_record_size(), 2);
    EXPECT_EQ(imported.imported_record(1).uuid().size(), 16u);

    Messages::DeleteSoundResponse deleted; // a method without a model answers OK
    // Preset to another result, so the OK below must come from the call.
    deleted.set_result(Messages::RESULT_NO_OBJECT);
    stub->DeleteSound(Messages::DeleteSoundRequest(), &deleted, 1000);
    EXPECT_EQ(deleted.result(), Messages::RESULT_OK);
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "DeleteSound"), 1);
}
