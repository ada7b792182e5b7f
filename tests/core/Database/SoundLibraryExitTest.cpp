// A process that exits while the library's check reads, or while its recovery from damage runs: the check and the
// recovery end before the exit destroys what they work with.
#include "Database/DamageRecovery.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/DatabaseTestSupport.h"
#include "core/Database/SoundLibraryProcesses.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;

void sayFromChild(const std::string& line)
{
    const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
    (void) written;
}
} // namespace

// The child half of the next test, in a process of its own: a library of a few sounds, its check held after its
// first batch, and the process's exit. The hook lets the check go on once the library asks it to end.
TEST(SoundLibraryExitChild, ExitsWhileTheCheckReads)
{
    const char* root = std::getenv("QUARVEL_EXIT_CHECK_ROOT");
    const char* source = std::getenv("QUARVEL_EXIT_CHECK_SOURCE");
    if(root == nullptr || source == nullptr)
        GTEST_SKIP() << "the child of SoundLibraryExitTest.AProcessThatExitsWhileTheCheckReadsEndsTheCheckFirst";
    ASSERT_EQ(Orvane::DatabaseTest::WriteSoundFiles(source, 3).size(), 3u);
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(std::string(root) + "/"));
    SoundLibrary* library = SoundLibrary::GetInstance();
    ASSERT_TRUE(library->SetUp());
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(source);
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(option, result));
    ASSERT_EQ(result.num_records_imported, 3);

    static std::atomic<bool> reached{false};
    library->SetImportStepHook(
        [library](SoundLibrary::ImportStep step)
        {
            if(step != SoundLibrary::ImportStep::CheckBatchRead || reached.exchange(true))
                return;
            // The bound only ends a failing run, whose exit does not wait for the check.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while(!library->DatabaseCheckStopping() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if(library->DatabaseCheckStopping())
                sayFromChild("the check was asked to end before the exit went on\n");
        });
    library->StartDatabaseCheck();
    while(!reached)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sayFromChild("the check read a batch and is held; the process exits\n");
    std::exit(0); // as a program that never deletes the library ends
}

// A program that ends without deleting the library (or whose exit comes while the check runs) has the check end
// first: the check reading on while the exit destroys the database layer's statics stopped with "cannot lock
// mutex", or crashed.
TEST(SoundLibraryExitTest, AProcessThatExitsWhileTheCheckReadsEndsTheCheckFirst)
{
    Orvane::DatabaseTest::TemporaryFolder work;
    const std::string said = (work.path / "said").string();
    const pid_t child =
        Orvane::DatabaseTest::SpawnTestChild("SoundLibraryExitChild.*",
                                             {"QUARVEL_EXIT_CHECK_ROOT=" + (work.path / "root").string(),
                                              "QUARVEL_EXIT_CHECK_SOURCE=" + (work.path / "sources").string()},
                                             said);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::stringstream text;
    text << std::ifstream(said).rdbuf();
    std::cout << text.str();

    ASSERT_NE(text.str().find("the check read a batch and is held; the process exits"), std::string::npos)
        << "the state was not reached";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
    EXPECT_NE(text.str().find("the check was asked to end before the exit went on"), std::string::npos)
        << "the exit went on while the check read";
}

