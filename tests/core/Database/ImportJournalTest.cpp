// The journal of a write run on its own: what its writer appends its reader gives back, a tail cut by a kill is
// dropped while a damaged record refuses the journal, the commit mark is read from the end, and the name rules.
#include "Database/ImportJournal.h"

#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
using Orvane::ImportJournal;
using Orvane::DatabaseTest::JournalRecord;
using Orvane::DatabaseTest::TemporaryFolder;
namespace fs = std::filesystem;

// Reads in binary up to the end of the file. A file that cannot be opened gives no bytes rather
// than an error, so a missing journal shows up in the comparisons that follow.
std::string ReadJournalBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a shorter version of a journal leaves nothing of a longer one behind it. The
// unnamed stream is destroyed at the end of its statement, which puts the bytes in the file before
// the caller reads it again.
void WriteJournalBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Parses the bytes as a journal file would be parsed.
bool ParseJournalBytes(const std::string& folder, const std::string& bytes, ImportJournal::Contents& contents,
                       std::string& reason)
{
    // One fixed name serves all calls; each call overwrites the bytes of the one before.
    const std::string path = folder + "/parsed";
    WriteJournalBytes(path, bytes);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The parser takes the length from its caller. Here it is the length of the bytes just
    // written, so what the parser treats as a cut tail depends on the bytes alone.
    const bool parsed = ImportJournal::Parse(descriptor, bytes.size(), contents, reason);
    ::close(descriptor);
    return parsed;
}

// Whether another open of the file can take its flock now.
bool JournalLockIsFree(const std::string& path)
{
    // A flock belongs to the open file and not to the process, so this second open collides with
    // the writer's lock even though both are in the same process.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB makes the call fail at once where it would otherwise wait for the holder. A file
    // that cannot be opened counts as not free.
    const bool free = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if(descriptor >= 0)
        ::close(descriptor);
    // The close above has already given up a lock won by this probe, so asking does not change the
    // answer of the next call.
    return free;
}

// WriteJournal leaves a closed journal on disk and snapshots of its bytes at each stage. The tests
// cut, flip or join those snapshots and give the result to the reader, so the offsets found here
// must fit the record format.
class ImportJournalTest : public ::testing::Test
{
protected:
    // A journal of two staged files (one of a move) and a removal, written by the writer; its bytes before the
    // mark in unmarked, with the mark in marked.
    void WriteJournal(int64_t sequence)
    {
        // Local on purpose: the journal is closed when this method returns, while its file stays
        // at path for the tests to read and overwrite.
        ImportJournal journal;
        ASSERT_TRUE(journal.Create(library));
        run = journal.Run();
        path = journal.Path();
        // The last argument numbers the staged file within its run: 0 here and 1 for the next
        // entry.
        first = {library + "/Sounds/0a/sound", ImportJournal::StagedFilePath(library + "/Sounds/0a/sound", run, 0), ""};
        second = {library + "/Sounds/0b/other", ImportJournal::StagedFilePath(library + "/Sounds/0b/other", run, 1),
                  "/home/user/other"};
        removal = {library + "/Sounds/0c/gone", "", ""};
        ASSERT_TRUE(journal.Append(first));
        // Taken before any flush, so it shows what an append alone puts in the file.
        afterFirst = ReadJournalBytes(path);
        ASSERT_TRUE(journal.Append(second));
        afterMove = ReadJournalBytes(path);
        ASSERT_TRUE(journal.Append(removal));
        afterRemoval = ReadJournalBytes(path);
        ASSERT_TRUE(journal.Flush());
        unmarked = ReadJournalBytes(path);
        ASSERT_TRUE(journal.MarkCommitted(sequence));
        marked = ReadJournalBytes(path);
        // A record starts with four bytes of length and its target is the first field after them,
        // so the record begins four bytes before the place where the target is found. The search
        // is for the whole target, which the library folder in the header does not match.
        headerSize = unmarked.find(first.target) - 4;
        secondStart = unmarked.find(second.target) - 4;
    }

