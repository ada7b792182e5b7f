// The import journal: a run's journal is never taken by another run or process while the run lives, a journal that
// does not verify is never acted on, and imports killed between any two of their steps leave a consistent library.
#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Database/ImportJournal.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "Storage/StorableObjectBase.h"
#include "Util/VelkUuid.h"

#include "core/Bank/PCM/SampleBankFiles.h"
#include "core/Database/PowerLoss.h"
#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Orvane::ImportJournal;
using Orvane::SoundDatabaseViewBase;
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::StorableObjectBase;
using Orvane::VelkUuid;
using Orvane::DatabaseTest::CheckSoundLibraryConsistency;
using Orvane::DatabaseTest::FileBytes;
using Orvane::DatabaseTest::ImportSourceFile;
using Orvane::DatabaseTest::JournalRecord;
using Orvane::DatabaseTest::PausedImport;
using Orvane::DatabaseTest::ProblemsText;
using Orvane::DatabaseTest::RegularFilesBelow;
using Orvane::DatabaseTest::TemporaryFolder;
using ImportStep = SoundLibrary::ImportStep;
namespace JournalDb = VelkProtocolMessage::SoundDatabase;
namespace journalFs = std::filesystem;

std::string UuidBytes(const Poco::UUID& uuid)
{
    std::string bytes(16, '\0');
    uuid.copyTo(bytes.data());
    return bytes;
}

// Writes a stored program of the sound at path; returns what an import must not lose of it.
ImportSourceFile WriteSound(const std::string& path, const Poco::UUID& uuid, const std::string& name,
                            const std::string& body, const std::vector<std::string>& tags = {})
{
    journalFs::create_directories(journalFs::path(path).parent_path());
    VelkProtocolMessage::ObjectInfo info;
    info.set_uuid(UuidBytes(uuid));
    info.set_name(name);
    for(const std::string& tag : tags)
        info.add_tag(tag);
    JournalDb::Instrument payload;
    payload.set_main_category(body);
    EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(path, payload, "Program", 0, &info, true));
    return {path, FileBytes(path), uuid};
}

Poco::UUID RandomUuid(std::mt19937& random)
{
    std::array<char, 16> bytes{};
    for(char& byte : bytes)
        byte = (char) std::uniform_int_distribution<int>(0, 255)(random);
    bytes[6] = (char) ((bytes[6] & 0x0F) | 0x40);
    bytes[8] = (char) ((bytes[8] & 0x3F) | 0x80);
    Poco::UUID uuid;
    uuid.copyFrom(bytes.data());
    return uuid;
}

std::vector<std::string> ListHidden(const journalFs::path& folder, const std::string& containing)
{
    std::vector<std::string> found;
    std::error_code error;
    for(journalFs::recursive_directory_iterator entry(folder, error);
        !error && entry != journalFs::recursive_directory_iterator(); entry.increment(error))
    {
        const std::string name = entry->path().filename().string();
        if(name.rfind('.', 0) == 0 && name.find(containing) != std::string::npos)
            found.push_back(entry->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Libraries set up in this process, one at a time, under roots of the test's choosing.
class JournalTestBase : public Orvane::DatabaseTest::SoundLibraryRootTest
{
protected:
    // Overwrites the start of the database under root, which the next set-up then finds damaged.
    static void DamageDatabase(const journalFs::path& root)
    {
        std::fstream database((root / "Internal" / "SoundDatabase.db").string(),
                              std::ios::in | std::ios::out | std::ios::binary);
        database.write(std::string(100, 'x').data(), 100);
    }

    static SoundLibraryBase::ImportOption FolderOption(const journalFs::path& folder, bool move)
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(folder.string());
        option.move_files = move;
        return option;
    }

    // The step's name, and the occurrence, as the messages of a kill there say it.
    static std::string StepText(ImportStep step, int occurrence)
    {
        static const char* const names[] = {"staged",
                                            "synced",
                                            "committed",
                                            "renamed",
                                            "renames synced",
                                            "removed",
                                            "damaged file moved aside",
                                            "rebuild marked",
                                            "rebuild table made",
                                            "rebuild rows written",
                                            "rebuild committed",
                                            "opening lock taken",
                                            "move named",
                                            "moves journaled",
                                            "source renamed",
                                            "source set aside",
                                            "source renamed, unchecked"};
        const size_t index = (size_t) step;
        return (index < std::size(names) ? names[index] : "step " + std::to_string(index)) + std::string(" #") +
               std::to_string(occurrence);
    }

    // Runs the operation in a child under root and kills it at the occurrence of the step, once it reported that
    // very step; committed says whether its run had committed by then.
    static void KillAtStep(const journalFs::path& root, const PausedImport::Operation& operation, ImportStep step,
                           int occurrence, bool& committed)
    {
        PausedImport child(root, operation, 1000, step, occurrence);
        ASSERT_TRUE(child.WaitForStep()) << "the child never reached " << StepText(step, occurrence);
        ASSERT_EQ(child.reached, step) << "the child stopped at " << StepText(child.reached, occurrence);
        committed = child.committed;
        ASSERT_TRUE(child.Kill()) << "the child ended before it was killed at " << StepText(step, occurrence);
    }

    // Damages or removes the database under root, then sets the library up again, which rebuilds it; what the set-up
    // said is in said.
    static SoundLibrary* OpenAfterLosingTheDatabase(const journalFs::path& root, bool removed, std::string& said)
    {
        if(removed)
            for(const char* suffix : {"", "-wal", "-shm", "-journal"})
                journalFs::remove(root / "Internal" / (std::string("SoundDatabase.db") + suffix));
        else
            DamageDatabase(root);
        testing::internal::CaptureStderr();
        SoundLibrary* library = OpenLibrary(root);
        said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("rebuilt"), std::string::npos) << said;
        return library;
    }

    // Every file of the library has its row and every row its whole file, and no hidden file is left below folder;
    // then the library goes.
    static void ExpectConsistentWithNothingHidden(SoundLibrary& library, const journalFs::path& folder,
                                                  const std::string& said = std::string())
    {
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(library);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems) << "\n" << said;
        const std::vector<std::string> hidden = ListHidden(folder, "");
        EXPECT_TRUE(hidden.empty()) << hidden.front();
        ResetSingletons();
    }
};

class SoundLibraryImportJournalTest : public JournalTestBase
{
};

// Journals that do not verify are moved aside and reported; nothing they name is touched. A journal that verifies
// and whose run never committed loses only its staged file.
TEST_F(SoundLibraryImportJournalTest, AJournalThatDoesNotVerifyIsKeptAsideAndNothingItNamesIsTouched)
{
    TemporaryFolder work;
    const journalFs::path root = work.path / "root";
    const journalFs::path user = work.path / "user";
    journalFs::create_directories(user);
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const std::string libraryFolder = library->GetLibraryFolder().toString();
    const journalFs::path journalFolder(libraryFolder);
    const Poco::UUID uuid("5a5a5a5a-0000-4000-8000-000000000001");
    const std::string target = library->GetFilePathForUuid(uuid).toString();
    journalFs::create_directories(journalFs::path(target).parent_path());
    const std::string run = "77-1-2-3";
    const std::string staged = (journalFs::path(target).parent_path() /
                                ("." + journalFs::path(target).filename().string() + ".import-" + run + "-0"))
                                   .string();
    const std::string userFile = (user / "mine.prog").string();
    const std::string userStaged = (user / (".mine.prog.import-" + run + "-0")).string();
    const std::string header = JournalRecord({"Quarvel import journal 1", libraryFolder, run});

    struct JournalCase
    {
        const char* name;
        std::string bytes;
        bool rejected;
        const char* says; // what the refusal names
    };
    std::string damaged = header + JournalRecord({target, staged, userFile}) + JournalRecord({target, staged, ""});
    damaged[header.size() + 10] ^= 0x20; // inside the first entry, with a whole entry after it
    std::string legacy = userFile + '\0' + userFile + '\0';
    const JournalCase cases[] = {
        {"a damaged entry", damaged, true, "a record is damaged"},
        {"written for another library",
         JournalRecord({"Quarvel import journal 1", "/elsewhere/Internal/SoundLibrary", run}) +
             JournalRecord({"/elsewhere/Internal/SoundLibrary/Sounds/x", "/elsewhere/.x.import-" + run + "-0", ""}),
         true, "written for the library '/elsewhere/Internal/SoundLibrary'"},
        {"the earlier format without a header", legacy, true, "not an import journal"},
        {"another format", JournalRecord({"Quarvel import journal 9", libraryFolder, run}), true, "of this format"},
        {"a user's file as the target", header + JournalRecord({userFile, userStaged, ""}), true, userFile.c_str()},
        {"a staged name outside the library", header + JournalRecord({target, userStaged, ""}), true,
         userStaged.c_str()},
        {"a moved source by a relative path", header + JournalRecord({target, staged, "user/mine.prog"}), true,
         "not absolute: 'user/mine.prog'"},
        {"a run that never committed, cut in its last entry",
         header + JournalRecord({target, staged, userFile}) + JournalRecord({target, staged, ""}).substr(0, 9), false,
         ""},
    };
    for(const JournalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::ofstream(userFile, std::ios::binary) << "the user's own sound";
        std::ofstream(userStaged, std::ios::binary) << "the user's own hidden file";
        std::ofstream(staged, std::ios::binary) << "staged";
        const journalFs::path journal = journalFolder / (".import-journal-" + run);
        std::ofstream(journal.string(), std::ios::binary) << c.bytes;
        std::vector<journalFs::path> earlier;
        for(const auto& entry : journalFs::directory_iterator(root / "Internal"))
            if(entry.path().filename().string().find(".rejected-") != std::string::npos)
                earlier.push_back(entry.path());
        for(const journalFs::path& path : earlier)
            journalFs::remove_all(path);

        testing::internal::CaptureStderr();
        library = OpenLibrary(root);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(library, nullptr);

        EXPECT_EQ(FileBytes(userFile), "the user's own sound");
        EXPECT_EQ(FileBytes(userStaged), "the user's own hidden file");
        EXPECT_FALSE(journalFs::exists(journal));
        int rejected = 0;
        bool stagedAside = false;
        for(const auto& entry : journalFs::directory_iterator(root / "Internal"))
            if(entry.path().filename().string().find(".rejected-") != std::string::npos)
            {
                if(entry.is_directory())
                {
                    // The hidden files of its run go with it, as they were.
                    const journalFs::path kept = entry.path() / journalFs::path(staged).filename();
                    stagedAside = FileBytes(kept.string()) == "staged";
                    continue;
                }
                ++rejected;
                EXPECT_EQ(FileBytes(entry.path().string()), c.bytes) << "kept as it was";
            }
        EXPECT_EQ(rejected, c.rejected ? 1 : 0);
        EXPECT_EQ(said.find("was not acted on") != std::string::npos, c.rejected) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << "the refusal names the cause: " << said;
        EXPECT_FALSE(journalFs::exists(staged)) << "a journal's staged files stay in the library";
        EXPECT_EQ(stagedAside, c.rejected) << "a journal moved aside takes its staged files with it";
        journalFs::remove(staged);
    }

    // A collection's file lies in the collection folder: a journal naming it there verifies.
    const std::string collectionFile =
        library->GetFilePathForUuid(Poco::UUID(Orvane::VelkUuid(0, 6, 7, 0xFFFFFFFFu))).toString();
    ASSERT_EQ(collectionFile.rfind(library->GetCollectionFolder().toString(), 0), 0u);
    journalFs::create_directories(journalFs::path(collectionFile).parent_path());
    const std::string collectionStaged =
        (journalFs::path(collectionFile).parent_path() /
         ("." + journalFs::path(collectionFile).filename().string() + ".import-" + run + "-0"))
            .string();
    std::ofstream(collectionStaged, std::ios::binary) << "staged";
    std::ofstream((journalFolder / (".import-journal-" + run)).string(), std::ios::binary)
        << header + JournalRecord({collectionFile, collectionStaged, ""});
    testing::internal::CaptureStderr();
    library = OpenLibrary(root);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(said.find("was not acted on"), std::string::npos) << said;
    EXPECT_FALSE(journalFs::exists(collectionStaged));
}

