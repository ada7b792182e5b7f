// Reads of files while committed runs wait to place theirs: a read costs about what it costs on the idle library
// however large the waiting run, and a journal or journals folder the library cannot read is "cannot tell": reads
// of the paths it may hold answer false naming it, writes and set-up refuse, and nothing is placed over a file
// written after its run.
#include "Database/ImportJournal.h"
#include "Database/ImportJournalIndex.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Orvane::WaitingFilesTest
{
using DatabaseTest::NameInBytes;
using DatabaseTest::PausedImport;
using DatabaseTest::ReadRowsNamed;
using DatabaseTest::TemporaryFolder;
using ImportStep = SoundLibrary::ImportStep;
namespace waitingFs = std::filesystem;
namespace WaitingDb = VelkProtocolMessage::SoundDatabase;

// The calling thread's CPU time, in seconds: what a read costs itself, whatever else runs on the machine.
double ThreadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

// The hidden files of runs below the folder: journals and staged files.
std::vector<std::string> RunFiles(const waitingFs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for(waitingFs::recursive_directory_iterator entry(folder, error);
        !error && entry != waitingFs::recursive_directory_iterator(); entry.increment(error))
        if(entry->path().filename().string().find(".import-") != std::string::npos)
            found.push_back(entry->path().string());
    return found;
}

class SoundLibraryWaitingFilesTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    // A library under root with the sounds of work/source; closed again.
    void MakeLibrary(const waitingFs::path& work, const waitingFs::path& root, int sounds)
    {
        ASSERT_EQ(DatabaseTest::WriteSoundFiles(work / "source", sounds).size(), (size_t) sounds);
        ImportIntoNewLibrary(root, work / "source");
    }

    static SoundLibraryBase::Rows AllRows()
    {
        SoundLibraryBase::Rows rows;
        rows.AddRange({1, 1 << 30});
        return rows;
    }

    static bool RenameAll(SoundLibrary& library)
    {
        SoundLibraryBase::Record example;
        example.mutable_info()->set_name("Renamed");
        return library.UpdateMetadata(AllRows(), {WaitingDb::COLUMN_NAME}, example);
    }
};

// What one kind of read costs this thread, in seconds of its own CPU, over so many reads; each read must answer
// with the row's file (its name as the row's).
struct ReadCost
{
    const char* name;
    int reads;
    std::function<bool(SoundLibrary&, int64_t row)> read; // false: the read did not answer with the row's file
};

double CostOf(SoundLibrary& library, const ReadCost& kind, int64_t rows)
{
    const double start = ThreadSeconds();
    for(int k = 0; k < kind.reads; ++k)
    {
        const int64_t row = 1 + (k * 7919) % rows;
        if(!kind.read(library, row))
        {
            ADD_FAILURE() << kind.name << " of row " << row << " did not answer with its file";
            break;
        }
    }
    return ThreadSeconds() - start;
}

// Under AddressSanitizer its allocator, not the reads' work, sets their costs: the ratios are printed, and the counts
// of journals read whole still checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool readCostsCompare = false;
#else
constexpr bool readCostsCompare = true;
#endif

