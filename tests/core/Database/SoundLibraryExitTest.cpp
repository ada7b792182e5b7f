// A process that exits while the library's check reads: the check ends before the exit destroys what it reads with.
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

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
