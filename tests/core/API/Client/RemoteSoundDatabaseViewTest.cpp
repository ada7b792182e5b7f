/*
 * Checks a remote view of the sound database through its traffic: each test creates a view from
 * the library proxy, calls it, and compares the answers and the requests recorded by the test
 * instrument. Unless a test replaces them, the instrument serves the rows 40, 41, 42 and 90, from
 * which the expected counts, indexes and ranges follow. Notices run the other way: a message
 * published under a view's id reaches that view's listeners on the thread "Client", so a test
 * calls Sync before it counts log lines.
 */
#include "API/Client/RemoteSoundDatabaseView.h"
#include "RemoteSoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using Orvane::RemoteSoundDatabaseView;
using Orvane::SoundDatabaseViewBase;
using Orvane::SparseSet;
using SoundLibraryTest::LibraryRequests;
using SoundLibraryTest::ValuesOf;
using TestInstrument::Instrument;
using TestInstrument::SoundLibraryService;
namespace Messages = VelkProtocolMessage;

namespace
{
// The thread name is part of the log line, so one count of "view updated Client" checks both that
// the notice arrived and which thread delivered it.
class ViewLogListener : public SoundDatabaseViewBase::Listener
{
public:
    explicit ViewLogListener(ClientTest::EventLog& log) : log(log) {}
    void SoundDatabaseViewUpdated(SoundDatabaseViewBase*) override
    {
        log.Add("view updated " + ClientTest::CurrentThreadName());
    }

private:
    ClientTest::EventLog& log;
};

class RemoteSoundDatabaseViewTest : public SoundLibraryTest::SoundLibraryFixture
{
protected:
    void SetUp() override
    {
        SoundLibraryFixture::SetUp();
        // Three consecutive ids and a gap make an index distinguishable from a row id and force a
        // set of all rows to split into two ranges.
        service.SetViewRows({40, 41, 42, 90});
        Connect();
    }

    // The mutable accessor alone marks the submessage as present; it carries no fields, so the id
    // given to Publish is the only thing that names the view.
    void PublishViewUpdated(int64_t viewId)
    {
        Messages::ServerPublishMessage message;
        message.mutable_sound_database_view_updated();
        SoundLibraryService::Publish(instrument, viewId, message);
    }

    ViewLogListener listener{log};
};
} // namespace

TEST_F(RemoteSoundDatabaseViewTest, CreateViewCarriesTheQueryAndRegistersUnderTheReturnedId)
{
    google::protobuf::RepeatedField<int> columns;
    // Column 3 goes before column 1 so that the check below would notice a request that sorted
    // them.
    columns.Add(Messages::SoundDatabase::Column(3));
    columns.Add(Messages::SoundDatabase::Column(1));
    Messages::SoundDatabase::SortCondition sort;
    sort.add_sort_key_order()->set_order(Messages::SoundDatabase::SortCondition::ORDER_DESCENDING);
    Messages::SoundDatabase::SearchCondition search;
    search.set_keyword("pad");
    auto view = library->CreateView(columns, sort, search);
    ASSERT_NE(view, nullptr);
    view->listeners.Add(&listener);
    EXPECT_EQ(view->GetSoundLibrary(), library);
    EXPECT_EQ(view->GetAssociatedSoundList(), nullptr);

    const auto created = LibraryRequests<Messages::CreateViewRequest>(instrument, "CreateView");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(ValuesOf(created[0].read_column()), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(created[0].sort_condition().sort_key_order(0).order(),
              Messages::SoundDatabase::SortCondition::ORDER_DESCENDING);
    EXPECT_EQ(created[0].search_condition().keyword(), "pad");
    EXPECT_EQ(created[0].sound_list_object_id(), 0);
    EXPECT_EQ(dynamic_cast<RemoteSoundDatabaseView&>(*view).GetViewId(), SoundLibraryService::kFirstViewId);

    // A changed sort condition is sent; only the instrument's notice tells the listeners, on "Client".
    view->sortCondition.mutable_sort_key_order(0)->set_order(Messages::SoundDatabase::SortCondition::ORDER_ASCENDING);
    // Editing the public sortCondition is a plain message write; this call is what sends the new
    // value.
    view->SortConditionChanged();
    const auto sorts = LibraryRequests<Messages::SetSortConditionRequest>(instrument, "SetSortCondition");
    ASSERT_EQ(sorts.size(), 1u);
    EXPECT_EQ(sorts[0].view_id(), SoundLibraryService::kFirstViewId);
    EXPECT_EQ(sorts[0].sort_condition().sort_key_order(0).order(),
              Messages::SoundDatabase::SortCondition::ORDER_ASCENDING);
    // Without this wait the zero count could pass merely because a notice was still on its way.
    Sync();
    EXPECT_EQ(log.Count("view updated Client"), 0);

    PublishViewUpdated(SoundLibraryService::kFirstViewId + 1); // another view's notice
    PublishViewUpdated(SoundLibraryService::kFirstViewId);
    Sync();
    // Both notices have been handled by now, so a count of one shows that the notice for the
    // neighbouring id was filtered out.
    EXPECT_EQ(log.Count("view updated Client"), 1);
    view->listeners.Remove(&listener);

    // Destroying the view sends DeleteView, and the request is recorded by the time reset returns,
    // so no Sync is needed.
    view.reset();
    const auto deleted = LibraryRequests<Messages::DeleteViewRequest>(instrument, "DeleteView");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].view_id(), SoundLibraryService::kFirstViewId);
}

