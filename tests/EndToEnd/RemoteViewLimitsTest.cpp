// Conditions that a client sends to the engine's views, at SQLite's limits and past them: each is refused when it is
// given, or queried whole, and no request ends the engine.
#include "API/Client/RemoteSoundDatabaseView.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Database/SoundDatabaseView.h"
#include "Database/SoundLibrary.h"
#include "EndToEndTestSupport.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/StorableObjectBase.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace EndToEnd
{
namespace
{
using Orvane::SoundLibraryBase;
using Record = VelkProtocolMessage::SoundDatabase::Record;
namespace Db = VelkProtocolMessage::SoundDatabase;
using Search = Db::SearchCondition;
using Sort = Db::SortCondition;
using Columns = google::protobuf::RepeatedField<int>;

// The records of the view's rows, as text.
std::vector<std::string> Records(Orvane::SoundDatabaseViewBase& view)
{
    // The fixture imports three sounds, so 100 is enough to fetch all the rows at once.
    google::protobuf::RepeatedPtrField<Record> records;
    view.ReadRecords(records, 100, 0);
    std::vector<std::string> texts;
    // The text of a whole record lets two views be compared field by field, in row order,
    // including which fields were read at all.
    for(const Record& record : records)
        texts.push_back(record.DebugString());
    return texts;
}

// Gives the names in the order of the view's rows, so a comparison with a list tests the sorting
// as well as the selection.
std::vector<std::string> Names(Orvane::SoundDatabaseViewBase& view)
{
    google::protobuf::RepeatedPtrField<Record> records;
    view.ReadRecords(records, 100, 0);
    std::vector<std::string> names;
    for(const Record& record : records)
        names.push_back(record.info().name());
    return names;
}

// What a case changes of a view's conditions.
enum class Part
{
    search,
    sort,
    columns
};

// Holds everything a view is created with. Each case copies a common start and edits the copy, so
// the parts it leaves alone stay the same for the views being compared.
struct Conditions
{
    Search search;
    Sort sort;
    Columns columns;
};
} // namespace

class RemoteViewLimitsTest : public EndToEndTest
{
protected:
    // A call's deadline bounds a failing run only: a busy machine, under a sanitizer, takes its time over a condition
    // at SQLite's limits.
    static constexpr int boundMs = 300000;

    void SetUp() override
    {
        // The base set-up comes first, since the client used below belongs to it.
        EndToEndTest::SetUp();
        client.SetRpcDeadlines(boundMs, boundMs);
        remote = client.GetSoundLibrary();
        ASSERT_NE(remote, nullptr);
        const auto sound = [](const char* name, const char* tag, const char* main, const char* type)
        {
            VelkProtocolMessage::ObjectInfo info;
            info.set_name(name);
            info.add_tag(tag);
            info.add_genre("Rock");
            info.add_instrument_main_category(main);
            // Deep Bass gets no additional type, so it stays in the result when type A is
            // excluded.
            if(type[0] != '\0')
                info.add_additional_type(type);
            return SoundBuffer(info);
        };
        SoundLibraryBase::ImportOption option;
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(remote->ImportFromBuffers({sound("Warm Pad", "Soft", "Strings", "A"),
                                               sound("Bright Lead", "Loud", "Brass", "B"),
                                               sound("Deep Bass", "Soft", "Bass", "")},
                                              option, result, 8));
        // The counts in the tests rest on these three sounds: two tagged Soft, one tagged Loud,
        // all of genre Rock.
        ASSERT_EQ(result.num_records_imported, 3);
    }

    // Views the engine holds: each one listens to the library.
    int EngineViews()
    {
        // Counts by notifying every listener with a callback that ignores the pointer and only
        // adds one. Views of other clients are counted too, so the number has meaning only when
        // compared with an earlier one.
        return Library(
            [](Orvane::SoundLibrary& library)
            {
                int listeners = 0;
                library.listeners.Notify([&](SoundLibraryBase::Listener*) { ++listeners; });
                return listeners;
            });
    }

    // Sends one part of the conditions to the engine's view, as any client may; the answer's result.
    VelkProtocolMessage::QueryResult Send(int64_t viewId, Part part, const Conditions& conditions)
    {
        // Uses the service stub directly instead of the client's view object, so the condition
        // reaches the engine as given and the engine's own result comes back.
        VelkProtocolMessage::SoundLibraryService_Stub& service = *client.GetSoundLibraryService();
        if(part == Part::search)
        {
            VelkProtocolMessage::SetSearchConditionRequest request;
            request.set_view_id(viewId);
            *request.mutable_search_condition() = conditions.search;
            VelkProtocolMessage::SetSearchConditionResponse response;
            service.SetSearchCondition(request, &response, client.GetRpcDeadline());
            return response.result();
        }
        if(part == Part::sort)
        {
            VelkProtocolMessage::SetSortConditionRequest request;
            request.set_view_id(viewId);
            *request.mutable_sort_condition() = conditions.sort;
            VelkProtocolMessage::SetSortConditionResponse response;
            service.SetSortCondition(request, &response, client.GetRpcDeadline());
            return response.result();
        }
        // What remains is Part::columns; a new value of Part would also end up here unless it gets
        // its own branch above.
        VelkProtocolMessage::SetReadColumnsRequest request;
        request.set_view_id(viewId);
        for(const int column : conditions.columns)
            request.add_read_column((Db::Column) column);
        VelkProtocolMessage::SetReadColumnsResponse response;
        service.SetReadColumns(request, &response, client.GetRpcDeadline());
        return response.result();
    }

    // Asks the engine for a view with all three parts at once and returns the raw answer. No
    // client object stands for the view it makes, so the caller has to delete it by the id in the
    // response.
    VelkProtocolMessage::CreateViewResponse CreateRaw(const Conditions& conditions)
    {
        VelkProtocolMessage::CreateViewRequest request;
        for(const int column : conditions.columns)
            request.add_read_column((Db::Column) column);
        *request.mutable_sort_condition() = conditions.sort;
        *request.mutable_search_condition() = conditions.search;
        VelkProtocolMessage::CreateViewResponse response;
        client.GetSoundLibraryService()->CreateView(request, &response, client.GetRpcDeadline());
        return response;
    }

    // Obtained from the client in SetUp and not deleted by the fixture.
    SoundLibraryBase* remote = nullptr;
};

// Each case gives one oversized condition to the engine in two ways, by changing an existing view
// and by creating a new one. If the condition is accepted, its rows must equal those of a small
// condition with the same meaning, which shows that nothing was cut off. If it is refused, the old
// rows must remain and no view may be added.
TEST_F(RemoteViewLimitsTest, ConditionsPastSQLitesLimitsAreRefusedOrQueriedWholeAndEveryViewGoesOnAnswering)
{
    // Another client's view, read after every case.
    Orvane::Client other;
    ClientTest::UseShortTiming(other);
    ASSERT_EQ(ClientTest::ConnectAnswered(other, instrument.Host(), instrument.Port()), Orvane::Client::Connected);
    other.SetRpcDeadlines(boundMs, boundMs);
    // Created without conditions, so it shows all three sounds, whatever is done to the first
    // client's views.
    std::unique_ptr<Orvane::SoundDatabaseViewBase> othersView = other.GetSoundLibrary()->CreateView();
    ASSERT_EQ(othersView->CountResults(), 3);

    // Every view starts with the tag Soft, sorted by name: what a refused condition leaves it with.
    Conditions start;
    // Selects Deep Bass and Warm Pad; Bright Lead is tagged Loud and stays out.
    start.search.add_tag_group()->add_tag("Soft");
    start.sort.add_sort_key_order()->set_key(Sort::KEY_NAME);
    const std::vector<std::string> startNames = {"Deep Bass", "Warm Pad"};

    // Adds count values, "none 0", "none 1" and so on, that match no sound. They make a condition
    // larger without changing which rows it selects.
    const auto fillers = [](Search& s, int count, const std::function<void(Search&, const std::string&)>& add)
    {
        for(int i = 0; i < count; ++i)
            add(s, "none " + std::to_string(i));
    };
    const auto tags = [&](int count)
    {
        // Copies its captures because count is a parameter of the outer lambda and is gone by the
        // time a case runs this one. The group ends up with exactly count tags: for 999, Soft, 997
        // fillers and Loud. Loud comes last, so a query that lost the end of the list would miss
        // Bright Lead.
        return [=](Conditions& c)
        {
            auto* group = c.search.mutable_tag_group(0); // with Soft
            fillers(c.search, count - 2, [&](Search&, const std::string& tag) { group->add_tag(tag); });
            group->add_tag("Loud");
        };
    };
    const auto groups = [&](int count)
    {
        return [=](Conditions& c)
        {
            // Removes the starting group so that the number of groups is exactly count.
            c.search.clear_tag_group();
            fillers(c.search, count,
                    [](Search& s, const std::string& tag)
                    {
                        // Every group pairs a tag that no sound has with Soft, so each one matches
                        // the same two sounds and 999 groups select what one does.
                        auto* group = s.add_tag_group();
                        group->add_tag(tag);
                        group->add_tag("Soft");
                    });
        };
    };
    const auto instruments = [&](int count)
    {
        return [=](Conditions& c)
        {
            fillers(c.search, count - 1,
                    [](Search& s, const std::string& main) { s.add_instrument()->set_main_category(main); });
            // The one category that a sound has comes after the fillers, so losing the tail of the
            // list would lose Warm Pad.
            c.search.add_instrument()->set_main_category("Strings");
        };
    };
    const auto types = [&](int count, bool excluded)
    {
        return [=](Conditions& c)
        {
            // One builder serves both directions, so the included and the excluded lists have the
            // same length and order.
            const auto add = [excluded](Search& s, const std::string& type)
            { excluded ? s.add_exclude_additional_type(type) : s.add_additional_type(type); };
            fillers(c.search, count - 1, add);
            // The real type goes last. If the end of the list were dropped, Warm Pad would be
            // missing from the included case and would reappear in the excluded one.
            add(c.search, "A");
        };
    };
    // "Pad" and then "%" up to the length: the same rows as "Pad".
    const auto keyword = [](size_t length)
    {
        return [=](Conditions& c)
        {
            // Without the Soft group the keyword alone decides which rows are found.
            c.search.clear_tag_group();
            // In LIKE, "%" matches any run of characters, even none, so the padding adds length
            // but no restriction. The length must be at least 3, since the unsigned subtraction
            // would wrap below that; keyword(3) is plain "Pad".
            c.search.set_keyword("Pad" + std::string(length - 3, '%'));
        };
    };
    // Works like the keyword but keeps the Soft group. The length must be at least 4, the size of
    // "Rock"; genre(49997) appends 49,993 "%" signs.
    const auto genre = [](size_t length)
    { return [=](Conditions& c) { c.search.set_genre("Rock" + std::string(length - 4, '%')); }; };
    const auto sortKeys = [](int count)
    {
        // Alternates rating and name, so two keys already settle the order and the repeats after
        // them cannot change it. The order is descending, the reverse of the starting one, so a
        // sort condition that was ignored would show in the rows.
        return [=](Conditions& c)
        {
            c.sort.clear_sort_key_order();
            for(int k = 0; k < count; ++k)
            {
                auto* key = c.sort.add_sort_key_order();
                key->set_key(k % 2 ? Sort::KEY_NAME : Sort::KEY_RATING);
                key->set_order(Sort::ORDER_DESCENDING);
            }
        };
    };
    const auto columns = [](int count)
    {
        // The starting list is empty, so the view reads exactly count columns, alternating rating
        // and name. A record holds each field once, so the repeats give the same records as
        // columns(2).
        return [=](Conditions& c)
        {
            for(int k = 0; k < count; ++k)
                c.columns.Add(k % 2 ? Db::COLUMN_NAME : Db::COLUMN_RATING);
        };
    };

    struct Case
    {
        const char* name;
        Part part;
        // Edits a copy of the starting conditions into the large one under test.
        std::function<void(Conditions&)> given;
        std::function<void(Conditions&)> small; // gives the same rows; none when the condition is refused
    };
    // The sizes sit in pairs around an edge where there is one. A keyword of 49,998 bytes is still
    // queried and one of 49,999 is refused, near SQLite's default limit of 50,000 bytes for a LIKE
    // pattern. Sort keys and read columns go up to and past 2,000, its default limit on columns,
    // and must still be answered in full.
    const Case cases[] = {
        {"a group of 999 tags", Part::search, tags(999), tags(2)},
        {"a group of 1,000 tags", Part::search, tags(1000), tags(2)},
        {"999 tag groups", Part::search, groups(999), groups(1)},
        {"1,000 tag groups", Part::search, groups(1000), groups(1)},
        {"5,000 instruments", Part::search, instruments(5000), instruments(1)},
        {"5,000 additional types", Part::search, types(5000, false), types(1, false)},
        {"5,000 excluded additional types", Part::search, types(5000, true), types(1, true)},
        {"a keyword of 49,998 bytes", Part::search, keyword(49998), keyword(3)},
        {"a keyword of 49,999 bytes", Part::search, keyword(49999), nullptr},
        {"a genre of 49,997 bytes", Part::search, genre(49997), genre(4)},
        {"a genre of 1 MiB", Part::search, genre(1 << 20), nullptr},
        {"a keyword of 1 MiB", Part::search, keyword(1 << 20), nullptr},
        {"1,999 sort keys", Part::sort, sortKeys(1999), sortKeys(2)},
        {"2,000 sort keys", Part::sort, sortKeys(2000), sortKeys(2)},
        {"2,000 read columns", Part::columns, columns(2000), columns(2)},
        {"2,001 read columns", Part::columns, columns(2001), columns(2)},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh view for each case, so that no condition carries over from the case before.
        std::unique_ptr<Orvane::SoundDatabaseViewBase> view =
            remote->CreateView(start.columns, start.sort, start.search);
        // Send needs the engine's id for the view. The cast to a reference throws if the library
        // returned another kind of view.
        const int64_t viewId = dynamic_cast<Orvane::RemoteSoundDatabaseView&>(*view).GetViewId();
        ASSERT_NE(viewId, 0);
        ASSERT_EQ(Names(*view), startNames);
        // Counted once this case's view exists, so a refused creation must leave the number
        // unchanged.
        const int views = EngineViews();
        Conditions given = start;
        c.given(given);

        // Covers both requests, the change and the creation. GoogleTest allows one stderr capture
        // at a time, so it has to end before another begins.
        testing::internal::CaptureStderr();
        const VelkProtocolMessage::QueryResult result = Send(viewId, c.part, given);
        const VelkProtocolMessage::CreateViewResponse created = CreateRaw(given);
        const std::string said = testing::internal::GetCapturedStderr();
        if(c.small == nullptr)
        {
            // Refused when given, saying which limit; the view keeps its condition, and no view is made.
            EXPECT_EQ(result, VelkProtocolMessage::RESULT_WRONG_PARAMETER);
            EXPECT_EQ(Names(*view), startNames);
            EXPECT_EQ(created.result(), VelkProtocolMessage::RESULT_WRONG_PARAMETER);
            EXPECT_EQ(created.view_id(), 0);
            EXPECT_EQ(EngineViews(), views);
            // Asks the engine's own check for the expected wording, so this test need not repeat
            // the sentence.
            const std::string refusal = Orvane::SoundDatabaseView::SearchConditionRefusal(given.search);
            // Pins the reason to the LIKE pattern; the check after it only proves that the logged
            // text and the computed text agree.
            EXPECT_NE(refusal.find(" bytes makes a LIKE pattern of "), std::string::npos) << refusal;
            EXPECT_NE(said.find("The view's search condition is refused: " + refusal + "."), std::string::npos) << said;
        }
        else
        {
            // Queried whole: the rows of the small condition, from a view given it and from one made with it.
            Conditions small = start;
            c.small(small);
            // The reference result, made through the client with the small condition.
            std::unique_ptr<Orvane::SoundDatabaseViewBase> expected =
                remote->CreateView(small.columns, small.sort, small.search);
            const std::vector<std::string> records = Records(*expected);
            // Two empty results would compare equal and prove nothing, so the small condition has
            // to find something.
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(result, VelkProtocolMessage::RESULT_OK);
            // The same view that was created with the starting conditions now has to count and
            // return the rows of the new one.
            EXPECT_EQ(view->CountResults(), (int) records.size());
            EXPECT_EQ(Records(*view), records);
            EXPECT_EQ(created.result(), VelkProtocolMessage::RESULT_OK);
            // A third way in: the large condition is given to the client's own CreateView, and the
            // resulting view is read.
            std::unique_ptr<Orvane::SoundDatabaseViewBase> made =
                remote->CreateView(given.columns, given.sort, given.search);
            EXPECT_EQ(Records(*made), records);
            // The view from CreateRaw has no client object to release it and would otherwise stay
            // in the engine, listening to the library, for the remaining cases.
            VelkProtocolMessage::DeleteViewRequest remove;
            remove.set_view_id(created.view_id());
            VelkProtocolMessage::DeleteViewResponse removed;
            client.GetSoundLibraryService()->DeleteView(remove, &removed, client.GetRpcDeadline());
        }
        // The other client's view still shows all three sounds, so neither a refusal nor a large
        // query has disturbed it.
        EXPECT_EQ(othersView->CountResults(), 3);
        EXPECT_EQ(Names(*othersView).size(), 3u);
    }
}

// A view whose query the database fails (here a column gone from under it) is answered as a failure, saying why;
// the engine goes on answering every other view, and this one once the column is back.
TEST_F(RemoteViewLimitsTest, AQueryTheDatabaseFailsIsAnsweredAsAFailureAndTheEngineGoesOnServing)
{
    Orvane::Client other;
    ClientTest::UseShortTiming(other);
    ASSERT_EQ(ClientTest::ConnectAnswered(other, instrument.Host(), instrument.Port()), Orvane::Client::Connected);
    other.SetRpcDeadlines(boundMs, boundMs);
    std::unique_ptr<Orvane::SoundDatabaseViewBase> othersView = other.GetSoundLibrary()->CreateView();
    Conditions soft;
    soft.search.add_tag_group()->add_tag("Soft");
    std::unique_ptr<Orvane::SoundDatabaseViewBase> view = remote->CreateView(soft.columns, soft.sort, soft.search);
    const int64_t viewId = dynamic_cast<Orvane::RemoteSoundDatabaseView&>(*view).GetViewId();
    ASSERT_EQ(view->CountResults(), 2);

    // Renames a column of the Sounds table through a separate connection to the library's file.
    // The names are joined into the SQL text because SQL cannot bind identifiers as parameters, so
    // they must be plain column names. The keyword "now" runs the statement at once.
    const auto renameTag = [&](const char* from, const char* to)
    {
        Poco::Data::SQLite::Connector::registerConnector();
        Library(
            [&](Orvane::SoundLibrary& library)
            {
                Poco::Data::Session session("SQLite", library.GetDatabaseFile().toString());
                session << std::string("ALTER TABLE Sounds RENAME COLUMN ") + from + " TO " + to,
                    Poco::Data::Keywords::now;
                return 0;
            });
    };
    // The view searches by tag, so its query now refers to a column that the table no longer has.
    renameTag("Tag", "Hidden");
    // The library's change marks every view for a rebuild at its next query.
    ASSERT_TRUE(Send(viewId, Part::search, soft) == VelkProtocolMessage::RESULT_OK);

    // Sends the raw requests first, to see the engine's own answers and what it logs before the
    // client's view object interprets a failure.
    testing::internal::CaptureStderr();
    VelkProtocolMessage::CountResultsRequest count;
    count.set_view_id(viewId);
    VelkProtocolMessage::CountResultsResponse counted;
    client.GetSoundLibraryService()->CountResults(count, &counted, client.GetRpcDeadline());
    VelkProtocolMessage::ReadRecordsRequest read;
    read.set_view_id(viewId);
    read.set_limit(10);
    VelkProtocolMessage::ReadRecordsResponse records;
    client.GetSoundLibraryService()->ReadRecords(read, &records, client.GetRpcDeadline());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(counted.result(), VelkProtocolMessage::RESULT_GENERIC_FAILURE);
    EXPECT_EQ(records.result(), VelkProtocolMessage::RESULT_GENERIC_FAILURE);
    // The answer carries no records, so the result is what tells a failure from a view without
    // rows.
    EXPECT_EQ(records.record_size(), 0);
    EXPECT_NE(said.find("The request CountResults was answered as a failure: "), std::string::npos) << said;
    // The logged reason has to name the missing column, so that the cause can be found from the
    // log.
    EXPECT_NE(said.find("Tag"), std::string::npos) << said;
    // The project's client says the failure, never an empty view.
    testing::internal::CaptureStderr();
    // A count of 0 would look like an empty view; -1 keeps the failure distinct.
    EXPECT_EQ(view->CountResults(), -1);
    const std::string told = testing::internal::GetCapturedStderr();
    // Fetches the details of the failed count just made. The ASSERT on it must come before the
    // dereferences below, since the optional may be empty.
    const auto failure = dynamic_cast<Orvane::RemoteSoundDatabaseView&>(*view).TakeReadFailure();
    ASSERT_TRUE(failure.has_value());
    // The engine did reply, and its reply was the failure; the result below is the one it sent.
    EXPECT_TRUE(failure->answered);
    EXPECT_EQ(failure->result, VelkProtocolMessage::RESULT_GENERIC_FAILURE);
    EXPECT_NE(failure->reason.find("CountResults"), std::string::npos) << failure->reason;
    // The reason kept for the caller is also written to stderr.
    EXPECT_NE(told.find(failure->reason), std::string::npos) << told;

    // Every other view is answered meanwhile, and so is the engine's object service.
    EXPECT_EQ(othersView->CountResults(), 3);
    EXPECT_EQ(Names(*othersView).size(), 3u);
    std::string buffer;
    // Goes through the object service instead of the library service, so it shows that the failed
    // query did not stop the rest of the engine.
    EXPECT_TRUE(Remote("|Output")->WriteToBuffer(&buffer));

    renameTag("Hidden", "Tag");
    // No condition is sent again and no view is created anew: the same view recovers by itself and
    // finds the two Soft sounds.
    EXPECT_EQ(view->CountResults(), 2);
}
} // namespace EndToEnd