// A run that did not commit loses the new files it wrote in place (copies at the paths of new UUIDs), and only
// those: a file that a row names stays, whatever a journal says of it.
TEST_F(SoundLibraryImportJournalTest, AnUndoneRunRemovesTheNewFilesItWroteInPlaceButNoneThatARowNames)
{
    TemporaryFolder work;
    const journalFs::path root = work.path / "root";
    const ImportSourceFile sound =
        WriteSound((work.path / "source" / "s0").string(), Poco::UUID("5a5a5a5a-0000-4000-8000-000000000002"), "Kept",
                   std::string(64, 'k'));
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "source", false), result));
    const std::string libraryFolder = library->GetLibraryFolder().toString();
    const std::string named = library->GetFilePathForUuid(sound.uuid).toString();
    const std::string kept = FileBytes(named);
    const std::string fresh =
        library->GetFilePathForUuid(Poco::UUID("5a5a5a5a-0000-4000-8000-000000000003")).toString();
    ResetSingletons();
    journalFs::create_directories(journalFs::path(fresh).parent_path());
    std::ofstream(fresh, std::ios::binary) << "a copy whose row never committed";
    const std::string run = "77-1-2-4";
    std::ofstream((journalFs::path(libraryFolder) / (".import-journal-" + run)).string(), std::ios::binary)
        << JournalRecord({"Quarvel import journal 1", libraryFolder, run}) +
               JournalRecord({named, "", "", "in place"}) + JournalRecord({fresh, "", "", "in place"});

    testing::internal::CaptureStderr();
    library = OpenLibrary(root);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(said.find("was not acted on"), std::string::npos) << said;
    EXPECT_FALSE(journalFs::exists(fresh)) << "the new file of the run that did not commit is left";
    EXPECT_EQ(FileBytes(named), kept) << "a file that a row names went with the run";
    EXPECT_FALSE(journalFs::exists(journalFs::path(libraryFolder) / (".import-journal-" + run)));
    const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library);
    EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
}

// Set-up (and an import, which resolves abandoned journals first) opens journals without blocking and reads them
// record by record: a pipe, a folder or a sparse 1 GB file in a journal's place is moved aside with the staged
// files of its run, and the staged files of a run whose journal was emptied, or lost, go.
TEST_F(SoundLibraryImportJournalTest, AJournalThatIsNoRegularFileOrWasEmptiedNeitherHoldsTheLibraryNorKeepsItsFiles)
{
    TemporaryFolder work;
    const journalFs::path root = work.path / "root";
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    const journalFs::path journals(library->GetLibraryFolder().toString());
    const auto stagedBeside = [&](const Poco::UUID& uuid, const std::string& run, const std::string& tail)
    {
        const journalFs::path target(library->GetFilePathForUuid(uuid).toString());
        journalFs::create_directories(target.parent_path());
        const journalFs::path staged =
            target.parent_path() / ("." + target.filename().string() + ".import-" + run + "-0" + tail);
        std::ofstream(staged, std::ios::binary) << "staged bytes";
        return staged;
    };
    const journalFs::path pipeJournal = journals / ".import-journal-1-1-1-1";
    ASSERT_EQ(::mkfifo(pipeJournal.c_str(), 0644), 0);
    const journalFs::path pipeStaged = stagedBeside(Poco::UUID("5a5a0101-0000-4000-8000-000000000001"), "1-1-1-1", "");
    journalFs::create_directory(journals / ".import-journal-2-2-2-2");
    const journalFs::path sparse = journals / ".import-journal-3-3-3-3";
    std::ofstream(sparse.string(), std::ios::binary).close();
    journalFs::resize_file(sparse, 1000000000);                                               // costs no disk
    std::ofstream((journals / ".import-journal-4-4-4-4").string(), std::ios::binary).close(); // emptied
    const std::vector<journalFs::path> orphans = {
        stagedBeside(Poco::UUID("5a5a0104-0000-4000-8000-000000000004"), "4-4-4-4", ""),
        stagedBeside(Poco::UUID("5a5a0104-0000-4000-8000-000000000004"), "4-4-4-4", ".tmp-x1y2z3"),
        stagedBeside(Poco::UUID("5a5a0105-0000-4000-8000-000000000005"), "5-5-5-5", "")}; // no journal at all
    const ImportSourceFile sound = WriteSound((work.path / "source/s").string(),
                                              Poco::UUID("5a5a0106-0000-4000-8000-000000000006"), "Sound", "body");
    ResetSingletons();

    // In a child, so that a set-up or an import that blocks, or reads the whole sparse file into memory, fails
    // the test instead of holding it.
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if(child == 0)
    {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const rlimit memory{768ull << 20, 768ull << 20};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        SoundLibrary* childLibrary = SoundLibrary::GetInstance();
        if(!childLibrary->SetUp())
            ::_exit(2);
        // A pipe made while the library runs: the next import resolves abandoned journals first.
        if(::mkfifo((journals / ".import-journal-7-7-7-7").c_str(), 0644) != 0)
            ::_exit(3);
        SoundLibraryBase::ImportResult result;
        ::_exit(childLibrary->ImportFilesFromFolder(FolderOption(work.path / "source", false), result) ? 0 : 4);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    for(int waited = 0; waited < 60000 && ::waitpid(child, &status, WNOHANG) == 0; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if(::waitpid(child, &status, WNOHANG) == 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the set-up or the import was held by a journal";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: set-up failed, 3: no pipe made, 4: the import failed";

    testing::internal::CaptureStderr();
    library = OpenLibrary(root);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(library, nullptr);
    std::vector<std::string> aside;
    for(const auto& entry : journalFs::directory_iterator(root / "Internal"))
        if(entry.path().filename().string().find(".rejected-") != std::string::npos)
            aside.push_back(entry.path().filename().string().substr(0, 24));
    std::sort(aside.begin(), aside.end());
    EXPECT_EQ(aside, (std::vector<std::string>{"import-journal-1-1-1-1.r", "import-journal-1-1-1-1.r",
                                               "import-journal-2-2-2-2.r", "import-journal-3-3-3-3.r",
                                               "import-journal-7-7-7-7.r"}))
        << "the pipes, the folder and the sparse file are moved aside, the first pipe with its staged file";
    EXPECT_FALSE(journalFs::exists(pipeStaged));
    for(const journalFs::path& orphan : orphans)
        EXPECT_FALSE(journalFs::exists(orphan)) << orphan;
    for(const std::string& folder : {library->GetLibraryFolder().toString(), library->GetCollectionFolder().toString()})
        EXPECT_EQ(ListHidden(folder, ""), std::vector<std::string>{}) << "no hidden file is left in " << folder;
    SoundLibraryBase::Record record;
    EXPECT_TRUE(library->ReadRecord(sound.uuid, record));
    const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library, {sound}, {sound});
    EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
}

TEST_F(SoundLibraryImportJournalTest, ASecondProcessSettingUpWhileARunAwaitsItsCommitLeavesItsFilesAlone)
{
    for(const bool move : {false, true})
    {
        SCOPED_TRACE(move ? "move" : "copy");
        TemporaryFolder work;
        const journalFs::path root = work.path / "root";
        std::mt19937 random(7);
        std::vector<ImportSourceFile> sources;
        for(int k = 0; k < 12; ++k)
            sources.push_back(WriteSound((work.path / "source" / ("s" + std::to_string(k))).string(),
                                         RandomUuid(random), "Sound " + std::to_string(k), "new"));
        ASSERT_NE(OpenLibrary(root), nullptr);
        ResetSingletons();

        // The last sync before the commit: every file is staged, none has its row yet.
        PausedImport import(root, FolderOption(work.path / "source", move), 5, ImportStep::Synced, 3);
        ASSERT_TRUE(import.WaitForStep()) << "the run never reached the step before its commit";
        const std::vector<std::string> staged = ListHidden(root, ".import-");
        EXPECT_EQ(staged.size(), sources.size() + 1) << "every file staged, and the journal";

        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr) << "set-up while another process imports";
        EXPECT_EQ(ListHidden(root, ".import-"), staged) << "the live run's journal and files were touched";
        ResetSingletons();

        const int status = import.Resume();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the import failed after the other set-up";
        library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::Record record;
        for(const ImportSourceFile& source : sources)
        {
            EXPECT_TRUE(library->ReadRecord(source.uuid, record));
            EXPECT_EQ(FileBytes(library->GetFilePathForUuid(source.uuid).toString()), source.bytes);
            EXPECT_EQ(journalFs::exists(source.path), !move);
        }
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library, sources, sources);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
    }
}

TEST_F(SoundLibraryImportJournalTest, ABufferImportOnAnotherThreadLeavesARunningFolderImportsJournalAlone)
{
    TemporaryFolder work;
    const journalFs::path root = work.path / "root";
    std::mt19937 random(11);
    std::vector<ImportSourceFile> sources;
    for(int k = 0; k < 8; ++k)
        sources.push_back(WriteSound((work.path / "source" / ("s" + std::to_string(k))).string(), RandomUuid(random),
                                     "Sound " + std::to_string(k), "folder"));
    const ImportSourceFile buffered =
        WriteSound((work.path / "buffer").string(), RandomUuid(random), "Buffered", "buffer");
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);

    // The folder import stops right after its commit, before its files take their places, and the buffer import
    // starts its own run then. Writes take turns: the buffer import waits for the whole folder run, which goes on
    // after a while, and then leaves nothing of it behind nor takes anything of it.
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false, bufferDone = false, bufferDoneWhilePaused = false;
    library->SetImportStepHook(
        [&](ImportStep step)
        {
            if(step != ImportStep::Committed)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            if(paused)
                return; // the buffer import's own commit
            paused = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return bufferDone; });
            bufferDoneWhilePaused = bufferDone;
        });
    bool folderImported = false;
    std::thread folder(
        [&]
        {
            SoundLibraryBase::ImportResult result;
            folderImported = library->ImportFilesFromFolder(FolderOption(work.path / "source", true), result);
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return paused; }));
    }
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    const bool bufferImported = library->ImportFromBuffer(buffered.bytes, option, result);
    {
        std::lock_guard<std::mutex> lock(mutex);
        bufferDone = true;
        changed.notify_all();
    }
    folder.join();
    EXPECT_FALSE(bufferDoneWhilePaused) << "the buffer import ran while the folder import was between its steps";
    EXPECT_TRUE(bufferImported);
    EXPECT_TRUE(folderImported) << "the folder import's staged files were taken by the buffer import";
    library->SetImportStepHook(nullptr);

    std::vector<ImportSourceFile> all = sources;
    all.push_back(buffered);
    for(const ImportSourceFile& source : all)
    {
        SoundLibraryBase::Record record;
        EXPECT_TRUE(library->ReadRecord(source.uuid, record));
        EXPECT_EQ(FileBytes(library->GetFilePathForUuid(source.uuid).toString()), source.bytes);
    }
    const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library, sources, all);
    EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
}

// A move given a relative folder path and killed after staging its first file, or after its commit, is finished or
// undone by the next set-up like any other: the run works with absolute paths from its start.
TEST_F(SoundLibraryImportJournalTest, AMoveGivenARelativePathAndKilledIsFinishedOrUndoneByTheNextSetUp)
{
    struct KillCase
    {
        const char* name;
        ImportStep step;
        bool committed;
    };
    const KillCase cases[] = {{"after its first staged file", ImportStep::Staged, false},
                              {"after its commit", ImportStep::Committed, true}};
    const journalFs::path before = journalFs::current_path();
    for(const KillCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryFolder work;
        const journalFs::path root = work.path / "root";
        std::mt19937 random(5);
        std::vector<ImportSourceFile> sources;
        for(int k = 0; k < 6; ++k)
            sources.push_back(
                WriteSound((work.path / "source" / std::to_string(k % 2) / ("s" + std::to_string(k))).string(),
                           RandomUuid(random), "Sound " + std::to_string(k), "new"));
        ASSERT_NE(OpenLibrary(root), nullptr);
        ResetSingletons();

        journalFs::current_path(work.path);
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path("source");
        option.move_files = true;
        {
            PausedImport import(root, option, 1000, c.step, 1);
            const bool reached = import.WaitForStep();
            journalFs::current_path(before);
            ASSERT_TRUE(reached) << "the child never reached its step";
            ASSERT_TRUE(import.Kill());
        }
        testing::internal::CaptureStderr();
        SoundLibrary* library = OpenLibrary(root);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(said.find("was not acted on"), std::string::npos) << said;
        SoundLibraryBase::Record record;
        for(const ImportSourceFile& source : sources)
        {
            EXPECT_EQ(library->ReadRecord(source.uuid, record), c.committed);
            EXPECT_EQ(journalFs::exists(source.path), !c.committed) << source.path;
            if(c.committed)
            {
                EXPECT_EQ(FileBytes(library->GetFilePathForUuid(source.uuid).toString()), source.bytes);
            }
        }
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library, sources, sources);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
        ResetSingletons();
    }
}

