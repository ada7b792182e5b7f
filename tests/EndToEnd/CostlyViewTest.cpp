// A client's costly view, read in a loop, seen from the others: their views, record reads, writes and object
// requests are answered while its query runs, its own client hears of a read past its deadline as a failure, and the
// engine stops when asked while the query runs. The query is held inside SQLite (HeldLike), so that its cost is as
// long as the test wants.
#include "API/Client/RemoteSoundDatabaseView.h"
#include "EndToEndTestSupport.h"

#include "core/Database/HeldLike.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace EndToEnd
{
namespace
{
using Orvane::RemoteSoundDatabaseView;
using Orvane::SoundLibraryBase;
namespace Db = VelkProtocolMessage::SoundDatabase;

// The bound of a failing run's waits: a busy machine, under a sanitizer, answers within it.
constexpr int kBoundMs = 60000;

class CostlyViewTest : public EndToEndTest
{
protected:
    static constexpr int kSounds = 40;

    void SetUp() override
    {
        EndToEndTest::SetUp();
        client.SetRpcDeadlines(kBoundMs, kBoundMs);
        std::vector<std::string> buffers;
        for(int i = 0; i < kSounds; ++i)
        {
            VelkProtocolMessage::ObjectInfo info;
            info.set_name("Sound " + std::to_string(i));
            info.add_tag("costly");
            buffers.push_back(SoundBuffer(info));
        }
        SoundLibraryBase::ImportOption option;
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(client.GetSoundLibrary()->ImportFromBuffers(buffers, option, result, kSounds));
        ASSERT_EQ(result.num_records_imported, kSounds);
        firstRow = result.imported_records.front().row_id;
    }

    void TearDown() override
    {
        other.Close();
        EndToEndTest::TearDown();
    }

    // A view whose query tests every row against many tags, "costly" among them (the pattern held).
    std::unique_ptr<Orvane::SoundDatabaseViewBase> CostlyView()
    {
        Db::SearchCondition search;
        auto* group = search.add_tag_group();
        for(int i = 0; i < 50; ++i)
            group->add_tag("none " + std::to_string(i));
        group->add_tag("costly");
        auto view = client.GetSoundLibrary()->CreateView({}, {}, search);
        EXPECT_NE(dynamic_cast<RemoteSoundDatabaseView&>(*view).GetViewId(), 0);
        return view;
    }

    // Another client, as any program on the network.
    void ConnectOther()
    {
        ClientTest::UseShortTiming(other);
        ASSERT_EQ(ClientTest::ConnectAnswered(other, instrument.Host(), instrument.Port()), Orvane::Client::Connected);
        other.SetRpcDeadlines(kBoundMs, kBoundMs);
    }

    int64_t firstRow = 0;
    Orvane::Client other;
};

TEST_F(CostlyViewTest, OtherClientsAreAnsweredWhileAViewsQueryRunsAndItsClientHearsOfAReadPastItsDeadline)
{
    ConnectOther();
    std::unique_ptr<Orvane::SoundDatabaseViewBase> othersView = other.GetSoundLibrary()->CreateView();
    ASSERT_EQ(othersView->CountResults(), kSounds);
    std::unique_ptr<Orvane::SoundDatabaseViewBase> costly = CostlyView();
    auto& costlyRemote = dynamic_cast<RemoteSoundDatabaseView&>(*costly);

    Orvane::DatabaseTest::HeldLike held("%costly;%");
    // The costly view's client reads it in a loop, each read waiting a second at most: the first is held, and passes
    // its deadline.
    client.SetRpcDeadlines(1000, 1000);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::optional<RemoteSoundDatabaseView::ReadFailure>>> reads; // guarded by mutex
    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            while(!done.load())
            {
                const int count = costly->CountResults();
                std::optional<RemoteSoundDatabaseView::ReadFailure> failure = costlyRemote.TakeReadFailure();
                std::lock_guard<std::mutex> lock(mutex);
                reads.emplace_back(count, std::move(failure));
                changed.notify_all();
            }
        });
    const auto waitForReads = [&](auto enough)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return enough(reads); });
    };
    ASSERT_TRUE(held.WaitUntilHeld());

    // The held read passes its deadline: a failure with its reason, not an empty view.
    ASSERT_TRUE(waitForReads([](const auto& got) { return !got.empty(); }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(reads[0].first, -1);
        ASSERT_TRUE(reads[0].second.has_value()) << "a read past its deadline was taken for a view of "
                                                 << reads[0].first << " rows";
        EXPECT_FALSE(reads[0].second->answered);
        EXPECT_EQ(reads[0].second->method, "CountResults");
        std::cout << "The costly view's client was told: " << reads[0].second->reason << "\n";
        EXPECT_NE(reads[0].second->reason.find("no answer"), std::string::npos) << reads[0].second->reason;
    }

    // While the query is still held, the other client is answered: another view, a record, a write, an object.
    const auto start = std::chrono::steady_clock::now();
    const int othersCount = othersView->CountResults();
    const std::optional<RemoteSoundDatabaseView::ReadFailure> othersFailure =
        dynamic_cast<RemoteSoundDatabaseView&>(*othersView).TakeReadFailure();
    SoundLibraryBase::Record record;
    const bool recordRead = other.GetSoundLibrary()->ReadRecord(firstRow, record);
    SoundLibraryBase::Rows rows;
    rows.AddRange({firstRow, firstRow + 1});
    const bool tagged = other.GetSoundLibrary()->AddTag(rows, {"written"});
    const boost::intrusive_ptr<Orvane::Object> level = other.GetObjectFromDirectory("|Output|Level");
    const auto took = std::chrono::steady_clock::now() - start;
    const bool stillHeld = [&]
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reads.size() == 1;
    }();
    std::cout << "The other client's four requests took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms while the costly view's query was held.\n";
    held.Release();

    EXPECT_TRUE(stillHeld);
    EXPECT_EQ(othersCount, kSounds) << (othersFailure ? othersFailure->reason : "");
    EXPECT_TRUE(recordRead) << "the record read waited for the costly view";
    EXPECT_EQ(record.info().name(), "Sound 0");
    EXPECT_TRUE(tagged) << "the write waited for the costly view";
    EXPECT_TRUE(level) << "the object request waited for the costly view";

    // Once the query goes on, the loop's reads are answered whole again.
    EXPECT_TRUE(waitForReads([](const auto& got) { return got.back().first == kSounds; }));
    done.store(true);
    reader.join();
}