namespace
{
using Step = SoundLibrary::ImportStep;
const Step recoverySteps[] = {Step::DamagedFileMovedAside, Step::RebuildMarked, Step::RebuildTableMade,
                              Step::RebuildRowsWritten, Step::RebuildCommitted};

// The rows of the table in the database file at the path, read as SQLite holds them; -1 when it cannot be read, or
// while its rebuild is marked as under way.
int64_t RowsInFile(const std::string& path)
{
    sqlite3* connection = nullptr;
    int64_t rows = -1;
    if(sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* statement = nullptr;
        int version = -1;
        if(sqlite3_prepare_v2(connection, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
           sqlite3_step(statement) == SQLITE_ROW)
            version = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        if(version == 0 &&
           sqlite3_prepare_v2(connection, "SELECT count(*) FROM Sounds", -1, &statement, nullptr) == SQLITE_OK &&
           sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return rows;
}
} // namespace

// The child half of the next test: the library of a damaged file set up, its check started, which meets the damage
// and has the recovery rebuild on a thread of its own; the recovery is held after the step named until the exit asks
// the library's threads to end, while the main thread exits.
TEST(SoundLibraryExitChild, ExitsWhileTheRecoveryIsHeldAfterAStep)
{
    const char* root = std::getenv("QUARVEL_EXIT_RECOVERY_ROOT");
    const char* step = std::getenv("QUARVEL_EXIT_RECOVERY_STEP");
    if(root == nullptr || step == nullptr)
        GTEST_SKIP() << "the child of SoundLibraryExitRecoveryTest.AProcessThatExitsAtAnyStepOfARecoveryEndsCleanly";
    const Step heldAfter = (Step) std::atoi(step);
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(std::string(root) + "/"));
    SoundLibrary* library = SoundLibrary::GetInstance();
    ASSERT_TRUE(library->SetUp());

    static std::atomic<bool> reached{false};
    library->SetImportStepHook(
        [library, heldAfter](Step at)
        {
            if(at != heldAfter || !Orvane::DamageRecovery::OnRecoveryThread() || reached.exchange(true))
                return;
            // The bound only ends a failing run, whose exit does not wait for the recovery.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while(!library->DatabaseCheckStopping() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if(library->DatabaseCheckStopping())
                sayFromChild("the recovery was held until the exit asked the library's threads to end\n");
        });
    library->StartDatabaseCheck();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(!reached && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if(!reached)
    {
        sayFromChild("the recovery never reached the step\n");
        std::_Exit(3);
    }
    sayFromChild("the recovery is held after step " + std::string(step) + "; the process exits\n");
    std::exit(0); // as a program that never deletes the library ends
}

// A program that exits while the recovery from damage rebuilds on its own thread (started by the check) ends with
// status 0 and the rebuilt file whole: the exit waits for the recovery before it destroys the database layer's
// statics, Poco Data's session factory among them (the recovery going on without it ended "terminate called after
// throwing an instance of 'Poco::SystemException'", or left the file unbuilt).
class SoundLibraryExitRecoveryTest : public Orvane::DatabaseTest::SoundLibraryRootTest
{
};

TEST_F(SoundLibraryExitRecoveryTest, AProcessThatExitsAtAnyStepOfARecoveryEndsCleanly)
{
    Orvane::DatabaseTest::TemporaryFolder work;
    constexpr int sounds = 100;
    const std::vector<Orvane::DatabaseTest::ImportSourceFile> sources =
        Orvane::DatabaseTest::MakeLibraryWithDamagedLeaf(work.path / "damaged", work.path / "sources", sounds);
    ASSERT_EQ(sources.size(), (size_t) sounds);
    for(const Step step : recoverySteps)
    {
        const std::string stepText = std::to_string((int) step);
        SCOPED_TRACE("the exit after step " + stepText);
        const std::filesystem::path root = work.path / ("exit after " + stepText);
        std::filesystem::copy(work.path / "damaged", root, std::filesystem::copy_options::recursive);
        const std::string said = (work.path / ("said " + stepText)).string();
        const pid_t child = Orvane::DatabaseTest::SpawnTestChild(
            "SoundLibraryExitChild.ExitsWhileTheRecoveryIsHeldAfterAStep",
            {"QUARVEL_EXIT_RECOVERY_ROOT=" + root.string(), "QUARVEL_EXIT_RECOVERY_STEP=" + stepText}, said);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::stringstream text;
        text << std::ifstream(said).rdbuf();
        std::cout << text.str();

        ASSERT_NE(text.str().find("the recovery is held after step " + stepText + "; the process exits"),
                  std::string::npos)
            << "the state was not reached";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
        EXPECT_NE(text.str().find("the recovery was held until the exit asked the library's threads to end"),
                  std::string::npos);
        // Whole before any set-up could mend it: the recovery ended its rebuild before the process ended.
        EXPECT_EQ(RowsInFile((root / "Internal" / "SoundDatabase.db").string()), sounds)
            << "the rebuild did not end before the exit";

        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        for(const auto& source : sources)
        {
            SoundLibraryBase::Record record;
            EXPECT_TRUE(library->ReadRecord(source.uuid, record)) << source.path;
        }
        ResetSingletons();
    }
}
