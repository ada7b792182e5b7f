#include "API/Client/RemoteFileWriter.h"
#include "API/Client/RemoteSoundDatabaseView.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "EndToEndTestSupport.h"
#include "Object/Context.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/StorableObjectBase.h"
#include "Util/ProtobufUtil.h"
#include "Util/UuidUtil.h"
#include "core/Bank/PCM/SampleBankFiles.h"
#include "core/Database/SoundLibraryTestSupport.h"
#include "rpcz/rpc_error.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

namespace EndToEnd
{
using Orvane::SoundLibraryBase;
using Record = VelkProtocolMessage::SoundDatabase::Record;
namespace Db = VelkProtocolMessage::SoundDatabase;

namespace
{
// The stored file of a sound named `name`, as another instrument would export it.
std::string SoundBuffer(const std::string& name)
{
    VelkProtocolMessage::ObjectInfo info;
    info.set_name(name);
    return EndToEnd::SoundBuffer(info);
}

// One row of the Sounds table as SQLite holds it.
struct SqlRow
{
    int64_t id;
    std::string name;
    std::string tag;
    std::string uuid;
};

/** Records what the client's library announces, from the poll thread. */
class LibraryEvents : public SoundLibraryBase::Listener
{
public:
    void SoundLibrarySoundAdded(SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override
    {
        added += (int) rows.Size();
    }
    void SoundLibrarySoundRemoved(SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override
    {
        removed += (int) rows.Size();
    }
    void SoundLibrarySoundChanged(SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override
    {
        changed += (int) rows.Size();
    }
    std::atomic<int> added{0}, removed{0}, changed{0};
};
} // namespace

class RemoteSoundLibraryTest : public EndToEndTest
{
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        Poco::Data::SQLite::Connector::registerConnector();
        remote = client.GetSoundLibrary();
        ASSERT_NE(remote, nullptr);
        remote->listeners.Add(&events);
    }
    void TearDown() override
    {
        if(remote != nullptr) // null where the connection failed in set-up
            remote->listeners.Remove(&events);
        EndToEndTest::TearDown();
    }

    // The rows of the Sounds table, read with a connection of our own while the instrument is idle.
    std::vector<SqlRow> SqlRows()
    {
        return Library(
            [](Orvane::SoundLibrary& library)
            {
                std::vector<SqlRow> rows;
                Poco::Data::Session session("SQLite", library.GetDatabaseFile().toString());
                Poco::Data::Statement select(session);
                select << "SELECT ID, IFNULL(Name, ''), IFNULL(Tag, ''), IFNULL(UUID, '') FROM Sounds ORDER BY ID";
                select.execute();
                Poco::Data::RecordSet result(select);
                for(bool more = result.moveFirst(); more; more = result.moveNext())
                    rows.push_back({result[0].template convert<int64_t>(), result[1].template convert<std::string>(),
                                    result[2].template convert<std::string>(),
                                    result[3].template convert<std::string>()});
                return rows;
            });
    }

    // Every file below the library's sound folder.
    std::set<std::string> SoundFiles()
    {
        const std::string folder =
            Library([](Orvane::SoundLibrary& library) { return library.GetSoundFolder().toString(); });
        std::set<std::string> files;
        if(std::filesystem::exists(folder))
            for(const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                if(entry.is_regular_file())
                    files.insert(std::filesystem::weakly_canonical(entry.path()).string());
        return files;
    }

    // The stored file of each row, as the engine names it.
    std::set<std::string> FilesOfRows()
    {
        std::set<std::string> files;
        for(const int64_t row : RowIds())
        {
            Record record;
            Library([&](Orvane::SoundLibrary& library) { return library.ReadRecord(row, record); });
            Poco::UUID uuid;
            EXPECT_TRUE(Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid));
            files.insert(
                std::filesystem::weakly_canonical(
                    Library([&](Orvane::SoundLibrary& library) { return library.GetFilePathForUuid(uuid).toString(); }))
                    .string());
        }
        return files;
    }

    std::vector<int64_t> RowIds()
    {
        std::vector<int64_t> ids;
        for(const SqlRow& row : SqlRows())
            ids.push_back(row.id);
        return ids;
    }

    std::vector<std::string> Names(const google::protobuf::RepeatedPtrField<Record>& records)
    {
        std::vector<std::string> names;
        for(const Record& record : records)
            names.push_back(record.info().name());
        return names;
    }

    SoundLibraryBase* remote = nullptr;
    LibraryEvents events;
};

TEST_F(RemoteSoundLibraryTest, ImportViewSearchRenameTagAndDeleteAgreeWithSqliteAndTheFiles)
{
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(remote->ImportFromBuffers(
        {SoundBuffer("Warm Pad"), SoundBuffer("Bright Lead"), SoundBuffer("Deep Bass")}, option, result, 8));
    ASSERT_EQ(result.imported_records.size(), 3u);
    EXPECT_EQ(result.num_records_imported, 3);
    ASSERT_TRUE(Eventually([&] { return events.added.load() == 3; }));
    std::vector<SqlRow> rows = SqlRows();
    ASSERT_EQ(rows.size(), 3u);
    for(size_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ(result.imported_records[k].row_id, rows[k].id);
        EXPECT_EQ(result.imported_records[k].name, rows[k].name);
    }
    EXPECT_EQ(SoundFiles(), FilesOfRows());

    // A view sorted by name, created and read remotely.
    std::unique_ptr<Orvane::SoundDatabaseViewBase> view = remote->CreateView();
    ASSERT_TRUE(view);
    auto* key = view->sortCondition.add_sort_key_order();
    key->set_key(Db::SortCondition::KEY_NAME);
    key->set_order(Db::SortCondition::ORDER_ASCENDING);
    view->SortConditionChanged();
    ASSERT_EQ(view->CountResults(), 3);
    google::protobuf::RepeatedPtrField<Record> records;
    view->ReadRecords(records, 3, 0);
    EXPECT_EQ(Names(records), (std::vector<std::string>{"Bright Lead", "Deep Bass", "Warm Pad"}));
    const int64_t padRow = rows[0].id;
    EXPECT_EQ(view->GetIndexOfRowID(padRow), 2);
    EXPECT_EQ(view->GetRowIDOfIndex(0), rows[1].id);

    // Searched by a word of the name.
    view->searchCondition.set_column_to_search(Db::COLUMN_NAME);
    view->searchCondition.set_keyword("Pad");
    view->SearchConditionChanged();
    ASSERT_EQ(view->CountResults(), 1);
    view->ReadRecords(records, 5, 0);
    EXPECT_EQ(Names(records), (std::vector<std::string>{"Warm Pad"}));
    view->searchCondition.clear_keyword();
    view->SearchConditionChanged();
    ASSERT_EQ(view->CountResults(), 3);

    // Rename: the row, the client's read and the sorted view follow.
    VelkProtocolMessage::ObjectInfo info = records.size() > 0 ? Record().info() : VelkProtocolMessage::ObjectInfo();
    Record padRecord;
    ASSERT_TRUE(remote->ReadRecord(padRow, padRecord));
    info = padRecord.info();
    info.set_name("Airy Pad");
    int64_t renamedRow = 0;
    ASSERT_TRUE(remote->UpdateObjectInfo(info, renamedRow));
    EXPECT_EQ(renamedRow, padRow);
    ASSERT_TRUE(Eventually([&] { return events.changed.load() >= 1; }));
    EXPECT_EQ(SqlRows()[0].name, "Airy Pad");
    view->ReadRecords(records, 3, 0);
    EXPECT_EQ(Names(records), (std::vector<std::string>{"Airy Pad", "Bright Lead", "Deep Bass"}));

    // A tag on two rows.
    Orvane::SparseSet<int64_t> tagged;
    tagged.AddSortedValue(rows[1].id);
    tagged.AddSortedValue(rows[2].id);
    ASSERT_TRUE(remote->AddTag(tagged, {"Favourite"}));
    rows = SqlRows();
    EXPECT_EQ(rows[0].tag.find("Favourite"), std::string::npos);
    EXPECT_NE(rows[1].tag.find("Favourite"), std::string::npos);
    EXPECT_NE(rows[2].tag.find("Favourite"), std::string::npos);
    Record lead;
    ASSERT_TRUE(remote->ReadRecord(rows[1].id, lead));
    ASSERT_EQ(lead.info().tag_size(), 1);
    EXPECT_EQ(lead.info().tag(0), "Favourite");

    // Delete: row and file go; the view and the client's reads agree.
    Orvane::SparseSet<int64_t> gone;
    gone.AddSortedValue(rows[2].id);
    ASSERT_TRUE(remote->DeleteSounds(gone));
    ASSERT_TRUE(Eventually([&] { return events.removed.load() == 1; }));
    EXPECT_EQ(SqlRows().size(), 2u);
    EXPECT_EQ(SoundFiles(), FilesOfRows());
    EXPECT_EQ(SoundFiles().size(), 2u);
    EXPECT_EQ(view->CountResults(), 2);
    Record none;
    EXPECT_FALSE(remote->ReadRecord(rows[2].id, none));
}

// A tag whose sound's record would pass the largest item the library reads back: the instrument refuses it, and
// the sound keeps its row and file and still exports.
TEST_F(RemoteSoundLibraryTest, ATagThatWouldLeaveASoundUnreadableIsRefusedAndTheSoundStillExports)
{
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(remote->ImportFromBuffer(SoundBuffer("Piano"), option, result));
    const std::vector<SqlRow> before = SqlRows();
    ASSERT_EQ(before.size(), 1u);
    std::string exported;
    ASSERT_TRUE(remote->ExportToBuffer(before[0].id, &exported, false));
    const std::set<std::string> files = SoundFiles();

    // Each text within its limit, the record over it.
    VelkProtocolMessage::AddTagRequest request;
    request.add_id_range(before[0].id);
    request.add_id_range(before[0].id + 1);
    request.add_tag(std::string(1048555, 't'));
    VelkProtocolMessage::AddTagResponse answer;
    answer.set_result(VelkProtocolMessage::RESULT_OK);
    client.GetSoundLibraryService()->AddTag(request, &answer, 60000);
    EXPECT_EQ(answer.result(), VelkProtocolMessage::RESULT_GENERIC_FAILURE);

    std::string again;
    ASSERT_TRUE(remote->ExportToBuffer(before[0].id, &again, false));
    EXPECT_TRUE(again == exported) << "the sound exports as it did";
    ASSERT_EQ(SqlRows().size(), 1u);
    EXPECT_EQ(SqlRows()[0].tag, "");
    EXPECT_EQ(SoundFiles(), files);
}

TEST_F(RemoteSoundLibraryTest, RowsAndViewsThatDoNotExistAreRefusedAndChangeNothing)
{
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(remote->ImportFromBuffer(SoundBuffer("Only"), option, result));
    const std::vector<SqlRow> before = SqlRows();
    ASSERT_EQ(before.size(), 1u);
    const int64_t missing = before[0].id + 100;

    Record record;
    EXPECT_FALSE(remote->ReadRecord(missing, record));
    Poco::UUID unknown("6e1e3f24-0b6a-4c57-9a4d-6c1f0e6f1a01");
    EXPECT_FALSE(remote->ReadRecord(unknown, record));
    VelkProtocolMessage::ObjectInfo info;
    info.set_uuid(std::string(16, '\x42'));
    info.set_name("Ghost");
    int64_t row = 0;
    EXPECT_FALSE(remote->UpdateObjectInfo(info, row));
    std::string buffer;
    EXPECT_FALSE(remote->ExportToBuffer(missing, &buffer, false));

    // A buffer that is no stored sound.
    EXPECT_FALSE(remote->ImportFromBuffer("not a stored sound", option, result));

    EXPECT_EQ(SqlRows().size(), 1u);
    EXPECT_EQ(SqlRows()[0].name, "Only");
    EXPECT_EQ(SoundFiles(), FilesOfRows());

    // A view id the instrument never gave: the view reads as empty.
    VelkProtocolMessage::CountResultsRequest count;
    count.set_view_id(12345);
    VelkProtocolMessage::CountResultsResponse answer;
    client.GetSoundLibraryService()->CountResults(count, &answer, 1000);
    EXPECT_EQ(answer.result(), VelkProtocolMessage::RESULT_NO_OBJECT);
}

TEST_F(RemoteSoundLibraryTest, AnImportWhoseAnswerIsLostLeavesRowsOnlyForCompleteSounds)
{
    // The connection drops while the instrument imports: the client hears nothing back (its call runs out of
    // time), the library keeps what it finished. The third buffer is cut short: the import stops there.
    client.SetRpcDeadlines(1000, 300);
    instrument.ScriptFault("SoundLibraryService", "ImportFromBuffer", {TestInstrument::Instrument::FaultKind::Drop});
    const std::string cut = SoundBuffer("Cut");
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    {
        // The instrument's import is held until the client has stopped waiting, so that it surely goes on after.
        HeldServe hold(instrument, "ImportFromBuffer");
        EXPECT_FALSE(remote->ImportFromBuffers(
            {SoundBuffer("First"), SoundBuffer("Second"), cut.substr(0, cut.size() - 3), SoundBuffer("Never")}, option,
            result, 8));
        EXPECT_TRUE(SqlRows().empty()) << "the import ran before the client stopped waiting";
        hold.WaitUntilHeld();
    }
    instrument.ClearFaults();
    client.SetRpcDeadlines(1000, 4000);
    // The instrument goes on with the import after the client has stopped waiting: the library is read once the
    // instrument's end of the call has returned. The limit only catches a hang.
    ASSERT_TRUE(instrument.WaitForHandled("SoundLibraryService", "ImportFromBuffer",
                                          Requests("SoundLibraryService", "ImportFromBuffer"), 120000));

    const std::vector<SqlRow> rows = SqlRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "First");
    EXPECT_EQ(rows[1].name, "Second");
    EXPECT_EQ(SoundFiles(), FilesOfRows());
    EXPECT_EQ(SoundFiles().size(), 2u);

