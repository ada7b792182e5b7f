/*
 * Checks the sound library proxy from both sides: what its calls send to the test instrument, and
 * what replies and published notices do to results, the preload table and the listeners. The
 * fixture gives the instrument its collections before connecting, because the proxy reads them
 * while it connects. Row sets are half-open ranges sent as a flat list of starts and ends. Notices
 * arrive on another thread, so tests call Sync before they read the event log or the changed
 * table.
 */
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "RemoteSoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

using Orvane::RemoteSoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
using SoundLibraryTest::LibraryRequests;
using SoundLibraryTest::ValuesOf;
using TestInstrument::Instrument;
namespace Messages = VelkProtocolMessage;
using Rows = SparseSet<int64_t>;

namespace
{
// kKnown is in the collection table the fixture serves. kUnknown is not: the one entry derived
// from it is cut to 15 bytes and skipped.
const Poco::UUID kKnown("12345678-0102-0304-0506-0708090a0b0c");
const Poco::UUID kUnknown("87654321-0102-0304-0506-0708090a0b0c");

// Gives the raw 16-byte form used in requests and in the preload notice. The length is passed
// explicitly because copyTo writes no terminator.
std::string BytesOf(const Poco::UUID& id)
{
    char bytes[16];
    id.copyTo(bytes);
    return std::string(bytes, 16);
}

// The second number of each pair is exclusive: {3, 5} holds rows 3 and 4.
Rows RowsOf(std::initializer_list<std::pair<int64_t, int64_t>> ranges)
{
    Rows rows;
    for(const auto& [start, end] : ranges)
        rows.AddRange({start, end});
    return rows;
}

// Each range brings its own leading space, so the empty set gives an empty string and a log line
// stays free of a stray blank: rows 10 to 14 give " 10-15".
std::string Text(const Rows& rows)
{
    std::string text;
    for(int k = 0; k < rows.GetNumRanges(); ++k)
        text += " " + std::to_string(rows.GetRange(k).start) + "-" + std::to_string(rows.GetRange(k).end);
    return text;
}

// Turns each notice into one log line that a test can count by its exact text. Only the line for
// added sounds carries the thread name.
class RecordingLibraryListener : public SoundLibraryBase::Listener
{
public:
    explicit RecordingLibraryListener(ClientTest::EventLog& log) : log(log) {}
    void SoundLibrarySampleCollectionAdded(SoundLibraryBase*, const std::map<Poco::UUID, std::string>& added) override
    {
        std::string line = "added";
        // The map is ordered by UUID, so the names in the line follow the UUIDs and not the order
        // in which the instrument listed them.
        for(const auto& [id, name] : added)
            line += " " + name;
        log.Add(line);
    }
    void SoundLibrarySampleCollectionRemoved(SoundLibraryBase*,
                                             const std::map<Poco::UUID, std::string>& removed) override
    {
        std::string line = "removed";
        for(const auto& [id, name] : removed)
            line += " " + name;
        log.Add(line);
    }
    void SoundLibrarySampleCollectionPreloadChanged(SoundLibraryBase*, const Poco::UUID& id, bool preload) override
    {
        log.Add("preload " + id.toString() + (preload ? " on" : " off"));
    }
    void SoundLibrarySoundAdded(SoundLibraryBase*, const Rows& rows) override
    {
        log.Add("sounds added" + Text(rows) + " " + ClientTest::CurrentThreadName());
    }
    void SoundLibrarySoundRemoved(SoundLibraryBase*, const Rows& rows) override
    {
        log.Add("sounds removed" + Text(rows));
    }
    void SoundLibrarySoundChanged(SoundLibraryBase*, const Rows& rows) override
    {
        log.Add("sounds changed" + Text(rows));
    }
    void SoundLibraryDeleted(SoundLibraryBase*) override { log.Add("library deleted"); }

private:
    ClientTest::EventLog& log;
};

class RemoteSoundLibraryTest : public SoundLibraryTest::SoundLibraryFixture
{
protected:
    void SetUp() override
    {
        SoundLibraryFixture::SetUp();
        Messages::GetAllSampleCollectionInfoResponse collections;
        auto* first = collections.add_collection_info();
        first->set_name("Known");
        first->set_uuid(BytesOf(kKnown));
        first->set_preload(true);
        auto* repeated = collections.add_collection_info(); // the first entry of a UUID stays
        repeated->set_name("Known again");
        repeated->set_uuid(BytesOf(kKnown));
        repeated->set_preload(false);
        auto* shortId = collections.add_collection_info(); // not 16 bytes: skipped
        shortId->set_name("Short");
        shortId->set_uuid(BytesOf(kUnknown).substr(0, 15));
        shortId->set_preload(true);
        // This has to come before Connect, which makes the proxy read the table; collections set
        // later would be missing from it.
        service.SetCollections(collections);
        Connect();
        library->listeners.Add(&listener);
    }