// Another process imports 2,000 sounds and is held at its commit, then right after its first placement (its journal
// marked, 1,999 files still waiting) while this process reads files of one row and of all rows; the same reads on
// the idle library (the run ended) are the anchor, in the same test. The first read of the process after the commit
// reads the journal once, at about what the first read of a process costs anyway; the first after the mark reads
// the mark alone; every read then looks up only its own path. Reading the journal whole again after its mark, or at
// each read, costs many times the idle read.
TEST_F(SoundLibraryWaitingFilesTest, FileReadsWhileAnotherProcessPlacesALargeRunCostAboutTheirIdleCost)
{
    constexpr int sounds = 2000;
    TemporaryFolder work;
    const waitingFs::path root = work.path / "root";
    ASSERT_EQ(DatabaseTest::WriteSoundFiles(work.path / "source", sounds).size(), (size_t) sounds);
    const ReadCost kinds[] = {
        {"ExportToBuffer", 200,
         [](SoundLibrary& library, int64_t row)
         {
             std::string bytes;
             SoundLibraryBase::Record record;
             return library.ExportToBuffer(row, &bytes, false) && library.ReadRecord(row, record) &&
                    NameInBytes(bytes) == record.info().name();
         }},
        {"ReadRecordWithFile", 200,
         [](SoundLibrary& library, int64_t row)
         {
             SoundLibraryBase::Record record;
             std::string bytes;
             bool found = false;
             return library.ReadRecordWithFile(row, record, bytes, found) && found &&
                    NameInBytes(bytes) == record.info().name();
         }},
        {"ExportToBuffers of every row", 1,
         [](SoundLibrary& library, int64_t)
         {
             std::vector<int64_t> rows;
             for(int64_t row = 1; row <= sounds; ++row)
                 rows.push_back(row);
             std::vector<std::string> buffers;
             if(!library.ExportToBuffers(rows, &buffers, false, 100) || buffers.size() != (size_t) sounds)
                 return false;
             return std::all_of(buffers.begin(), buffers.end(),
                                [](const std::string& bytes) { return NameInBytes(bytes).rfind("Sound ", 0) == 0; });
         }},
    };
    // One read alone, in seconds of this thread's CPU.
    const auto readOnce = [&](SoundLibrary& library, int64_t row)
    {
        const double start = ThreadSeconds();
        EXPECT_TRUE(kinds[0].read(library, row)) << "row " << row << " was read without its file";
        return ThreadSeconds() - start;
    };
    const auto costs = [&](SoundLibrary& library)
    {
        std::vector<double> seconds;
        for(const ReadCost& kind : kinds)
            seconds.push_back(CostOf(library, kind, sounds));
        return seconds;
    };
    std::vector<double> waiting;
    double firstAfterCommit = 0, firstAfterMark = 0;
    // Journals this thread read whole: at the first read after the commit, after the mark, and over every read.
    uint64_t wholeAtCommit = 0, wholeAtMark = 0, wholeOverReads = 0;
    // The journal's bytes read by the first read after the commit, and the journal's size.
    uint64_t bytesAtCommit = 0, journalBytes = 0;
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path((work.path / "source").string());
        PausedImport import(
            root,
            [option](SoundLibrary& library)
            {
                SoundLibraryBase::ImportResult result;
                return library.ImportFilesFromFolder(option, result);
            },
            1u << 20, ImportStep::Committed, 1, false, ImportStep::Renamed);
        ASSERT_TRUE(import.WaitForStep(600000)) << "the import never reached its commit";
        ASSERT_TRUE(import.committed);
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        for(const std::string& file : RunFiles(root))
            if(waitingFs::path(file).filename().string().rfind(".import-journal-", 0) == 0)
                journalBytes += waitingFs::file_size(file);
        uint64_t whole = ImportJournalIndex::WholeReadsForTesting();
        const uint64_t bytes = ImportJournal::BytesReadForTesting();
        firstAfterCommit = readOnce(*library, 1);
        wholeAtCommit = ImportJournalIndex::WholeReadsForTesting() - whole;
        bytesAtCommit = ImportJournal::BytesReadForTesting() - bytes;
        ASSERT_TRUE(import.GoOnToStep(600000)) << "the import never reached its first placement";
        ASSERT_EQ(import.reached, ImportStep::Renamed);
        whole = ImportJournalIndex::WholeReadsForTesting();
        firstAfterMark = readOnce(*library, 2);
        wholeAtMark = ImportJournalIndex::WholeReadsForTesting() - whole;
        whole = ImportJournalIndex::WholeReadsForTesting();
        waiting = costs(*library);
        wholeOverReads = ImportJournalIndex::WholeReadsForTesting() - whole;
        // The state: the run is still between its commit and its last placement as the reads end.
        EXPECT_GE(RunFiles(root).size(), (size_t) sounds) << "the run's staged files have taken their places";
        ResetSingletons();
        EXPECT_EQ(import.Resume(), 0);
    }
    ASSERT_TRUE(RunFiles(root).empty()) << "the import left files waiting";
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const double firstIdle = readOnce(*library, 1);
    const std::vector<double> idle = costs(*library);
    for(size_t k = 0; k < std::size(kinds); ++k)
    {
        const double ratio = waiting[k] / std::max(idle[k], 1e-6);
        std::cout << kinds[k].name << ": " << waiting[k] * 1e3 << " ms of CPU while the run waits, " << idle[k] * 1e3
                  << " ms idle (" << ratio << " times)\n";
        // About 2 to 3 times, 5 on a machine starting many tests at once; a journal parsed again by every read
        // costs 10 times and more.
        if(readCostsCompare)
        {
            EXPECT_LT(ratio, 8.0) << kinds[k].name << " costs more with the run waiting";
        }
    }
    // The first read of a process costs more than the others, waiting run or not: each is set beside its own kind.
    // The first after the commit reads the journal's end, its key table's directory, one chunk and the records of
    // its path. The first after the mark reads the mark alone: its cost is printed, and the count below is its check,
    // as its CPU beside a read's (some 30 times under load) is too near what reading the journal again would cost.
    const double idleRead = idle[0] / kinds[0].reads;
    std::cout << "first read after the commit: " << firstAfterCommit * 1e3 << " ms of CPU, first read idle "
              << firstIdle * 1e3 << " ms; first read after the mark " << firstAfterMark * 1e3 << " ms, a read idle "
              << idleRead * 1e3 << " ms\n";
    if(readCostsCompare)
    {
        EXPECT_LT(firstAfterCommit / std::max(firstIdle, 1e-6), 50.0) << "the first read after the commit";
    }
    // What the costs stand for, counted: the journal is read by its key table, never whole.
    std::cout << "the first read after the commit read " << bytesAtCommit << " bytes of a journal of " << journalBytes
              << "\n";
    EXPECT_EQ(wholeAtCommit, 0u) << "journals read whole by the first read after the commit";
    EXPECT_LT(bytesAtCommit, journalBytes / 4) << "the first read after the commit read more than the key table";
    EXPECT_EQ(wholeAtMark, 0u) << "journals read whole again for the mark appended to the run's journal";
    EXPECT_EQ(wholeOverReads, 0u) << "journals read whole by the reads while the run waits";
}