    // The client, asking again, reads what SQLite holds.
    std::unique_ptr<Orvane::SoundDatabaseViewBase> view = remote->CreateView();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->CountResults(), 2);
    google::protobuf::RepeatedPtrField<Record> records;
    view->ReadRecords(records, 2, 0);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].id(), rows[0].id);
    EXPECT_EQ(records[1].id(), rows[1].id);
}

// A client's row range wider than the largest id (or beyond every id) reaches, over the wire, exactly the rows
// that exist in it, each request answered within its deadline.
TEST_F(RemoteSoundLibraryTest, ExtremeRowRangesFromAClientReachOnlyTheRowsThatExist)
{
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(remote->ImportFromBuffers({SoundBuffer("One"), SoundBuffer("Two")}, option, result, 8));
    ASSERT_EQ(SqlRows().size(), 2u);
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();

    Orvane::SparseSet<int64_t> beyond; // no row lies there
    beyond.AddRange({highest - 1, highest});
    EXPECT_TRUE(remote->AddTag(beyond, {"Nowhere"}));
    Orvane::SparseSet<int64_t> everything;
    everything.AddRange({lowest, highest});
    EXPECT_TRUE(remote->AddTag(everything, {"Everywhere"}));
    for(const SqlRow& row : SqlRows())
        EXPECT_EQ(row.tag, "Everywhere;");
    EXPECT_TRUE(remote->DeleteSounds(beyond));
    EXPECT_EQ(SqlRows().size(), 2u);
    EXPECT_TRUE(remote->DeleteSounds(everything));
    EXPECT_TRUE(SqlRows().empty());
    EXPECT_TRUE(SoundFiles().empty());
}