    // Asks the client for its current proxy instead of using the library pointer, since a test may
    // have closed and reconnected. The old proxy is then deleted and the pointer stale, and after
    // a close alone there is no proxy to ask.
    void TearDown() override
    {
        if(client.GetSoundLibrary() != nullptr)
            client.GetSoundLibrary()->listeners.Remove(&listener);
        SoundLibraryFixture::TearDown();
    }

    // The library's notices are published under object id 1, which the mixer feedback shares.
    void PublishOnLibrary(Messages::ServerPublishMessage message)
    {
        TestInstrument::SoundLibraryService::Publish(instrument, 1, std::move(message));
    }

    RecordingLibraryListener listener{log};
};

// The callback is a plain function that receives only the result and the log pointer, so it has to
// leave its findings at namespace scope. They outlive a single test, and a test that uses them
// clears them first.
std::mutex remapMutex;
std::condition_variable remapDone;
std::vector<std::string> remapCalls; // guarded by remapMutex

// Runs on a thread of the RPC layer. It copies the log text into the entry, so the string behind
// the pointer must still exist when the callback runs.
void RecordRemap(bool success, std::string* log)
{
    std::lock_guard<std::mutex> lock(remapMutex);
    remapCalls.push_back(std::string(success ? "ok " : "failed ") + *log + " " + ClientTest::CurrentThreadName());
    remapDone.notify_all();
}
} // namespace

TEST_F(RemoteSoundLibraryTest, ConnectReadsTheCollectionTableOnceAndCloseDeletesTheProxy)
{
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "GetAllSampleCollectionInfo"), 1);
    // The first entry for this UUID says on and the repeated one says off, so true shows that the
    // first was kept.
    EXPECT_TRUE(library->GetSampleCollectionPreload(kKnown));
    // The shortened entry had preload on; false here shows that it was not stored under a padded
    // or partial UUID.
    EXPECT_FALSE(library->GetSampleCollectionPreload(kUnknown));

    client.Close();
    EXPECT_EQ(client.GetSoundLibrary(), nullptr);
    // A close while the thread "Client" runs keeps the proxy until the next connect or the client's end.
    ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Orvane::Client::Connected);
    // The listener was attached to the old proxy, whose deletion during the reconnect writes this
    // line.
    EXPECT_EQ(log.Count("library deleted"), 1);
    EXPECT_NE(client.GetSoundLibrary(), nullptr);
    // One read for each connect: the new proxy does not take over the old one's table.
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "GetAllSampleCollectionInfo"), 2);
}

TEST_F(RemoteSoundLibraryTest, RowSetsTravelAsPairsAndUuidsAsTheirBytes)
{
    EXPECT_TRUE(library->DeleteSounds(RowsOf({{3, 5}, {9, 10}})));
    EXPECT_TRUE(library->AddTag(RowsOf({{7, 8}}), {"warm", "dark"}));
    Messages::SoundDatabase::Record record;
    EXPECT_TRUE(library->ReadRecord(kKnown, record));
    // Starts at 1 so that the 0 checked below proves the call wrote to it.
    uint64_t total = 1;
    EXPECT_TRUE(library->GetStorageSize(RowsOf({{1, 4}}), &total));

    const auto deletes = LibraryRequests<Messages::DeleteSoundRequest>(instrument, "DeleteSound");
    ASSERT_EQ(deletes.size(), 1u);
    // Rows 3, 4 and 9 travel as two pairs in one flat list.
    EXPECT_EQ(ValuesOf(deletes[0].id_range()), (std::vector<int64_t>{3, 5, 9, 10}));
    const auto tags = LibraryRequests<Messages::AddTagRequest>(instrument, "AddTag");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(ValuesOf(tags[0].id_range()), (std::vector<int64_t>{7, 8}));
    EXPECT_EQ(tags[0].tag(1), "dark");
    const auto reads = LibraryRequests<Messages::ReadRecordRequest>(instrument, "ReadRecord");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].uuid(), BytesOf(kKnown));
    EXPECT_EQ(total, 0u); // the stand-in answers no size
}

