// Imports that meet bad input, fail or are killed: nothing the user had is lost, nothing in the library is left
// without its row, nothing outside an import's own files is overwritten.
#include "Object/Context.h"
#include "Storage/StorableObjectBase.h"
#include "Util/Utf8Util.h"
#include "Util/UuidUtil.h"

#include "core/Bank/PCM/SampleBankFiles.h"
#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
using Orvane::SoundDatabase;
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::StorableObjectBase;
using Orvane::DatabaseTest::CheckSoundLibraryConsistency;
using Orvane::DatabaseTest::ImportSourceFile;
using Orvane::DatabaseTest::ProblemsText;
using Orvane::DatabaseTest::WithoutPermissionOverride;
namespace SafetyDb = VelkProtocolMessage::SoundDatabase;
namespace safetyFs = std::filesystem;

// Writes a stored program file of a new sound at path; returns what an import must not lose of it.
ImportSourceFile WriteProgram(const std::string& path, const std::string& name, const std::string& body = "body",
                              Poco::UUID uuid = Poco::UUID::null())
{
    // Callers may name nested paths such as "open/inner" or "later/blocked" without making the
    // folders first.
    safetyFs::create_directories(safetyFs::path(path).parent_path());
    // A null id stands for a new sound with a random id. Passing the id of an existing sound, as
    // the replacement tests do, writes a second version of that sound instead.
    if(uuid.isNull())
        uuid = Poco::UUIDGenerator::defaultGenerator().createRandom();
    VelkProtocolMessage::ObjectInfo info;
    // The string must already hold 16 bytes, because copyTo writes the raw 16-byte id into it and
    // does not resize it.
    std::string bytes(16, '\0');
    uuid.copyTo(bytes.data());
    info.set_uuid(bytes);
    info.set_name(name);
    SafetyDb::Instrument payload;
    payload.set_main_category(body);
    // An EXPECT, since a gtest ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(path, payload, "Program", 0, &info, true));
    // The bytes are read back from the disk, so later checks can compare a source or a library
    // file byte for byte with what was really stored.
    return {path, Orvane::DatabaseTest::FileBytes(path), uuid};
}

// Adds a folder for source files to the shared library fixture, whose library and listener the
// tests use directly. A test writes sounds with WriteProgram, imports them through Option, and
// ends by asking Problems whether files and rows still agree.
class SoundLibraryImportSafetyTest : public Orvane::DatabaseTest::RecordedSoundLibraryFixture
{
protected:
    // Copying is the default. Buffer imports pass an empty path, as their bytes do not come from a
    // file.
    SoundLibraryBase::ImportOption Option(const std::string& path, bool move = false) const
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(path);
        option.move_files = move;
        return option;
    }

    // An empty result means the checker found nothing wrong. Tests that import a second version of
    // a sound pass both versions in the second list, since one id then has two sets of bytes that
    // count as known.
    std::vector<std::string> Problems(const std::vector<ImportSourceFile>& sources = {},
                                      const std::vector<ImportSourceFile>& versions = {})
    {
        return CheckSoundLibraryConsistency(*library, sources, versions);
    }

    // The path follows from the id alone and can be asked for before the sound is imported, which
    // is how tests put an obstacle there in advance.
    std::string LibraryFile(const Poco::UUID& uuid) const { return library->GetFilePathForUuid(uuid).toString(); }

    Orvane::DatabaseTest::TemporaryFolder source;
};