// A rename of every row in another process is held after two of its placements, and the run's journal (mode 000) or
// the journals folder (mode 0311) cannot be read by this process's thread (root's override of modes taken from
// it). Reads of a row whose file may wait answer false naming what cannot be read, the others with the row's file;
// the run killed there, a write and a set-up refuse, naming it; readable again, the next set-up finishes the run.
TEST_F(SoundLibraryWaitingFilesTest, AJournalOrJournalsFolderThatCannotBeReadIsCannotTellNeverNone)
{
    constexpr int sounds = 6;
    struct Kind
    {
        const char* name;
        bool folder; // the journals folder, else the journal
    };
    for(const Kind kind : {Kind{"a journal of mode 000", false}, Kind{"a journals folder of mode 0311", true}})
    {
        SCOPED_TRACE(kind.name);
        TemporaryFolder work;
        const waitingFs::path root = work.path / "root";
        MakeLibrary(work.path, root, sounds);
        PausedImport rename(root, &RenameAll, 1000, ImportStep::Renamed, 2);
        ASSERT_TRUE(rename.WaitForStep()) << "the rename never reached its second placement";
        ASSERT_TRUE(rename.committed);
        std::vector<std::string> journals;
        for(const std::string& file : RunFiles(root))
            if(waitingFs::path(file).filename().string().rfind(".import-journal-", 0) == 0)
                journals.push_back(file);
        ASSERT_EQ(journals.size(), 1u);
        const waitingFs::path unreadable =
            kind.folder ? waitingFs::path(journals[0]).parent_path() : waitingFs::path(journals[0]);
        const waitingFs::perms before = waitingFs::status(unreadable).permissions();
        waitingFs::permissions(unreadable, kind.folder ? waitingFs::perms(0311) : waitingFs::perms::none);
        const std::string named = "'" + unreadable.string() + "'";
        {
            DatabaseTest::WithoutPermissionOverride unprivileged;
            SoundLibrary* library = OpenLibrary(root);
            ASSERT_NE(library, nullptr);
            testing::internal::CaptureStderr();
            int answered = 0, refused = 0;
            ReadRowsNamed(*library, sounds, "Renamed", answered, refused);
            if(HasFatalFailure())
                return;
            std::vector<std::string> buffers;
            EXPECT_FALSE(library->ExportToBuffers({1, 2, 3, 4, 5, 6}, &buffers, false, 100));
            std::string messages = testing::internal::GetCapturedStderr();
            EXPECT_EQ(refused, kind.folder ? sounds : sounds - 2) << messages;
            EXPECT_EQ(answered + refused, sounds);
            EXPECT_NE(messages.find(named), std::string::npos) << messages;
            // The run killed: a write and a set-up refuse, naming what cannot be read.
            ASSERT_TRUE(rename.Kill());
            testing::internal::CaptureStderr();
            EXPECT_FALSE(library->AddTag(AllRows(), {"t"}));
            messages = testing::internal::GetCapturedStderr();
            EXPECT_NE(messages.find(named), std::string::npos) << messages;
            ResetSingletons();
            testing::internal::CaptureStderr();
            EXPECT_EQ(OpenLibrary(root), nullptr) << "set-up went on over a journal it cannot read";
            messages = testing::internal::GetCapturedStderr();
            EXPECT_NE(messages.find(named), std::string::npos) << messages;
        }
        waitingFs::permissions(unreadable, before);
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        EXPECT_TRUE(RunFiles(root).empty()) << "the killed run was not finished";
        for(int64_t row = 1; row <= sounds; ++row)
        {
            SoundLibraryBase::Record record;
            std::string bytes;
            bool found = false;
            ASSERT_TRUE(library->ReadRecordWithFile(row, record, bytes, found));
            EXPECT_TRUE(found);
            EXPECT_EQ(record.info().name(), "Renamed");
            EXPECT_EQ(NameInBytes(bytes), "Renamed");
            EXPECT_EQ(record.info().tag_size(), 0) << "a refused tag was written";
        }
        ResetSingletons();
    }
}