// Journals of runs that committed but left a file waiting (a folder stood at its path) or were stopped before their
// placements resolve in the order of their commits, and a run's file supersedes what an earlier run left waiting
// for the same path: no file of a later version is overwritten by an earlier one, nor a deleted sound brought back.
class SoundLibraryJournalOrderTest : public JournalTestBase
{
protected:
    // A folder stands at the sound's library path of a fresh library under root; the path.
    std::string BlockLibraryPath(const journalFs::path& root, const Poco::UUID& uuid)
    {
        SoundLibrary* library = OpenLibrary(root);
        EXPECT_NE(library, nullptr);
        const std::string path = library->GetFilePathForUuid(uuid).toString();
        ResetSingletons();
        journalFs::remove(path);
        journalFs::create_directories(journalFs::path(path) / "in the way");
        return path;
    }

    // After the folder at the path goes, the next set-up leaves the row and file of the expected version (none:
    // neither) and a consistent library.
    void ExpectAfterTheFolderGoes(const journalFs::path& root, const std::string& path, const Poco::UUID& uuid,
                                  const ImportSourceFile* expected)
    {
        journalFs::remove_all(path);
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::Record record;
        if(expected == nullptr)
        {
            EXPECT_FALSE(library->ReadRecord(uuid, record)) << "the deleted sound has a row";
            EXPECT_FALSE(journalFs::exists(path)) << "the deleted sound's file came back";
        }
        else
        {
            ASSERT_TRUE(library->ReadRecord(uuid, record));
            EXPECT_EQ(FileBytes(expected->path), expected->bytes) << "the source of a copy changed";
            EXPECT_EQ(FileBytes(path), expected->bytes)
                << "the file is not the row's version, " << record.info().name();
        }
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
        EXPECT_TRUE(ListHidden(root, ".import-").empty()) << ListHidden(root, ".import-").front();
        ResetSingletons();
    }

    // The sound imported into a library under root, then its file replaced by a folder and a newer version
    // imported, whose row commits while its file waits for the path (given). The library stays open. False when
    // the newer version did not wait.
    bool ImportVersionBehindAFolder(const journalFs::path& root, const journalFs::path& sources, const Poco::UUID& uuid,
                                    ImportSourceFile& newer, std::string& path,
                                    const std::vector<std::string>& newerTags = {})
    {
        WriteSound((sources / "older" / "sound").string(), uuid, "Older", "older");
        newer = WriteSound((sources / "newer" / "sound").string(), uuid, "Newer", "newer", newerTags);
        SoundLibrary* library = OpenLibrary(root);
        SoundLibraryBase::ImportResult first, second;
        if(library == nullptr || !library->ImportFilesFromFolder(FolderOption(sources / "older", false), first))
            return false;
        path = library->GetFilePathForUuid(uuid).toString();
        journalFs::remove(path);
        journalFs::create_directories(journalFs::path(path) / "in the way");
        return library->ImportFilesFromFolder(FolderOption(sources / "newer", false), second) &&
               second.files_waiting == std::vector<std::string>{path};
    }

    std::mt19937 random{29};
};

// A reader gets the row of a version whose file waits for its path with that version's bytes: never none while a
// folder stands there, nor an older file left at the path. The export, the export of a list and the storage size
// read the staged file that the committed run's journal names.
TEST_F(SoundLibraryJournalOrderTest, ReadsOfAVersionWaitingForItsPathGetThatVersionsBytes)
{
    for(const bool olderFileAtThePath : {false, true})
    {
        SCOPED_TRACE(olderFileAtThePath ? "the older file at the path" : "a folder at the path");
        TemporaryFolder work;
        ImportSourceFile newer;
        std::string path;
        ASSERT_TRUE(ImportVersionBehindAFolder(work.path / "root", work.path, RandomUuid(random), newer, path));
        if(olderFileAtThePath)
        {
            journalFs::remove_all(path);
            journalFs::copy_file(work.path / "older" / "sound", path);
        }
        SoundLibrary* library = SoundLibrary::GetInstanceWithoutCreating();
        SoundLibraryBase::Record record;
        ASSERT_TRUE(library->ReadRecord(newer.uuid, record));
        ASSERT_EQ(record.info().name(), "Newer");

        std::string exported;
        EXPECT_TRUE(library->ExportToBuffer(record.id(), &exported, false));
        EXPECT_EQ(exported, newer.bytes) << "the export is not the row's version";
        std::vector<std::string> buffers;
        EXPECT_TRUE(library->ExportToBuffers({record.id()}, &buffers, false, 1));
        EXPECT_EQ(buffers, std::vector<std::string>{newer.bytes});
        SoundLibraryBase::Rows rows;
        rows.AddSortedValue(record.id());
        uint64_t size = 0;
        EXPECT_TRUE(library->GetStorageSize(rows, &size));
        EXPECT_EQ(size, newer.bytes.size());
        ResetSingletons();
    }
}

// The database is damaged while a committed version's file waits behind a folder: the recovery moves the database
// aside with the record of that commit, yet the run stays committed (its journal marks it) and the rebuilt row is of
// that version. Once the folder goes, set-up places the version's file beside its row.
TEST_F(SoundLibraryJournalOrderTest, AVersionWaitingBehindAFolderOutlivesTheRecoveryOfADamagedDatabase)
{
    TemporaryFolder work;
    const journalFs::path root = work.path / "root";
    ImportSourceFile newer;
    std::string path;
    ASSERT_TRUE(ImportVersionBehindAFolder(root, work.path, RandomUuid(random), newer, path));
    ResetSingletons();
    DamageDatabase(root);

    testing::internal::CaptureStderr();
    SoundLibrary* library = OpenLibrary(root);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(library, nullptr) << said;
    ASSERT_NE(said.find("is damaged"), std::string::npos) << said;
    SoundLibraryBase::Record record;
    ASSERT_TRUE(library->ReadRecord(newer.uuid, record)) << "the rebuild lost the waiting version's row";
    EXPECT_EQ(record.info().name(), "Newer");
    std::string exported;
    EXPECT_TRUE(library->ExportToBuffer(record.id(), &exported, false));
    EXPECT_EQ(exported, newer.bytes);
    ResetSingletons();

    ExpectAfterTheFolderGoes(root, path, newer.uuid, &newer);
}

// A flat bank's or a collection's file imported while a folder stands at its library path waits for the path; the
// rows rebuilt at set-up, from a damaged or a missing database, are read from that waiting file and name the library's
// file. Once the folder goes, set-up places the file beside its rows.
TEST_F(SoundLibraryJournalOrderTest, ABankOrCollectionWaitingBehindAFolderKeepsItsRowsThroughARebuild)
{
    const std::vector<uint8_t> ownIdBytes = {0x7d, 0x1f, 0x0e, 0x3a, 0x8c, 0x44, 0x4b, 0x8e,
                                             0x9e, 0x1a, 0x51, 0xc2, 0xa6, 0xf0, 0xb9, 0xd4};
    Poco::UUID ownId;
    ownId.copyFrom(reinterpret_cast<const char*>(ownIdBytes.data()));
    const VelkUuid collection(0, 6, 7, 0xFFFFFFFFu);
    std::vector<std::string> items;
    for(uint32_t index = 0; index < 2; ++index)
        items.push_back(Orvane::StorageTest::TextItem("Program"));
    for(uint32_t index = 0; index < 2; ++index)
    {
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(UuidBytes(Poco::UUID(VelkUuid(0, 6, 7, index))));
        info.set_name("Item " + std::to_string(index));
        items.push_back(info.SerializeAsString());
    }
    struct WaitingCase
    {
        const char* name;
        VelkUuid file;
        std::string bytes;
        std::map<Poco::UUID, std::string> rows; // by UUID, the name
    };
    const WaitingCase kinds[] = {
        {"a user bank",
         SampleBankFiles::BankUuid(2, 5),
         SampleBankFiles::BytesOf(FlatBankRows::Build(
             SampleBankFiles::Bank("User", 5, "Keys", {{"Piano", {}, {"Acoustic"}}, {"Organ", ownIdBytes}}))),
         {{Poco::UUID(VelkUuid(2, 2, 5, 0)), "Piano"}, {ownId, "Organ"}}},
        {"a collection",
         collection,
         Orvane::StorageTest::Container({{"Program", 0, 2}, {"ObjectInfo", 0, 2}}, items),
         {{Poco::UUID(VelkUuid(0, 6, 7, 0)), "Item 0"}, {Poco::UUID(VelkUuid(0, 6, 7, 1)), "Item 1"}}},
    };
    for(const WaitingCase& kind : kinds)
        for(const bool missing : {false, true})
        {
            SCOPED_TRACE(std::string(kind.name) + (missing ? ", the database missing" : ", the database damaged"));
            TemporaryFolder work;
            const journalFs::path root = work.path / "root";
            const std::string fileName = Poco::UUID(kind.file).toString();
            const std::string source = SampleBankFiles::WriteFile((work.path / "in" / fileName).string(), kind.bytes);
            const std::string path = BlockLibraryPath(root, Poco::UUID(kind.file));
            const auto expectRows = [&](SoundLibrary& library)
            {
                for(const auto& [uuid, name] : kind.rows)
                {
                    SoundLibraryBase::Record record;
                    ASSERT_TRUE(library.ReadRecord(uuid, record)) << name << " has no row";
                    EXPECT_EQ(record.info().name(), name);
                    EXPECT_EQ(record.info().original_file_path(), fileName) << "the row names another file";
                }
            };
            {
                SoundLibrary* library = OpenLibrary(root);
                ASSERT_NE(library, nullptr);
                Orvane::Context context;
                context.SetDynamicHeapSize(1 << 20, 1 << 19);
                SoundLibraryBase::ImportOption option = FolderOption(source, false);
                option.context = &context;
                SoundLibraryBase::ImportResult result;
                ASSERT_TRUE(library->ImportFile(option, result));
                ASSERT_EQ(result.files_waiting, std::vector<std::string>{path}) << "the file did not wait";
                expectRows(*library);
                ResetSingletons();
            }
            const journalFs::path database = root / "Internal" / "SoundDatabase.db";
            if(missing)
            {
                for(const char* suffix : {"", "-wal", "-shm"})
                    journalFs::remove(database.string() + suffix);
            }
            else
            {
                std::fstream file(database.string(), std::ios::in | std::ios::out | std::ios::binary);
                file.write(std::string(100, 'x').data(), 100);
            }

            testing::internal::CaptureStderr();
            SoundLibrary* library = OpenLibrary(root);
            const std::string said = testing::internal::GetCapturedStderr();
            ASSERT_NE(library, nullptr) << said;
            ASSERT_NE(said.find(missing ? "rebuil" : "is damaged"), std::string::npos) << said;
            expectRows(*library);
            ResetSingletons();

            journalFs::remove_all(path);
            library = OpenLibrary(root);
            ASSERT_NE(library, nullptr);
            EXPECT_EQ(FileBytes(path), kind.bytes) << "the file did not take its place";
            expectRows(*library);
            const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library);
            EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
            ResetSingletons();
        }
}