TEST_F(RemoteSoundLibraryTest, OperationsUseTheDeadlineOfTheirKind)
{
    // The first value is the RPC deadline and the second the one for long operations. Every reply
    // below is delayed by 500 ms, which lies beyond 150 but within 3000, so success or failure
    // tells which deadline a call used.
    client.SetRpcDeadlines(150, 3000);
    // The remap table call has a minimum of its own. At 2500 ms it outlasts the delayed reply,
    // although the RPC deadline of 150 ms would not.
    library->SetRemapTableMinimumDeadlineMs(2500);
    for(const char* method : {"ImportFromBuffer", "DeleteSound", "GetMultiSampleRemapTable", "AddTag"})
        instrument.ScriptFault("SoundLibraryService", method, Instrument::Fault{Instrument::FaultKind::Delay, 500, 1});

    SoundLibraryBase::ImportResult result;
    EXPECT_TRUE(library->ImportFromBuffers({"a"}, {}, result, 1)); // long
    EXPECT_FALSE(library->DeleteSounds(RowsOf({{1, 2}})));         // RPC
    EXPECT_FALSE(library->AddTag(RowsOf({{1, 2}}), {"x"}));        // RPC
    std::map<Poco::UUID, Poco::UUID> table;
    EXPECT_TRUE(library->GetMultiSampleRemapTable({{kKnown, "A"}}, {"Bank"}, &table, nullptr)); // floor
}

TEST_F(RemoteSoundLibraryTest, BatchesSplitMergeAndStopAtTheFirstFailure)
{
    const std::vector<std::string> buffers = {"1", "2", "3", "4", "5"};
    SoundLibraryBase::ImportResult result;
    // Five buffers in batches of two make three requests, of two, two and one.
    EXPECT_TRUE(library->ImportFromBuffers(buffers, {}, result, 2));
    auto imports = LibraryRequests<Messages::ImportFromBufferRequest>(instrument, "ImportFromBuffer");
    ASSERT_EQ(imports.size(), 3u);
    EXPECT_EQ(imports[0].buffer_size(), 2);
    EXPECT_EQ(imports[1].buffer_size(), 2);
    EXPECT_EQ(imports[2].buffer(0), "5");
    // The counts of the three replies are added up and their records joined in the order of the
    // buffers.
    EXPECT_EQ(result.num_records_imported, 5);
    ASSERT_EQ(result.imported_records.size(), 5u);
    EXPECT_EQ(result.imported_records[4].name, "5");

    // The first batch succeeds and the second fails.
    service.ScriptResults("ImportFromBuffer", {Messages::RESULT_OK, Messages::RESULT_GENERIC_FAILURE});
    SoundLibraryBase::ImportResult partial;
    EXPECT_FALSE(library->ImportFromBuffers(buffers, {}, partial, 2));
    // Three requests from the first import and two from this one: the third batch is not sent
    // after the failure.
    EXPECT_EQ(LibraryRequests<Messages::ImportFromBufferRequest>(instrument, "ImportFromBuffer").size(), 5u);
    // What the successful first batch brought stays in the result, although the call as a whole
    // returns false.
    ASSERT_EQ(partial.imported_records.size(), 2u);
    EXPECT_EQ(partial.imported_records[1].name, "2");
    EXPECT_EQ(partial.num_records_imported, 2);

    // The batch size counts ids, not ranges: 5, 6 and 7 fill the first request and become the
    // range 5 to 8, which leaves 20 for the second.
    EXPECT_TRUE(library->DeleteSounds(std::vector<int64_t>{5, 6, 7, 20}, 3));
    const auto deletes = LibraryRequests<Messages::DeleteSoundRequest>(instrument, "DeleteSound");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(ValuesOf(deletes[0].id_range()), (std::vector<int64_t>{5, 8}));
    EXPECT_EQ(ValuesOf(deletes[1].id_range()), (std::vector<int64_t>{20, 21}));

    // The old entry must be gone afterwards, while the replies of both batches are joined in the
    // order of the ids.
    std::vector<std::string> exported = {"stale"};
    EXPECT_TRUE(library->ExportToBuffers({4, 5, 6}, &exported, false, 2));
    EXPECT_EQ(exported, (std::vector<std::string>{"sound 4", "sound 5", "sound 6"}));
}