// A sound whose file waits behind a folder at its library path is read while every listing of the read is followed
// by a placement that moves its staged file away (as another process's writes could, each time): after the bound
// the read lets go of the reading connection, takes the writer lock, under which nothing moves, and answers with
// the file; then reads go on as before.
TEST_F(SoundLibraryWaitingFilesTest, AReadWhoseEveryListingMeetsAMoveAnswersWithTheFileUnderTheWriterLock)
{
    TemporaryFolder work;
    const waitingFs::path root = work.path / "root";
    const std::vector<DatabaseTest::ImportSourceFile> sources = DatabaseTest::WriteSoundFiles(work.path / "source", 1);
    ASSERT_EQ(sources.size(), 1u);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const waitingFs::path target = library->GetFilePathForUuid(sources[0].uuid).toString();
    waitingFs::create_directories(target / "in the way");
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path((work.path / "source").string());
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(option, result));
    std::vector<std::string> staged;
    for(const std::string& file : RunFiles(target.parent_path()))
        staged.push_back(file);
    ASSERT_EQ(staged.size(), 1u) << "the sound's file does not wait";
    const std::string away = staged[0] + ".away";
    int listings = 0;
    library->SetWaitingRunsListingHook(
        [&]
        {
            ++listings;
            if(listings == 1)
                waitingFs::rename(staged[0], away);
            if(listings == CommittedFileReader::MaxListings + 1) // the one made under the writer lock
                waitingFs::rename(away, staged[0]);
        });
    for(const char* read : {"ExportToBuffer", "ReadRecordWithFile"})
    {
        SCOPED_TRACE(read);
        listings = 0;
        std::string bytes;
        SoundLibraryBase::Record record;
        bool found = false;
        if(std::string(read) == "ExportToBuffer")
            EXPECT_TRUE(library->ExportToBuffer(1, &bytes, false));
        else
            EXPECT_TRUE(library->ReadRecordWithFile(1, record, bytes, found) && found);
        EXPECT_EQ(bytes, sources[0].bytes);
        EXPECT_EQ(listings, CommittedFileReader::MaxListings + 1);
    }
    library->SetWaitingRunsListingHook(nullptr);
    std::vector<std::string> buffers;
    EXPECT_TRUE(library->ExportToBuffers({1}, &buffers, false, 100));
    EXPECT_TRUE(library->ImportFilesFromFolder(option, result)) << "a write after the reads";
}