// Each rewrite or copy of a sound whose committed version waits behind a folder reads that version, not the path:
// once the folder goes, set-up leaves the file (or the copy's) holding that version with the edit.
TEST_F(SoundLibraryJournalOrderTest, RewritesOfAVersionWaitingForItsPathKeepThatVersion)
{
    using Info = VelkProtocolMessage::ObjectInfo;
    const auto rowsOf = [](int64_t row)
    {
        SoundLibraryBase::Rows rows;
        rows.AddSortedValue(row);
        return rows;
    };
    const auto tags = [](const Info& info) { return std::vector<std::string>(info.tag().begin(), info.tag().end()); };
    struct RewriteCase
    {
        const char* name;
        // Runs the operation on the row; the library path of the file that must hold the version with the edit.
        std::function<std::string(SoundLibrary&, int64_t row, const ImportSourceFile& newer,
                                  const journalFs::path& work)>
            operate;
        std::function<bool(const Info&)> edited;
    };
    const RewriteCase cases[] = {
        {"a tag added",
         [&](SoundLibrary& library, int64_t row, const ImportSourceFile& newer, const journalFs::path&)
         {
             library.AddTag(rowsOf(row), {"Added"});
             return library.GetFilePathForUuid(newer.uuid).toString();
         },
         [&](const Info& info) {
             return tags(info) == std::vector<std::string>{"Old", "Kept", "Added"};
         }},
        {"a tag removed",
         [&](SoundLibrary& library, int64_t row, const ImportSourceFile& newer, const journalFs::path&)
         {
             library.RemoveTag(rowsOf(row), {"Old"});
             return library.GetFilePathForUuid(newer.uuid).toString();
         },
         [&](const Info& info) { return tags(info) == std::vector<std::string>{"Kept"}; }},
        {"metadata",
         [&](SoundLibrary& library, int64_t row, const ImportSourceFile& newer, const journalFs::path&)
         {
             SoundLibraryBase::Record example;
             example.mutable_info()->set_rating(4);
             library.UpdateMetadata(rowsOf(row), {JournalDb::COLUMN_RATING}, example);
             return library.GetFilePathForUuid(newer.uuid).toString();
         },
         [](const Info& info) { return info.rating() == 4 && info.name() == "Newer"; }},
        {"a rename",
         [&](SoundLibrary& library, int64_t row, const ImportSourceFile& newer, const journalFs::path&)
         {
             SoundLibraryBase::Record example;
             example.mutable_info()->set_name("Renamed");
             library.UpdateMetadata(rowsOf(row), {JournalDb::COLUMN_NAME}, example);
             return library.GetFilePathForUuid(newer.uuid).toString();
         },
         [](const Info& info) { return info.name() == "Renamed"; }},
        {"an object information given",
         [&](SoundLibrary& library, int64_t, const ImportSourceFile& newer, const journalFs::path&)
         {
             Info info;
             info.set_uuid(UuidBytes(newer.uuid));
             info.set_name("Newer");
             info.set_note("Edited");
             int64_t row = 0;
             library.UpdateObjectInfo(info, row);
             return library.GetFilePathForUuid(newer.uuid).toString();
         },
         [](const Info& info) { return info.note() == "Edited"; }},
        {"an object information file imported",
         [&](SoundLibrary& library, int64_t, const ImportSourceFile& newer, const journalFs::path& work)
         {
             Info info;
             info.set_uuid(UuidBytes(newer.uuid));
             info.set_name("Newer");
             info.set_note("Edited");
             const std::string file = (work / "info" / "edit").string();
             journalFs::create_directories(work / "info");
             EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(file, info, "ObjectInfo", 0, nullptr, true));
             SoundLibraryBase::ImportResult result;
             library.ImportFile(FolderOption(file, false), result);
             return library.GetFilePathForUuid(newer.uuid).toString();
         },
         [](const Info& info) { return info.note() == "Edited"; }},
        {"a duplication",
         [&](SoundLibrary& library, int64_t row, const ImportSourceFile&, const journalFs::path&)
         {
             SoundLibraryBase::DuplicateResult result;
             library.DuplicateSounds({row}, SoundLibraryBase::DuplicateOption(), result, 1);
             EXPECT_EQ(result.failed_id, std::vector<int64_t>{}) << "the copy failed";
             return result.result_uuid.empty() || result.result_uuid[0].isNull()
                        ? std::string("no copy")
                        : library.GetFilePathForUuid(result.result_uuid[0]).toString();
         },
         [&](const Info& info) { return info.name() == "Newer" && tags(info).size() == 2; }},
    };
    for(const RewriteCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryFolder work;
        const journalFs::path root = work.path / "root";
        ImportSourceFile newer;
        std::string path;
        ASSERT_TRUE(ImportVersionBehindAFolder(root, work.path, RandomUuid(random), newer, path, {"Old", "Kept"}));
        SoundLibrary* library = SoundLibrary::GetInstanceWithoutCreating();
        SoundLibraryBase::Record record;
        ASSERT_TRUE(library->ReadRecord(newer.uuid, record));
        const std::string checked = c.operate(*library, record.id(), newer, work.path);
        ResetSingletons();

        journalFs::remove_all(path);
        library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        const std::string bytes = FileBytes(checked);
        EXPECT_NE(bytes.find("newer"), std::string::npos) << "the file is not of the committed version";
        Info info;
        ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(checked, &info, nullptr)) << checked;
        EXPECT_TRUE(c.edited(info)) << "the edit is lost: " << info.ShortDebugString();
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
        ResetSingletons();
    }
}

// A remap of the multisample references of a set whose committed version waits behind a folder rewrites that
// version: once the folder goes, the set's file is that version with its reference remapped.
TEST_F(SoundLibraryJournalOrderTest, ARemapOfAVersionWaitingForItsPathKeepsThatVersion)
{
    TemporaryFolder work;
    const journalFs::path root = work.path / "root";
    const Poco::UUID old("a0000000-0000-4000-8000-00000000000a");
    const Poco::UUID renewed("a2000000-0000-4000-8000-0000000000a2");
    const Poco::UUID set = RandomUuid(random);
    const auto writeStored = [](const journalFs::path& path, const Poco::UUID& uuid, const std::string& name,
                                const google::protobuf::MessageLite& message, const char* type, int version,
                                const std::string& bank)
    {
        journalFs::create_directories(path.parent_path());
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(UuidBytes(uuid));
        info.set_name(name);
        info.set_collection_name(bank);
        EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(path.string(), message, type, version, &info, true));
    };
    const auto writeSet = [&](const journalFs::path& path, const std::string& name)
    {
        VelkProtocolMessage::MultiSampleSet message;
        message.set_name(name);
        message.add_velocity_zone()->mutable_multisample_reference()->set_uuid(UuidBytes(old));
        writeStored(path, set, name, message, "MultiSampleSet", VelkProtocolMessage::MultiSampleSet::CURRENT_VERSION,
                    "");
    };
    JournalDb::Instrument sample;
    writeStored(work.path / "older" / "old", old, "Alpha", sample, "MultiSample", 0, "Old");
    writeStored(work.path / "older" / "new", renewed, "Alpha", sample, "MultiSample", 0, "New");
    writeSet(work.path / "older" / "set", "Older");
    writeSet(work.path / "newer" / "set", "Newer");
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    SoundLibraryBase::ImportResult first, second;
    ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "older", false), first));
    const std::string path = library->GetFilePathForUuid(set).toString();
    journalFs::remove(path);
    journalFs::create_directories(journalFs::path(path) / "in the way");
    ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "newer", false), second));
    ASSERT_EQ(second.files_waiting, std::vector<std::string>{path}) << "the newer version did not wait";

    std::string log;
    EXPECT_EQ(library->RemapAllMultiSampleReferences({{old, "Alpha"}}, {"New"}, &log), 1) << log;
    ResetSingletons();
    journalFs::remove_all(path);
    library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    VelkProtocolMessage::MultiSampleSet stored;
    ASSERT_TRUE(StorableObjectBase::ReadFromFileStatic(path, stored, "MultiSampleSet",
                                                       VelkProtocolMessage::MultiSampleSet::CURRENT_VERSION, nullptr));
    EXPECT_EQ(stored.name(), "Newer") << "the file is not of the committed version";
    ASSERT_EQ(stored.velocity_zone_size(), 1);
    EXPECT_EQ(stored.velocity_zone(0).multisample_reference().uuid(), UuidBytes(renewed)) << "the remap is lost";
    const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library);
    EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
}

TEST_F(SoundLibraryJournalOrderTest, AVersionLeftWaitingIsNotBroughtBackAfterItsSoundIsDeleted)
{
    TemporaryFolder work;
    const journalFs::path root = work.path / "root";
    const Poco::UUID uuid = RandomUuid(random);
    const std::string path = BlockLibraryPath(root, uuid);
    const ImportSourceFile version = WriteSound((work.path / "v" / "sound").string(), uuid, "Waiting", "waiting");
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "v", false), result));
    ASSERT_EQ(result.files_waiting, std::vector<std::string>{path}) << "the version did not wait for its place";
    SoundLibraryBase::Record record;
    ASSERT_TRUE(library->ReadRecord(uuid, record));
    SoundLibraryBase::Rows rows;
    rows.AddSortedValue(record.id());
    library->DeleteSounds(rows); // false: the folder stands where its file was
    ASSERT_FALSE(library->ReadRecord(uuid, record));
    ResetSingletons();

    ExpectAfterTheFolderGoes(root, path, uuid, nullptr);
}

// Two processes import two versions of one sound while a folder stands at its path; the second waits too, or is
// killed after its commit. Once the folder goes, the row and the file are both the later version.
TEST_F(SoundLibraryJournalOrderTest, VersionsOfTwoProcessesWaitingForOnePathEndAsTheLaterOne)
{
    for(const bool killSecond : {false, true})
    {
        SCOPED_TRACE(killSecond ? "the second killed after its commit" : "both waiting");
        TemporaryFolder work;
        const journalFs::path root = work.path / "root";
        const Poco::UUID uuid = RandomUuid(random);
        const std::string path = BlockLibraryPath(root, uuid);

        // Each child imports the folder named after its process id once it is told to.
        int go[2][2];
        std::vector<std::unique_ptr<PausedImport>> children;
        for(auto& pipe : go)
        {
            ASSERT_EQ(::pipe(pipe), 0);
            const int told = pipe[0];
            const journalFs::path incoming = work.path;
            children.push_back(std::make_unique<PausedImport>(
                root,
                [told, incoming](SoundLibrary& library)
                {
                    char byte = 0;
                    SoundLibraryBase::ImportResult result;
                    return ::read(told, &byte, 1) == 1 &&
                           library.ImportFilesFromFolder(FolderOption(incoming / std::to_string(::getpid()), false),
                                                         result);
                },
                1000, ImportStep::Committed, 1));
        }
        // A journal's name starts with its process id: the child whose journal sorts later commits first, so that
        // the names' order is not the commits'.
        std::vector<size_t> order = {0, 1};
        const auto nameOf = [&](size_t k) { return std::to_string(children[k]->child) + "-"; };
        if(nameOf(0) < nameOf(1))
            std::swap(order[0], order[1]);
        std::vector<ImportSourceFile> versions;
        for(size_t k = 0; k < 2; ++k)
            versions.push_back(WriteSound((work.path / std::to_string(children[order[k]]->child) / "sound").string(),
                                          uuid, "Version " + std::to_string(k + 1), "version" + std::to_string(k)));
        for(size_t k = 0; k < 2; ++k)
        {
            PausedImport& child = *children[order[k]];
            ASSERT_EQ(::write(go[order[k]][1], "g", 1), 1);
            ASSERT_TRUE(child.WaitForStep()) << "child " << k << " never committed";
            ASSERT_TRUE(child.committed);
            if(k == 1 && killSecond)
                ASSERT_TRUE(child.Kill());
            else
                ASSERT_EQ(child.Resume(), 0) << "the import with its file waiting answers true";
        }
        for(auto& pipe : go)
        {
            ::close(pipe[0]);
            ::close(pipe[1]);
        }
        const std::vector<std::string> journals = ListHidden(root, ".import-journal");
        ASSERT_EQ(journals.size(), 2u) << "both runs wait for the path";
        EXPECT_NE(journals[1].find("-" + std::to_string(children[order[0]]->child) + "-"), std::string::npos)
            << "the first commit's journal does not sort last";

        ExpectAfterTheFolderGoes(root, path, uuid, &versions[1]);
    }
}