TEST_F(RemoteSoundLibraryTest, NothingToDoSendsNothing)
{
    const int before = (int) instrument.Requests().size();
    SoundLibraryBase::ImportResult result;
    result.num_records_imported = 9;
    EXPECT_TRUE(library->ImportFromBuffers({}, {}, result, 2));
    // An empty import leaves the caller's result alone, whereas the empty export below does clear
    // its output.
    EXPECT_EQ(result.num_records_imported, 9);
    EXPECT_TRUE(library->DeleteSounds(std::vector<int64_t>{}, 2));
    std::vector<std::string> exported = {"stale"};
    EXPECT_TRUE(library->ExportToBuffers({}, &exported, false, 2));
    EXPECT_TRUE(exported.empty());
    SoundLibraryBase::DuplicateResult duplicates;
    EXPECT_TRUE(library->DuplicateSounds({}, {}, duplicates, 2));
    Rows rows;
    EXPECT_TRUE(library->UpdateObjectInfos({}, rows, 2));
    // None of the five calls above reached the instrument, though each reported success.
    EXPECT_EQ((int) instrument.Requests().size(), before);
}

TEST_F(RemoteSoundLibraryTest, RepliesThatDoNotMatchTheRequestFail)
{
    instrument.SetTypedHandler<Messages::ImportFromBufferRequest, Messages::ImportFromBufferResponse>(
        "SoundLibraryService", "ImportFromBuffer",
        [](const Messages::ImportFromBufferRequest&)
        {
            Messages::ImportFromBufferResponse response; // one record for two buffers
            response.add_imported_record()->set_uuid("short");
            return response;
        });
    SoundLibraryBase::ImportResult result;
    // One record cannot be matched to two buffers, so the batch fails even though the reply itself
    // arrived.
    EXPECT_FALSE(library->ImportFromBuffers({"a", "b"}, {}, result, 2));
    EXPECT_TRUE(library->ImportFromBuffer("a", {}, result));
    // The same reply fits a single buffer. Only its record is in the result, so nothing is left
    // from the failed batch.
    ASSERT_EQ(result.imported_records.size(), 1u);
    EXPECT_TRUE(result.imported_records[0].uuid.isNull()); // not 16 bytes

    instrument.SetTypedHandler<Messages::DuplicateSoundRequest, Messages::DuplicateSoundResponse>(
        "SoundLibraryService", "DuplicateSound",
        [](const Messages::DuplicateSoundRequest&)
        {
            Messages::DuplicateSoundResponse response;
            // Ids and UUIDs are parallel lists. Both have two entries here, as many as the rows
            // asked for, so only the content of the first UUID is wrong.
            response.add_result_id(30);
            response.add_result_uuid("bad");
            response.add_result_id(31);
            response.add_result_uuid(BytesOf(kKnown));
            return response;
        });
    SoundLibraryBase::DuplicateResult duplicates;
    EXPECT_TRUE(library->DuplicateSounds({1, 2}, {}, duplicates, 2));
    ASSERT_EQ(duplicates.result_uuid.size(), 2u);
    // An unreadable UUID becomes the null UUID and keeps its place, so the second one still lines
    // up with row 31.
    EXPECT_TRUE(duplicates.result_uuid[0].isNull());
    EXPECT_EQ(duplicates.result_uuid[1], kKnown);

    instrument.ScriptFault("SoundLibraryService", "ReadMultipleRecords",
                           Instrument::Fault{Instrument::FaultKind::MalformedPayload, 0, 1});
    google::protobuf::RepeatedPtrField<Messages::SoundDatabase::Record> records;
    // The range 1 to 3 asks for two records. This first reply cannot be parsed at all.
    EXPECT_FALSE(library->ReadRecords(RowsOf({{1, 3}}), records));
    EXPECT_FALSE(library->ReadRecords(RowsOf({{1, 3}}), records)); // an OK reply without the two records
    std::vector<int64_t> rows;
    EXPECT_FALSE(library->GetRowIdsForUuids({kKnown}, rows));
}

