// The writer lock alone: one writer at a time across threads and processes, whatever happens to its lock file; a
// wait ends at its deadline whatever the caller's signal mask; writers coming back at once take turns.
#include "Database/LibraryWriterLock.h"

#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::WriterLockTest
{
using DatabaseTest::TemporaryFolder;
using Result = LibraryWriterLock::Result;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* ResultName(Result result)
{
    switch(result)
    {
    case Result::Taken:
        return "taken";
    case Result::TimedOut:
        return "timed out";
    case Result::FileCannotServe:
        return "file cannot serve";
    case Result::Failed:
        return "failed";
    }
    return "?";
}

// Whether a flock of its own on the file at the path is refused: someone holds the file's flock.
bool FlockHeldOn(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(descriptor < 0)
        return false;
    const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return held;
}

// Another writer holds the lock and, in the second case, a third waits for it holding the turn: a take on a thread
// that blocks every signal answers that it timed out while they still hold it.
TEST(LibraryWriterLock, ATakeOnAThreadThatBlocksEverySignalEndsAtItsTimeout)
{
    for(const bool turnHeld : {false, true})
    {
        SCOPED_TRACE(turnHeld ? "waiting for the turn" : "waiting for the folder");
        TemporaryFolder work;
        const std::string path = work.File("SoundLibrary.lock");
        LibraryWriterLock holder(path);
        ASSERT_EQ(holder.Take(0ms), Result::Taken);
        const int turn = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(turn, 0);
        if(turnHeld)
        {
            ASSERT_EQ(::flock(turn, LOCK_EX | LOCK_NB), 0);
        }

        std::atomic<bool> held{true};
        std::promise<std::pair<Result, bool>> answer;
        std::thread waiter(
            [&]
            {
                sigset_t all;
                sigfillset(&all);
                ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
                LibraryWriterLock waiting(path);
                const Result result = waiting.Take(100ms);
                answer.set_value({result, held.load()});
            });
        std::future<std::pair<Result, bool>> answered = answer.get_future();
        // Only a guard against a hang: the answer is due after 100 ms.
        if(answered.wait_for(30s) != std::future_status::ready)
            ADD_FAILURE() << "no answer while the lock was held";
        held = false;
        holder.Release();
        ::close(turn);
        waiter.join();
        const auto [result, whileHeld] = answered.get();
        EXPECT_EQ(result, Result::TimedOut) << ResultName(result);
        EXPECT_TRUE(whileHeld) << "the take answered only once the lock was let go";
    }
}

// While one writer holds the lock its file is deleted, renamed or replaced: another still cannot take it, takes it
// once the first lets go, and nothing but a regular file at the path serves.
TEST(LibraryWriterLock, ALockFileDeletedRenamedOrReplacedWhileHeldLetsNoSecondWriterIn)
{
    struct ChangeCase
    {
        const char* name;
        std::function<void(const std::string& lock)> change;
        Result whileHeld; // what a second writer's take answers while the first holds the lock
        Result afterwards;
        const char* reason; // how the refusal begins
    };
    const ChangeCase cases[] = {
        {"deleted", [](const std::string& lock) { fs::remove(lock); }, Result::TimedOut, Result::Taken, ""},
        {"renamed", [](const std::string& lock) { fs::rename(lock, lock + ".old"); }, Result::TimedOut, Result::Taken,
         ""},
        {"replaced by a new file",
         [](const std::string& lock)
         {
             fs::remove(lock);
             std::ofstream(lock) << "";
         },
         Result::TimedOut, Result::Taken, ""},
        {"replaced by a symbolic link",
         [](const std::string& lock)
         {
             fs::rename(lock, lock + ".old");
             fs::create_symlink(lock + ".old", lock);
         },
         Result::FileCannotServe, Result::FileCannotServe, "it is a symbolic link to '"},
        {"replaced by a folder",
         [](const std::string& lock)
         {
             fs::remove(lock);
             fs::create_directory(lock);
         },
         Result::FileCannotServe, Result::FileCannotServe, "it is a folder"},
        {"replaced by a pipe",
         [](const std::string& lock)
         {
             fs::remove(lock);
             ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
         },
         Result::FileCannotServe, Result::FileCannotServe, "it is not a regular file"},
    };
    for(const ChangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryFolder work;
        const std::string path = work.File("SoundLibrary.lock");
        LibraryWriterLock holder(path);
        ASSERT_EQ(holder.Take(0ms), Result::Taken);
        c.change(path);

        LibraryWriterLock second(path);
        for(const auto timeout : {0ms, 50ms})
        {
            const Result result = second.Take(timeout);
            EXPECT_EQ(result, c.whileHeld) << ResultName(result);
            EXPECT_FALSE(second.Held());
        }
        // What stands there, said from its start (a link with where it leads).
        const auto says = [&](const std::string& reason)
        { return *c.reason == '\0' ? reason.empty() : reason.rfind(c.reason, 0) == 0; };
        EXPECT_TRUE(says(second.Reason())) << second.Reason();
        std::string reason;
        EXPECT_EQ(LibraryWriterLock::FileCanServe(path, reason), c.afterwards == Result::Taken);
        EXPECT_TRUE(says(reason)) << reason;

        holder.Release();
        const Result result = second.Take(0ms);
        EXPECT_EQ(result, c.afterwards) << ResultName(result);
        EXPECT_EQ(second.Held(), c.afterwards == Result::Taken);
    }
}

// A writer that takes the lock on a thread of its own, and lets it go at once when asked to: the test can tell when
// it sleeps between two tries, and hears through onTurn each time it holds its turn.
class WaitingWriter
{
public:
    WaitingWriter(const std::string& path, std::chrono::milliseconds timeout, bool letGo = false,
                  std::function<void()> onTurn = {})
        : mLock(path)
    {
        mLock.SetTurnTakenHook(std::move(onTurn));
        mThread = std::thread(
            [this, timeout, letGo]
            {
                mTask = (int) ::gettid();
                const Result result = mLock.Take(timeout);
                mOrder = mNextOrder != nullptr ? (*mNextOrder)++ : 0;
                if(letGo)
                    mLock.Release();
                mAnswer.set_value(result);
            });
        mAnswered = mAnswer.get_future();
    }
    ~WaitingWriter()
    {
        if(mThread.joinable())
            mThread.join();
    }

    // Until the writer sleeps between two tries (what the kernel shows of its thread); false when it answered first.
    bool WaitUntilItSleeps()
    {
        while(mAnswered.wait_for(0s) != std::future_status::ready)
        {
            long call = -1;
            if(mTask != 0)
                std::ifstream("/proc/self/task/" + std::to_string(mTask.load()) + "/syscall") >> call;
            if(call == SYS_nanosleep || call == SYS_clock_nanosleep)
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    Result Answer()
    {
        mThread.join();
        return mAnswered.get();
    }

    LibraryWriterLock& Lock() { return mLock; }
    // The writer's place among the takes that count on next: set before it can answer.
    void CountOn(std::atomic<int>& next) { mNextOrder = &next; }
    int Order() const { return mOrder; }

private:
    LibraryWriterLock mLock;
    std::atomic<int> mTask{0};
    std::atomic<std::atomic<int>*> mNextOrder{nullptr};
    int mOrder = -1;
    std::promise<Result> mAnswer;
    std::future<Result> mAnswered;
    std::thread mThread;
};

// A writer waits for the lock holding its turn; the file is replaced while it waits, and a third writer queues on
// the new one: the lock still lets one writer in at a time, the waiting one first.
TEST(LibraryWriterLock, ALockFileReplacedWhileAWriterWaitsKeepsOneWriterAtATime)
{
    TemporaryFolder work;
    const std::string path = work.File("SoundLibrary.lock");
    LibraryWriterLock holder(path);
    ASSERT_EQ(holder.Take(0ms), Result::Taken);

    WaitingWriter waiting(path, 60s);
    ASSERT_TRUE(waiting.WaitUntilItSleeps()) << "the writer did not wait";
    EXPECT_TRUE(FlockHeldOn(path)) << "the waiting writer does not hold its turn";
    fs::remove(path);
    std::ofstream(path) << "";

    LibraryWriterLock third(path);
    EXPECT_EQ(third.Take(0ms), Result::TimedOut) << "taken beside the holder";
    holder.Release();
    EXPECT_EQ(waiting.Answer(), Result::Taken);
    EXPECT_EQ(third.Take(0ms), Result::TimedOut) << "taken beside the writer that waited";
    waiting.Lock().Release();
    EXPECT_EQ(third.Take(0ms), Result::Taken);
}

// A writer waits for the lock; the holder lets go and takes the lock again at once, back to back: the one that
// waited has it first, every time.
TEST(LibraryWriterLock, AWriterComingBackAtOnceQueuesBehindOneThatWaits)
{
    TemporaryFolder work;
    const std::string path = work.File("SoundLibrary.lock");
    LibraryWriterLock holder(path);
    for(int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(holder.Take(0ms), Result::Taken);
        std::atomic<int> order{0};
        WaitingWriter waiting(path, 60s, true);
        waiting.CountOn(order);
        ASSERT_TRUE(waiting.WaitUntilItSleeps()) << "the writer did not wait";
        holder.Release();
        ASSERT_EQ(holder.Take(60s), Result::Taken);
        const int holderOrder = order++;
        holder.Release();
        EXPECT_EQ(waiting.Answer(), Result::Taken);
        EXPECT_EQ(waiting.Order(), 0) << "the writer that came back took the lock before the one that waited";
        EXPECT_EQ(holderOrder, 1);
    }
}

// Two writers wait while a third holds the lock, the first holding the turn and the second queued on it, and the
// lock file is replaced meanwhile: when its turn comes the second takes it again on the file the path names now, so
// that a writer coming later queues behind it, not beside it, and the writers take the lock in the order they came.
TEST(LibraryWriterLock, AfterTheLockFileIsReplacedUnderWaitingWritersALaterWriterQueuesBehindThem)
{
    TemporaryFolder work;
    const std::string path = work.File("SoundLibrary.lock");
    LibraryWriterLock holder(path);
    ASSERT_EQ(holder.Take(0ms), Result::Taken);
    std::atomic<int> order{0};
    WaitingWriter first(path, 60s);
    first.CountOn(order);
    ASSERT_TRUE(first.WaitUntilItSleeps()) << "the first writer did not wait";
    std::promise<void> secondTurn;
    std::atomic<int> secondTurns{0};
    WaitingWriter second(path, 60s, true,
                         [&]
                         {
                             if(secondTurns++ == 0)
                                 secondTurn.set_value();
                         });
    second.CountOn(order);
    ASSERT_TRUE(second.WaitUntilItSleeps()) << "the second writer did not wait";
    ASSERT_EQ(secondTurns, 0) << "the second writer had its turn while the first held it";
    fs::remove(path);
    std::ofstream(path) << "";

    holder.Release(); // the first takes the lock and lets its turn go to the second
    EXPECT_EQ(first.Answer(), Result::Taken);
    // Only a guard against a hang: the turn is due once the first took the lock.
    ASSERT_EQ(secondTurn.get_future().wait_for(60s), std::future_status::ready) << "the second never had its turn";
    EXPECT_TRUE(FlockHeldOn(path)) << "the second writer holds its turn on a file the path no longer names";

    std::atomic<bool> firstLetGo{false};
    std::atomic<bool> thirdTurnBesideTheSecond{false};
    WaitingWriter third(path, 60s, true, [&] { thirdTurnBesideTheSecond = !firstLetGo; });
    third.CountOn(order);
    ASSERT_TRUE(third.WaitUntilItSleeps()) << "the third writer did not wait";
    firstLetGo = true;
    first.Lock().Release();
    EXPECT_EQ(second.Answer(), Result::Taken);
    EXPECT_EQ(third.Answer(), Result::Taken);
    EXPECT_FALSE(thirdTurnBesideTheSecond) << "the later writer had its turn while the second still waited";
    EXPECT_EQ(first.Order(), 0);
    EXPECT_EQ(second.Order(), 1);
    EXPECT_EQ(third.Order(), 2);
    EXPECT_EQ(secondTurns, 1);
}

// What writers of several processes, each taking the lock back to back, met.
struct WritersFigures
{
    int failed = 0;   // takes that did not take the lock
    int overlaps = 0; // holds that found another writer inside
};

// Each of processes children takes the lock takes times, back to back, with a timeout long enough never to run out;
// holds is the count of holds seen by all.
WritersFigures RunWriters(const std::string& path, int processes, int takes, int& holds)
{
    struct Shared
    {
        std::atomic<int> inside;
        std::atomic<int> holds;
    };
    void* const memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if(memory == MAP_FAILED)
    {
        ADD_FAILURE() << "no shared memory";
        return {};
    }
    auto* const shared = new(memory) Shared{{0}, {0}};
    int ready[2], go[2], report[2];
    if(::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(report) != 0)
    {
        ADD_FAILURE() << "no pipes";
        return {};
    }
    std::vector<pid_t> children;
    for(int process = 0; process < processes; ++process)
    {
        const pid_t child = ::fork();
        if(child != 0)
        {
            children.push_back(child);
            continue;
        }
        LibraryWriterLock lock(path);
        WritersFigures figures;
        char byte = 0;
        (void) !::write(ready[1], &byte, 1);
        (void) !::read(go[0], &byte, 1);
        for(int k = 0; k < takes; ++k)
        {
            if(lock.Take(60s) != Result::Taken)
            {
                ++figures.failed;
                continue;
            }
            figures.overlaps += shared->inside.fetch_add(1) == 0 ? 0 : 1;
            std::this_thread::yield();
            figures.overlaps += shared->inside.load() == 1 ? 0 : 1;
            shared->inside.fetch_sub(1);
            ++shared->holds;
            lock.Release();
        }
        (void) !::write(report[1], &figures, sizeof(figures));
        ::_exit(0);
    }
    for(int process = 0; process < processes; ++process)
    {
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    }
    const std::string start((size_t) processes, 'g');
    EXPECT_EQ(::write(go[1], start.data(), start.size()), (ssize_t) start.size());
    WritersFigures all;
    for(int process = 0; process < processes; ++process)
    {
        WritersFigures figures{takes, takes};
        EXPECT_EQ(::read(report[0], &figures, sizeof(figures)), (ssize_t) sizeof(figures));
        all.failed += figures.failed;
        all.overlaps += figures.overlaps;
    }
    for(const pid_t child : children)
    {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    holds = shared->holds.load();
    for(const int descriptor : {ready[0], ready[1], go[0], go[1], report[0], report[1]})
        ::close(descriptor);
    ::munmap(memory, sizeof(Shared));
    return all;
}

// Two and three processes take the lock back to back: never two writers inside, and no take fails.
TEST(LibraryWriterLock, WritersOfSeveralProcessesHoldTheLockOneAtATime)
{
    constexpr int takes = 300;
    for(const int processes : {2, 3})
    {
        SCOPED_TRACE(std::to_string(processes) + " processes");
        TemporaryFolder work;
        int holds = 0;
        const WritersFigures figures = RunWriters(work.File("SoundLibrary.lock"), processes, takes, holds);
        EXPECT_EQ(figures.failed, 0);
        EXPECT_EQ(figures.overlaps, 0) << "two writers held the lock at once";
        EXPECT_EQ(holds, processes * takes);
    }
}

// The library's one flock wait, in both modes: a shared flock is taken beside another shared one and refused beside
// an exclusive one; an exclusive one is refused beside either.
TEST(LibraryWriterLock, TheFlockWaitTakesASharedFlockOnlyBesideSharedOnes)
{
    struct ModeCase
    {
        const char* name;
        int held; // 0: none
        bool exclusive;
        Result expected;
    };
    const ModeCase cases[] = {
        {"shared beside none", 0, false, Result::Taken},
        {"shared beside shared", LOCK_SH, false, Result::Taken},
        {"shared beside exclusive", LOCK_EX, false, Result::TimedOut},
        {"exclusive beside shared", LOCK_SH, true, Result::TimedOut},
        {"exclusive beside exclusive", LOCK_EX, true, Result::TimedOut},
    };
    TemporaryFolder work;
    const std::string path = work.File("SoundLibrary.opening");
    std::ofstream(path).put('\0');
    for(const ModeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        const int mine = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_GE(mine, 0);
        if(c.held != 0)
        {
            ASSERT_EQ(::flock(other, c.held | LOCK_NB), 0);
        }
        std::string reason;
        EXPECT_EQ(
            ResultName(LibraryWriterLock::FlockBefore(mine, c.exclusive, std::chrono::steady_clock::now(), reason)),
            std::string(ResultName(c.expected)));
        ::close(mine);
        ::close(other);
    }
}
} // namespace Orvane::WriterLockTest