// Three runs are killed after their commits, before their placements, while folders stand at the paths of their
// sounds: an import of new versions of three sounds, an import of a newer version of one of them, and the delete of
// another. With the folders gone, the run that resolves their journals is killed after each of its steps; the next
// set-up leaves every sound in the version of its last committed run, and the library consistent.
TEST_F(SoundLibraryJournalOrderTest, AResolutionKilledAfterAnyOfItsStepsIsFinishedByTheNextSetUp)
{
    TemporaryFolder work;
    std::vector<ImportSourceFile> olds, seconds;
    for(int k = 0; k < 3; ++k)
    {
        const Poco::UUID uuid = RandomUuid(random);
        const std::string name = "s" + std::to_string(k);
        olds.push_back(WriteSound((work.path / "v1" / name).string(), uuid, "Old " + name, "one"));
        seconds.push_back(WriteSound((work.path / "v2" / name).string(), uuid, "Second " + name, "two"));
    }
    const ImportSourceFile third = WriteSound((work.path / "v3" / "s1").string(), olds[1].uuid, "Third s1", "three");
    const ImportSourceFile other = WriteSound((work.path / "other" / "s").string(), RandomUuid(random), "Other", "o");
    const Poco::UUID deleted = olds[2].uuid;
    const std::vector<PausedImport::Operation> runs = {
        [&](SoundLibrary& library)
        {
            SoundLibraryBase::ImportResult result;
            return library.ImportFilesFromFolder(FolderOption(work.path / "v2", false), result);
        },
        [&](SoundLibrary& library)
        {
            SoundLibraryBase::ImportResult result;
            return library.ImportFilesFromFolder(FolderOption(work.path / "v3", false), result);
        },
        [&](SoundLibrary& library)
        {
            SoundLibraryBase::Record record;
            SoundLibraryBase::Rows rows;
            rows.AddSortedValue(library.ReadRecord(deleted, record) ? record.id() : 0);
            return library.DeleteSounds(rows);
        }};
    // A journal names its library's folder: each kill starts from a library of its own, its three runs killed.
    const auto leaveKilledRuns = [&](const journalFs::path& root, std::vector<std::string>& blocked)
    {
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "v1", false), result));
        for(const ImportSourceFile& old : olds)
            blocked.push_back(library->GetFilePathForUuid(old.uuid).toString());
        ResetSingletons();
        for(const std::string& path : blocked)
        {
            journalFs::remove(path);
            journalFs::create_directories(journalFs::path(path) / "in the way");
        }
        for(size_t k = 0; k < runs.size(); ++k)
        {
            SCOPED_TRACE("run " + std::to_string(k));
            bool committed = false;
            KillAtStep(root, runs[k], ImportStep::Committed, 1, committed);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(committed);
        }
        ASSERT_EQ(ListHidden(root, ".import-journal").size(), runs.size());
    };

    // The resolution's steps: the first run's file that nothing superseded, then the second run's. A set-up that
    // met the journals with the folders standing has dropped the first run's other files (superseded by the second
    // run's newer file and by the third run's delete) and ended the third run (a folder is no file to remove).
    const struct
    {
        ImportStep step;
        int occurrence;
    } kills[] = {{ImportStep::Renamed, 1}, {ImportStep::Renamed, 2}};
    for(size_t kill = 0; kill < std::size(kills); ++kill)
    {
        SCOPED_TRACE("the resolution killed at " + StepText(kills[kill].step, kills[kill].occurrence));
        const journalFs::path root = work.path / ("root" + std::to_string(kill));
        std::vector<std::string> blocked;
        leaveKilledRuns(root, blocked);
        ASSERT_FALSE(HasFatalFailure());
        // The child sets up while the folders stand (its set-up leaves the journals), then the folders go and its
        // own run resolves them first.
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        {
            PausedImport child(
                root,
                [&](SoundLibrary& library)
                {
                    char byte = 0;
                    SoundLibraryBase::ImportResult result;
                    return ::write(ready[1], "r", 1) == 1 && ::read(go[0], &byte, 1) == 1 &&
                           library.ImportFilesFromFolder(FolderOption(work.path / "other", false), result);
                },
                1000, kills[kill].step, kills[kill].occurrence);
            char byte = 0;
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
            for(const std::string& path : blocked)
                journalFs::remove_all(path);
            ASSERT_EQ(::write(go[1], "g", 1), 1);
            ASSERT_TRUE(child.WaitForStep()) << "the resolution never reached the step";
            ASSERT_FALSE(child.committed) << "the child's own run is not behind its resolution";
            ASSERT_TRUE(child.Kill());
        }
        for(int descriptor : {ready[0], ready[1], go[0], go[1]})
            ::close(descriptor);

        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        // The version of each sound's last committed run; none for the deleted one.
        const ImportSourceFile* expected[] = {&seconds[0], &third, nullptr};
        for(size_t k = 0; k < std::size(expected); ++k)
        {
            SCOPED_TRACE(k);
            SoundLibraryBase::Record record;
            const std::string file = library->GetFilePathForUuid(olds[k].uuid).toString();
            EXPECT_EQ(library->ReadRecord(olds[k].uuid, record), expected[k] != nullptr);
            EXPECT_EQ(FileBytes(file), expected[k] != nullptr ? expected[k]->bytes : std::string());
        }
        SoundLibraryBase::Record record;
        EXPECT_FALSE(library->ReadRecord(other.uuid, record));
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
        EXPECT_TRUE(ListHidden(root, ".import-").empty()) << ListHidden(root, ".import-").front();
        ResetSingletons();
    }
}

// The child half of the next test, run by it in a process of its own, so that its runs are the first of their
// process (numbered from 0, and -10 sorts before -9): imports the versions in the folders given, each run stopped
// right after its commit, before its placements, as a kill there stops it; then the journals it left, one a line,
// in the order of their commits.
TEST(SoundLibraryJournalOrderChild, ImportsVersionsStoppedAfterTheirCommits)
{
    const char* root = std::getenv("QUARVEL_JOURNAL_ORDER_ROOT");
    const char* work = std::getenv("QUARVEL_JOURNAL_ORDER_WORK");
    if(root == nullptr || work == nullptr)
        GTEST_SKIP() << "the child of SoundLibraryJournalOrderTest.ThirteenVersionsOfOneProcessEndAsTheLast";
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(std::string(root) + "/"));
    // Every run's name carries one second, so that the run numbered 10 sorts before the one numbered 9.
    ImportJournal::SetRunSecondsForTesting([] { return int64_t(1797473413); });
    SoundLibrary* library = SoundLibrary::GetInstance();
    ASSERT_TRUE(library->SetUp());
    library->SetImportStepHook(
        [](ImportStep step)
        {
            if(step == ImportStep::Committed)
                throw std::runtime_error("stopped after the commit");
        });
    std::ofstream names(journalFs::path(work) / "journals");
    std::set<std::string> seen;
    for(int k = 1;; ++k)
    {
        const journalFs::path folder = journalFs::path(work) / ("v" + std::to_string(k));
        if(!journalFs::exists(folder))
            break;
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(folder.string());
        SoundLibraryBase::ImportResult result;
        EXPECT_FALSE(library->ImportFilesFromFolder(option, result));
        for(const std::string& journal : ListHidden(root, ".import-journal"))
            if(seen.insert(journal).second)
                names << journalFs::path(journal).filename().string() << "\n";
    }
    library->SetImportStepHook(nullptr);
    delete library;
}

TEST_F(SoundLibraryJournalOrderTest, ThirteenVersionsOfOneProcessEndAsTheLast)
{
    constexpr int count = 13;
    const Poco::UUID uuid = RandomUuid(random);
    // The child names its runs in one second: the names sort against the commits from the run numbered 10 on.
    {
        TemporaryFolder work;
        const journalFs::path root = work.path / "root";
        const std::string path = BlockLibraryPath(root, uuid);
        std::vector<ImportSourceFile> versions;
        for(int k = 1; k <= count; ++k)
            versions.push_back(WriteSound((work.path / ("v" + std::to_string(k)) / "sound").string(), uuid,
                                          "Version " + std::to_string(k), "version " + std::to_string(k)));

        const pid_t child = Orvane::DatabaseTest::SpawnTestChild(
            "SoundLibraryJournalOrderChild.*",
            {"QUARVEL_JOURNAL_ORDER_ROOT=" + root.string(), "QUARVEL_JOURNAL_ORDER_WORK=" + work.path.string()},
            "/dev/null");
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";

        std::vector<std::string> names;
        std::ifstream list(work.path / "journals");
        for(std::string name; std::getline(list, name);)
            names.push_back(name);
        ASSERT_EQ(names.size(), (size_t) count) << "every run waits for the path";
        ASSERT_FALSE(std::is_sorted(names.begin(), names.end())) << "the journals' names sort as their commits";
        ExpectAfterTheFolderGoes(root, path, uuid, &versions.back());
    }
}

// A read never waits for a write and never gets a committed row whose file is missing or older than the row: a
// write run stops inside its placements (paused by the step hook on a thread of this process, stopped with SIGSTOP
// or killed in a child process), and a view, a look-up and an export of every row it lists run meanwhile and answer
// while the writer is still stopped, every row with the file of its version.
class SoundLibraryReadsWithFilesTest : public JournalTestBase
{
protected:
    static constexpr int sounds = 3;

    struct Write
    {
        const char* name;
        std::function<bool(SoundLibrary&, const journalFs::path& work)> run;
        int rowsAfter;
    };

    static std::vector<Write> Writes()
    {
        return {{"import",
                 [](SoundLibrary& library, const journalFs::path& work)
                 {
                     SoundLibraryBase::ImportResult result;
                     return library.ImportFilesFromFolder(FolderOption(work / "new", false), result);
                 },
                 2 * sounds},
                {"rename",
                 [](SoundLibrary& library, const journalFs::path&)
                 {
                     SoundLibraryBase::Rows rows;
                     rows.AddRange({1, 1000});
                     SoundLibraryBase::Record example;
                     example.mutable_info()->set_name("Renamed");
                     return library.UpdateMetadata(rows, {JournalDb::COLUMN_NAME}, example);
                 },
                 sounds}};
    }

    // Where the writer stops: right after its commit, or inside its placements with one file placed.
    struct Stop
    {
        const char* name;
        ImportStep step;
    };
    static constexpr Stop stops[] = {{"after its commit", ImportStep::Committed},
                                     {"after its first rename", ImportStep::Renamed}};

    // A library under work/root with sounds of its own, and the sounds of work/new that the import adds.
    void MakeLibrary(const journalFs::path& work)
    {
        for(int k = 0; k < sounds; ++k)
        {
            WriteSound((work / "old" / ("s" + std::to_string(k))).string(), RandomUuid(random),
                       "Old " + std::to_string(k), "old");
            WriteSound((work / "new" / ("s" + std::to_string(k))).string(), RandomUuid(random),
                       "New " + std::to_string(k), "new");
        }
        SoundLibrary* library = OpenLibrary(work / "root");
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work / "old", false), result));
        ResetSingletons();
    }

    // Counts and lists the library through a new view, looks every row up by its UUID and exports the rows listed,
    // one by one and all at once: a line for each row whose file is missing or names the sound otherwise than its
    // row; the number of rows in rows.
    static std::vector<std::string> ReadEveryRowWithItsFile(SoundLibrary& library, int& rows)
    {
        std::vector<std::string> problems;
        std::unique_ptr<SoundDatabaseViewBase> view = library.CreateView();
        rows = view != nullptr ? view->CountResults() : -1;
        google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> page;
        if(view != nullptr)
            view->ReadRecords(page, rows, 0);
        std::vector<int64_t> ids;
        for(const SoundLibraryBase::Record& record : page)
        {
            ids.push_back(record.id());
            Poco::UUID uuid;
            uuid.copyFrom(record.info().uuid().data());
            SoundLibraryBase::Record found;
            if(!library.ReadRecord(uuid, found) || found.info().name() != record.info().name())
                problems.push_back("the row '" + record.info().name() + "' is not found by its UUID");
            std::string bytes;
            VelkProtocolMessage::ObjectInfo info;
            if(!library.ExportToBuffer(record.id(), &bytes, false))
                problems.push_back("the row '" + record.info().name() + "' has no file");
            else if(!StorableObjectBase::ReadObjectInfoFromBuffer(bytes, &info) || info.name() != record.info().name())
                problems.push_back("the row '" + record.info().name() + "' has the file of '" + info.name() + "'");
        }
        std::vector<std::string> buffers;
        if(!library.ExportToBuffers(ids, &buffers, false, 100))
            problems.push_back("the rows are not exported all at once");
        return problems;
    }

    // Reads on a thread of its own while the writer is stopped; the writer goes on (release) once the read has
    // ended, or after a minute when it hangs: the read must have ended while the writer was stopped, and found
    // every row with its file.
    static void ReadWhileTheWriterIsStopped(SoundLibrary& library, const std::function<void()>& release,
                                            int expectedRows)
    {
        std::vector<std::string> problems;
        int rows = 0;
        std::promise<void> read;
        std::future<void> ended = read.get_future();
        std::thread reader(
            [&]
            {
                problems = ReadEveryRowWithItsFile(library, rows);
                read.set_value();
            });
        const bool endedWhileStopped = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        release();
        reader.join();
        EXPECT_TRUE(endedWhileStopped) << "the read waited for the stopped writer";
        EXPECT_EQ(rows, expectedRows);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
    }

    std::mt19937 random{41};
};

