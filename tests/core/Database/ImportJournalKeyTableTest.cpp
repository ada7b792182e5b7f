// The key table a run writes after its journal's entries: a reader looks its path up by it, reading a small part of
// the journal; a table that is cut, damaged, does not cover the entries, is followed by anything but marks or lies
// in a journal other accounts may write is not used, and the journal is read whole, as is one whose record of the
// looked-up path does not read as the table says.
#include "Database/ImportJournalKeyTable.h"
#include "Database/CommittedJournals.h"
#include "Database/ImportJournal.h"

#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace Orvane::ImportJournalKeyTableTest
{
using DatabaseTest::JournalRecord;
using DatabaseTest::TemporaryFolder;

// Builds import journals byte by byte, looks sounds up in them, and tells from counters of whole
// reads and bytes read whether the key table was used. JournalBytes assembles a journal in memory,
// the fixture writes it to disk and builds an index over it, and the look-ups go through
// StagedFilesOf. The order of calls is Header, Entry, Table, Mark, because the keys hold record
// offsets and the table covers what stands before it; the failing cases bend that order or the
// finished bytes. The last test has ImportJournal write the file itself and reads it through
// CommittedJournals.
constexpr size_t Sounds = 2500; // three chunks of keys

// A journal's bytes as a run writes them, each entry's key kept for the table.
struct JournalBytes
{
    std::string bytes;
    // Keys of the entries added since the last table; Table sorts, writes and then empties them.
    std::vector<uint64_t> keys;
    // Offset of the first entry, where the coverage of a first table has to begin.
    size_t headerEnd = 0;

    void Header(const std::string& library, const std::string& run)
    {
        // Assigns rather than appends, so it must come before the entries: a key taken earlier
        // would name an offset that no longer holds its record.
        bytes = JournalRecord({"Quarvel import journal 1", library, run});
        headerEnd = bytes.size();
    }
    void Entry(const std::string& target, const std::string& staged)
    {
        // The key is taken before the record is appended, while the size of bytes is still the
        // offset at which the record will start.
        keys.push_back(ImportJournalKeyTable::KeyOf(target, bytes.size()));
        bytes += JournalRecord({target, staged, ""});
    }
    // A table of the keys gathered since the last, covering the entries from begin to entriesEnd (0: here).
    void Table(size_t begin, size_t entriesEnd = 0)
    {
        // Keys go into the table in ascending order: by hash of the path, then by offset, so the
        // entries of one path stand next to each other in journal order.
        std::sort(keys.begin(), keys.end());
        ImportJournalKeyTable::Append(bytes, keys, begin, entriesEnd == 0 ? bytes.size() : entriesEnd);
        // Without this a second table would repeat the keys of the first, though its begin lies
        // after them.
        keys.clear();
    }
    // The empty first field sets a mark apart from an entry, which has its target path there.
    void Mark(int64_t sequence) { bytes += JournalRecord({"", "committed", std::to_string(sequence)}); }
};

class ImportJournalKeyTableTest : public ::testing::Test
{
protected:
    std::string Target(size_t k) const { return library + "Sounds/0a/sound" + std::to_string(k); }
    std::string Staged(size_t k, size_t number) const { return ImportJournal::StagedFilePath(Target(k), run, number); }

    // Every sound staged once, the seventh again after them all.
    void Entries(JournalBytes& journal, size_t from, size_t to) const
    {
        for(size_t k = from; k < to; ++k)
            journal.Entry(Target(k), Staged(k, k));
    }
    // The intact journal the cases start from: 2500 entries, then a second one for sound 7 whose
    // number, 2500, gives it a staged path of its own, then one table over all 2501 and the mark
    // 5.
    JournalBytes Committed() const
    {
        JournalBytes journal;
        journal.Header(library, run);
        Entries(journal, 0, Sounds);
        journal.Entry(Target(7), Staged(7, Sounds));
        journal.Table(journal.headerEnd);
        journal.Mark(5);
        return journal;
    }

    // Unlinking first puts each journal in a new file, so a descriptor still open on the previous
    // one keeps seeing the old bytes. The mode is set by chmod because the process's umask would
    // otherwise narrow it, and 0664 must arrive as given.
    void Write(const std::string& bytes, mode_t mode = 0644) const
    {
        ::unlink(path.c_str());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the size is read in Build.
        std::ofstream(path, std::ios::binary) << bytes;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    std::shared_ptr<const ImportJournalIndex> Build(std::string& problem) const
    {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info
        {
        };
        EXPECT_EQ(::fstat(descriptor, &info), 0);
        return ImportJournalIndex::Build(descriptor, (unsigned long long) info.st_size, problem);
    }

    // Declared first because library and path are initialised from it; run likewise has to stand
    // before path.
    TemporaryFolder work;
    const std::string library = work.path.string() + "/Internal/SoundLibrary/";
    const std::string run = "123-456-789-0";
    const std::string path = work.path.string() + "/" + ImportJournal::FileNameOfRun(run);
};

// Where a table record of the kind ("keys 1" or "directory 1") begins, from the end.
size_t TableRecordAt(const std::string& bytes, const std::string& kind)
{
    // The length 11 is given because the literal holds NULs: an empty field, then "key table",
    // each with its ending NUL. Without it the string would be empty.
    const size_t found = bytes.rfind(std::string("\0key table\0", 11) + kind + '\0');
    EXPECT_NE(found, std::string::npos) << kind;
    // The match starts at the payload; the record starts four bytes earlier, with its length.
    return found - 4;
}

TEST_F(ImportJournalKeyTableTest, AJournalWithATableIsReadByItAndARecordThatDoesNotReadAsItSaysIsRefused)
{
    JournalBytes journal = Committed();
    Write(journal.bytes);
    // The counters are static and are not reset here, so only differences from these values count.
    const uint64_t whole = ImportJournalIndex::WholeReadsForTesting();
    const uint64_t read = ImportJournal::BytesReadForTesting();
    std::string problem;
    const auto index = Build(problem);
    ASSERT_NE(index, nullptr) << problem;
    EXPECT_EQ(index->Run(), run);
    EXPECT_EQ(index->LibraryFolder(), library);
    EXPECT_EQ(index->MarkedSequence(), 5);
    // Entries are counted, not sounds: sound 7 is in the journal twice, which makes 2501.
    EXPECT_EQ(index->EntryCount(), Sounds + 1);
    std::vector<std::string> staged;
    ASSERT_TRUE(index->StagedFilesOf(Target(7), staged, problem)) << problem;
    EXPECT_EQ(staged, (std::vector<std::string>{Staged(7, 7), Staged(7, Sounds)}));
    ASSERT_TRUE(index->StagedFilesOf(Target(Sounds - 1), staged, problem)) << problem;
    EXPECT_EQ(staged, std::vector<std::string>{Staged(Sounds - 1, Sounds - 1)});
    // Target(2500) was never staged. The look-up succeeds with an empty list, so an unknown path
    // is not a failure.
    ASSERT_TRUE(index->StagedFilesOf(Target(Sounds), staged, problem)) << problem;
    EXPECT_TRUE(staged.empty());
    const uint64_t bytesRead = ImportJournal::BytesReadForTesting() - read;
    std::cout << "read by its table: " << bytesRead << " bytes of a journal of " << journal.bytes.size() << "\n";
    EXPECT_EQ(ImportJournalIndex::WholeReadsForTesting(), whole) << "the journal was read whole";
    EXPECT_LT(bytesRead, journal.bytes.size() / 4) << "the journal was read by more than its table";

    // Another sound's record damaged in place: that sound's look-up reads the journal whole and refuses, as a
    // reader without the table does; the others still go by the table.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    // One byte is overwritten, so every offset in the table stays right and only this record's
    // checksum fails.
    const size_t at = journal.bytes.find(Staged(1234, 1234));
    ASSERT_EQ(::pwrite(descriptor, "X", 1, (off_t) at), 1);
    ::close(descriptor);
    ASSERT_TRUE(index->StagedFilesOf(Target(7), staged, problem)) << problem;
    EXPECT_EQ(ImportJournalIndex::WholeReadsForTesting(), whole);
    EXPECT_FALSE(index->StagedFilesOf(Target(1234), staged, problem)) << "a damaged record was taken";
    // The list still held the two files of sound 7 from the look-up before; a refusal has to empty
    // it.
    EXPECT_TRUE(staged.empty());
    EXPECT_EQ(problem, "a record is damaged");
    EXPECT_EQ(ImportJournalIndex::WholeReadsForTesting(), whole + 1);
}

TEST_F(ImportJournalKeyTableTest, ATableThatDoesNotProveItselfIsNotUsedAndTheJournalIsReadWhole)
{
    struct Case
    {
        const char* name;
        std::function<std::string()> bytes;
        mode_t mode;
        bool readable; // as a whole read finds it
        bool lookedUp; // the seventh sound's look-up answers
    };
    const auto committed = [&] { return Committed().bytes; };
    const Case cases[] = {
        {"cut in its directory",
         [&]
         {
             std::string bytes = Committed().bytes;
             // Drops the mark and the last 20 bytes of the directory record. A whole read takes
             // the torn record at the end as where the journal stops, and the entries before it
             // stay readable.
             bytes.resize(bytes.size() - JournalRecord({"", "committed", "5"}).size() - 20);
             return bytes;
         },
         0644, true, true},
        {"a chunk whose key of the sound is damaged",
         [&]
         {
             // One of the sound's two keys, its hash moved by one where the keys stay in order.
             std::string bytes = Committed().bytes;
             // Flipping the lowest bit raises an even hash by one and lowers an odd one. To keep
             // the keys sorted, the later key is changed when the hash is even (say 10,10 to
             // 10,11) and the earlier one when it is odd (11,11 to 10,11).
             const bool even = (ImportJournalKeyTable::HashOf(Target(7)) & 1) == 0;
             const std::string record = JournalRecord({Target(7), Staged(7, even ? Sounds : 7), ""});
             const uint64_t key = ImportJournalKeyTable::KeyOf(Target(7), bytes.find(record));
             std::string keyBytes;
             for(int k = 0; k < 8; ++k)
                 keyBytes += (char) ((key >> (8 * k)) & 0xFF);
             // The search starts at the first chunk of keys, so equal bytes among the entries
             // cannot match.
             const size_t at = bytes.find(keyBytes, bytes.find(std::string("\0key table\0keys 1\0", 18)));
             EXPECT_NE(at, std::string::npos);
             // Keys are stored low byte first, with the offset in the lower four bytes, so byte 4
             // is the lowest of the hash.
             bytes[at + 4] ^= 1;
             return bytes;
         },
         0644, true, false},
        {"a directory whose checksum is damaged",
         [&]
         {
             std::string bytes = Committed().bytes;
             // The last byte before the mark belongs to the directory's checksum. Unlike the torn
             // record, this one is complete but wrong, so the whole read refuses the journal too.
             bytes[bytes.size() - JournalRecord({"", "committed", "5"}).size() - 1] ^= 1;
             return bytes;
         },
         0644, false, false},
        {"a directory of another version",
         [&]
         {
             std::string bytes = Committed().bytes;
             const size_t at = TableRecordAt(bytes, "directory 1");
             // The directory stands right before the mark; the 8 are its length field and its
             // checksum.
             const size_t length = bytes.size() - JournalRecord({"", "committed", "5"}).size() - at - 8;
             std::string payload = bytes.substr(at + 4, length);
             // Eleven bytes of empty field and "key table" come first, then "directory 1", whose
             // digit is at index 10.
             payload[11 + 10] = '2';
             // The checksum is made anew so that the version is the only thing wrong with the
             // record.
             const uint32_t checksum = ImportJournal::Checksum(payload);
             for(int k = 0; k < 4; ++k)
                 payload += (char) ((checksum >> (8 * k)) & 0xFF);
             return bytes.replace(at + 4, length + 4, payload);
         },
         0644, true, true},
        {"a table covering only the entries after an earlier one",
         [&]
         {
             JournalBytes journal;
             journal.Header(library, run);
             Entries(journal, 0, Sounds / 2);
             journal.Table(journal.headerEnd);
             const size_t after = journal.bytes.size();
             Entries(journal, Sounds / 2, Sounds);
             journal.Entry(Target(7), Staged(7, Sounds));
             // Holds just the keys from the second half on, so going by this table alone would
             // miss the first staged file of sound 7.
             journal.Table(after);
             journal.Mark(5);
             return journal.bytes;
         },
         0644, true, true},
        {"a table whose entries end before an entry it does not cover",
         [&]
         {
             JournalBytes journal;
             journal.Header(library, run);
             Entries(journal, 0, Sounds);
             const size_t end = journal.bytes.size();
             std::vector<uint64_t> keys = journal.keys;
             journal.Entry(Target(7), Staged(7, Sounds));
             // Takes back the key of the entry just added, which now lies between the end the
             // table states and the table itself.
             journal.keys = keys;
             journal.Table(journal.headerEnd, end);
             journal.Mark(5);
             return journal.bytes;
         },
         0644, true, true},
        {"a table followed by an entry",
         [&]
         {
             JournalBytes journal;
             journal.Header(library, run);
             Entries(journal, 0, Sounds);
             journal.Table(journal.headerEnd);
             // Its key is gathered but never written, so the table knows one staged file of sound
             // 7 where the journal has two.
             journal.Entry(Target(7), Staged(7, Sounds));
             journal.Mark(5);
             return journal.bytes;
         },
         0644, true, true},
        {"a journal other accounts may write", committed, 0664, true, true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Write(c.bytes(), c.mode);
        const uint64_t whole = ImportJournalIndex::WholeReadsForTesting();
        std::string problem;
        const auto index = Build(problem);
        std::vector<std::string> staged;
        const bool lookedUp = index != nullptr && index->StagedFilesOf(Target(7), staged, problem);
        // Building and looking up together cost exactly one whole read, whichever of the two falls
        // back.
        EXPECT_EQ(ImportJournalIndex::WholeReadsForTesting(), whole + 1) << "the table was used";
        EXPECT_EQ(index != nullptr, c.readable) << problem;
        EXPECT_EQ(lookedUp, c.lookedUp) << problem;
        if(c.lookedUp)
        {
            EXPECT_EQ(staged, (std::vector<std::string>{Staged(7, 7), Staged(7, Sounds)}));
        }
    }
}

// The run's own writer: the table written before the sync its commit relies on, then the mark appended alone.
TEST_F(ImportJournalKeyTableTest, ARunsJournalIsReadByItsTableBeforeAndAfterItsMark)
{
    ImportJournal journal;
    ASSERT_TRUE(journal.Create(library));
    for(size_t k = 0; k < Sounds; ++k)
        ASSERT_TRUE(journal.Append({Target(k), ImportJournal::StagedFilePath(Target(k), journal.Run(), k), ""}));
    ASSERT_TRUE(journal.Append({Target(3), std::string(), std::string()})); // a removal
    ASSERT_TRUE(journal.Append(ImportJournal::Entry::WrittenInPlace(Target(Sounds))));
    ASSERT_TRUE(journal.WriteKeyTable());
    ASSERT_TRUE(journal.Sync());
    const uint64_t whole = ImportJournalIndex::WholeReadsForTesting();
    CommittedJournals journals;
    struct stat info
    {
    };
    std::string problem;
    int error = 0;
    ASSERT_EQ(::lstat(journal.Path().c_str(), &info), 0);
    auto committed = journals.Read(journal.Path(), info, problem, error);
    ASSERT_NE(committed, nullptr) << problem;
    // The removal and the file written in place are not counted here, while ReadFile below returns
    // them as entries too, hence 2502 there.
    EXPECT_EQ(committed->EntryCount(), Sounds);
    std::vector<std::string> staged;
    ASSERT_TRUE(committed->StagedFilesOf(Target(3), staged, problem)) << problem;
    EXPECT_EQ(staged, std::vector<std::string>{ImportJournal::StagedFilePath(Target(3), journal.Run(), 3)});
    ASSERT_TRUE(committed->StagedFilesOf(Target(Sounds), staged, problem)) << problem;
    EXPECT_TRUE(staged.empty()) << "a file written in place waits nowhere";

    ASSERT_TRUE(journal.MarkCommitted(9));
    // The mark made the file longer, so its status is taken again before the second read.
    ASSERT_EQ(::lstat(journal.Path().c_str(), &info), 0);
    auto marked = journals.Read(journal.Path(), info, problem, error);
    ASSERT_NE(marked, nullptr) << problem;
    EXPECT_EQ(marked->MarkedSequence(), 9);
    ASSERT_TRUE(marked->StagedFilesOf(Target(Sounds - 1), staged, problem)) << problem;
    EXPECT_EQ(staged.size(), 1u);
    EXPECT_EQ(ImportJournalIndex::WholeReadsForTesting(), whole) << "the journal was read whole";

    // Read whole by the resolution of runs, the table passed over.
    ImportJournal::Contents contents;
    ASSERT_TRUE(ImportJournal::ReadFile(journal.Path(), contents));
    EXPECT_EQ(contents.entries.size(), Sounds + 2);
    EXPECT_EQ(contents.markedSequence, 9);
    journal.Remove();
}
} // namespace Orvane::ImportJournalKeyTableTest