// Every request that names sounds by row id, at 0, -1 and the ends of the int64 range (alone, and as the ranges a
// set can send), and every view request by index at the ends of the int32 range, is answered and changes nothing.
// Under the sanitizer build, an overflow on the way ends the engine, and with it the test.
TEST_F(RemoteSoundLibraryTest, RequestsByRowIdsAtTheEndsOfTheRangeAreAnsweredAndChangeNothing)
{
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(remote->ImportFromBuffers({SoundBuffer("One"), SoundBuffer("Two")}, option, result, 8));
    const std::vector<SqlRow> before = SqlRows();
    ASSERT_EQ(before.size(), 2u);
    const std::set<std::string> files = SoundFiles();
    std::unique_ptr<Orvane::SoundDatabaseViewBase> view = remote->CreateView();
    ASSERT_TRUE(view);
    const auto* remoteView = dynamic_cast<Orvane::RemoteSoundDatabaseView*>(view.get());
    ASSERT_NE(remoteView, nullptr);
    const boost::intrusive_ptr<Orvane::Object> sound = Remote("|Sound");
    ASSERT_TRUE(sound);
    auto* library = client.GetSoundLibraryService();
    namespace Message = VelkProtocolMessage;

    // Whether the call was answered within a generous bound (it takes milliseconds), with the result.
    const auto answered = [](const std::function<void()>& call)
    {
        try
        {
            call();
            return true;
        }
        catch(const std::exception& error)
        {
            ADD_FAILURE() << "no answer: " << error.what();
            return false;
        }
    };
    constexpr int deadline = 10000;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();

    for(const int64_t id : {int64_t(0), int64_t(-1), highest, lowest})
    {
        SCOPED_TRACE("row id " + std::to_string(id));
        Message::ReadRecordRequest read;
        read.set_row_id(id);
        Message::ReadRecordResponse record;
        if(answered([&] { library->ReadRecord(read, &record, deadline); }))
        {
            EXPECT_EQ(record.result(), Message::RESULT_NO_OBJECT);
        }
        Message::ExportToBufferRequest exportRequest;
        exportRequest.add_row_id(id);
        Message::ExportToBufferResponse exported;
        if(answered([&] { library->ExportToBuffer(exportRequest, &exported, deadline); }))
        {
            EXPECT_NE(exported.result(), Message::RESULT_OK);
        }
        EXPECT_FALSE(sound->CopyFromDatabase(id, Orvane::Object::Internal));
        if(id != 0) // 0 asks for a new row
        {
            EXPECT_EQ(sound->WriteToDatabase(id, nullptr), 0);
        }
    }

    // Ranges that hold no row: empty, at either end, around -1 and 0.
    const std::vector<std::vector<int64_t>> ranges = {
        {lowest, lowest + 1}, {-1, 0},           {0, 1},      {highest - 1, highest},
        {highest, highest},   {highest, lowest}, {lowest, 1},
    };
    for(const std::vector<int64_t>& pairs : ranges)
    {
        SCOPED_TRACE("range " + std::to_string(pairs[0]) + ", " + std::to_string(pairs[1]));
        Message::ReadMultipleRecordsRequest read;
        Message::AddTagRequest addTag;
        Message::RemoveTagRequest removeTag;
        Message::DeleteSoundRequest deleteSound;
        Message::GetIndexOfRowIDRequest indexOf;
        indexOf.set_view_id(remoteView->GetViewId());
        addTag.add_tag("Edge");
        removeTag.add_tag("Edge");
        for(const int64_t value : pairs)
        {
            read.add_row_id(value);
            addTag.add_id_range(value);
            removeTag.add_id_range(value);
            deleteSound.add_id_range(value);
            indexOf.add_row_id(value);
        }
        Message::ReadMultipleRecordsResponse records;
        if(answered([&] { library->ReadMultipleRecords(read, &records, deadline); }))
        {
            EXPECT_EQ(records.record_size(), 0);
        }
        Message::AddTagResponse added;
        answered([&] { library->AddTag(addTag, &added, deadline); });
        Message::RemoveTagResponse removed;
        answered([&] { library->RemoveTag(removeTag, &removed, deadline); });
        Message::DeleteSoundResponse deleted;
        answered([&] { library->DeleteSound(deleteSound, &deleted, deadline); });
        Message::GetIndexOfRowIDResponse indexes;
        if(answered([&] { library->GetIndexOfRowID(indexOf, &indexes, deadline); }))
        {
            EXPECT_EQ(indexes.result(), Message::RESULT_OK);
            EXPECT_EQ(indexes.index_size(), 0);
        }
    }

    // Index ranges at the ends of the int32 range: the rows at the indexes that exist, no others.
    constexpr int32_t lowestIndex = std::numeric_limits<int32_t>::min();
    constexpr int32_t highestIndex = std::numeric_limits<int32_t>::max();
    struct IndexCase
    {
        std::vector<int32_t> pairs;
        size_t rows;
    };
    const IndexCase indexCases[] = {
        {{lowestIndex, lowestIndex + 1}, 0},   {{-1, 0}, 0},
        {{highestIndex - 1, highestIndex}, 0}, {{highestIndex, lowestIndex}, 0},
        {{lowestIndex, highestIndex}, 2},
    };
    for(const IndexCase& c : indexCases)
    {
        SCOPED_TRACE("index range " + std::to_string(c.pairs[0]) + ", " + std::to_string(c.pairs[1]));
        Message::GetRowIDOfIndexRequest asSet;
        Message::GetRowIDVectorOfIndexRequest asVector;
        asSet.set_view_id(remoteView->GetViewId());
        asVector.set_view_id(remoteView->GetViewId());
        for(const int32_t value : c.pairs)
        {
            asSet.add_index(value);
            asVector.add_index(value);
        }
        Message::GetRowIDOfIndexResponse setRows;
        if(answered([&] { library->GetRowIDOfIndex(asSet, &setRows, deadline); }))
        {
            EXPECT_EQ(setRows.row_id_size(), c.rows == 0 ? 0 : 2) << "one range of two consecutive rows";
        }
        Message::GetRowIDVectorOfIndexResponse vectorRows;
        if(answered([&] { library->GetRowIDVectorOfIndex(asVector, &vectorRows, deadline); }))
        {
            EXPECT_EQ((size_t) vectorRows.row_id_size(), c.rows);
        }
    }

    // A view's page at offsets and lengths at the ends of the int64 range: the rows that lie there, or refused.
    struct PageCase
    {
        int64_t offset, limit;
        int records; // -1: refused
    };
    constexpr int64_t int32Highest = std::numeric_limits<int32_t>::max();
    const PageCase pages[] = {
        {0, highest, -1},
        {highest, 1, -1},
        {lowest, highest, -1},
        {-1, 1, -1},
        {0, -1, -1},
        {0, int32Highest, 2},
        {1, int32Highest, 1},
        {int32Highest, int32Highest, 0},
        {int32Highest + 1, 1, -1},
        {0, 0, 0},
    };
    for(const PageCase& c : pages)
    {
        SCOPED_TRACE("page at " + std::to_string(c.offset) + ", " + std::to_string(c.limit) + " long");
        Message::ReadRecordsRequest read;
        read.set_view_id(remoteView->GetViewId());
        read.set_offset(c.offset);
        read.set_limit(c.limit);
        Message::ReadRecordsResponse records;
        if(answered([&] { library->ReadRecords(read, &records, deadline); }))
        {
            EXPECT_EQ(records.result(), c.records < 0 ? Message::RESULT_WRONG_PARAMETER : Message::RESULT_OK);
            EXPECT_EQ(records.record_size(), std::max(c.records, 0));
        }
    }

    // Ranges with those ends that hold both rows: both read, nothing past them.
    const std::vector<std::vector<int64_t>> holdingRanges = {
        {lowest, highest}, {-1, highest}, {lowest, 0, 1, highest}, {0, highest, lowest, 0}};
    for(const std::vector<int64_t>& pairs : holdingRanges)
    {
        SCOPED_TRACE("range from " + std::to_string(pairs[0]) + " holding both rows");
        Message::ReadMultipleRecordsRequest read;
        for(const int64_t value : pairs)
            read.add_row_id(value);
        Message::ReadMultipleRecordsResponse records;
        if(answered([&] { library->ReadMultipleRecords(read, &records, deadline); }))
        {
            EXPECT_EQ(records.result(), Message::RESULT_OK);
            ASSERT_EQ(records.record_size(), 2);
            EXPECT_EQ(records.record(0).id(), before[0].id);
            EXPECT_EQ(records.record(1).id(), before[1].id);
        }
    }

    // The requests that take row ids and that this engine does not serve are answered too, with an error.
    const auto refusedByTheEngine = [](const char* method, const std::function<void()>& call)
    {
        try
        {
            call();
            ADD_FAILURE() << method << " was answered as served";
        }
        catch(const rpcz::rpc_error& error)
        {
            EXPECT_EQ(error.get_status(), rpcz::status::APPLICATION_ERROR) << method << ": " << error.what();
        }
    };
    {
        Message::GetStorageSizeRequest size;
        Message::ExportLibraryRequest exportLibrary;
        Message::GetExampleRecordRequest example;
        Message::UpdateMetadataRequest metadata;
        Message::DuplicateSoundRequest duplicate;
        Message::UpdateProgramInPerformanceRequest update;
        for(const int64_t value : {lowest, highest, int64_t(-1), int64_t(0)})
        {
            size.add_row_id(value);
            exportLibrary.add_row_id_sparse_set(value);
            example.add_id_range(value);
            metadata.add_id_range(value);
            duplicate.add_source_id(value);
            update.add_id_range(value);
        }
        exportLibrary.set_folder_path((folder.path / "Exported").string());
        Message::GetStorageSizeResponse sized;
        Message::ExportLibraryResponse exported;
        Message::GetExampleRecordResponse exampled;
        Message::UpdateMetadataResponse updatedMetadata;
        Message::DuplicateSoundResponse duplicated;
        Message::UpdateProgramInPerformanceResponse updated;
        refusedByTheEngine("GetStorageSize", [&] { library->GetStorageSize(size, &sized, deadline); });
        refusedByTheEngine("ExportLibrary", [&] { library->ExportLibrary(exportLibrary, &exported, deadline); });
        refusedByTheEngine("GetExampleRecord", [&] { library->GetExampleRecord(example, &exampled, deadline); });
        refusedByTheEngine("UpdateMetadata", [&] { library->UpdateMetadata(metadata, &updatedMetadata, deadline); });
        refusedByTheEngine("DuplicateSound", [&] { library->DuplicateSound(duplicate, &duplicated, deadline); });
        refusedByTheEngine("UpdateProgramInPerformance",
                           [&] { library->UpdateProgramInPerformance(update, &updated, deadline); });
    }

    // The engine serves on: a row that exists is read, and an object answers.
    Message::ReadRecordRequest readFirst;
    readFirst.set_row_id(before[0].id);
    Message::ReadRecordResponse first;
    if(answered([&] { library->ReadRecord(readFirst, &first, deadline); }))
    {
        EXPECT_EQ(first.result(), Message::RESULT_OK);
        EXPECT_EQ(first.record().info().name(), "One");
    }
    std::string buffer;
    EXPECT_TRUE(Remote("|Output")->WriteToBuffer(&buffer));

    const std::vector<SqlRow> after = SqlRows();
    ASSERT_EQ(after.size(), before.size());
    for(size_t k = 0; k < after.size(); ++k)
        EXPECT_TRUE(after[k].id == before[k].id && after[k].name == before[k].name && after[k].tag == before[k].tag &&
                    after[k].uuid == before[k].uuid)
            << "row " << before[k].id << " changed";
    EXPECT_EQ(SoundFiles(), files);
}

