// The reader of committed files: it finds a file that moved on after its listing by listing again, and when every
// listing meets a placement going by, it answers with the file from an attempt under the writer lock. What it says
// names the library path, never a hidden staged file.
#include "Database/CommittedFileReader.h"
#include "File/BinaryFileRead.h"

#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Orvane::ReaderTest
{
namespace readerFs = std::filesystem;
using DatabaseTest::TemporaryFolder;

void WriteFile(const readerFs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadAll(BinaryFileRead& file)
{
    std::string bytes;
    EXPECT_TRUE(file.ReadEntireFile(bytes));
    return bytes;
}

// A look-up whose every listing is followed by a placement that moves the file on before the open: the file named
// goes, and the next listing finds it at a new staged name (the path itself never holds it), unless the writer
// lock is held, under which nothing moves.
class MovingFile
{
public:
    explicit MovingFile(const readerFs::path& folder) : folder(folder) { WriteFile(StagedName(0), "committed"); }

    CommittedFileReader::Waiting LookUp(const std::string&, bool)
    {
        ++listings;
        const std::string named = StagedName(moves);
        if(!underWriterLock)
        {
            readerFs::rename(named, StagedName(moves + 1));
            ++moves;
        }
        return {{named}, ""};
    }

    std::string StagedName(int number) const
    {
        return (folder / (".sound.import-1-1-1-1-" + std::to_string(number))).string();
    }

    readerFs::path folder;
    int listings = 0;
    int moves = 0;
    bool underWriterLock = false;
    int locksTaken = 0;
};

TEST(CommittedFileReader, AnOpenWhoseEveryListingMeetsAPlacementAnswersWithTheFileUnderTheWriterLock)
{
    TemporaryFolder folder;
    MovingFile moving(folder.path);
    CommittedFileReader reader([&](const std::string& path, bool again) { return moving.LookUp(path, again); },
                               [&](const std::function<bool()>& attempt, std::string&)
                               {
                                   ++moving.locksTaken;
                                   moving.underWriterLock = true;
                                   const bool opened = attempt();
                                   moving.underWriterLock = false;
                                   return opened;
                               });
    BinaryFileRead file;
    std::string problem;
    ASSERT_TRUE(reader.Open((folder.path / "sound").string(), file, problem)) << problem;
    EXPECT_EQ(ReadAll(file), "committed");
    EXPECT_EQ(moving.listings, CommittedFileReader::MaxListings + 1) << "the bound was not reached";
    EXPECT_EQ(moving.moves, CommittedFileReader::MaxListings);
    EXPECT_EQ(moving.locksTaken, 1);
}

TEST(CommittedFileReader, WithoutTheWriterLockAnOpenThatReachesTheBoundSaysWritesKeptMovingTheFile)
{
    TemporaryFolder folder;
    MovingFile moving(folder.path);
    CommittedFileReader reader([&](const std::string& path, bool again) { return moving.LookUp(path, again); });
    BinaryFileRead file;
    std::string problem;
    EXPECT_FALSE(reader.Open((folder.path / "sound").string(), file, problem));
    EXPECT_EQ(moving.listings, CommittedFileReader::MaxListings);
    EXPECT_EQ(problem, "writes kept moving its file while it was opened");
}

// The file named by the listing is superseded between the listing and the open (a later run removes it, and its
// own file waits, for the path is a new sound's and has no file yet): a second listing finds the later file.
TEST(CommittedFileReader, AFileSupersededBetweenItsListingAndItsOpenIsFoundByAListingAgain)
{
    TemporaryFolder folder;
    const readerFs::path earlier = folder.path / ".sound.import-1-1-1-1-0";
    const readerFs::path later = folder.path / ".sound.import-2-2-2-2-0";
    WriteFile(earlier, "earlier");
    int listings = 0;
    CommittedFileReader reader(
        [&](const std::string&, bool again) -> CommittedFileReader::Waiting
        {
            ++listings;
            if(listings == 1)
            {
                // The later run commits and places right after this listing: the earlier file goes first.
                readerFs::remove(earlier);
                WriteFile(later, "later");
                return {{earlier.string()}, ""};
            }
            EXPECT_TRUE(again) << "a second look without a new listing";
            return {{later.string()}, ""};
        });
    BinaryFileRead file;
    std::string problem;
    ASSERT_TRUE(reader.Open((folder.path / "sound").string(), file, problem)) << problem;
    EXPECT_EQ(ReadAll(file), "later");
    EXPECT_EQ(listings, 2);
}

// A listing made for an earlier open does not know a file that a run committed after it left waiting: an open that
// finds nothing with it lists again before it answers.
TEST(CommittedFileReader, AFileNotFoundWithAListingOfAnEarlierOpenIsLookedUpInANewListing)
{
    TemporaryFolder folder;
    WriteFile(folder.path / "first", "first");
    const readerFs::path waiting = folder.path / ".second.import-3-3-3-3-0";
    std::vector<bool> asked;
    CommittedFileReader reader(
        [&](const std::string& path, bool again) -> CommittedFileReader::Waiting
        {
            asked.push_back(again);
            if(again && path == (folder.path / "second").string() && readerFs::exists(waiting))
                return {{waiting.string()}, ""};
            return {};
        });
    BinaryFileRead file;
    std::string problem;
    ASSERT_TRUE(reader.Open((folder.path / "first").string(), file, problem)) << problem;
    WriteFile(waiting, "second"); // a run commits the second sound after the first open's listing
    ASSERT_TRUE(reader.Open((folder.path / "second").string(), file, problem)) << problem;
    EXPECT_EQ(ReadAll(file), "second");
    EXPECT_EQ(asked, (std::vector<bool>{true, false, true}));
}

// What a failed open says: the cause, about the library path, never the name of a staged file.
TEST(CommittedFileReader, AFailedOpenSaysTheTrueCauseWithoutNamingAStagedFile)
{
    TemporaryFolder folder;
    const readerFs::path staged = folder.path / ".sound.import-1-1-1-1-0";
    struct Case
    {
        const char* name;
        std::function<void()> make;
        CommittedFileReader::Waiting waiting;
        std::string problem;
    };
    const Case cases[] = {
        {"no file, none waiting", [] {}, {}, "its file is missing"},
        {"a folder at the path",
         [&] { readerFs::create_directories(folder.path / "sound"); },
         {},
         "its file cannot be opened (it is a folder, not a regular file)"},
        {"a folder at the staged file's name",
         [&] { readerFs::create_directories(staged); },
         {{staged.string()}, ""},
         "its committed file, waiting to take its place, cannot be opened (it is a folder, not a regular file)"},
        {"a journal that cannot be read",
         [] {},
         {{}, "the import journal '/library/.import-journal-1-1-1-1' cannot be read (Permission denied)"},
         "the import journal '/library/.import-journal-1-1-1-1' cannot be read (Permission denied)"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::error_code error;
        readerFs::remove_all(folder.path / "sound", error);
        readerFs::remove_all(staged, error);
        c.make();
        int listings = 0;
        CommittedFileReader reader(
            [&](const std::string&, bool)
            {
                ++listings;
                return c.waiting;
            });
        BinaryFileRead file;
        std::string problem;
        EXPECT_FALSE(reader.Open((folder.path / "sound").string(), file, problem));
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(problem.find(".import-1-1-1-1-0"), std::string::npos);
        EXPECT_EQ(listings, 1) << "a fresh listing that tells the cause is not made again";
    }
}
} // namespace Orvane::ReaderTest