TEST_F(SoundLibraryReadsWithFilesTest, AReadOnAnotherThreadAnswersWhileACommittedRunIsPlacingItsFiles)
{
    for(const Write& write : Writes())
        for(const Stop& stop : stops)
        {
            SCOPED_TRACE(std::string(write.name) + ", the writer stopped " + stop.name);
            TemporaryFolder work;
            MakeLibrary(work.path);
            SoundLibrary* library = OpenLibrary(work.path / "root");
            ASSERT_NE(library, nullptr);
            std::mutex mutex;
            std::condition_variable changed;
            bool paused = false, released = false;
            library->SetImportStepHook(
                [&](ImportStep step)
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    if(step != stop.step || paused)
                        return;
                    paused = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return released; });
                });
            bool written = false;
            std::thread writer([&] { written = write.run(*library, work.path); });
            {
                std::unique_lock<std::mutex> lock(mutex);
                ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return paused; }));
            }
            // Staged files still wait for their places: the writer is inside its placements.
            EXPECT_FALSE(ListHidden(work.path / "root", ".import-").empty());
            ReadWhileTheWriterIsStopped(
                *library,
                [&]
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    released = true;
                    changed.notify_all();
                },
                write.rowsAfter);
            writer.join();
            EXPECT_TRUE(written);
            library->SetImportStepHook(nullptr);
            ResetSingletons();
        }
}

// An earlier version's gate file beside the database goes at set-up; a folder standing there is left alone, and
// writes and reads go on either way.
TEST_F(SoundLibraryReadsWithFilesTest, SetUpRemovesAnOldPlacementGateFileAndLeavesAFolderThere)
{
    for(const bool folder : {false, true})
    {
        SCOPED_TRACE(folder ? "a folder at the gate's path" : "an old gate file");
        TemporaryFolder work;
        MakeLibrary(work.path);
        const journalFs::path gate = work.path / "root" / "Internal" / SoundLibrary::PlacementGateFileName;
        if(folder)
            journalFs::create_directories(gate / "in the way");
        else
            std::ofstream(gate) << std::string(8, '\1'); // an odd counter: a placement that never ended
        SoundLibrary* library = OpenLibrary(work.path / "root");
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(journalFs::exists(gate), folder);
        int rows = 0;
        std::vector<std::string> problems;
        for(const Write& write : Writes())
        {
            EXPECT_TRUE(write.run(*library, work.path)) << write.name;
            problems = ReadEveryRowWithItsFile(*library, rows);
        }
        EXPECT_EQ(rows, 2 * sounds);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
        ResetSingletons();
    }
}

// The writer is another process, stopped (SIGSTOP) inside its placements or killed there: reads of this process
// answer meanwhile with every row and its file. The killed run's files wait until the next write finishes it.
TEST_F(SoundLibraryReadsWithFilesTest, AReadAnswersWhileAnotherProcessesWriterIsStoppedOrKilledInsideItsPlacements)
{
    for(const Write& write : Writes())
        for(const Stop& stop : stops)
            for(const bool kill : {false, true})
            {
                SCOPED_TRACE(std::string(write.name) + ", the writer " + (kill ? "killed " : "stopped ") + stop.name);
                TemporaryFolder work;
                MakeLibrary(work.path);
                const journalFs::path root = work.path / "root";
                const journalFs::path folder = work.path;
                PausedImport child(
                    root, [&write, folder](SoundLibrary& library) { return write.run(library, folder); }, 1000,
                    stop.step, 1);
                ASSERT_TRUE(child.WaitForStep()) << "the writer never reached its stop";
                ASSERT_TRUE(child.committed);
                SoundLibrary* library = OpenLibrary(root);
                ASSERT_NE(library, nullptr) << "set-up while another process places";
                if(!kill)
                {
                    ASSERT_EQ(::kill(child.child, SIGSTOP), 0);
                    int status = 0;
                    ASSERT_EQ(::waitpid(child.child, &status, WUNTRACED), child.child);
                    ASSERT_TRUE(WIFSTOPPED(status)) << "the writer is not stopped";
                    ReadWhileTheWriterIsStopped(
                        *library,
                        [&]
                        {
                            ::kill(child.child, SIGCONT);
                            EXPECT_EQ(child.Resume(), 0);
                        },
                        write.rowsAfter);
                    ResetSingletons();
                    continue;
                }
                ASSERT_TRUE(child.Kill());
                const size_t left = ListHidden(root, ".import-").size();
                EXPECT_GE(left, 2u) << "the killed run's journal and a staged file";
                int rows = 0;
                std::vector<std::string> problems = ReadEveryRowWithItsFile(*library, rows);
                EXPECT_EQ(rows, write.rowsAfter);
                EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
                EXPECT_EQ(ListHidden(root, ".import-").size(), left) << "a read changed the library's files";
                // The next write finishes the killed run before its own.
                SoundLibraryBase::Rows first;
                first.AddRange({1, 2});
                EXPECT_TRUE(library->AddTag(first, {"After"}));
                EXPECT_TRUE(ListHidden(root, ".import-").empty()) << "the next write did not finish the killed run";
                problems = ReadEveryRowWithItsFile(*library, rows);
                EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
                ResetSingletons();
            }
}

// Another process tags one row back to back, each tag a run of its own with its file rewritten and placed, while
// this process exports every row eight times over in one call and reads every record, again and again: each read ends
// while the writer keeps going (a read that overlapped two of its commits is the state sought), with every row and its
// file.
TEST_F(SoundLibraryReadsWithFilesTest, ALongReadEndsWhileAnotherProcessTagsBackToBack)
{
    constexpr int library = 400;
    TemporaryFolder work;
    for(int k = 0; k < library; ++k)
        WriteSound((work.path / "source" / ("s" + std::to_string(k))).string(), RandomUuid(random),
                   "Sound " + std::to_string(k), "body");
    const journalFs::path root = work.path / "root";
    {
        SoundLibrary* opened = OpenLibrary(root);
        ASSERT_NE(opened, nullptr);
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(opened->ImportFilesFromFolder(FolderOption(work.path / "source", false), result));
        ResetSingletons();
    }
    // The writer's count of committed tags and the flag that stops it, shared with the child.
    struct Shared
    {
        std::atomic<int> tags;
        std::atomic<bool> stop;
    };
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Shared* shared = new(memory) Shared{{0}, {false}};
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if(child == 0)
    {
        SoundLibrary* writer = OpenLibrary(root);
        if(writer == nullptr)
            ::_exit(2);
        SoundLibraryBase::Rows first;
        first.AddRange({1, 2});
        for(int n = 0; !shared->stop && n < 1000000; ++n)
        {
            if(!(n % 2 == 0 ? writer->AddTag(first, {"Busy"}) : writer->RemoveTag(first, {"Busy"})))
                ::_exit(3);
            ++shared->tags;
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    SoundLibrary* reading = OpenLibrary(root);
    ASSERT_NE(reading, nullptr);
    // A long read: every row exported eight times over, in one call.
    constexpr int rounds = 8;
    std::vector<int64_t> ids;
    for(int round = 0; round < rounds; ++round)
        for(int64_t id = 1; id <= library; ++id)
            ids.push_back(id);
    SoundLibraryBase::Rows all;
    all.AddRange({1, library + 1});

    bool overlapped = false;
    std::vector<std::string> problems;
    std::promise<void> read;
    std::future<void> ended = read.get_future();
    std::thread reader(
        [&]
        {
            while(shared->tags == 0)
                std::this_thread::yield();
            for(int round = 0; round < 200 && !overlapped && problems.empty(); ++round)
            {
                const int before = shared->tags;
                std::vector<std::string> buffers;
                google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
                if(!reading->ExportToBuffers(ids, &buffers, false, 100) || !reading->ReadRecords(all, records) ||
                   records.size() != library)
                {
                    problems.push_back("a read failed");
                    break;
                }
                for(size_t k = 0; k < ids.size(); ++k)
                {
                    VelkProtocolMessage::ObjectInfo info;
                    if(!StorableObjectBase::ReadObjectInfoFromBuffer(buffers[k], &info) ||
                       info.name() != records[int(k % library)].info().name())
                        problems.push_back("row " + std::to_string(ids[k]) + " has another sound's file");
                }
                overlapped = shared->tags - before >= 2;
            }
            read.set_value();
        });
    const bool endedWhileWriting = ended.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    const bool writerWentOn = endedWhileWriting && ::waitpid(child, nullptr, WNOHANG) == 0;
    shared->stop = true;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    reader.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    EXPECT_TRUE(endedWhileWriting) << "the reads did not end while the other process tagged";
    EXPECT_TRUE(writerWentOn);
    EXPECT_TRUE(overlapped) << "no read overlapped two of the writer's commits";
    EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
    ::munmap(memory, sizeof(Shared));
}

// Imports run in a child process that stops at a step of its run chosen from the seed and is killed there (after a
// set-up in this process while it lives); then set-up runs again and the library, its folders and the sources
// must agree, and every sound must be wholly in the version the child's run had reached: new when the child
// reported its commit behind it, old (or absent) otherwise. Half the sounds (all of them when replacing) are in
// the library already, in older versions.
class SoundLibraryKillTest : public JournalTestBase
{
protected:
    struct Mode
    {
        const char* name;
        bool move;
        bool replaceAll;
        bool beforeCommitOnly;
    };

    static unsigned Seed()
    {
        static const unsigned seed = []
        {
            const char* text = std::getenv("QUARVEL_KILL_TEST_SEED");
            const unsigned chosen =
                text != nullptr ? (unsigned) std::strtoul(text, nullptr, 10) : std::random_device()();
            std::cout << "kill test seed " << chosen << " (QUARVEL_KILL_TEST_SEED replays it)\n";
            return chosen;
        }();
        return seed;
    }

    void KillImports(const Mode& mode)
    {
        constexpr int files = 24;
        constexpr size_t batch = 5;
        constexpr int kills = 10;
        struct Window
        {
            ImportStep step;
            const char* name;
            int occurrences;
        };
        // A move's file is beside its library path once its source is renamed, after its batch's entries are synced.
        std::vector<Window> windows = {{mode.move ? ImportStep::SourceRenamed : ImportStep::Staged,
                                        mode.move ? "source renamed" : "staged", files},
                                       {ImportStep::Synced, "synced", (files + (int) batch - 1) / (int) batch}};
        if(!mode.beforeCommitOnly)
            windows.insert(windows.end(), {{ImportStep::Committed, "committed", 1},
                                           {ImportStep::Renamed, "renamed", files},
                                           {ImportStep::RenamesSynced, "renames synced", 1}});

        TemporaryFolder work;
        const unsigned seed = Seed() + (unsigned) (mode.move ? 1 : 0) + (mode.replaceAll ? 2 : 0);
        std::mt19937 random(seed);
        const journalFs::path sourceTemplate = work.path / "source-template";
        const journalFs::path rootTemplate = work.path / "root-template";
        const journalFs::path oldFolder = work.path / "old";
        std::vector<ImportSourceFile> sources, versions;
        std::map<Poco::UUID, ImportSourceFile> olds;
        std::set<std::string> oldFileNames; // in the library, of the sounds there before the imports
        for(int k = 0; k < files; ++k)
        {
            const Poco::UUID uuid = RandomUuid(random);
            const std::string name = "Sound " + std::to_string(k);
            sources.push_back(WriteSound((sourceTemplate / std::to_string(k % 3) / ("s" + std::to_string(k))).string(),
                                         uuid, name, std::string(200 + k * 37, 'n')));
            if(mode.replaceAll || k % 2 == 0)
                olds[uuid] = WriteSound((oldFolder / ("s" + std::to_string(k))).string(), uuid, "Old " + name, "old");
        }
        for(const auto& [uuid, old] : olds)
            versions.push_back(old);
        versions.insert(versions.end(), sources.begin(), sources.end());
        {
            SoundLibrary* library = OpenLibrary(rootTemplate);
            ASSERT_NE(library, nullptr);
            SoundLibraryBase::ImportResult result;
            ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(oldFolder, false), result));
            for(const auto& [uuid, old] : olds)
                oldFileNames.insert(library->GetFilePathForUuid(uuid).getFileName());
            ResetSingletons();
        }

        std::map<ImportStep, int> reachedCounts; // by the step each child reported
        // Kills by window, and those at which this process saw the state the window claims: the run's hidden files
        // on disk, and its rows readable once (and only once) its step is past the commit.
        std::map<ImportStep, int> windowKills, killsInClaimedState;
        int committedKills = 0;
        int killsOverStagedReplacements = 0; // kills while the run held a new version of an old sound staged
        for(int kill = 0; kill < kills; ++kill)
        {
            const Window& window = windows[(size_t) kill % windows.size()];
            const int occurrence = std::uniform_int_distribution<int>(1, window.occurrences)(random);
            SCOPED_TRACE(std::string(mode.name) + ", seed " + std::to_string(seed) + ", kill " + std::to_string(kill) +
                         " at " + window.name + " #" + std::to_string(occurrence));
            const journalFs::path root = work.path / ("root" + std::to_string(kill));
            const journalFs::path sourceFolder = work.path / ("source" + std::to_string(kill));
            journalFs::copy(rootTemplate, root, journalFs::copy_options::recursive);
            journalFs::copy(sourceTemplate, sourceFolder, journalFs::copy_options::recursive);
            std::vector<ImportSourceFile> killSources = sources;
            for(ImportSourceFile& file : killSources)
                file.path = (sourceFolder / journalFs::relative(file.path, sourceTemplate)).string();

            bool committed = false;
            {
                PausedImport import(root, FolderOption(sourceFolder, mode.move), batch, window.step, occurrence);
                ASSERT_TRUE(import.WaitForStep()) << "the child never reached its step";
                ASSERT_EQ(import.reached, window.step) << "the child stopped elsewhere";
                committed = import.committed;
                const std::vector<std::string> live = ListHidden(root, ".import-");
                // A staged file is named ".<the file it replaces>.import-<run>-...".
                if(std::any_of(live.begin(), live.end(),
                               [&](const std::string& path)
                               {
                                   const std::string name = journalFs::path(path).filename().string();
                                   const size_t end = name.find(".import-");
                                   return end != std::string::npos && oldFileNames.count(name.substr(1, end - 1)) != 0;
                               }))
                    ++killsOverStagedReplacements;
                SoundLibrary* beside = OpenLibrary(root);
                ASSERT_NE(beside, nullptr) << "set-up while the import runs";
                const bool rowsSeen = std::any_of(killSources.begin(), killSources.end(),
                                                  [&](const ImportSourceFile& source)
                                                  {
                                                      SoundLibraryBase::Record record;
                                                      return beside->ReadRecord(source.uuid, record) &&
                                                             record.info().name().rfind("Sound ", 0) == 0;
                                                  });
                ResetSingletons();
                const bool pastCommit = window.step == ImportStep::Committed || window.step == ImportStep::Renamed ||
                                        window.step == ImportStep::RenamesSynced;
                ++windowKills[window.step];
                if(!live.empty() && rowsSeen == pastCommit)
                    ++killsInClaimedState[window.step];
                EXPECT_EQ(ListHidden(root, ".import-"), live) << "set-up touched the live run";
                ASSERT_TRUE(import.Kill()) << "the child ended before it was killed";
                ++reachedCounts[import.reached];
                committedKills += committed ? 1 : 0;
            }
            SoundLibrary* library = OpenLibrary(root);
            ASSERT_NE(library, nullptr) << "the database does not open after the kill";
            const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library, killSources, versions);
            EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
            // Every sound is wholly in the version the run had reached.
            for(const ImportSourceFile& source : killSources)
            {
                const std::string file = FileBytes(library->GetFilePathForUuid(source.uuid).toString());
                SoundLibraryBase::Record record;
                const bool hasRow = library->ReadRecord(source.uuid, record);
                const auto old = olds.find(source.uuid);
                if(committed)
                {
                    EXPECT_EQ(file, source.bytes) << "a committed import lost a file";
                    EXPECT_TRUE(hasRow && record.info().name().rfind("Sound ", 0) == 0) << record.info().name();
                }
                else if(old != olds.end())
                {
                    EXPECT_EQ(file, old->second.bytes) << "an import that did not commit changed an old sound";
                    EXPECT_TRUE(hasRow && record.info().name().rfind("Old ", 0) == 0) << record.info().name();
                }
                else
                {
                    EXPECT_FALSE(hasRow) << "an import that did not commit left a row";
                    EXPECT_TRUE(file.empty()) << "an import that did not commit left a file";
                }
            }
            ResetSingletons();
            journalFs::remove_all(root);
            journalFs::remove_all(sourceFolder);
        }
        std::cout << mode.name << " kills by the step the child reported:";
        for(const Window& window : windows)
        {
            std::cout << " " << window.name << " " << reachedCounts[window.step];
            EXPECT_EQ(killsInClaimedState[window.step], windowKills[window.step])
                << "kills at " << window.name << " that found the run's files and rows as that step leaves them";
        }
        std::cout << "; " << committedKills << " after the commit\n";
        if(mode.beforeCommitOnly)
            EXPECT_EQ(killsOverStagedReplacements, kills) << "a kill found no new version of an old sound staged";
        else
            EXPECT_GT(committedKills, 0);
    }
};