TEST_F(SoundLibraryImportSafetyTest, ALatin1FileNameEntersTheRecordAsUtf8AndTheSoundSurvivesEditsAndARebuild)
{
    // The single byte E9 is é in Latin-1. Followed by a full stop it is not valid UTF-8, so the
    // name cannot enter the record unchanged.
    const ImportSourceFile piano = WriteProgram(source.File("caf\xE9.prog"), "Piano");
    // A second file that is no stored sound shows that names of skipped files are converted too.
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // import.
    std::ofstream(source.File("na\xEFve"), std::ios::binary) << "not a stored file";

    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(Option(source.path.string()), result));
    ASSERT_EQ(result.num_records_imported, 1);
    // EF becomes the two bytes C3 AF, just as E9 becomes C3 A9 in the checks below.
    EXPECT_EQ(result.skipped_files, (std::vector<std::string>{"na\xC3\xAFve"}));
    ASSERT_EQ(result.imported_records.size(), 1u);
    EXPECT_EQ(result.imported_records[0].file, (std::vector<std::string>{"caf\xC3\xA9.prog"}));

    SoundDatabase::Record record;
    ASSERT_TRUE(library->ReadRecord(piano.uuid, record));
    EXPECT_EQ(record.info().original_file_path(), "caf\xC3\xA9.prog");
    SoundDatabase::Record reparsed;
    // The record goes through its serialized form because a protobuf parser can refuse a string
    // field that is not valid UTF-8; comparing the field in memory would not show that.
    ASSERT_TRUE(reparsed.ParseFromString(record.SerializeAsString())) << "the record a client receives";

    SoundDatabase::Record example;
    example.mutable_info()->set_name("Grand");
    SoundLibraryBase::Rows rows;
    rows.AddRange({record.id(), record.id() + 1});
    ASSERT_TRUE(library->UpdateMetadata(rows, {SafetyDb::COLUMN_NAME}, example));
    VelkProtocolMessage::ObjectInfo stored;
    // The new name is read from the library file and not from the row, so it is known to be on the
    // disk before the database is rebuilt.
    ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(LibraryFile(piano.uuid), &stored, nullptr));
    EXPECT_EQ(stored.name(), "Grand");

    SoundLibraryBase::ImportOption rebuild;
    SoundLibraryBase::ImportResult rebuilt;
    ASSERT_TRUE(library->RebuildDatabase(rebuild, rebuilt));
    // The record is looked up by the sound's id, not by the row id used for the edit, so the check
    // does not depend on the rebuild keeping row numbers.
    ASSERT_TRUE(library->ReadRecord(piano.uuid, record));
    EXPECT_EQ(record.info().name(), "Grand");
    EXPECT_TRUE(Problems({piano}).empty()) << ProblemsText(Problems({piano}));
}

TEST(Utf8Util, InvalidBytesAreTakenAsLatin1AndValidTextStaysAsItIs)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Conversion works on the bytes that are not part of a valid sequence and not on the whole
    // string: in the mixed case C3 A9 stays and FF alone becomes C3 BF. A cut or forbidden
    // sequence is taken byte by byte, so E2 82 becomes C3 A2 C2 82, and the surrogate's three
    // bytes become six.
    const Case cases[] = {
        {"ASCII", "piano.prog", "piano.prog"},
        {"valid UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"Latin-1", "caf\xE9", "caf\xC3\xA9"},
        {"valid and invalid mixed", "\xC3\xA9-\xFF", "\xC3\xA9-\xC3\xBF"},
        {"cut sequence", "a\xE2\x82", "a\xC3\xA2\xC2\x82"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Orvane::Utf8Util::ToValid(c.bytes), c.text);
        // Checks the table's expected text itself. Together with the equality above it proves that
        // the converted text is valid.
        EXPECT_TRUE(Orvane::Utf8Util::IsValid(c.text));
    }
}