// Fifty imports each leave their sound's file waiting behind a folder at its path, and a tag of the first sound
// leaves a later version waiting for the same path: each read answers with the latest committed file (the tag's for
// the first sound, also at the tag's commit, while the import's version still waits beside it), all at once too;
// once the folders have gone, the next write places every one.
TEST_F(SoundLibraryWaitingFilesTest, FiftyRunsLeftWaitingAreReadWithTheLatestCommittedFiles)
{
    constexpr int runs = 50;
    TemporaryFolder work;
    const waitingFs::path root = work.path / "root";
    const std::vector<DatabaseTest::ImportSourceFile> sources =
        DatabaseTest::WriteSoundFiles(work.path / "source", runs);
    ASSERT_EQ(sources.size(), (size_t) runs);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    std::vector<waitingFs::path> targets;
    for(const DatabaseTest::ImportSourceFile& source : sources)
    {
        targets.push_back(library->GetFilePathForUuid(source.uuid).toString());
        waitingFs::create_directories(targets.back() / "in the way");
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(source.path);
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFile(option, result));
    }
    SoundLibraryBase::Record first;
    ASSERT_TRUE(library->ReadRecord(sources[0].uuid, first));
    SoundLibraryBase::Rows tagged;
    tagged.AddRange({first.id(), first.id() + 1});
    // Read at the tag's commit, before its placements: both versions wait for the path, and the later one is read.
    std::string atCommit;
    library->SetImportStepHook(
        [&](ImportStep step)
        {
            if(step == ImportStep::Committed && atCommit.empty())
            {
                EXPECT_TRUE(library->ExportToBuffer(first.id(), &atCommit, false));
            }
        });
    library->AddTag(tagged, {"Later"}); // committed, its file waiting too: said, and answered false
    library->SetImportStepHook(nullptr);
    VelkProtocolMessage::ObjectInfo readAtCommit;
    ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromBuffer(atCommit, &readAtCommit));
    EXPECT_EQ(readAtCommit.tag_size(), 1) << "an earlier version was read while the later one waited too";
    ASSERT_TRUE(library->ReadRecord(sources[0].uuid, first));
    ASSERT_EQ(first.info().tag_size(), 1) << "the tag did not commit";
    size_t journals = 0;
    for(const waitingFs::directory_entry& entry : waitingFs::directory_iterator(root / "Internal" / "SoundLibrary"))
        journals += entry.path().filename().string().rfind(".import-journal-", 0) == 0 ? 1 : 0;
    ASSERT_EQ(journals, (size_t) runs + 1) << "the runs do not all wait";

    const auto readEveryRow = [&](const char* when)
    {
        SCOPED_TRACE(when);
        std::vector<int64_t> rows;
        for(const DatabaseTest::ImportSourceFile& source : sources)
        {
            SoundLibraryBase::Record record;
            ASSERT_TRUE(library->ReadRecord(source.uuid, record));
            rows.push_back(record.id());
            std::string bytes;
            ASSERT_TRUE(library->ExportToBuffer(record.id(), &bytes, false)) << record.info().name();
            VelkProtocolMessage::ObjectInfo info;
            ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromBuffer(bytes, &info));
            EXPECT_EQ(info.name(), record.info().name());
            EXPECT_EQ(info.tag_size(), record.info().tag_size()) << record.info().name();
        }
        std::vector<std::string> buffers;
        ASSERT_TRUE(library->ExportToBuffers(rows, &buffers, false, 100));
        VelkProtocolMessage::ObjectInfo info;
        ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromBuffer(buffers[0], &info));
        ASSERT_GE(info.tag_size(), 1) << "the first sound read in an earlier version";
        EXPECT_EQ(info.tag(0), "Later");
    };
    readEveryRow("with every run waiting");
    for(const waitingFs::path& target : targets)
        waitingFs::remove_all(target);
    EXPECT_TRUE(library->AddTag(tagged, {"Placed"}));
    EXPECT_TRUE(RunFiles(root).empty()) << "runs still wait";
    readEveryRow("with every file in its place");
}