TEST_F(SoundLibraryKillTest, ACopyImportKilledBetweenAnyTwoStepsLeavesLibraryFolderAndSourcesInAgreement)
{
    KillImports({"copy", false, false, false});
}

TEST_F(SoundLibraryKillTest, AMoveImportKilledBetweenAnyTwoStepsLosesNoSourceFile)
{
    KillImports({"move", true, false, false});
}

TEST_F(SoundLibraryKillTest, AReplacingImportKilledBeforeItsCommitKeepsEveryOldSoundWhole)
{
    KillImports({"replace", true, true, true});
}

// Edits and deletes run in a child process that is killed at every step of its run, at the first and the last of
// each repeated step. Afterwards the library holds every row and file wholly as before the run (when the child
// reported no commit) or wholly as after it (when it did): compared with the same run carried out to its end on a
// copy, never a mix, with no hidden file anywhere under the root.
class SoundLibraryEditKillTest : public JournalTestBase
{
protected:
    static constexpr int sounds = 6;

    // Every sound's row (as stored) and file bytes, "none" for either when absent; under the nil UUID the names of
    // all rows, sorted (copies have UUIDs of their own).
    static std::map<Poco::UUID, std::string> StateOf(SoundLibrary& library, const std::vector<ImportSourceFile>& all)
    {
        std::map<Poco::UUID, std::string> state;
        SoundLibraryBase::Rows rows;
        std::vector<std::string> names;
        library.GetIdsMatchingDataTypes({JournalDb::DATA_TYPE_PROGRAM}, rows);
        for(int k = 0; k < rows.GetNumRanges(); ++k)
            for(int64_t row = rows.GetRange(k).start; row < rows.GetRange(k).end; ++row)
            {
                SoundLibraryBase::Record record;
                library.ReadRecord(row, record);
                names.push_back(record.info().name());
            }
        std::sort(names.begin(), names.end());
        for(const std::string& name : names)
            state[Poco::UUID::null()] += name + "\n";
        for(const ImportSourceFile& sound : all)
        {
            SoundLibraryBase::Record record;
            const std::string file = library.GetFilePathForUuid(sound.uuid).toString();
            state[sound.uuid] = (library.ReadRecord(sound.uuid, record) ? record.SerializeAsString() : "none") + "|" +
                                (journalFs::exists(file) ? FileBytes(file) : "none");
        }
        return state;
    }

    // Writes the sounds the library starts with into the folder: those whose rows and files are compared.
    using WriteSounds = std::function<std::vector<ImportSourceFile>(const journalFs::path& folder)>;

    // placing: the step of each file's placement after the commit; Committed for a run whose files are written
    // in place, which has none.
    void KillRuns(const char* name, const PausedImport::Operation& operation, ImportStep placing,
                  const WriteSounds& writeSounds = nullptr)
    {
        TemporaryFolder work;
        const journalFs::path rootTemplate = work.path / "root-template";
        std::mt19937 random(5);
        std::vector<ImportSourceFile> all;
        if(writeSounds)
            all = writeSounds(work.path / "source");
        for(int k = 0; !writeSounds && k < sounds; ++k)
            all.push_back(WriteSound((work.path / "source" / ("s" + std::to_string(k))).string(), RandomUuid(random),
                                     "Sound " + std::to_string(k), std::string(100 + k, 'b')));
        std::map<Poco::UUID, std::string> before, after;
        {
            SoundLibrary* library = OpenLibrary(rootTemplate);
            ASSERT_NE(library, nullptr);
            SoundLibraryBase::ImportResult result;
            ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "source", false), result));
            before = StateOf(*library, all);
            ResetSingletons();
            const journalFs::path reference = work.path / "reference";
            journalFs::copy(rootTemplate, reference, journalFs::copy_options::recursive);
            library = OpenLibrary(reference);
            ASSERT_NE(library, nullptr);
            ASSERT_TRUE(operation(*library)) << "the run fails without a kill";
            after = StateOf(*library, all);
            ResetSingletons();
        }
        ASSERT_NE(before, after);

        struct Kill
        {
            ImportStep step;
            int occurrence;
        };
        std::vector<Kill> kills = {
            {ImportStep::Staged, 1}, {ImportStep::Staged, sounds}, {ImportStep::Synced, 1}, {ImportStep::Committed, 1}};
        if(placing != ImportStep::Committed)
            kills.insert(kills.end(), {{placing, 1}, {placing, sounds}, {ImportStep::RenamesSynced, 1}});
        int committedKills = 0;
        for(size_t kill = 0; kill < std::size(kills); ++kill)
        {
            SCOPED_TRACE(std::string(name) + ", killed at " + StepText(kills[kill].step, kills[kill].occurrence));
            const journalFs::path root = work.path / ("root" + std::to_string(kill));
            journalFs::copy(rootTemplate, root, journalFs::copy_options::recursive);
            bool committed = false;
            KillAtStep(root, operation, kills[kill].step, kills[kill].occurrence, committed);
            ASSERT_FALSE(HasFatalFailure());
            committedKills += committed ? 1 : 0;
            SoundLibrary* library = OpenLibrary(root);
            ASSERT_NE(library, nullptr) << "the database does not open after the kill";
            EXPECT_TRUE(StateOf(*library, all) == (committed ? after : before))
                << (committed ? "a committed run was not finished whole" : "a run that did not commit left a change");
            ExpectConsistentWithNothingHidden(*library, root);
            journalFs::remove_all(root);
        }
        std::cout << name << ": " << kills.size() - (size_t) committedKills << " kills before the commit, "
                  << committedKills << " after it, as the children reported\n";
        EXPECT_EQ(committedKills, (int) kills.size() - 3) << "the kills after the commit, as the children reported";
    }

    static SoundLibraryBase::Rows AllRows()
    {
        SoundLibraryBase::Rows rows;
        rows.AddRange({1, 1000});
        return rows;
    }
};

TEST_F(SoundLibraryEditKillTest, ATagEditKilledAtAnyStepLeavesEveryRowAndFileOldOrEveryOneNew)
{
    KillRuns(
        "tag", [](SoundLibrary& library) { return library.AddTag(AllRows(), {"Tagged"}); }, ImportStep::Renamed);
}

TEST_F(SoundLibraryEditKillTest, ARenameKilledAtAnyStepLeavesEveryRowAndFileOldOrEveryOneNew)
{
    KillRuns(
        "rename",
        [](SoundLibrary& library)
        {
            SoundLibraryBase::Record example;
            example.mutable_info()->set_name("Renamed");
            example.mutable_info()->set_rating(3);
            return library.UpdateMetadata(AllRows(), {JournalDb::COLUMN_NAME, JournalDb::COLUMN_RATING}, example);
        },
        ImportStep::Renamed);
}

TEST_F(SoundLibraryEditKillTest, ADuplicationKilledAtAnyStepLeavesEveryCopyWithItsFileOrNone)
{
    KillRuns(
        "duplicate",
        [](SoundLibrary& library)
        {
            SoundLibraryBase::DuplicateOption option;
            option.should_rename = true;
            SoundLibraryBase::DuplicateResult result;
            std::vector<int64_t> sources;
            for(int64_t row = 1; row <= sounds; ++row)
                sources.push_back(row);
            return library.DuplicateSounds(sources, option, result, 1) && result.failed_id.empty();
        },
        ImportStep::Committed);
}