TEST_F(SoundLibraryImportSafetyTest, AFailedImportLeavesEverySourceInPlaceAndNoFileWithoutARow)
{
    // The two rounds use separate source folders and new random ids, so nothing left by the copy
    // round can decide the outcome of the move round.
    for(const bool move : {false, true})
    {
        SCOPED_TRACE(move ? "move" : "copy");
        std::vector<ImportSourceFile> sources;
        for(int k = 0; k < 5; ++k)
            sources.push_back(WriteProgram(source.File(std::string(move ? "m" : "c") + "/sound" + std::to_string(k)),
                                           "Sound " + std::to_string(k)));
        // The last sound cannot be placed: a file stands where its library folder should be.
        const safetyFs::path blocked = safetyFs::path(LibraryFile(sources.back().uuid)).parent_path();
        std::vector<std::string> blockedFiles;
        // Files found here would belong to other sounds. The assertion below stops the test before
        // remove_all could delete them and make the library inconsistent by the test's own doing.
        if(safetyFs::exists(blocked))
            for(const auto& entry : safetyFs::directory_iterator(blocked))
                blockedFiles.push_back(entry.path().string());
        ASSERT_TRUE(blockedFiles.empty()) << "the sounds' folders differ in every run";
        // An empty folder would keep the blocking file from being created under the same name. If
        // nothing is there, the call does nothing.
        safetyFs::remove_all(blocked);
        std::ofstream(blocked.string()) << "in the way";

        SoundLibraryBase::ImportResult result;
        EXPECT_FALSE(library->ImportFilesFromFolder(Option(source.File(move ? "m" : "c"), move), result));
        EXPECT_TRUE(result.files_waiting.empty()) << "nothing was committed, so nothing waits";
        // The obstacle goes before the checks, so that whatever the consistency check reports
        // comes from the import and not from the test's own file.
        safetyFs::remove(blocked);
        for(const ImportSourceFile& file : sources)
        {
            EXPECT_EQ(Orvane::DatabaseTest::FileBytes(file.path), file.bytes) << "a source left its folder";
            SoundDatabase::Record record;
            EXPECT_FALSE(library->ReadRecord(file.uuid, record));
        }
        EXPECT_TRUE(Problems(sources).empty()) << ProblemsText(Problems(sources));
    }
}

// A folder stands at one sound's library path, so that its file cannot take its place after the commit: every
// other sound is placed, the blocked one is named, and the answer (true, one file waiting) differs from that of an
// import that changed nothing (false, nothing waiting). The next set-up places the file once the folder is gone.
TEST_F(SoundLibraryImportSafetyTest, AFolderAtOneSoundsPathLeavesEveryOtherSoundPlacedAndNamesTheBlockedOne)
{
    for(const char* mode : {"copy", "move", "buffer"})
    {
        SCOPED_TRACE(mode);
        const bool move = std::string(mode) == "move";
        const bool buffer = std::string(mode) == "buffer";
        const std::string folder = source.File(mode);
        std::vector<ImportSourceFile> sources;
        for(int k = 0; k < 5; ++k)
            sources.push_back(WriteProgram(folder + "/sound" + std::to_string(k), "Sound " + std::to_string(k)));
        // A buffer import brings in just the first sound, so that one has to be blocked. The
        // folder imports block one of five, which leaves four that must still be placed.
        const size_t blockedIndex = buffer ? 0 : 2;
        const std::string blocked = LibraryFile(sources[blockedIndex].uuid);
        // A file cannot be renamed over a folder. The inner folder also keeps the obstacle from
        // being removed as an empty one, and its survival is checked after the import.
        safetyFs::create_directories(blocked + "/inside");

        SoundLibraryBase::ImportResult result;
        // Capturing starts right before the import and ends right after it, so the text searched
        // below holds what was written to stderr during the import.
        testing::internal::CaptureStderr();
        const bool answer = buffer ? library->ImportFromBuffer(sources[0].bytes, Option(""), result)
                                   : library->ImportFilesFromFolder(Option(folder, move), result);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(answer) << "the rows are committed";
        EXPECT_EQ(result.files_waiting, std::vector<std::string>{blocked});
        EXPECT_NE(said.find("'" + blocked + "' could not take its place"), std::string::npos) << said;
        EXPECT_TRUE(safetyFs::is_directory(blocked + "/inside")) << "the folder is left as it is";
        // In buffer mode the other four files were written but not imported, so they have no rows
        // to look for.
        const size_t imported = buffer ? 1 : sources.size();
        for(size_t k = 0; k < imported; ++k)
        {
            SCOPED_TRACE(k);
            SoundDatabase::Record record;
            EXPECT_TRUE(library->ReadRecord(sources[k].uuid, record));
            if(k == blockedIndex)
            {
                // A moved source renamed into the library waits there for its place.
                EXPECT_EQ(Orvane::DatabaseTest::FileBytes(sources[k].path), move ? "" : sources[k].bytes);
                // The library path of this sound still holds the folder, so the checks of a placed
                // file would fail here. They follow after the new set-up.
                continue;
            }
            EXPECT_EQ(Orvane::DatabaseTest::FileBytes(LibraryFile(sources[k].uuid)), sources[k].bytes);
            // A copy leaves the source where it was, and a move takes it away once the sound is
            // placed.
            EXPECT_EQ(safetyFs::exists(sources[k].path), !move);
        }

        safetyFs::remove_all(blocked);
        // Deleting the library and fetching it again makes SetUp run as at a program start. The
        // listener leaves the old library before that is deleted, and joins the new one after its
        // set-up.
        library->listeners.Remove(&listener);
        delete library;
        library = SoundLibrary::GetInstance();
        ASSERT_TRUE(library->SetUp());
        library->listeners.Add(&listener);
        EXPECT_EQ(Orvane::DatabaseTest::FileBytes(blocked), sources[blockedIndex].bytes) << "placed by the set-up";
        EXPECT_EQ(safetyFs::exists(sources[blockedIndex].path), !move);
        // Cuts the list to the imported sounds, one in buffer mode and five otherwise, because the
        // checker expects the sources it is given to be in the library.
        sources.resize(imported);
        EXPECT_TRUE(Problems(sources).empty()) << ProblemsText(Problems(sources));
    }
}