// An import and then a tag of one sound each leave its file waiting behind a folder at its path. A read lists both
// waiting files, the tag's first; before it opens one, the tag's file takes its place (the folder gone), as a
// placement beside the read does: the read answers with the tag's version from the path, never with the import's
// older file, which still waits until the placement is over.
TEST_F(SoundLibraryWaitingFilesTest, AReadWhoseLatestWaitingFileTookItsPlaceReadsThePathNotAnOlderWaitingFile)
{
    TemporaryFolder work;
    const waitingFs::path root = work.path / "root";
    const std::vector<DatabaseTest::ImportSourceFile> sources = DatabaseTest::WriteSoundFiles(work.path / "source", 1);
    ASSERT_EQ(sources.size(), 1u);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const waitingFs::path target = library->GetFilePathForUuid(sources[0].uuid).toString();
    waitingFs::create_directories(target / "in the way");
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(sources[0].path);
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFile(option, result));
    const std::vector<std::string> imported = RunFiles(target.parent_path());
    ASSERT_EQ(imported.size(), 1u) << "the import's file does not wait";
    SoundLibraryBase::Record record;
    ASSERT_TRUE(library->ReadRecord(sources[0].uuid, record));
    SoundLibraryBase::Rows row;
    row.AddRange({record.id(), record.id() + 1});
    library->AddTag(row, {"Later"}); // committed, its file waiting too
    std::string tagged;
    for(const std::string& file : RunFiles(target.parent_path()))
        if(file != imported[0])
            tagged = file;
    ASSERT_FALSE(tagged.empty()) << "the tag's file does not wait";
    const std::string taggedBytes = DatabaseTest::FileBytes(tagged);
    ASSERT_FALSE(taggedBytes.empty());
    int listings = 0;
    library->SetWaitingRunsListingHook(
        [&]
        {
            if(++listings > 1)
                return;
            waitingFs::remove_all(target);
            waitingFs::rename(tagged, target);
        });
    std::string bytes;
    EXPECT_TRUE(library->ExportToBuffer(record.id(), &bytes, false));
    library->SetWaitingRunsListingHook(nullptr);
    EXPECT_GE(listings, 1) << "the read listed no waiting run";
    EXPECT_TRUE(waitingFs::exists(imported[0])) << "the import's older file no longer waits beside the path";
    VelkProtocolMessage::ObjectInfo info;
    ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromBuffer(bytes, &info));
    EXPECT_EQ(info.tag_size(), 1) << "the import's older waiting file was read";
    EXPECT_TRUE(bytes == taggedBytes) << "the file read is not the tag's";
}
} // namespace Orvane::WaitingFilesTest