TEST_F(RemoteSoundLibraryTest, PreloadRequestsOnlyWhatWouldChange)
{
    // A collection missing from the table counts as off, so switching it off changes nothing; the
    // call succeeds without a request.
    EXPECT_TRUE(library->SetSampleCollectionPreload(kUnknown, false));
    EXPECT_TRUE(library->SetSampleCollectionPreload(kKnown, true)); // already on
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "SetSampleCollectionPreload"), 0);

    // Missing from the table does not mean refused: switching it on is a change, so it is sent.
    EXPECT_TRUE(library->SetSampleCollectionPreload(kUnknown, true));
    const auto sent =
        LibraryRequests<Messages::SetSampleCollectionPreloadRequest>(instrument, "SetSampleCollectionPreload");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].collection_uuid(), BytesOf(kUnknown));
    EXPECT_TRUE(sent[0].preload());
    EXPECT_FALSE(library->GetSampleCollectionPreload(kUnknown)); // only the instrument's notice changes the table
}

TEST_F(RemoteSoundLibraryTest, RemapCountsAndTheAsynchronousCallback)
{
    instrument
        .SetTypedHandler<Messages::RemapMultiSampleReferencesRequest, Messages::RemapMultiSampleReferencesResponse>(
            "SoundLibraryService", "RemapMultiSampleReferences",
            [](const Messages::RemapMultiSampleReferencesRequest&)
            {
                Messages::RemapMultiSampleReferencesResponse response;
                // A failed result that still carries a count and a log, to see what of it reaches
                // the caller.
                response.set_result(Messages::RESULT_GENERIC_FAILURE);
                response.set_num_multi_sample_references_changed(7);
                response.set_result_log("partly");
                return response;
            });
    std::string text;
    // The blocking call hands over both the count and the log even though the result is a failure.
    EXPECT_EQ(library->RemapAllMultiSampleReferences({{kKnown, "A"}}, {"B", "A"}, &text), 7);
    EXPECT_EQ(text, "partly");
    const auto sent =
        LibraryRequests<Messages::RemapMultiSampleReferencesRequest>(instrument, "RemapMultiSampleReferences");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].source_uuid_name(0).uuid(), BytesOf(kKnown));
    // The banks are written as B, A in the call but A is sent first, so the request does not keep
    // the written order.
    EXPECT_EQ(sent[0].target_bank_name(0), "A");

    {
        // The inner scope releases the mutex before the asynchronous call, because RecordRemap
        // needs it to store its entry.
        std::lock_guard<std::mutex> lock(remapMutex);
        remapCalls.clear();
    }
    // The callback is given a pointer to this string, so it must live until the wait below has
    // seen the call.
    std::string asyncLog = "before";
    instrument.ScriptFault("SoundLibraryService", "RemapMultiSampleReferences",
                           Instrument::Fault{Instrument::FaultKind::Delay, 100, 1});
    // Returns 0 and not the 7 of the delayed reply: the call does not wait for the count.
    EXPECT_EQ(library->RemapAllMultiSampleReferencesAsync({{kKnown, "A"}}, {"B"}, &asyncLog, &RecordRemap), 0);
    std::unique_lock<std::mutex> lock(remapMutex);
    // The predicate covers a callback that finished before the wait began as well as spurious
    // wake-ups, and the limit turns a missing callback into a failure instead of a hang.
    ASSERT_TRUE(remapDone.wait_for(lock, std::chrono::seconds(5), [] { return !remapCalls.empty(); }));
    // The mutex is free during Sync so that a second, unwanted callback could record itself and
    // break the count of one below.
    lock.unlock();
    Sync();
    lock.lock();
    ASSERT_EQ(remapCalls.size(), 1u);
    // A failed result leaves the log; the call ran on a worker of the RPC layer, neither here nor on "Client".
    EXPECT_EQ(remapCalls[0].rfind("failed before ", 0), 0u) << remapCalls[0];
    EXPECT_NE(remapCalls[0], "failed before Client");
    EXPECT_NE(remapCalls[0], "failed before " + ClientTest::CurrentThreadName());
}

