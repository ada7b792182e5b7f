// A move renames the user's own files to staged names. Should its journal then be lost (removed, renamed to another
// run's name, or cut short by a repair, a cleaning tool or a disk fault), the set-up cannot tell such a file from a
// staged copy: it keeps every one (given back, or set aside and said with where it is), and removes none.
#include "Database/ImportJournal.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"

#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace
{
using Orvane::ImportJournal;
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::DatabaseTest::FileBytes;
using Orvane::DatabaseTest::TemporaryFolder;
namespace lostFs = std::filesystem;

// Where the bytes are kept below the folder: the paths of the files that hold them.
std::vector<std::string> LostJournalFilesHolding(const lostFs::path& folder, const std::string& bytes)
{
    std::vector<std::string> found;
    std::error_code error;
    for(lostFs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if(entry->is_regular_file() && FileBytes(entry->path().string()) == bytes)
            found.push_back(entry->path().string());
    return found;
}

class SoundLibraryLostJournalTest : public ::testing::Test
{
protected:
    void TearDown() override { Drop(); }

    void Drop()
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
    }

    // A move of the folder into the library under root, in a child process killed once it renamed count sources.
    bool KillMoveAfterRenames(const lostFs::path& folder, const lostFs::path& root, int count)
    {
        Drop();
        return Orvane::DatabaseTest::KilledAtStep(root, SoundLibrary::ImportStep::SourceRenamed, count,
                                                  [&](SoundLibrary& own)
                                                  {
                                                      SoundLibraryBase::ImportOption move;
                                                      move.path = Poco::Path(folder.string());
                                                      move.move_files = true;
                                                      SoundLibraryBase::ImportResult result;
                                                      own.ImportFilesFromFolder(move, result);
                                                  });
    }

    TemporaryFolder work;
};

TEST_F(SoundLibraryLostJournalTest, AKilledMoveWhoseJournalIsLostKeepsEveryMovedFileAndSaysWhere)
{
    enum class Loss
    {
        Removed,
        Renamed,
        Cut
    };
    struct Case
    {
        const char* name;
        Loss loss;
    };
    const Case cases[] = {{"journal removed", Loss::Removed},
                          {"journal renamed to another run's name", Loss::Renamed},
                          {"journal's last record cut", Loss::Cut}};
    int index = 0;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const lostFs::path folder = work.path / std::to_string(index++);
        const lostFs::path root = folder / "root";
        std::map<std::string, std::string> sources;
        for(int k = 0; k < 3; ++k)
        {
            const lostFs::path path = folder / "source" / ("s" + std::to_string(k) + ".prog");
            sources[path.string()] = Orvane::DatabaseTest::WriteProgramFile(path, "Sound " + std::to_string(k));
        }
        // The move, killed once it renamed all three sources.
        ASSERT_TRUE(KillMoveAfterRenames(folder / "source", root, 3)) << "the move was not killed after its renames";
        for(const auto& [path, bytes] : sources)
            ASSERT_FALSE(lostFs::exists(path)) << "not renamed: " << path;
        std::printf("the move was killed after it renamed its three sources\n");

        const lostFs::path libraryFolder = root / "Internal" / "SoundLibrary";
        std::string journal;
        for(const auto& entry : lostFs::directory_iterator(libraryFolder))
            if(!ImportJournal::RunOfFileName(entry.path().filename().string()).empty())
                journal = entry.path().string();
        ASSERT_FALSE(journal.empty());
        if(c.loss == Loss::Removed)
            lostFs::remove(journal);
        else if(c.loss == Loss::Renamed)
        {
            const std::string run = ImportJournal::RunOfFileName(lostFs::path(journal).filename().string());
            const std::string other = run.substr(0, run.rfind('-') + 1) + "999999";
            lostFs::rename(journal, libraryFolder / ImportJournal::FileNameOfRun(other));
        }
        else
            lostFs::resize_file(journal, lostFs::file_size(journal) - 3);

        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        testing::internal::CaptureStderr();
        SoundLibrary::GetInstance()->SetUp();
        const std::string said = testing::internal::GetCapturedStderr();
        std::printf("%s", said.c_str());
        for(const auto& [path, bytes] : sources)
        {
            SCOPED_TRACE(path);
            if(FileBytes(path) == bytes)
                continue; // given back
            const std::vector<std::string> kept = LostJournalFilesHolding(root, bytes);
            EXPECT_FALSE(kept.empty()) << "the moved file is lost\n" << said;
            if(kept.empty())
                continue;
            bool saidWhere = false;
            for(const std::string& file : kept)
                saidWhere = saidWhere || said.find(file) != std::string::npos;
            EXPECT_TRUE(saidWhere) << "where it is kept is not said\n" << said;
        }
    }
}

// A killed move's folder removed and made again by another account at the same inode (its owner changed stands in
// for that): the set-up gives nothing back into it, keeps the files in the library and says so.
TEST_F(SoundLibraryLostJournalTest, AKilledMoveGivesNothingBackIntoAFolderAnotherAccountNowOwns)
{
    if(::geteuid() != 0)
        GTEST_SKIP() << "a folder of another account needs root to make";
    const lostFs::path root = work.path / "root";
    const lostFs::path folder = work.path / "source";
    std::map<std::string, std::string> sources;
    for(int k = 0; k < 2; ++k)
    {
        const lostFs::path path = folder / ("s" + std::to_string(k) + ".prog");
        sources[path.string()] = Orvane::DatabaseTest::WriteProgramFile(path, "Sound " + std::to_string(k));
    }
    ASSERT_TRUE(KillMoveAfterRenames(folder, root, 2)) << "the move was not killed after its renames";
    for(const auto& [path, bytes] : sources)
        ASSERT_FALSE(lostFs::exists(path)) << "not renamed: " << path;
    std::printf("the move was killed after it renamed its two sources\n");
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);

    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    testing::internal::CaptureStderr();
    SoundLibrary::GetInstance()->SetUp();
    const std::string said = testing::internal::GetCapturedStderr();
    std::printf("%s", said.c_str());
    EXPECT_TRUE(lostFs::is_empty(folder)) << "a file went back into the other account's folder\n" << said;
    EXPECT_NE(said.find("another account owns it now"), std::string::npos) << said;
    for(const auto& [path, bytes] : sources)
        EXPECT_FALSE(LostJournalFilesHolding(root, bytes).empty()) << "the moved file is lost: " << path;
}
} // namespace
