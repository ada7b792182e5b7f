// The opening lock alone: its flock counts on the lock file that the path names once it is taken, so that a file
// replaced while an opener waits leaves it waiting for whoever holds the file at the path now.
#include "Database/DatabaseOpeningLock.h"
#include "Database/LibraryFolder.h"
#include "Database/LibraryWriterLock.h"

#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Orvane::OpeningLockTest
{
using DatabaseTest::TemporaryFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The inode of the file the descriptor or the path names.
ino_t InodeOf(int descriptor)
{
    struct stat status
    {
    };
    return ::fstat(descriptor, &status) == 0 ? status.st_ino : 0;
}

// A set-up holds the opening lock exclusive; another waits for it shared. While it waits, the lock file is replaced
// by a new one, which a third holder flocks exclusive, and the first lets go: the waiter's flock on the old file is
// no hold, and it waits for the third.
TEST(DatabaseOpeningLock, AnOpenerWaitsForTheHolderOfTheFileThePathNamesOnceItsFlockIsTaken)
{
    TemporaryFolder work;
    LibraryFolder folder;
    std::string problem;
    ASSERT_TRUE(folder.Open(work.path.string(), problem)) << problem;
    const Poco::Path database(work.File("SoundDatabase.db"));
    const std::string lockPath = work.File("SoundLibrary.opening");

    std::optional<DatabaseOpeningLock> first;
    first.emplace(folder, database, true, std::chrono::steady_clock::now());
    ASSERT_TRUE(first->Held()) << first->Refusal();

    std::mutex mutex;
    std::condition_variable changed;
    int waits = 0;         // the waiter's flock waits begun
    bool answered = false; // the waiter's lock has answered
    int third = -1;        // holds the new file's flock
    LibraryWriterLock::SetWaitHookForTesting(
        [&](int, std::chrono::steady_clock::time_point)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if(++waits == 1)
            {
                // The file is replaced, the new one held by a third, and the first lets go.
                const std::string replacement = lockPath + ".new";
                std::ofstream(replacement) << "";
                fs::rename(replacement, lockPath);
                third = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
                EXPECT_EQ(::flock(third, LOCK_EX | LOCK_NB), 0);
                first.reset();
                std::cout << "the lock file was replaced while the opener waited; a third holds the new one\n";
            }
            changed.notify_all();
        });
    bool held = false;
    std::thread waiter(
        [&]
        {
            DatabaseOpeningLock second(folder, database, false, std::chrono::steady_clock::now() + 60s);
            std::lock_guard<std::mutex> lock(mutex);
            held = second.Held();
            answered = true;
            changed.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The waiter either waits again (for the third) or answers: whichever comes first.
        ASSERT_TRUE(changed.wait_for(lock, 5min, [&] { return waits >= 2 || answered; }))
            << "the waiter neither waited again nor answered";
        std::cout << (answered ? "the waiter answered while the third held the file at the path\n"
                               : "the waiter waits for the third, who holds the file at the path\n");
        EXPECT_FALSE(answered) << "the waiter was let in on the file replaced";
    }
    const ino_t named = [&]
    {
        struct stat status
        {
        };
        return ::stat(lockPath.c_str(), &status) == 0 ? status.st_ino : 0;
    }();
    EXPECT_EQ(InodeOf(third), named);
    ::close(third); // lets the waiter in
    waiter.join();
    LibraryWriterLock::SetWaitHookForTesting({});
    EXPECT_TRUE(held) << "the waiter did not take the lock once the third let go";
}

// A lock file that is a link, or a folder on the way to it that is a link, is a refusal with the path and what
// stands there; nothing is made where the link leads.
TEST(DatabaseOpeningLock, ALinkAtTheLockFileOrOnItsWayIsRefusedAndSaid)
{
    TemporaryFolder work;
    const fs::path outside = work.path / "outside";
    fs::create_directories(outside);
    fs::create_directories(work.path / "library" / "Internal");
    LibraryFolder folder;
    std::string problem;
    ASSERT_TRUE(folder.Open((work.path / "library").string(), problem)) << problem;
    struct LinkCase
    {
        const char* name;
        fs::path link;
        Poco::Path database;
        const char* said;
    };
    const LinkCase cases[] = {
        {"a link at the lock file", work.path / "library" / "SoundLibrary.opening",
         Poco::Path((work.path / "library" / "SoundDatabase.db").string()), "it is a symbolic link to '"},
        {"a link at its folder", work.path / "library" / "Internal",
         Poco::Path((work.path / "library" / "Internal" / "SoundDatabase.db").string()), "is a symbolic link to '"},
    };
    for(const LinkCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(c.link);
        fs::create_symlink(c.link.filename() == "Internal" ? outside : outside / "SoundLibrary.opening", c.link);
        DatabaseOpeningLock lock(folder, c.database, true, std::chrono::steady_clock::now());
        std::cout << c.name << ": " << lock.RefusalText() << "\n";
        EXPECT_FALSE(lock.Held());
        EXPECT_NE(lock.RefusalText().find(c.said), std::string::npos) << lock.RefusalText();
        EXPECT_TRUE(fs::is_empty(outside)) << "the lock was made through the link";
    }
}
} // namespace Orvane::OpeningLockTest