TEST_F(RemoteSoundLibraryTest, PublishedCollectionChangesFollowTheTable)
{
    Messages::ServerPublishMessage uneven;
    // One name and no UUID: lists of different length cannot be paired, and the notice is dropped
    // as a whole.
    uneven.mutable_sound_library_sample_collection_added()->add_name("A");
    PublishOnLibrary(uneven);

    Messages::ServerPublishMessage added;
    // Three entries with three outcomes: a new UUID, one already in the table and one that cannot
    // be parsed. This notice carries UUIDs as text, unlike the preload notice further down, which
    // carries raw bytes.
    auto* adding = added.mutable_sound_library_sample_collection_added();
    for(const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{
            {"New", kUnknown.toString()}, {"Known renamed", kKnown.toString()}, {"Bad", "not a uuid"}})
    {
        adding->add_name(name);
        adding->add_uuid(id);
    }
    PublishOnLibrary(added);
    Sync();
    EXPECT_EQ(log.Count("added A"), 0);
    // Only the unreadable entry is left out. The listeners hear of the known collection too, under
    // its new name, and it comes first because its UUID sorts before the other.
    EXPECT_EQ(log.Count("added Known renamed New"), 1);
    EXPECT_TRUE(library->GetSampleCollectionPreload(kKnown)); // a known UUID keeps its entry
    EXPECT_FALSE(library->GetSampleCollectionPreload(kUnknown));

    Messages::ServerPublishMessage preload;
    preload.mutable_sound_library_sample_collection_preload_changed()->set_uuid(BytesOf(kUnknown));
    preload.mutable_sound_library_sample_collection_preload_changed()->set_preload(true);
    PublishOnLibrary(preload);
    Messages::ServerPublishMessage shortPreload;
    // Fifteen characters, one short of a UUID, so this notice must be ignored.
    shortPreload.mutable_sound_library_sample_collection_preload_changed()->set_uuid("0123456789abcde");
    shortPreload.mutable_sound_library_sample_collection_preload_changed()->set_preload(true);
    PublishOnLibrary(shortPreload);
    Sync();
    // The instrument's notice is what switches the entry on.
    EXPECT_TRUE(library->GetSampleCollectionPreload(kUnknown));
    EXPECT_EQ(log.Count("preload " + kUnknown.toString() + " on"), 1);

    Messages::ServerPublishMessage removed;
    removed.mutable_sound_library_sample_collection_removed()->add_name("Known");
    removed.mutable_sound_library_sample_collection_removed()->add_uuid(kKnown.toString());
    PublishOnLibrary(removed);
    Sync();
    EXPECT_EQ(log.Count("removed Known"), 1);
    // Preload was on until now; with its entry gone the collection reads as off, like one that was
    // never listed.
    EXPECT_FALSE(library->GetSampleCollectionPreload(kKnown));
}

TEST_F(RemoteSoundLibraryTest, SoundCasesTellTheListenersAndObjectOneIsShared)
{
    struct FeedbackListener : Orvane::RemotePerformanceMixerFeedback::Listener
    {
        explicit FeedbackListener(ClientTest::EventLog& log) : log(log) {}
        void MixerFeedbackReceived(const std::vector<int64_t>&) override { log.Add("feedback"); }
        ClientTest::EventLog& log;
    } feedbackListener(log);
    // Listens beside the library on the same client, to show that notices under the shared object
    // id are told apart by their message case.
    Orvane::RemotePerformanceMixerFeedback feedback(&client);
    feedback.AddListener(&feedbackListener);

    Messages::ServerPublishMessage empty;
    empty.mutable_sound_library_sound_added()->add_id_range(4); // fewer than two entries: the empty set
    PublishOnLibrary(empty);
    Messages::ServerPublishMessage removed;
    for(int64_t v : {10, 12, 11, 15, 30}) // overlapping pairs merge, the odd entry is ignored
        removed.mutable_sound_library_sound_removed()->add_id_range(v);
    PublishOnLibrary(removed);
    Messages::ServerPublishMessage mixer;
    mixer.mutable_performance_mixer_feedback()->add_feedback_object_id(3);
    PublishOnLibrary(mixer);
    Sync();

    // The empty set is still reported, and since it adds no text the thread name follows directly.
    EXPECT_EQ(log.Count("sounds added Client"), 1);
    // The pairs 10 to 12 and 11 to 15 overlap and become one range, rows 10 to 14; 30 has no
    // partner and is dropped.
    EXPECT_EQ(log.Count("sounds removed 10-15"), 1);
    EXPECT_EQ(log.Count("feedback"), 1); // the library's cases do not reach the feedback, and 400 not the library
    EXPECT_EQ(log.Lines().size(), 4u);   // the three above and the sync marker
    feedback.RemoveListener(&feedbackListener);
}
