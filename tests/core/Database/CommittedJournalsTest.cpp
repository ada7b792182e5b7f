// The committed journals a process reads, and the index a read looks its path up in: a path's staged files in the
// journal's order, a mark appended after the commit read alone, and a journal written again in place (its inode,
// size and modification time put back) read again, because its change time moved.
#include "Database/CommittedJournals.h"
#include "Database/ImportJournal.h"

#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::CommittedJournalsTest
{
using DatabaseTest::JournalRecord;
using DatabaseTest::TemporaryFolder;
namespace journalsFs = std::filesystem;

struct stat StatOf(const std::string& path)
{
    struct stat info
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::shared_ptr<const CommittedJournals::Journal> ReadJournal(CommittedJournals& journals, const std::string& path)
{
    std::string problem;
    int error = 0;
    auto journal = journals.Read(path, StatOf(path), problem, error);
    EXPECT_NE(journal, nullptr) << problem;
    return journal;
}

std::vector<std::string> StagedOf(const CommittedJournals::Journal& journal, const std::string& target)
{
    std::vector<std::string> staged;
    std::string problem;
    EXPECT_TRUE(journal.StagedFilesOf(target, staged, problem)) << problem;
    return staged;
}

class CommittedJournalsTest : public ::testing::Test
{
protected:
    std::string Target(const char* name) const { return library + "Sounds/0a/" + name; }
    std::string Staged(const char* name, size_t number) const
    {
        return ImportJournal::StagedFilePath(Target(name), run, number);
    }

    // The bytes of a journal of the run whose entries are the given (target name, staging number) pairs, a number
    // below 0 naming a removal; marked with the sequence when it is not 0.
    std::string JournalBytes(const std::vector<std::pair<const char*, int>>& entries, int64_t sequence) const
    {
        std::string bytes = JournalRecord({"Quarvel import journal 1", library, run});
        for(const auto& [name, number] : entries)
            bytes += JournalRecord({Target(name), number < 0 ? std::string() : Staged(name, (size_t) number), ""});
        if(sequence != 0)
            bytes += JournalRecord({"", "committed", std::to_string(sequence)});
        return bytes;
    }

    TemporaryFolder work;
    const std::string library = work.path.string() + "/Internal/SoundLibrary/";
    const std::string run = "123-456-789-0";
    const std::string path = work.path.string() + "/" + ImportJournal::FileNameOfRun(run);
};

TEST_F(CommittedJournalsTest, AReadLooksUpItsPathAloneInTheJournalsOrderAndAMarkAppendedIsReadAlone)
{
    std::ofstream(path, std::ios::binary)
        << JournalBytes({{"one", 0}, {"two", 1}, {"gone", -1}, {"one", 2}, {"three", 3}}, 0);
    CommittedJournals journals;
    auto journal = ReadJournal(journals, path);
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->Run(), run);
    EXPECT_EQ(journal->LibraryFolder(), library);
    EXPECT_EQ(journal->MarkedSequence(), 0);
    EXPECT_EQ(journal->EntryCount(), 4u) << "a removal stages no file";
    EXPECT_EQ(StagedOf(*journal, Target("one")), (std::vector<std::string>{Staged("one", 0), Staged("one", 2)}));
    EXPECT_EQ(StagedOf(*journal, Target("three")), std::vector<std::string>{Staged("three", 3)});
    EXPECT_TRUE(StagedOf(*journal, Target("gone")).empty());
    EXPECT_TRUE(StagedOf(*journal, Target("other")).empty());
    EXPECT_EQ(journals.Known(path, StatOf(path)), journal) << "a journal as it was read is read once";

    // The run's mark appended: the journal read before, extended by its mark.
    std::ofstream(path, std::ios::binary | std::ios::app) << JournalRecord({"", "committed", "9"});
    EXPECT_EQ(journals.Known(path, StatOf(path)), nullptr) << "a journal that grew is not the one read";
    auto marked = ReadJournal(journals, path);
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->MarkedSequence(), 9);
    EXPECT_EQ(StagedOf(*marked, Target("one")), (std::vector<std::string>{Staged("one", 0), Staged("one", 2)}));
    EXPECT_EQ(journal->MarkedSequence(), 0) << "a journal handed out changed";

    // Grown by an entry, which no committed journal is: read whole again.
    std::ofstream(path, std::ios::binary | std::ios::app) << JournalRecord({Target("two"), Staged("two", 4), ""});
    auto grown = ReadJournal(journals, path);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->MarkedSequence(), 0) << "a mark counts only as the last record";
    EXPECT_EQ(StagedOf(*grown, Target("two")), (std::vector<std::string>{Staged("two", 1), Staged("two", 4)}));

    // A record changed after it was read: the look-up of its path cannot tell.
    const std::string bytes = JournalBytes({{"one", 0}, {"two", 1}, {"gone", -1}, {"one", 2}, {"three", 3}}, 0);
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const size_t at = bytes.find(Staged("three", 3));
    ASSERT_EQ(::pwrite(descriptor, "X", 1, (off_t) at), 1);
    ::close(descriptor);
    std::vector<std::string> staged;
    std::string problem;
    EXPECT_FALSE(grown->StagedFilesOf(Target("three"), staged, problem));
    EXPECT_FALSE(problem.empty());
}