// The library holds older versions of two sounds; an import of their new versions fails on a third sound (walked
// after them, in a sub-folder) whose library folder is blocked by a file.
TEST_F(SoundLibraryImportSafetyTest, AReplacementThatFailsKeepsTheOldFileItsRowAndTheSource)
{
    std::vector<ImportSourceFile> old, versions;
    for(int k = 0; k < 2; ++k)
        old.push_back(WriteProgram(source.File("old/sound" + std::to_string(k)), "Old " + std::to_string(k), "old"));
    SoundLibraryBase::ImportResult imported;
    ASSERT_TRUE(library->ImportFilesFromFolder(Option(source.File("old")), imported));

    for(const bool move : {false, true})
    {
        SCOPED_TRACE(move ? "move" : "copy");
        const std::string folder = source.File(move ? "m" : "c");
        std::vector<ImportSourceFile> sources;
        // Reusing the old ids makes these files new versions of sounds in the library, so the
        // import has to replace files and not just add them.
        for(int k = 0; k < 2; ++k)
            sources.push_back(
                WriteProgram(folder + "/sound" + std::to_string(k), "New " + std::to_string(k), "new", old[k].uuid));
        // A sound whose library folder no other sound has yet (sounds share folders by a hash of their ids).
        ImportSourceFile blockedSound = WriteProgram(folder + "/later/blocked", "Blocked");
        // Each try writes a new random id to the same source path, so a single file remains at the
        // end. A folder shared with an old sound could not be blocked without touching that
        // sound's file.
        while(safetyFs::exists(safetyFs::path(LibraryFile(blockedSound.uuid)).parent_path()))
            blockedSound = WriteProgram(folder + "/later/blocked", "Blocked");
        const safetyFs::path blocked = safetyFs::path(LibraryFile(blockedSound.uuid)).parent_path();
        std::ofstream(blocked.string()) << "in the way";
        int staged = 0;
        // The hook refers to a local counter, so it is cleared right after the import, before the
        // counter goes out of scope at the end of the round.
        library->SetImportStepHook([&](SoundLibrary::ImportStep step)
                                   { staged += step == SoundLibrary::ImportStep::Staged; });

        SoundLibraryBase::ImportResult result;
        EXPECT_FALSE(library->ImportFilesFromFolder(Option(folder, move), result));
        library->SetImportStepHook(nullptr);
        safetyFs::remove(blocked);
        // Without this count the checks below would also pass for an import that gave up before it
        // touched anything.
        EXPECT_EQ(staged, 2) << "both replacements were staged before the failure";
        for(int k = 0; k < 2; ++k)
        {
            EXPECT_EQ(Orvane::DatabaseTest::FileBytes(LibraryFile(old[k].uuid)), old[k].bytes) << "the old file";
            SoundDatabase::Record record;
            ASSERT_TRUE(library->ReadRecord(old[k].uuid, record));
            EXPECT_EQ(record.info().name(), "Old " + std::to_string(k));
            EXPECT_EQ(Orvane::DatabaseTest::FileBytes(sources[k].path), sources[k].bytes) << "the source";
        }
        // Each of the two ids now has two sets of bytes, the old one in the library and the new
        // one in the source folder, so the checker gets both as versions.
        std::vector<ImportSourceFile> all = old;
        all.insert(all.end(), sources.begin(), sources.end());
        EXPECT_TRUE(Problems(sources, all).empty()) << ProblemsText(Problems(sources, all));
    }
}