TEST_F(RemoteSoundLibraryTest, RowSetsOfAnyWidthAreAnsweredWithTheIndexesOfTheViewsRows)
{
    std::vector<std::string> buffers;
    for(int k = 0; k < 20; ++k)
        buffers.push_back(SoundBuffer("Sound " + std::string(k < 10 ? "0" : "") + std::to_string(k)));
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(remote->ImportFromBuffers(buffers, option, result, 8));
    const std::vector<int64_t> rows = RowIds();
    ASSERT_EQ(rows.size(), 20u);

    // Sorted by name, descending: the row imported k-th stands at index 19 - k.
    std::unique_ptr<Orvane::SoundDatabaseViewBase> view = remote->CreateView();
    ASSERT_TRUE(view);
    auto* key = view->sortCondition.add_sort_key_order();
    key->set_key(Db::SortCondition::KEY_NAME);
    key->set_order(Db::SortCondition::ORDER_DESCENDING);
    view->SortConditionChanged();
    ASSERT_EQ(view->CountResults(), 20);
    const auto* remoteView = dynamic_cast<Orvane::RemoteSoundDatabaseView*>(view.get());
    ASSERT_NE(remoteView, nullptr);

    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    const int64_t first = rows.front(), last = rows.back();
    std::vector<int64_t> manyRanges; // 10,000 ranges 2^40 wide; the one from 0 holds every row
    for(int64_t k = -5000; k < 5000; ++k)
        manyRanges.insert(manyRanges.end(), {k << 40, (k << 40) + (int64_t(1) << 39)});
    struct SetCase
    {
        const char* name;
        std::vector<int64_t> pairs;
        std::vector<int> imported; // the k of each row the answer holds
    };
    std::vector<int> everyRow(20);
    for(int k = 0; k < 20; ++k)
        everyRow[(size_t) k] = k;
    const SetCase cases[] = {
        {"[0, 1000)", {0, 1000}, everyRow},
        {"[0, 2^40)", {0, int64_t(1) << 40}, everyRow},
        {"the whole int64 range", {lowest, highest}, everyRow},
        {"10,000 wide ranges", manyRanges, everyRow},
        {"negative ids", {lowest, 0}, {}},
        {"zero", {0, 1}, {}},
        {"the int64 ends", {lowest, lowest + 1, highest - 1, highest}, {}},
        {"empty and reversed ranges", {first, first, last, first}, {}},
        {"overlapping ranges, out of order",
         {first + 5, last + 1000, first, first + 2, first + 1, first + 6},
         everyRow},
        {"rows at both ends beside wide gaps", {lowest, first + 1, last, highest}, {0, 19}},
    };
    for(const SetCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        VelkProtocolMessage::GetIndexOfRowIDRequest request;
        request.set_view_id(remoteView->GetViewId());
        for(const int64_t value : c.pairs)
            request.add_row_id(value);
        VelkProtocolMessage::GetIndexOfRowIDResponse response;
        // A generous bound: the answer takes milliseconds; a walk over the set's width would take days.
        try
        {
            client.GetSoundLibraryService()->GetIndexOfRowID(request, &response, 10000);
        }
        catch(const std::exception& error)
        {
            ADD_FAILURE() << "no answer within 10 s: " << error.what();
            continue;
        }
        EXPECT_EQ(response.result(), VelkProtocolMessage::RESULT_OK);
        Orvane::SparseSet<int32_t> answered, expected;
        Orvane::ProtobufUtil::ReadSparseSet(response.index(), answered);
        for(const int k : c.imported)
            expected.AddRange({19 - k, 20 - k});
        EXPECT_EQ(answered.GetBoundaries(), expected.GetBoundaries());
    }
}