// A duplication killed at a step, then its database lost (damaged or removed): the rebuild cannot tell whether the
// run committed, so it keeps every copy the run wrote (a commit whose journal was not marked yet, killed at
// Committed, must not lose them) and takes each in with its row; no file is left without a row.
TEST_F(SoundLibraryEditKillTest, ADuplicationKilledAtAnyStepKeepsEveryCommittedCopyThroughTheRebuildOfALostDatabase)
{
    TemporaryFolder work;
    const journalFs::path rootTemplate = work.path / "root-template";
    std::mt19937 random(6);
    std::vector<ImportSourceFile> all;
    for(int k = 0; k < sounds; ++k)
        all.push_back(WriteSound((work.path / "source" / ("s" + std::to_string(k))).string(), RandomUuid(random),
                                 "Sound " + std::to_string(k), std::string(100 + k, 'b')));
    const PausedImport::Operation duplicate = [](SoundLibrary& library)
    {
        SoundLibraryBase::DuplicateOption option;
        option.should_rename = true; // the copies' names tell them from their sources
        SoundLibraryBase::DuplicateResult result;
        std::vector<int64_t> sources;
        for(int64_t row = 1; row <= sounds; ++row)
            sources.push_back(row);
        return library.DuplicateSounds(sources, option, result, 1) && result.failed_id.empty();
    };
    std::string namesBefore, namesAfter;
    {
        SoundLibrary* library = OpenLibrary(rootTemplate);
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "source", false), result));
        namesBefore = StateOf(*library, all).at(Poco::UUID::null());
        ResetSingletons();
        const journalFs::path reference = work.path / "reference";
        journalFs::copy(rootTemplate, reference, journalFs::copy_options::recursive);
        library = OpenLibrary(reference);
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(duplicate(*library)) << "the run fails without a kill";
        namesAfter = StateOf(*library, all).at(Poco::UUID::null());
        ResetSingletons();
    }
    const struct
    {
        ImportStep step;
        int occurrence;
        bool committed; // as the child reports it
    } kills[] = {{ImportStep::Staged, 1, false},
                 {ImportStep::Staged, sounds, false},
                 {ImportStep::Synced, 1, false},
                 {ImportStep::Committed, 1, true}};
    int run = 0;
    for(const auto& kill : kills)
        for(const bool removed : {false, true})
        {
            SCOPED_TRACE("killed at " + StepText(kill.step, kill.occurrence) +
                         (removed ? ", database removed" : ", database damaged"));
            const journalFs::path root = work.path / ("root" + std::to_string(run++));
            journalFs::copy(rootTemplate, root, journalFs::copy_options::recursive);
            bool committed = false;
            KillAtStep(root, duplicate, kill.step, kill.occurrence, committed);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(committed, kill.committed);
            std::string said;
            SoundLibrary* library = OpenAfterLosingTheDatabase(root, removed, said);
            ASSERT_NE(library, nullptr) << said;
            EXPECT_NE(said.find("are kept and the rebuild takes them in"), std::string::npos) << said;
            // The rebuild numbers the rows anew: the names of all rows tell which sounds it kept.
            const std::string names = StateOf(*library, all).at(Poco::UUID::null());
            if(kill.committed)
            {
                EXPECT_EQ(names, namesAfter) << "a committed copy was lost with the database:\n" << said;
            }
            for(const ImportSourceFile& sound : all)
            {
                SoundLibraryBase::Record record;
                EXPECT_TRUE(library->ReadRecord(sound.uuid, record)) << "a source of the copies was lost";
            }
            EXPECT_GE(names.size(), namesBefore.size());
            ExpectConsistentWithNothingHidden(*library, root, said);
            journalFs::remove_all(root);
        }
}

// A power loss while a duplication writes its copies in place: the journal is cut where the syncs this process
// really made left it (its name lost when its folder was never synced). Every copy's path is in the journal on the
// disk before the copy is written, so that set-up removes each copy, which no row names.
TEST_F(SoundLibraryEditKillTest, APowerLossWhileADuplicationWritesItsCopiesLeavesNoCopy)
{
    TemporaryFolder work;
    const journalFs::path rootTemplate = work.path / "root-template";
    const journalFs::path root = work.path / "root";
    std::mt19937 random(7);
    std::vector<ImportSourceFile> all;
    for(int k = 0; k < sounds; ++k)
        all.push_back(WriteSound((work.path / "source" / ("s" + std::to_string(k))).string(), RandomUuid(random),
                                 "Sound " + std::to_string(k), std::string(100 + k, 'b')));
    std::map<Poco::UUID, std::string> before;
    {
        SoundLibrary* library = OpenLibrary(rootTemplate);
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "source", false), result));
        before = StateOf(*library, all);
        ResetSingletons();
    }
    for(const int occurrence : {1, (int) sounds})
    {
        SCOPED_TRACE("the power goes once copy " + std::to_string(occurrence) + " is written");
        journalFs::remove_all(root);
        journalFs::copy(rootTemplate, root, journalFs::copy_options::recursive);
        std::cout.flush();
        std::cerr.flush();
        const pid_t child = ::fork();
        if(child == 0)
        {
            SoundLibrary* library = OpenLibrary(root);
            if(library == nullptr)
                ::_exit(2);
            Orvane::DatabaseTest::PowerLoss::Record(root.string());
            int written = 0;
            library->SetImportStepHook(
                [&](ImportStep step)
                {
                    if(step == ImportStep::Staged && ++written == occurrence)
                        ::_exit(Orvane::DatabaseTest::PowerLoss::Cut(false) ? 0 : 4);
                });
            SoundLibraryBase::DuplicateResult result;
            std::vector<int64_t> sources;
            for(int64_t row = 1; row <= sounds; ++row)
                sources.push_back(row);
            library->DuplicateSounds(sources, SoundLibraryBase::DuplicateOption(), result, 1);
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the duplication never wrote its copy (status " << status << ")";
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(StateOf(*library, all), before);
        std::set<std::string> expected;
        for(const ImportSourceFile& sound : all)
            expected.insert(library->GetFilePathForUuid(sound.uuid).toString());
        EXPECT_EQ(RegularFilesBelow(library->GetSoundFolder().toString()), expected) << "a copy is left without a row";
        const std::vector<std::string> problems = CheckSoundLibraryConsistency(*library);
        EXPECT_TRUE(problems.empty()) << ProblemsText(problems);
        ResetSingletons();
    }
}

// A rename killed after its commit, before its new files take their places, then its database lost (damaged or
// removed): the rebuild cannot tell whether the run committed, so each new version is kept (set aside and said, or
// placed), never removed; the rebuild takes no second sound from it.
TEST_F(SoundLibraryEditKillTest, ARenameKilledAfterItsCommitKeepsItsNewFilesThroughTheRebuildOfALostDatabase)
{
    TemporaryFolder work;
    const journalFs::path rootTemplate = work.path / "root-template";
    std::mt19937 random(7);
    std::vector<ImportSourceFile> all;
    for(int k = 0; k < sounds; ++k)
        all.push_back(WriteSound((work.path / "source" / ("s" + std::to_string(k))).string(), RandomUuid(random),
                                 "Sound " + std::to_string(k), std::string(100 + k, 'b')));
    {
        SoundLibrary* library = OpenLibrary(rootTemplate);
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFilesFromFolder(FolderOption(work.path / "source", false), result));
        ResetSingletons();
    }
    const PausedImport::Operation rename = [](SoundLibrary& library)
    {
        SoundLibraryBase::Rows rows;
        rows.AddRange({1, 1000});
        SoundLibraryBase::Record example;
        example.mutable_info()->set_name("Renamed");
        return library.UpdateMetadata(rows, {JournalDb::COLUMN_NAME}, example);
    };
    const auto renamedFilesBelow = [](const journalFs::path& folder)
    {
        int found = 0;
        for(const journalFs::directory_entry& entry : journalFs::recursive_directory_iterator(folder))
        {
            VelkProtocolMessage::ObjectInfo info;
            found += entry.is_regular_file() &&
                             StorableObjectBase::ReadObjectInfoFromBuffer(FileBytes(entry.path().string()), &info) &&
                             info.name() == "Renamed"
                         ? 1
                         : 0;
        }
        return found;
    };
    for(const bool removed : {false, true})
    {
        SCOPED_TRACE(removed ? "database removed" : "database damaged");
        const journalFs::path root = work.path / (removed ? "removed" : "damaged");
        journalFs::copy(rootTemplate, root, journalFs::copy_options::recursive);
        bool committed = false;
        KillAtStep(root, rename, ImportStep::Committed, 1, committed);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(committed);
        ASSERT_EQ(renamedFilesBelow(root), sounds) << "the killed run did not leave its new files staged";
        std::string said;
        SoundLibrary* library = OpenAfterLosingTheDatabase(root, removed, said);
        ASSERT_NE(library, nullptr) << said;
        EXPECT_EQ(renamedFilesBelow(root), sounds) << "a new version the run may have committed was lost:\n" << said;
        size_t kept = 0;
        for(size_t at = said.find("it is kept as '"); at != std::string::npos;
            at = said.find("it is kept as '", at + 1))
            ++kept;
        EXPECT_EQ(kept, (size_t) sounds) << said;
        // Every sound is still one, with its file whole; the rebuild took no kept file as a second sound.
        SoundLibraryBase::Rows rows;
        library->GetIdsMatchingDataTypes({JournalDb::DATA_TYPE_PROGRAM}, rows);
        EXPECT_EQ(rows.Size(), (int64_t) sounds);
        for(const ImportSourceFile& sound : all)
        {
            SoundLibraryBase::Record record;
            EXPECT_TRUE(library->ReadRecord(sound.uuid, record)) << "a sound was lost";
        }
        ExpectConsistentWithNothingHidden(*library, library->GetSoundFolder().toString(), said);
    }
}

TEST_F(SoundLibraryEditKillTest, ADeleteKilledAtAnyStepLeavesEveryRowAndFileOrNone)
{
    KillRuns(
        "delete", [](SoundLibrary& library) { return library.DeleteSounds(AllRows()); }, ImportStep::Removed);
}
// The remap rewrites the multisample sets that refer to the old bank's multisample, as one run.
TEST_F(SoundLibraryEditKillTest, ARemapKilledAtAnyStepLeavesEveryFileOldOrEveryOneNew)
{
    const Poco::UUID old("a0000000-0000-4000-8000-00000000000a");
    const Poco::UUID renewed("a2000000-0000-4000-8000-0000000000a2");
    const auto writeStored = [](const journalFs::path& path, const Poco::UUID& uuid, const std::string& name,
                                const google::protobuf::MessageLite& message, const char* type, int version,
                                const std::string& bank)
    {
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(UuidBytes(uuid));
        info.set_name(name);
        info.set_collection_name(bank);
        EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(path.string(), message, type, version, &info, true));
        return ImportSourceFile{path.string(), FileBytes(path.string()), uuid};
    };
    KillRuns(
        "remap",
        [old](SoundLibrary& library)
        {
            std::string log;
            return library.RemapAllMultiSampleReferences({{old, "Alpha"}}, {"New"}, &log) == sounds &&
                   log.find("ERROR") == std::string::npos;
        },
        ImportStep::Renamed,
        [&](const journalFs::path& folder)
        {
            // The multisample of the old bank and its namesake in the new one, then the sets that use the old one.
            JournalDb::Instrument sample;
            writeStored(folder / "old", old, "Alpha", sample, "MultiSample", 0, "Old");
            writeStored(folder / "new", renewed, "Alpha", sample, "MultiSample", 0, "New");
            std::mt19937 random(7);
            std::vector<ImportSourceFile> sets;
            for(int k = 0; k < sounds; ++k)
            {
                VelkProtocolMessage::MultiSampleSet set;
                set.set_name("Set " + std::to_string(k));
                set.add_velocity_zone()->mutable_multisample_reference()->set_uuid(UuidBytes(old));
                sets.push_back(writeStored(folder / ("set" + std::to_string(k)), RandomUuid(random),
                                           "Set " + std::to_string(k), set, "MultiSampleSet",
                                           VelkProtocolMessage::MultiSampleSet::CURRENT_VERSION, ""));
            }
            return sets;
        });
}
} // namespace