// A move's source path that names another file by the time the run ends (replaced after the commit, before the
// placements) is that other file's: only a source whose bytes are in the library with its row goes.
TEST_F(SoundLibraryImportSafetyTest, AMovedSourceReplacedBeforeTheRunEndsIsKept)
{
    const ImportSourceFile moved = WriteProgram(source.File("moved/sound"), "Moved", "moved");
    const std::string replacement = "another file saved under the same name";
    int replaced = 0;
    library->SetImportStepHook(
        [&](SoundLibrary::ImportStep step)
        {
            // Acting at an earlier step would change what is imported. After the commit the row
            // and the staged bytes belong to the first file, and only the source path changes its
            // meaning.
            if(step != SoundLibrary::ImportStep::Committed)
                return;
            // The new text is written beside the source and renamed over it, so the path names a
            // different file. Writing into the source itself would keep the same file and change
            // its contents.
            std::ofstream(moved.path + ".new") << replacement;
            replaced += ::rename((moved.path + ".new").c_str(), moved.path.c_str()) == 0;
        });
    SoundLibraryBase::ImportResult result;
    EXPECT_TRUE(library->ImportFilesFromFolder(Option(source.File("moved"), true), result));
    library->SetImportStepHook(nullptr);
    ASSERT_EQ(replaced, 1) << "the source was replaced once the rows had committed";
    SoundDatabase::Record record;
    EXPECT_TRUE(library->ReadRecord(moved.uuid, record));
    // The library holds the bytes read before the replacement, not those now found at the source
    // path.
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(LibraryFile(moved.uuid)), moved.bytes);
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(moved.path), replacement) << "the file now at the source's path";
}

// A sync that fails (here the collection folder, synced with the others, cannot be opened) fails the import,
// which rolls back: the rows, the old files and the sources stay as they were, for folder and buffer imports.
TEST_F(SoundLibraryImportSafetyTest, AFailedSyncFailsTheImportAndRollsItBack)
{
    const ImportSourceFile old = WriteProgram(source.File("old/sound"), "Old", "old");
    SoundLibraryBase::ImportResult imported;
    ASSERT_TRUE(library->ImportFilesFromFolder(Option(source.File("old")), imported));
    // One file replaces a stored sound and the other adds a new one, so the rollback has to
    // restore an old row as well as drop a new one.
    const ImportSourceFile replacement = WriteProgram(source.File("new/sound"), "New", "new", old.uuid);
    const ImportSourceFile added = WriteProgram(source.File("new/added"), "Added", "added");
    const std::string collections = library->GetCollectionFolder().toString();
    // The folder path ends in a separator, which is cut off first: "x/" becomes "x-away", a
    // sibling. With the separator kept, the target would lie inside the folder, and a folder
    // cannot be renamed into itself.
    const std::string away = collections.substr(0, collections.size() - 1) + "-away";

    for(const bool buffer : {false, true})
    {
        SCOPED_TRACE(buffer ? "buffer" : "folder");
        int failures = 0;
        library->SetImportStepHook(
            [&](SoundLibrary::ImportStep step)
            {
                // The step can be reported for more than one file. The test for the renamed folder
                // limits the rename to the first report, so the count stays at 1.
                if(step == SoundLibrary::ImportStep::Staged && !safetyFs::exists(away))
                    failures += ::rename(collections.c_str(), away.c_str()) == 0;
            });
        SoundLibraryBase::ImportResult result;
        const bool ok = buffer ? library->ImportFromBuffer(replacement.bytes, Option(""), result)
                               : library->ImportFilesFromFolder(Option(source.File("new"), true), result);
        library->SetImportStepHook(nullptr);
        // The folder returns before the checks and the next round, which both need a whole
        // library. It is an ASSERT because nothing after it would mean anything otherwise.
        ASSERT_EQ(::rename(away.c_str(), collections.c_str()), 0);
        EXPECT_EQ(failures, 1) << "the folder was taken away once a file was staged";
        EXPECT_FALSE(ok);
        SoundDatabase::Record record;
        ASSERT_TRUE(library->ReadRecord(old.uuid, record));
        EXPECT_EQ(record.info().name(), "Old");
        EXPECT_FALSE(library->ReadRecord(added.uuid, record));
        EXPECT_EQ(Orvane::DatabaseTest::FileBytes(LibraryFile(old.uuid)), old.bytes);
        EXPECT_EQ(Orvane::DatabaseTest::FileBytes(replacement.path), replacement.bytes);
        EXPECT_EQ(Orvane::DatabaseTest::FileBytes(added.path), added.bytes);
        EXPECT_TRUE(Problems({replacement, added}, {old, replacement}).empty())
            << ProblemsText(Problems({replacement, added}, {old, replacement}));
    }
}