TEST_F(RemoteSoundLibraryTest, AViewRefusedWithoutAnIdListensToNothingAndLeavesNothingBehind)
{
    // The engine makes no view of a sound list: RESULT_NOT_IMPLEMENTED and no id. Id 0 names another object, so
    // the view must not listen under it, before or after it is gone.
    class CountingListener : public Orvane::SoundDatabaseViewBase::Listener
    {
    public:
        void SoundDatabaseViewUpdated(Orvane::SoundDatabaseViewBase*) override { ++calls; }
        std::atomic<int> calls{0};
    };
    CountingListener listener;
    auto view = std::make_unique<Orvane::RemoteSoundDatabaseView>(&client, Remote("|Output"));
    ASSERT_EQ(Requests("SoundLibraryService", "CreateView"), 1);
    EXPECT_EQ(view->GetViewId(), 0);
    view->listeners.Add(&listener);

    VelkProtocolMessage::ServerPublishMessage updated;
    updated.set_object_id(0);
    updated.mutable_sound_database_view_updated();
    instrument.Publish(updated);
    SyncPublished();
    EXPECT_EQ(listener.calls.load(), 0);

    view->listeners.Remove(&listener);
    view.reset();
    instrument.Publish(updated); // reached the freed view when it stayed listed under 0
    SyncPublished();
    EXPECT_EQ(listener.calls.load(), 0);
    EXPECT_EQ(Requests("SoundLibraryService", "DeleteView"), 1);
}
// A user's flat bank sent in WriteFile chunks into the instrument's file store and imported there through the
// service, as a client installs a bank: its multisamples get their rows, its file its place in the library, and
// the engine's registry plays them.
TEST_F(RemoteSoundLibraryTest, AUserBankSentInChunksAndImportedThroughTheServiceReachesTheLibraryAndTheEngine)
{
    const Orvane::VelkUuid bankId = SampleBankFiles::BankUuid(2, 5);
    const Poco::UUID positional(Orvane::VelkUuid(2, 2, 5, 0));
    const Poco::UUID own("5a5a0701-0000-4000-8000-000000000001");
    std::string ownBytes(16, '\0');
    own.copyTo(ownBytes.data());
    const std::string bank = SampleBankFiles::BytesOf(FlatBankRows::Build(SampleBankFiles::Bank(
        "User", 5, "Keys", {{"Piano"}, {"Organ", std::vector<uint8_t>(ownBytes.begin(), ownBytes.end())}})));

    const std::string remotePath = (folder.path / "Upload" / SampleBankFiles::UuidText(bankId)).string();
    constexpr size_t chunkBytes = 100; // several chunks under way, as the bank sender keeps them
    ASSERT_GT(bank.size(), 3 * chunkBytes);
    {
        Orvane::RemoteFileWriter writer(*client.GetRemoteFileSystem(), 4);
        writer.SetPath(Poco::Path(remotePath));
        size_t written = 0;
        for(size_t offset = 0; offset < bank.size(); offset += chunkBytes)
        {
            if(writer.IsFull())
            {
                ASSERT_TRUE(writer.TakeOldestAnswer(&written));
            }
            const size_t bytes = std::min(chunkBytes, bank.size() - offset);
            bank.copy(writer.NextChunk(bytes), bytes, offset);
            ASSERT_TRUE(writer.Send(offset));
        }
        while(writer.GetRequestsUnderWay() > 0)
            ASSERT_TRUE(writer.TakeOldestAnswer(&written));
    }
    ASSERT_GT(Requests("FileSystemService", "WriteFile"), 3);
    ASSERT_EQ(Orvane::DatabaseTest::FileBytes(remotePath), bank);

    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(remotePath);
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(remote->ImportFile(option, result));
    EXPECT_EQ(result.num_pcm_bank_files_imported, 1);
    EXPECT_EQ(result.num_records_imported, 2);
    // The registry is read bare, after the import registered the bank. The answer came over TCP, an order the
    // thread sanitizer does not see: the instrument's count of handled requests shows it.
    ASSERT_TRUE(instrument.WaitForHandled("SoundLibraryService", "ImportFile", 1));

    EXPECT_EQ(engine.Inspect(
                  [&](EngineInstrument::EngineTree&, Orvane::SoundLibrary& library)
                  {
                      Record piano, organ;
                      library.ReadRecord(positional, piano);
                      library.ReadRecord(own, organ);
                      const auto& registry = engine.GetEngineContext().GetSampleBankManager();
                      const Orvane::MultiSampleBase* played = registry.GetMultiSample(own);
                      return piano.info().name() + " " + organ.info().name() + " " +
                                 (played != nullptr ? played->GetMultiSampleName() : std::string("nothing")) + " " +
                                 Orvane::DatabaseTest::FileBytes(
                                     library.GetFilePathForUuid(Poco::UUID(bankId)).toString()) ==
                             "Piano Organ Organ " + bank;
                  }),
              true)
        << "the rows, what the engine plays, and the bank's file in the library";
    EXPECT_TRUE(Eventually([&] { return events.added.load() >= 2; })) << "the client heard of the rows";
}
} // namespace EndToEnd