TEST_F(CostlyViewTest, TheEngineStopsWhenAskedWhileAViewsQueryRuns)
{
    std::unique_ptr<Orvane::SoundDatabaseViewBase> costly = CostlyView();
    Orvane::DatabaseTest::HeldLike held("%costly;%");
    // The read is not answered once the engine stops: its client gives up after a second.
    client.SetRpcDeadlines(1000, 1000);
    std::future<int> read = std::async(std::launch::async, [&] { return costly->CountResults(); });
    ASSERT_TRUE(held.WaitUntilHeld());

    // The query goes on once the stop has told the views, so that only a stopped query ends before its rows do.
    engine.SetStopHook([&] { held.Release(); });
    testing::internal::CaptureStderr();
    std::future<void> stopped = std::async(std::launch::async, [&] { engine.Stop(); });
    const bool stoppedInTime = stopped.wait_for(std::chrono::milliseconds(kBoundMs)) == std::future_status::ready;
    held.Release(); // a failing run's query goes on
    stopped.wait();
    const std::string said = testing::internal::GetCapturedStderr();
    std::cout << "The engine said: " << said;
    EXPECT_TRUE(stoppedInTime) << "the engine did not stop while the view's query ran";
    EXPECT_NE(said.find("the view's query was stopped"), std::string::npos)
        << "the view's query ran on to its end";
    EXPECT_EQ(read.get(), -1);
}
} // namespace
} // namespace EndToEnd