// A bank re-imported without one of its multisamples whose import then fails (its sync, as the sound folder cannot
// be opened): the old bank file, and
// the rows of all its multisamples, stay.
TEST_F(SoundLibraryImportSafetyTest, ABankReimportThatFailsKeepsTheOldBankFileAndItsRows)
{
    // The import option keeps the address of this context, so it is declared first and outlives
    // both imports.
    Orvane::Context context;
    context.SetDynamicHeapSize(1 << 20, 1 << 19);
    std::vector<SampleBankFiles::MultiSampleEntry> three = {{"One", {}}, {"Two", {}}, {"Three", {}}};
    const std::string file =
        SampleBankFiles::WriteBankFile(source.path.string(), 2, SampleBankFiles::Bank("User", 9, "B", three));
    SoundLibraryBase::ImportOption option = Option(file);
    option.context = &context;
    SoundLibraryBase::ImportResult first;
    ASSERT_TRUE(library->ImportFile(option, first));
    // The id comes from the file's path, so the changed bank written to the same path later counts
    // as a new version of this bank.
    const Poco::UUID bankUuid = Orvane::UuidUtil::GetUuidFromFilePath(Poco::Path(file));
    const std::string bankFile = LibraryFile(bankUuid);
    const std::string oldBank = Orvane::DatabaseTest::FileBytes(bankFile);
    // Two empty strings would be equal, so without this check the comparison after the failed
    // import could pass with no bank file at all.
    ASSERT_FALSE(oldBank.empty());
    // The last argument counts the multisamples from 0, so index 2 stands for "Three", the one
    // dropped below.
    const auto multiSample = [](uint32_t index) { return Poco::UUID(Orvane::VelkUuid(2, 2, 9, index)); };
    SoundDatabase::Record record;
    ASSERT_TRUE(library->ReadRecord(multiSample(2), record));

    // With "Three" gone, a successful import would have a row to take away as well as a file to
    // replace. The bank is written again to the path that the option already holds.
    three.pop_back();
    SampleBankFiles::WriteBankFile(source.path.string(), 2, SampleBankFiles::Bank("User", 9, "B", three));
    const std::string collections = library->GetSoundFolder().toString(); // synced too; the bank is staged elsewhere
    const std::string away = collections.substr(0, collections.size() - 1) + "-away";
    int staged = 0;
    library->SetImportStepHook(
        [&](SoundLibrary::ImportStep step)
        {
            // The counter rises for each staged file, but the folder is renamed at the first one
            // only.
            if(step == SoundLibrary::ImportStep::Staged && ++staged == 1)
                ::rename(collections.c_str(), away.c_str());
        });
    SoundLibraryBase::ImportResult second;
    EXPECT_FALSE(library->ImportFile(option, second));
    library->SetImportStepHook(nullptr);
    // Success here also shows that the hook's rename worked, as its result is not checked there.
    ASSERT_EQ(::rename(away.c_str(), collections.c_str()), 0);
    EXPECT_EQ(staged, 1);
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(bankFile), oldBank);
    // Index 2 matters most: the new bank no longer has it, so its row would be missing if the
    // removal had outlived the rollback.
    for(uint32_t index = 0; index < 3; ++index)
        EXPECT_TRUE(library->ReadRecord(multiSample(index), record)) << "multisample " << index;
    EXPECT_TRUE(Problems().empty()) << ProblemsText(Problems());
}