TEST_F(RemoteSoundDatabaseViewTest, RowsAndIndexesComeFromTheInstrumentsView)
{
    auto view = library->CreateView();
    EXPECT_EQ(view->CountResults(), 4);
    EXPECT_EQ(view->GetIndexOfRowID(42), 2);
    EXPECT_EQ(view->GetIndexOfRowID(43), -1);
    EXPECT_EQ(view->GetRowIDOfIndex(3), 90);
    // Index 4 is one past the last row. A missing row id is reported as 0, while a missing index
    // above is -1.
    EXPECT_EQ(view->GetRowIDOfIndex(4), 0);
    const auto asked = LibraryRequests<Messages::GetIndexOfRowIDRequest>(instrument, "GetIndexOfRowID");
    ASSERT_EQ(asked.size(), 2u);
    // A single id travels as a half-open range, 42 to 43.
    EXPECT_EQ(ValuesOf(asked[0].row_id()), (std::vector<int64_t>{42, 43}));

    SparseSet<int64_t> rows;
    rows.AddRange({41, 43});
    rows.AddRange({90, 95});
    SparseSet<int32_t> indexes;
    indexes.AddRange({7, 8}); // replaced by the answer
    view->GetIndexOfRowID(rows, indexes);
    // Rows 41, 42 and 90 sit at indexes 1, 2 and 3, which join into the range 1 to 4; the ids 43
    // and 91 to 94 are not in the view and add nothing.
    EXPECT_EQ(indexes.GetBoundaries(), (std::vector<int32_t>{1, 4}));

    SparseSet<int32_t> wanted;
    wanted.AddRange({3, 4});
    wanted.AddRange({0, 1});
    std::vector<int64_t> inOrder;
    view->GetRowIDOfIndex(wanted, inOrder);
    // Index 3 was added before index 0, yet the rows come back in ascending index order.
    EXPECT_EQ(inOrder, (std::vector<int64_t>{40, 90}));

    google::protobuf::RepeatedPtrField<Messages::SoundDatabase::Record> records;
    // Two records starting at index 1, hence rows 41 and 42.
    view->ReadRecords(records, 2, 1);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].id(), 42);

    SparseSet<int64_t> all;
    view->GetAllRowIDs(all);
    EXPECT_EQ(all.GetBoundaries(), (std::vector<int64_t>{40, 43, 90, 91}));
}

TEST_F(RemoteSoundDatabaseViewTest, AnEmptyViewAsksForTheEmptyIndexSet)
{
    service.SetViewRows({});
    auto view = library->CreateView();
    // Connecting and creating the view have already sent requests, so the new ones are found
    // relative to this count.
    const int before = (int) instrument.Requests().size();
    SparseSet<int64_t> rows;
    view->GetAllRowIDs(rows);
    EXPECT_TRUE(rows.IsEmpty());
    const auto requests = instrument.Requests();
    // Two requests even for no rows: the count is asked first, then the row ids for an index set
    // that is empty. The assertion must stop the test here, since the next lines index into the
    // list.
    ASSERT_EQ((int) requests.size(), before + 2);
    EXPECT_EQ(requests[before].method, "CountResults");
    EXPECT_EQ(requests[before + 1].method, "GetRowIDOfIndex");
    Messages::GetRowIDOfIndexRequest asked;
    ASSERT_TRUE(asked.ParseFromString(requests[before + 1].payload));
    EXPECT_EQ(asked.index_size(), 0);
}

TEST_F(RemoteSoundDatabaseViewTest, RaisedErrorsGiveTheFixedAnswers)
{
    instrument.ScriptFault("SoundLibraryService", "CreateView",
                           Instrument::Fault{Instrument::FaultKind::ErrorHeader, 0, 1});
    auto view = library->CreateView();
    // A failed CreateView still yields a usable object, with view id 0.
    EXPECT_EQ(dynamic_cast<RemoteSoundDatabaseView&>(*view).GetViewId(), 0);

    for(const char* method : {"CountResults", "GetIndexOfRowID", "GetRowIDOfIndex"})
        instrument.ScriptFault("SoundLibraryService", method,
                               Instrument::Fault{Instrument::FaultKind::ErrorHeader, 0, 1});
    // Each scripted fault is used up by one call: this count fails and gives 0, the later one
    // gives 4.
    EXPECT_EQ(view->CountResults(), 0);
    EXPECT_EQ(view->GetIndexOfRowID(40), -1);
    SparseSet<int32_t> indexes;
    indexes.AddRange({0, 1});
    SparseSet<int64_t> rows;
    rows.AddRange({5, 6});
    view->GetRowIDOfIndex(indexes, rows);
    EXPECT_EQ(rows.GetBoundaries(), (std::vector<int64_t>{5, 6})); // left as it was
    EXPECT_EQ(view->CountResults(), 4);                            // requests still go, for view 0

    view.reset();
    const auto deleted = LibraryRequests<Messages::DeleteViewRequest>(instrument, "DeleteView");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].view_id(), 0);
}

TEST_F(RemoteSoundDatabaseViewTest, DestroyingAViewOfASilentInstrumentReturnsWithinItsWait)
{
    client.SetRpcDeadlines(5000, 10000);
    auto view = library->CreateView();
    instrument.ScriptFault("SoundLibraryService", "DeleteView", Instrument::Fault{Instrument::FaultKind::Drop, 0, 1});
    const auto start = std::chrono::steady_clock::now();
    view.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The limit comes from the view's own delete deadline, not from the RPC deadlines set above,
    // plus 400 ms of slack.
    EXPECT_LT(elapsed, std::chrono::milliseconds(RemoteSoundDatabaseView::kDeleteViewDeadlineMs + 400));
    // The dropped request is not sent again.
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "DeleteView"), 1);
}