    TemporaryFolder work;
    // Built from work, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    const std::string library = work.path.string() + "/Internal/SoundLibrary/";
    std::string run, path, unmarked, marked;
    std::string afterFirst, afterMove, afterRemoval; // the file after each append, before the flush
    size_t headerSize = 0, secondStart = 0;          // where the first and the second entry begin
    ImportJournal::Entry first, second, removal;
};

TEST_F(ImportJournalTest, WhatTheWriterAppendsTheReaderGivesBackWithTheMarkOfTheCommit)
{
    WriteJournal(42);
    ImportJournal::Contents contents;
    ASSERT_TRUE(ImportJournal::ReadFile(path, contents));
    EXPECT_TRUE(contents.hasHeader);
    EXPECT_EQ(contents.libraryFolder, library);
    EXPECT_EQ(contents.run, run);
    ASSERT_EQ(contents.entries.size(), 3u) << "the mark is no entry";
    const ImportJournal::Entry* expected[] = {&first, &second, &removal};
    for(size_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ(contents.entries[k].target, expected[k]->target);
        EXPECT_EQ(contents.entries[k].temporary, expected[k]->temporary);
        EXPECT_EQ(contents.entries[k].source, expected[k]->source);
    }
    EXPECT_EQ(ImportJournal::MarkedSequence(path), 42);
    EXPECT_EQ(ImportJournal::RunOfFileName(fs::path(path).filename().string()), run);
    // Entries are gathered and written together, a move's too: its source is touched only after the run's Sync.
    EXPECT_EQ(afterFirst, unmarked.substr(0, headerSize)) << "an entry was written alone";
    EXPECT_EQ(afterMove, afterFirst) << "a move's entry was written alone";
    EXPECT_EQ(afterRemoval, afterFirst) << "an entry was written alone";
    // Only the two entries with a staged file are asked; the removal has none.
    EXPECT_TRUE(ImportJournal::StagedBesideTarget(contents.entries[0], run));
    EXPECT_TRUE(ImportJournal::StagedBesideTarget(contents.entries[1], run));

    // The mark counts only as the journal's last record, and only whole.
    WriteJournalBytes(path, unmarked);
    EXPECT_EQ(ImportJournal::MarkedSequence(path), 0);
    WriteJournalBytes(path, marked.substr(0, marked.size() - 1));
    EXPECT_EQ(ImportJournal::MarkedSequence(path), 0);
    // The mark is whole here, but the three entries are repeated behind it without their header,
    // so it is no longer the last record.
    WriteJournalBytes(path, marked + unmarked.substr(headerSize));
    EXPECT_EQ(ImportJournal::MarkedSequence(path), 0) << "an entry after the mark";
}

TEST_F(ImportJournalTest, TheWriterHoldsItsJournalLockedUntilItClosesAndLeavesItForAResolution)
{
    {
        ImportJournal journal;
        ASSERT_TRUE(journal.Create(library));
        path = journal.Path();
        EXPECT_FALSE(JournalLockIsFree(path)) << "a live run's journal is taken by nobody else";
        // A second run in the same library while the first is still open: it gets its own run and
        // its own file, and removing it must not touch the first journal.
        ImportJournal other;
        ASSERT_TRUE(other.Create(library));
        EXPECT_NE(other.Run(), journal.Run());
        other.Remove();
        EXPECT_FALSE(fs::exists(other.Path()));
    }
    EXPECT_TRUE(fs::exists(path)) << "a run that ends without removing its journal leaves it for a resolution";
    // The end of the scope destroyed the writer, and with it went the lock, so a later open can
    // take the journal over.
    EXPECT_TRUE(JournalLockIsFree(path));
}