// Another process writes the committed journal again in place, with other staged files of the same length and
// another sound in place of one, and puts back its modification time: its device, inode, size, name and modification
// time are those of the journal read before; only its change time, which nothing can set back, tells it changed. Read
// again, it names the new sound's staged file, which the journal read before does not know.
TEST_F(CommittedJournalsTest, AJournalWrittenAgainInPlaceWithItsSizeAndModificationTimePutBackIsReadAgain)
{
    const std::string before = JournalBytes({{"one", 1}, {"two", 2}}, 5);
    const std::string after = JournalBytes({{"one", 3}, {"six", 4}}, 5);
    ASSERT_EQ(before.size(), after.size());
    std::ofstream(path, std::ios::binary) << before;
    CommittedJournals journals;
    auto journal = ReadJournal(journals, path);
    ASSERT_NE(journal, nullptr);
    ASSERT_EQ(StagedOf(*journal, Target("one")), std::vector<std::string>{Staged("one", 1)});
    const struct stat read = StatOf(path);

    struct stat rewritten
    {
    };
    do
    {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::pwrite(descriptor, after.data(), after.size(), 0), (ssize_t) after.size());
        ::close(descriptor);
        const struct timespec times[2] = {read.st_atim, read.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        rewritten = StatOf(path);
        // The clock the file system stamps with may not have moved on since the read: write again once it has.
        if(rewritten.st_ctim.tv_sec == read.st_ctim.tv_sec && rewritten.st_ctim.tv_nsec == read.st_ctim.tv_nsec)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while(rewritten.st_ctim.tv_sec == read.st_ctim.tv_sec && rewritten.st_ctim.tv_nsec == read.st_ctim.tv_nsec);
    ASSERT_EQ(rewritten.st_ino, read.st_ino);
    ASSERT_EQ(rewritten.st_size, read.st_size);
    ASSERT_EQ(rewritten.st_mtim.tv_sec, read.st_mtim.tv_sec);
    ASSERT_EQ(rewritten.st_mtim.tv_nsec, read.st_mtim.tv_nsec);

    EXPECT_EQ(journals.Known(path, rewritten), nullptr) << "the journal written again is taken for the one read";
    auto again = ReadJournal(journals, path);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(StagedOf(*again, Target("one")), std::vector<std::string>{Staged("one", 3)});
    EXPECT_EQ(StagedOf(*again, Target("six")), std::vector<std::string>{Staged("six", 4)})
        << "a read of the new sound would find no file waiting and take the library's older one";
    EXPECT_TRUE(StagedOf(*again, Target("two")).empty());
}
} // namespace Orvane::CommittedJournalsTest
