// Calls that meet the recovery from damage after it has released the library's sessions and before it has opened
// the new file: each waits for the recovery under the lock that guards the session it uses, and answers the rows of
// the rebuilt library or a refusal that says why; none runs a statement on a session being released or replaced.
#include "Database/DatabaseObject.h"
#include "Database/SQLiteSession.h"
#include "Database/SoundDatabaseView.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::RecoverySessionTest
{
using DatabaseTest::ImportSourceFile;
using DatabaseTest::TemporaryFolder;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Holds the recovery after damage where it has released the library's sessions (the damaged file moved aside, no new
// file open). It tells the calling thread through a relaxed flag, an order that the thread sanitizer takes for no
// synchronisation, so that it sees the library's own order only. With waitForCaller the recovery stays there until
// the caller waits for the reading connection or has answered (the bound only ends a test that hangs).
class ReleasedSessions
{
public:
    // The caller is the constructing thread.
    ReleasedSessions(SoundLibrary& library, bool waitForCaller)
        : library(library), waitForCaller(waitForCaller), caller(std::this_thread::get_id())
    {
        library.SetImportStepHook(
            [this](SoundLibrary::ImportStep step)
            {
                if(step != SoundLibrary::ImportStep::DamagedFileMovedAside)
                    return;
                released.store(true, std::memory_order_relaxed);
                if(!this->waitForCaller)
                    return;
                std::unique_lock<std::mutex> lock(mutex);
                heldUntilCaller =
                    changed.wait_for(lock, std::chrono::seconds(60), [this] { return callerWaits || callerAnswered; });
            });
        SoundLibrary::SetReadWaitHookForTesting(
            [this]
            {
                if(std::this_thread::get_id() != caller)
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                callerWaits = true;
                changed.notify_all();
            });
    }
    // Call once no read runs and the library is gone.
    static void ClearReadWaitHook() { SoundLibrary::SetReadWaitHookForTesting(nullptr); }

    // Waits (on a relaxed flag) until the recovery has released the sessions; false when it never did.
    bool WaitUntilReleased()
    {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while(!released.load(std::memory_order_relaxed))
        {
            if(Clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    void Answered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        callerAnswered = true;
        changed.notify_all();
    }
    bool CallerWaited()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return callerWaits;
    }
    bool HeldUntilCaller()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heldUntilCaller;
    }

private:
    SoundLibrary& library;
    const bool waitForCaller;
    const std::thread::id caller;
    std::atomic<bool> released{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool callerWaits = false, callerAnswered = false, heldUntilCaller = false; // guarded by mutex
};

class SoundLibraryRecoverySessionTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    void TearDown() override
    {
        ResetSingletons(); // joins the recovery
        ReleasedSessions::ClearReadWaitHook();
    }
    TemporaryFolder work;
};

// What a call answered: its text, or the error it raised.
struct Answer
{
    std::string text;
    std::string error;
};

struct CallCase
{
    const char* name;
    bool waitsForReadingConnection; // the call's lock is the reading connection's (else the writing one's)
    // Made before the damage is met (a view), then called once the sessions are released.
    std::function<std::function<Answer()>(SoundLibrary&, const SoundLibraryBase::Rows&)> prepare;
};

TEST_F(SoundLibraryRecoverySessionTest, ACallMeetingTheRecoveryBetweenItsSessionsWaitsForItAndAnswersTheRebuiltRows)
{
    static constexpr int sounds = 100;
    const CallCase cases[] = {
        {"a view of the reading table counts its rows", true,
         [](SoundLibrary& library, const SoundLibraryBase::Rows&)
         {
             std::shared_ptr<SoundDatabaseViewBase> view = library.CreateView();
             return [view] { return Answer{"counted " + std::to_string(view->CountResults()), {}}; };
         }},
        {"a view of the writing table counts its rows", false,
         [](SoundLibrary& library, const SoundLibraryBase::Rows&)
         {
             auto view = std::make_shared<SoundDatabaseView>(*library.GetDatabase());
             return [view] { return Answer{"counted " + std::to_string(view->CountResults()), {}}; };
         }},
        {"an engine object reads its record", false,
         [](SoundLibrary&, const SoundLibraryBase::Rows& rows)
         {
             const int64_t row = rows.GetRange(0).start;
             return [row]
             {
                 SoundLibraryBase::Record record;
                 const bool read = DatabaseObjectSupport::ReadRecord(row, record);
                 return Answer{read ? "read '" + record.info().name() + "'" : std::string("not read"), {}};
             };
         }},
    };
    const fs::path damaged = work.path / "damaged";
    const std::vector<ImportSourceFile> sources =
        DatabaseTest::MakeLibraryWithDamagedLeaf(damaged, work.path / "sources", sounds);
    ASSERT_EQ(sources.size(), (size_t) sounds);
    for(const CallCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path root = work.path / "root";
        fs::remove_all(root);
        fs::copy(damaged, root, fs::copy_options::recursive);
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::Rows rows; // listed from an index: the damaged leaf is not read
        ASSERT_TRUE(library->GetIdsMatchingDataTypes({}, rows));
        ASSERT_EQ(rows.Size(), (int64_t) sounds);
        std::function<Answer()> call = c.prepare(*library, rows);

        testing::internal::CaptureStderr();
        ReleasedSessions held(*library, c.waitsForReadingConnection);
        // A read of every row meets the damage, and the recovery starts on its own thread.
        std::thread meeter(
            [&]
            {
                google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
                library->ReadRecords(rows, records);
            });
        const bool reached = held.WaitUntilReleased();
        Answer answer;
        try
        {
            answer = call();
        }
        catch(const std::exception& error)
        {
            answer.error = error.what();
        }
        held.Answered();
        meeter.join();
        SoundLibraryBase::Rows after; // waits for the rebuild's end
        EXPECT_TRUE(library->GetIdsMatchingDataTypes({}, after));
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << c.name << ": "
                  << (reached ? "asked once the recovery had released the library's sessions"
                              : "the recovery never released the sessions")
                  << (held.CallerWaited() ? ", waited for the reading connection" : "") << ", answered "
                  << (answer.error.empty() ? answer.text : "with the error '" + answer.error + "'") << "\n";

        ASSERT_TRUE(reached);
        if(c.waitsForReadingConnection)
        {
            EXPECT_TRUE(held.HeldUntilCaller()) << "the recovery was released by its bound: the call hung";
            EXPECT_TRUE(held.CallerWaited()) << "the call answered from a session the recovery had released";
        }
        EXPECT_EQ(after.Size(), (int64_t) sounds) << said;
        // The rows of the rebuilt library (whose ids are new: an id read before names no sound), or a refusal that
        // says the rebuild runs: never another error.
        if(!answer.error.empty())
            EXPECT_NE(answer.error.find("being rebuilt"), std::string::npos) << answer.error;
        else if(answer.text.rfind("counted", 0) == 0)
            EXPECT_EQ(answer.text, "counted " + std::to_string(sounds));
        else
            EXPECT_TRUE(answer.text.rfind("read 'Sound ", 0) == 0 || answer.text == "not read") << answer.text;
        call = nullptr; // a view goes before its library
        ResetSingletons();
        ReleasedSessions::ClearReadWaitHook();
    }
}
} // namespace Orvane::RecoverySessionTest