TEST_F(SoundLibraryImportSafetyTest, AnUnreadableSubFolderIsSkippedAndListedAndTheRestImported)
{
    std::vector<ImportSourceFile> sources = {WriteProgram(source.File("top"), "Top"),
                                             WriteProgram(source.File("open/inner"), "Inner")};
    // The file has to be written before the folder's mode is set to 0. Its return value is
    // dropped, since this sound is not expected in the library.
    WriteProgram(source.File("locked/hidden"), "Locked");
    ::chmod(source.File("locked").c_str(), 0);

    SoundLibraryBase::ImportResult result;
    bool ok = false;
    {
        // A privileged process can open a folder whatever its mode, which would defeat the test.
        // The import runs inside this scope, and the probe shows whether the folder is really
        // closed.
        WithoutPermissionOverride unprivileged;
        DIR* probe = ::opendir(source.File("locked").c_str());
        // The mode is restored before the skip, because GTEST_SKIP leaves the test at once and the
        // temporary folder could not be cleared with a closed folder in it.
        if(probe != nullptr)
        {
            ::closedir(probe);
            ::chmod(source.File("locked").c_str(), 0755);
            GTEST_SKIP() << "a folder of mode 000 stays readable here";
        }
        // The answer is kept and checked later, so that no assertion can end the test before the
        // folder's mode is restored.
        ok = library->ImportFilesFromFolder(Option(source.path.string(), true), result);
    }
    ::chmod(source.File("locked").c_str(), 0755);
    EXPECT_TRUE(ok);
    // The list names the folder itself, relative to the import folder. The file in it cannot be
    // listed, as the folder was not opened.
    EXPECT_EQ(result.skipped_files, (std::vector<std::string>{"locked"}));
    EXPECT_EQ(result.num_records_imported, 2);
    EXPECT_EQ(result.num_files_imported, 2);
    EXPECT_FALSE(safetyFs::exists(sources[0].path)) << "moved";
    EXPECT_TRUE(safetyFs::exists(source.File("locked/hidden")));
    EXPECT_TRUE(Problems(sources).empty()) << ProblemsText(Problems(sources));
}

TEST_F(SoundLibraryImportSafetyTest, AStoredFileOf2GiBOrMoreIsSkippedAndListedBeforeAnythingIsWritten)
{
    const ImportSourceFile small = WriteProgram(source.File("small"), "Small");
    const ImportSourceFile huge = WriteProgram(source.File("huge"), "Huge");
    // 3ull << 30 is 3,221,225,472 bytes, above the limit of 2,147,483,648; the shift needs a
    // 64-bit type, as the value does not fit an int. The bytes kept in huge no longer match the
    // file, so the test compares its size instead.
    safetyFs::resize_file(huge.path, 3ull << 30); // sparse: its header stays valid

    // Copying comes first because it leaves the small source in place for the move round. The
    // other way round, the second import would find no small file.
    for(const bool move : {false, true})
    {
        SCOPED_TRACE(move ? "move" : "copy");
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFilesFromFolder(Option(source.path.string(), move), result));
        EXPECT_EQ(result.skipped_files, (std::vector<std::string>{"huge"}));
        SoundDatabase::Record record;
        EXPECT_FALSE(library->ReadRecord(huge.uuid, record));
        EXPECT_FALSE(safetyFs::exists(LibraryFile(huge.uuid)));
        EXPECT_EQ(safetyFs::file_size(huge.path), 3ull << 30);
        EXPECT_TRUE(library->ReadRecord(small.uuid, record));
        EXPECT_TRUE(Problems({small}).empty()) << ProblemsText(Problems({small}));
    }
    // In a folder import the oversized file is skipped and the call still succeeds. Imported by
    // itself there is nothing else to bring in, so the call returns false.
    SoundLibraryBase::ImportResult single;
    EXPECT_FALSE(library->ImportFile(Option(huge.path), single));
}

} // namespace