TEST_F(ImportJournalTest, ATornTailIsDroppedAndEveryOtherFaultRefusesTheJournal)
{
    WriteJournal(7);
    std::string flippedMiddle = marked;
    // The flip leaves the record's length alone, so the reader still finds the next record and
    // only the checksum can tell the damage.
    flippedMiddle[secondStart - 6] ^= 0x20; // a byte of the first entry's fields
    std::string flippedLast = marked;
    // Turns the digit 7 (0x37) into 6 (0x36), a believable sequence that only the checksum
    // exposes. The digit is the sixth byte from the end: four bytes of checksum and one that
    // closes the field follow it.
    flippedLast[marked.size() - 6] ^= 0x01; // the digit of the mark
    // The number of entries is compared only when the journal parses, and the reason, as a part of
    // the message, only when it is refused.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool parsed;
        size_t entries;
        const char* reason;
    };
    // Each cut costs only the record it falls in: three bytes off the mark leave three entries,
    // ten bytes off the removal leave two, and half of the second entry's length leaves one. The
    // length ff ff ff 7f is 2147483647 in little-endian; it is refused, although a cut record too
    // can claim more bytes than are left.
    const Case cases[] = {
        {"whole", marked, true, 3, ""},
        {"cut inside the mark", marked.substr(0, marked.size() - 3), true, 3, ""},
        {"cut inside the last entry", unmarked.substr(0, unmarked.size() - 10), true, 2, ""},
        {"cut inside the length of the last entry", unmarked.substr(0, secondStart + 2), true, 1, ""},
        {"only the header", unmarked.substr(0, headerSize), true, 0, ""},
        {"a damaged last record is a torn one", flippedLast, true, 3, ""},
        {"a damaged record before the last", flippedMiddle, false, 0, "a record is damaged"},
        {"an impossible length", unmarked + std::string("\xff\xff\xff\x7f", 4) + "abcd", false, 0, "impossible length"},
        {"no journal", std::string("not a journal at all"), false, 0, "not an import journal"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ImportJournal::Contents contents;
        std::string reason;
        EXPECT_EQ(ParseJournalBytes(work.path.string(), c.bytes, contents, reason), c.parsed);
        if(c.parsed)
            EXPECT_EQ(contents.entries.size(), c.entries);
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

TEST_F(ImportJournalTest, AMarkWhoseSequenceIsDamagedButWhoseChecksumHoldsRefusesTheJournal)
{
    WriteJournal(7);
    // A mark of sequence 0, which no commit has, with a checksum that holds.
    const std::string mark = JournalRecord({"", "committed", "0"});
    // Equal bytes prove that the helper builds the same record and checksum as the writer, so the
    // refusal below can come only from the sequence 0.
    EXPECT_EQ(JournalRecord({"", "committed", "7"}), marked.substr(unmarked.size())) << "the format written by hand";
    ImportJournal::Contents contents;
    std::string reason;
    // The faulty mark is the last record, yet it is not dropped as a torn one: its checksum holds,
    // so no kill cut it short.
    EXPECT_FALSE(ParseJournalBytes(work.path.string(), unmarked + mark, contents, reason));
    EXPECT_NE(reason.find("mark of the commit is damaged"), std::string::npos) << reason;
    WriteJournalBytes(path, unmarked + mark);
    EXPECT_EQ(ImportJournal::MarkedSequence(path), 0);
}

// A new file written in place is its own staged file: its record names no other, and one that does is refused.
TEST_F(ImportJournalTest, ANewFileWrittenInPlaceNamesNoStagedFileAndReadsBackAsItsOwn)
{
    const std::string target = library + "/Sounds/0d/new";
    {
        ImportJournal journal;
        ASSERT_TRUE(journal.Create(library));
        run = journal.Run();
        path = journal.Path();
        ASSERT_TRUE(journal.Append(ImportJournal::Entry::WrittenInPlace(target)));
        // Needed before the bytes are read, because an append alone leaves the entry in memory.
        ASSERT_TRUE(journal.Sync());
        unmarked = ReadJournalBytes(path);
    }
    const std::string header = JournalRecord({"Quarvel import journal 1", library, run});
    EXPECT_EQ(unmarked, header + JournalRecord({target, "", "", "in place"})) << "the format written by hand";
    ImportJournal::Contents contents;
    ASSERT_TRUE(ImportJournal::ReadFile(path, contents));
    ASSERT_EQ(contents.entries.size(), 1u);
    EXPECT_TRUE(contents.entries[0].inPlace);
    EXPECT_EQ(contents.entries[0].target, target);
    // The record itself names no staged file; the reader fills in the target, so users of the
    // entry find a path in both fields.
    EXPECT_EQ(contents.entries[0].temporary, target);
    EXPECT_TRUE(contents.entries[0].source.empty());

    // A well-formed staged name of the same run, so the first record below is refused for naming a
    // staged file at all. The second names a source, and the third has a field too many.
    const std::string staged = ImportJournal::StagedFilePath(target, run, 0);
    for(const std::string& record :
        {JournalRecord({target, staged, "", "in place"}), JournalRecord({target, "", "/home/user/new", "in place"}),
         JournalRecord({target, "", "", "in place", "x"})})
    {
        std::string reason;
        EXPECT_FALSE(ParseJournalBytes(work.path.string(), header + record, contents, reason));
        EXPECT_NE(reason.find("a record is damaged"), std::string::npos) << reason;
    }
}

TEST(ImportJournalNames, AJournalsAndAStagedFilesNamesGiveTheirRun)
{
    struct Case
    {
        const char* name;
        std::string journalRun;
        std::string stagedRun;
    };
    // A run is four numbers joined by dashes, and a staged name adds a fifth, the number of the
    // file. The name ending in 345-0 has only four, so it gives no run. Both kinds of name need
    // the leading dot, and a suffix such as .rewrite-tmp after the file's number does not hide the
    // run.
    const Case cases[] = {
        {".import-journal-12-1700000000-345-6", "12-1700000000-345-6", ""},
        {".import-journal-", "", ""},
        {".import-journal", "", ""},
        {"import-journal-12-1-2-3", "", ""},
        {".sound.import-12-1700000000-345-6-0", "", "12-1700000000-345-6"},
        {".sound.import-12-1700000000-345-6-17.rewrite-tmp", "", "12-1700000000-345-6"},
        {".sound.import-12-1700000000-345-0", "", ""},
        {"sound.import-12-1700000000-345-6-0", "", ""},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImportJournal::RunOfFileName(c.name), c.journalRun);
        EXPECT_EQ(ImportJournal::RunOfStagedName(c.name), c.stagedRun);
    }
    const std::string run = "12-1700000000-345-6";
    EXPECT_EQ(ImportJournal::RunOfFileName(ImportJournal::FileNameOfRun(run)), run);
    // The staged file stands in its target's own folder under a hidden name made of the target's
    // name, the run and the number.
    const std::string staged = ImportJournal::StagedFilePath("/lib/Sounds/0a/sound", run, 3);
    EXPECT_EQ(staged, "/lib/Sounds/0a/.sound.import-" + run + "-3");
    EXPECT_EQ(ImportJournal::RunOfStagedName(fs::path(staged).filename().string()), run);
    EXPECT_TRUE(ImportJournal::NameIsOfRun(fs::path(staged).filename().string(), run));
    EXPECT_FALSE(ImportJournal::NameIsOfRun(fs::path(staged).filename().string(), "12-1700000000-345-7"));
    EXPECT_TRUE(ImportJournal::StagedBesideTarget({"/lib/Sounds/0a/sound", staged, ""}, run));
    EXPECT_FALSE(ImportJournal::StagedBesideTarget({"/lib/Sounds/0b/sound", staged, ""}, run)) << "another folder";
    EXPECT_FALSE(ImportJournal::StagedBesideTarget({"/lib/Sounds/0a/other", staged, ""}, run)) << "another target";
    // Stricter than RunOfStagedName, which accepts a suffix: here nothing may follow the file's
    // number.
    EXPECT_FALSE(ImportJournal::StagedBesideTarget({"/lib/Sounds/0a/sound", staged + "x", ""}, run));
}
} // namespace
