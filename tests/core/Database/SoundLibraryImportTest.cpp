/*
 * Drives the import and rebuild paths of SoundLibrary against real files in temporary folders and
 * checks the counters, entries, rows, library files and listener notices that result. A test
 * writes stored files with WriteSound, or raw ones with WriteBytes, and passes a path through
 * Option to ImportFile or ImportFolder. It then compares the ImportResult with what Row and
 * LibraryFile give for the same UUID. The library, the database and the recorded listener come
 * from the base fixture and keep their state through a test, so notices of the set-up steps are
 * cleared before the step under test where they would disturb the comparison. Failures are
 * provoked by a plain file standing where a folder is needed, or by a lease that makes a file
 * unopenable.
 */
#include "Database/SoundList.pb.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"

#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Orvane::SoundDatabase;
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
using Orvane::StorableObjectBase;
namespace ImportTestDb = VelkProtocolMessage::SoundDatabase;
namespace importFs = std::filesystem;

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // An output stream makes the file but not the folders above it, so these come first. The
    // unnamed stream is closed at the end of its statement, which puts the bytes in the file
    // before the caller reads it.
    importFs::create_directories(importFs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// While it lives, every open of the file but its own fails at once, without blocking (as the library opens): a
// write lease whose break is never answered. Its break is told by SIGIO, ignored meanwhile.
class UnopenableFile
{
public:
    explicit UnopenableFile(const std::string& path)
    {
        struct sigaction ignore = {};
        // The default action of SIGIO ends the process, so it has to be ignored before the lease
        // is taken and the probe below provokes the signal.
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGIO, &ignore, &previous);
        descriptor = ::open(path.c_str(), O_RDONLY);
        // The kernel grants a write lease only while no other descriptor has the file open. A file
        // still open elsewhere leaves held false, so a test has to assert held before it relies on
        // the block.
        if(descriptor >= 0 && ::fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0)
        {
            // O_NONBLOCK makes the conflicting open fail with EWOULDBLOCK instead of waiting for
            // the lease to be given up. The probe also starts the kernel's lease-break countdown,
            // so the guarded scope has to be short.
            const int other = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            held = other < 0 && errno == EWOULDBLOCK;
            if(other >= 0)
                ::close(other);
        }
    }
    ~UnopenableFile()
    {
        // The lease goes first and the old SIGIO action comes back last, so a signal raised while
        // the lease still stands meets the ignoring action.
        if(descriptor >= 0)
        {
            ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
            ::close(descriptor);
        }
        ::sigaction(SIGIO, &previous, nullptr);
    }
    // A copy would close the same descriptor and restore the signal action a second time.
    UnopenableFile(const UnopenableFile&) = delete;
    UnopenableFile& operator=(const UnopenableFile&) = delete;

    bool held = false; // an open of the file was seen to fail

private:
    int descriptor = -1;
    struct sigaction previous = {};
};

class SoundLibraryImportTest : public Orvane::DatabaseTest::RecordedSoundLibraryFixture
{
protected:
    // The tests fill this by position, as in {first, "Piano", "Program", "body", 3} where 3 is the
    // rating, so a new field belongs at the end and the order must stay.
    struct Sound
    {
        // Null means that the stored file carries no UUID at all.
        Poco::UUID uuid;
        std::string name;
        std::string type = "Program";
        // Goes into the payload, not into the object information: two sounds that differ only here
        // have equal information but different contents.
        std::string body = "body";
        int rating = 0;
        bool writeProtected = false;
        uint64_t modified = 0;
    };

    // Type and body are left out because WriteSound puts them elsewhere in the file. A null UUID
    // leaves the field unset rather than storing sixteen zero bytes.
    static VelkProtocolMessage::ObjectInfo InfoOf(const Sound& sound)
    {
        VelkProtocolMessage::ObjectInfo info;
        if(!sound.uuid.isNull())
            info.set_uuid(BytesOf(sound.uuid));
        info.set_name(sound.name);
        info.set_rating(sound.rating);
        info.set_write_protected(sound.writeProtected);
        info.set_last_modified_unix_time(sound.modified);
        return info;
    }

    // A stored file of the sound at the path (relative to the source folder unless absolute).
    std::string WriteSound(const std::string& path, const Sound& sound)
    {
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the path is absolute. Absolute paths let a test write straight into the library, as with
        // LibraryFile, or into another temporary folder.
        const std::string file = path.rfind('/', 0) == 0 ? path : source.File(path);
        importFs::create_directories(importFs::path(file).parent_path());
        const VelkProtocolMessage::ObjectInfo info = InfoOf(sound);
        // A sound list has its own message, and its body becomes the list's name. The other types
        // share the Instrument payload and differ in the type string given to the writer.
        if(sound.type == "SoundList")
        {
            VelkProtocolMessage::SoundList list;
            list.set_name(sound.body);
            EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(file, list, "SoundList", 0, &info, true));
        }
        else
        {
            ImportTestDb::Instrument payload;
            payload.set_main_category(sound.body);
            EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(file, payload, sound.type.c_str(), 0, &info, true));
        }
        return file;
    }

    SoundLibraryBase::ImportOption Option(const std::string& path) const
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(path);
        return option;
    }

    bool ImportFolder(SoundLibraryBase::ImportResult& result, SoundLibraryBase::ImportOption option)
    {
        return library->ImportFilesFromFolder(option, result);
    }

    // A missing row is a non-fatal failure, and the empty record returned makes the caller's own
    // comparison fail too, while the test runs on.
    SoundDatabase::Record Row(const Poco::UUID& uuid)
    {
        SoundDatabase::Record record;
        EXPECT_TRUE(library->ReadRecord(uuid, record)) << uuid.toString();
        return record;
    }

    // The path follows from the UUID alone, so it can be asked for before the file exists. Tests
    // use that to plant a library file or to check that none was made.
    std::string LibraryFile(const Poco::UUID& uuid) const { return library->GetFilePathForUuid(uuid).toString(); }

    Orvane::DatabaseTest::TemporaryFolder source;
    const Poco::UUID first{"11111111-0000-4000-8000-000000000001"};
    const Poco::UUID second{"22222222-0000-4000-8000-000000000002"};
};

TEST_F(SoundLibraryImportTest, FolderImportRecordsAndCopiesEveryStoredFileAndSkipsTheRest)
{
    const std::string programFile = WriteSound("a/piano", {first, "Piano"});
    WriteSound("b/minor", {second, "Minor", "Scale"});
    // Neither the file in a dotted folder nor the dotted file shows up in skipped_files below:
    // hidden entries are passed over silently, unlike files that were looked at and rejected.
    WriteSound(".hidden/x", {Poco::UUID("33333333-0000-4000-8000-000000000003"), "Hidden"});
    WriteSound(".dotted", {Poco::UUID("44444444-0000-4000-8000-000000000004"), "Dotted"});
    WriteBytes(source.File("a/foreign"), "not a stored file");
    const std::string whole = Orvane::DatabaseTest::FileBytes(programFile);
    // The first half of a real stored file begins correctly and ends too early, which a check of
    // the beginning alone would let through.
    WriteBytes(source.File("b/truncated"), whole.substr(0, whole.size() / 2));
    importFs::create_directory_symlink(source.path, source.path / "a" / "loop"); // not followed, but skipped
    importFs::create_symlink(source.path / "self", source.path / "self");        // no status at all: skipped

    // The same relative paths with and without a trailing separator.
    const std::vector<std::string> folders = {source.path.string(), source.path.string() + "/"};
    for(const std::string& folder : folders)
    {
        SCOPED_TRACE(folder);
        // Both passes have to start without rows, otherwise the second would find the sounds
        // already there and count no new records. The events are cleared after the deletion so
        // that a notice of it cannot enter the count of three.
        SparseSet<int64_t> all;
        all.AddRange({1, 1000});
        database->DeleteRecords(all);
        listener.events.clear();

        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(ImportFolder(result, Option(folder)));
        EXPECT_EQ(result.num_files_imported, 2);
        EXPECT_EQ(result.num_records_imported, 2);
        std::vector<std::string> skipped = result.skipped_files;
        // The order in which a directory is walked is not what is tested here, so the names are
        // sorted before the comparison.
        std::sort(skipped.begin(), skipped.end());
        EXPECT_EQ(skipped, (std::vector<std::string>{"a/foreign", "a/loop", "b/truncated", "self"}));
        ASSERT_EQ(result.imported_records.size(), 2u);
        for(const auto& record : result.imported_records)
        {
            ASSERT_EQ(record.file.size(), 1u);
            // The entry names the file relative to the imported folder, whereas original_file_path
            // in the row, checked below, keeps only the last part, "piano".
            EXPECT_EQ(record.file[0], record.uuid == first ? "a/piano" : "b/minor");
            EXPECT_FALSE(record.already_existed);
        }
        EXPECT_EQ(Row(first).data_type(), ImportTestDb::DATA_TYPE_PROGRAM);
        EXPECT_EQ(Row(first).info().name(), "Piano");
        EXPECT_EQ(Row(first).info().original_file_path(), "piano");
        EXPECT_EQ(Row(second).data_type(), ImportTestDb::DATA_TYPE_SCALE);
        EXPECT_EQ(Orvane::DatabaseTest::FileBytes(LibraryFile(first)), whole);
        EXPECT_TRUE(importFs::exists(programFile)); // copied, not moved
        ASSERT_EQ(listener.events.size(), 3u);      // two refreshes, then one notice of all added rows
        // Only the start of the notice is compared, since the row ids after it depend on the order
        // in which the rows were added.
        EXPECT_EQ(listener.events.back().rfind("added ", 0), 0u);
    }
}

// With "/dir" a separator is left over once the folder's four characters are gone, with "/dir/"
// none is, and both have to give "a/b". The root and an empty folder have to drop just the leading
// separator.
TEST_F(SoundLibraryImportTest, RelativePathsDropTheFolderWhateverItsTrailingSeparators)
{
    EXPECT_EQ(SoundLibrary::RelativeImportPath("/dir", "/dir/a/b"), "a/b");
    EXPECT_EQ(SoundLibrary::RelativeImportPath("/dir/", "/dir/a/b"), "a/b");
    EXPECT_EQ(SoundLibrary::RelativeImportPath("/", "/a/b"), "a/b");
    EXPECT_EQ(SoundLibrary::RelativeImportPath("", "/a/b"), "a/b");
}

TEST_F(SoundLibraryImportTest, SourcesInsideTheInternalFileSystemAreRefused)
{
    // "Incoming" is appended without a separator, which relies on the root path's string ending in
    // one.
    const std::string internal = Orvane::FileSystem::GetInstance()->GetInternalRootPath().toString() + "Incoming";
    const std::string file = WriteSound(internal + "/piano", {first, "Piano"});

    SoundLibraryBase::ImportResult result;
    // A value that no import here would produce: it shows that both refused calls leave the
    // caller's result as it was instead of resetting it.
    result.num_files_imported = 7;
    EXPECT_FALSE(ImportFolder(result, Option(internal)));
    EXPECT_FALSE(library->ImportFile(Option(file), result));
    EXPECT_EQ(result.num_files_imported, 7);
    EXPECT_TRUE(result.imported_records.empty());

    SoundLibraryBase::ImportOption allowed = Option(internal);
    // The option opens the internal file system to folder imports only. The last check repeats the
    // single-file import with the option still set and expects the refusal again.
    allowed.allow_internal_source = true;
    EXPECT_TRUE(ImportFolder(result, allowed));
    EXPECT_EQ(result.num_records_imported, 1);
    allowed.path = Poco::Path(file);
    EXPECT_FALSE(library->ImportFile(allowed, result)); // a single file there never
}

TEST_F(SoundLibraryImportTest, ReimportCountsOnlyChangedSoundsAndFollowsTheLastFileOfOneSound)
{
    WriteSound("piano", {first, "Piano"});
    SoundLibraryBase::ImportResult firstRun;
    ASSERT_TRUE(ImportFolder(firstRun, Option(source.path.string())));
    const int64_t row = Row(first).id();

    SoundLibraryBase::ImportResult unchanged;
    ASSERT_TRUE(ImportFolder(unchanged, Option(source.path.string())));
    EXPECT_EQ(unchanged.num_records_imported, 0);
    EXPECT_EQ(unchanged.num_records_updated, 0);
    // An unchanged sound raises neither counter but still gets an entry, which is how a caller
    // learns the row of a sound it already had.
    ASSERT_EQ(unchanged.imported_records.size(), 1u);
    EXPECT_TRUE(unchanged.imported_records[0].already_existed);
    EXPECT_FALSE(unchanged.imported_records[0].is_updated);
    EXPECT_EQ(unchanged.imported_records[0].row_id, row);

    // Two files of the one sound: the entry lists both, the count follows the last file's difference.
    struct TwoFilesCase
    {
        const char* name;
        std::string firstBody, secondBody;
        int updated;
    };
    // The library's copy has the body "body". With "other" then "body" the last file equals it, so
    // 0 are updated; with "body" then "other" the last one differs, so 1. Two differing files
    // still give 1, because sounds are counted and not files. The cases rely on x being taken
    // before y.
    const TwoFilesCase cases[] = {
        {"changed then same", "other", "body", 0},
        {"same then changed", "body", "other", 1},
        {"changed twice", "other", "third", 1},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Orvane::DatabaseTest::TemporaryFolder two;
        WriteSound((two.path / "x").string(), {first, "Piano", "Program", c.firstBody});
        WriteSound((two.path / "y").string(), {first, "Piano", "Program", c.secondBody});
        // Puts the library's copy back to "body", since an earlier case may have left another body
        // there and the expected differences are measured against it.
        WriteSound(LibraryFile(first), {first, "Piano", "Program", "body"});
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(ImportFolder(result, Option(two.path.string())));
        ASSERT_EQ(result.imported_records.size(), 1u);
        const auto& record = result.imported_records[0];
        EXPECT_EQ(record.file.size(), 2u);
        EXPECT_EQ(record.file_difference.size(), 2u);
        EXPECT_EQ(result.num_records_updated, c.updated);
        EXPECT_EQ(record.is_updated, c.updated == 1);
        // Holds for "changed then same" too: one differing file is enough for a variation, even
        // when the sound does not count as updated.
        EXPECT_TRUE(record.has_variation);
    }
}

TEST_F(SoundLibraryImportTest, DryRunCountsWithoutWritingAndStillNotifies)
{
    WriteSound("piano", {first, "Piano"});
    WriteSound("pcm", {second, "Wave", "PCM"});
    // The information names the same sound as the file "piano". The dry run writes no row for that
    // sound, yet the information is expected to be counted as an update.
    VelkProtocolMessage::ObjectInfo info = InfoOf({first, "Renamed"});
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(source.File("info"), info, "ObjectInfo", 0, nullptr, true));
    WriteBytes(source.File("Scale.defaults"), "");

    const Poco::UUID known("33333333-0000-4000-8000-000000000003");
    // The known sound needs both a library file and a row. Its row makes it an existing sound, and
    // the body "old" against "new" in the source makes it a changed one.
    WriteSound(LibraryFile(known), {known, "Known", "Program", "old"});
    SoundDatabase::Record knownRecord;
    knownRecord.set_data_type(ImportTestDb::DATA_TYPE_PROGRAM);
    *knownRecord.mutable_info() = InfoOf({known, "Known"});
    const int64_t knownRow = AddRecord(knownRecord);
    WriteSound("known", {known, "Known", "Program", "new"});

    SoundLibraryBase::ImportOption option = Option(source.path.string());
    option.dry_run = true;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(ImportFolder(result, option));
    // The five are piano, pcm, info, Scale.defaults and known. Piano is the new record, known the
    // updated one, and pcm and info have counters of their own, so only two of the five get an
    // entry.
    EXPECT_EQ(result.num_files_imported, 5); // the defaults file recognised by its name
    EXPECT_EQ(result.num_records_imported, 1);
    EXPECT_EQ(result.num_records_updated, 1);
    EXPECT_EQ(result.num_pcm_bank_files_imported, 1);
    EXPECT_EQ(result.num_object_infos_updated, 1);
    ASSERT_EQ(result.imported_records.size(), 2u);
    // A sound that would be new has no row yet, so its id is 0, and the same 0 appears in the
    // "added" notice below. The known sound reports its real row.
    for(const auto& record : result.imported_records)
        EXPECT_EQ(record.row_id, record.uuid == first ? 0 : knownRow);
    SoundDatabase::Record record;
    EXPECT_FALSE(library->ReadRecord(first, record));
    EXPECT_FALSE(importFs::exists(LibraryFile(first)));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"added 0", "changed " + std::to_string(knownRow)}));
}

TEST_F(SoundLibraryImportTest, MakeUniqueRenamesTakenNamesAndFilesWithoutUuidGetOne)
{
    WriteSound("piano", {first, "Piano"});
    SoundLibraryBase::ImportResult setup;
    ASSERT_TRUE(library->ImportFile(Option(source.File("piano")), setup));

    SoundLibraryBase::ImportOption option = Option(source.File("piano"));
    // The UUID and the name of this file are both taken by the import above. The sound therefore
    // comes in as a second one, with a new UUID and the name "Piano_2", instead of being matched
    // to the first.
    option.make_unique = true;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFile(option, result));
    ASSERT_EQ(result.imported_records.size(), 1u);
    const Poco::UUID fresh = result.imported_records[0].uuid;
    EXPECT_NE(fresh, first);
    EXPECT_EQ(Row(fresh).info().name(), "Piano_2");
    VelkProtocolMessage::ObjectInfo stored;
    ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(LibraryFile(fresh), &stored, nullptr));
    EXPECT_EQ(stored.uuid(), BytesOf(fresh)); // the copy carries its new identity
    EXPECT_EQ(stored.name(), "Piano_2");

    // Without make_unique a file that has no UUID is given one, but its name stays "Piano"
    // although another row already bears it.
    WriteSound("nameless", {Poco::UUID::null(), "Piano"});
    SoundLibraryBase::ImportResult noUuid;
    ASSERT_TRUE(library->ImportFile(Option(source.File("nameless")), noUuid));
    ASSERT_EQ(noUuid.imported_records.size(), 1u);
    EXPECT_FALSE(noUuid.imported_records[0].uuid.isNull());
    EXPECT_EQ(Row(noUuid.imported_records[0].uuid).info().name(), "Piano");
}

TEST_F(SoundLibraryImportTest, NewerWriteProtectedRowsRefuseTheImport)
{
    // The last three values are the rating 0, the write protection and the modification time 20.
    // The file imported below has time 10 and no protection, so the library's protected sound is
    // the newer one.
    const std::string libraryFile = WriteSound(LibraryFile(first), {first, "Factory", "Program", "mine", 0, true, 20});
    SoundDatabase::Record record;
    record.set_data_type(ImportTestDb::DATA_TYPE_PROGRAM);
    *record.mutable_info() = InfoOf({first, "Factory", "Program", "mine", 0, true, 20});
    const int64_t row = AddRecord(record);
    const std::string before = Orvane::DatabaseTest::FileBytes(libraryFile);

    WriteSound("older", {first, "Imported", "Program", "theirs", 0, false, 10});
    SoundLibraryBase::ImportResult result;
    EXPECT_TRUE(library->ImportFile(Option(source.File("older")), result)); // handled, nothing written
    ASSERT_EQ(result.imported_records.size(), 1u);
    EXPECT_TRUE(result.imported_records[0].already_existed);
    // Name and body both differ from the library's, yet no variation is reported: the refusal
    // leaves the entry without the result of a comparison.
    EXPECT_FALSE(result.imported_records[0].has_variation);
    EXPECT_EQ(result.imported_records[0].row_id, row);
    EXPECT_EQ(Row(first).info().name(), "Factory");
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(libraryFile), before);
}

TEST_F(SoundLibraryImportTest, SamplesAlwaysCountAsUpdatedAndIgnoreRatingKeepsTheLibrarysRating)
{
    WriteSound("sample", {second, "Kick", "Sample"});
    WriteSound("piano", {first, "Piano", "Program", "body", 3});
    SoundLibraryBase::ImportResult setup;
    ASSERT_TRUE(ImportFolder(setup, Option(source.path.string())));
    EXPECT_EQ(setup.imported_records.size(), 1u); // samples get no entry

    // Overwrites the source file with a rating of 5 while the library holds 3; nothing else about
    // the program changes.
    WriteSound("piano", {first, "Piano", "Program", "body", 5});
    SoundLibraryBase::ImportOption option = Option(source.path.string());
    option.ignore_rating = true;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(ImportFolder(result, option));
    EXPECT_EQ(result.num_records_updated, 1); // the sample only: the program differs only in its rating
    EXPECT_EQ(Row(first).info().rating(), 3);
    VelkProtocolMessage::ObjectInfo stored;
    // The file in the library is checked besides the row: had the source been copied as it is, the
    // file would say 5 while the row says 3.
    ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(LibraryFile(first), &stored, nullptr));
    EXPECT_EQ(stored.rating(), 3);

    SoundLibraryBase::ImportResult rated;
    ASSERT_TRUE(ImportFolder(rated, Option(source.path.string())));
    // Now the rating counts. The library still has 3 against 5 in the source, so the program is
    // updated along with the sample.
    EXPECT_EQ(rated.num_records_updated, 2);
    EXPECT_EQ(Row(first).info().rating(), 5);
}

TEST_F(SoundLibraryImportTest, ObjectInfoFileUpdatesTheRowAndTheLibrarysCopy)
{
    WriteSound("piano", {first, "Piano"});
    SoundLibraryBase::ImportResult setup;
    ASSERT_TRUE(library->ImportFile(Option(source.File("piano")), setup));
    const int64_t row = Row(first).id();
    listener.events.clear();

    // Here the object information is the payload itself, under the type "ObjectInfo", so the
    // writer gets no separate information. The UUID inside it selects the sound to rename.
    const VelkProtocolMessage::ObjectInfo info = InfoOf({first, "Grand"});
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(source.File("info"), info, "ObjectInfo", 0, nullptr, true));
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFile(Option(source.File("info")), result));
    EXPECT_EQ(result.num_object_infos_updated, 1);
    EXPECT_EQ(Row(first).info().name(), "Grand");
    VelkProtocolMessage::ObjectInfo stored;
    ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(LibraryFile(first), &stored, nullptr));
    EXPECT_EQ(stored.name(), "Grand");
    // The row is refreshed and then reported as changed, under its old id; no "added" notice may
    // appear, since the sound was there before.
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"refresh " + std::to_string(row), "changed " + std::to_string(row)}));
}

TEST_F(SoundLibraryImportTest, AnObjectInfoForARowWithoutAFileChangesNothingAndTellsNobody)
{
    // A row whose sound has no file in the library: the information has nowhere to go.
    SoundDatabase::Record orphan;
    orphan.set_data_type(ImportTestDb::DATA_TYPE_PROGRAM);
    *orphan.mutable_info() = InfoOf({first, "Piano"});
    AddRecord(orphan);
    ASSERT_FALSE(importFs::exists(LibraryFile(first)));
    const VelkProtocolMessage::ObjectInfo info = InfoOf({first, "Grand"});
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(source.File("info"), info, "ObjectInfo", 0, nullptr, true));

    // Neither way may change anything, so both can run one after the other on the same row. They
    // differ in how the refusal is told: the single import returns false, the folder import
    // succeeds and lists the file as skipped.
    for(const bool folder : {false, true})
    {
        SCOPED_TRACE(folder ? "folder" : "single file");
        listener.events.clear();
        SoundLibraryBase::ImportResult result;
        if(folder)
        {
            ASSERT_TRUE(ImportFolder(result, Option(source.path.string())));
            EXPECT_EQ(result.skipped_files, (std::vector<std::string>{"info"}));
        }
        else
        {
            EXPECT_FALSE(library->ImportFile(Option(source.File("info")), result));
        }
        EXPECT_EQ(result.num_object_infos_updated, 0);
        EXPECT_EQ(Row(first).info().name(), "Piano");
        EXPECT_FALSE(importFs::exists(LibraryFile(first)));
        EXPECT_EQ(listener.events, std::vector<std::string>{});
    }
}

TEST_F(SoundLibraryImportTest, FilesCarryingACollectionUuidNeverReplaceTheCollectionsFile)
{
    // A maker id of collection type 1 whose index is all ones names a bank file in the collection folder.
    const Poco::UUID bank("56656c6b-0000-0000-0001-0000ffffffff");
    ASSERT_TRUE(Orvane::UuidUtil::IsVelkUuid(bank));
    const std::string bankFile = LibraryFile(bank);
    // The content need not be a valid bank. Recognisable bytes are enough to show at the end that
    // neither import wrote over the file.
    WriteBytes(bankFile, "the bank's own bytes");

    WriteSound("program", {bank, "Impostor"});
    SoundLibraryBase::ImportResult result;
    EXPECT_FALSE(library->ImportFile(Option(source.File("program")), result));
    SoundLibraryBase::ImportResult folderResult;
    ASSERT_TRUE(ImportFolder(folderResult, Option(source.path.string())));
    EXPECT_EQ(folderResult.skipped_files, (std::vector<std::string>{"program"}));
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(bankFile), "the bank's own bytes");
    SoundDatabase::Record record;
    // Refusing the file must not leave a row behind that points at the bank.
    EXPECT_FALSE(library->ReadRecord(bank, record));
}

TEST_F(SoundLibraryImportTest, RebuildRecreatesTheRowsFromTheLibrarysFilesUntouched)
{
    WriteSound("piano", {first, "Piano"});
    WriteSound("list", {second, "Favourites", "SoundList", "list"});
    SoundLibraryBase::ImportResult setup;
    ASSERT_TRUE(ImportFolder(setup, Option(source.path.string())));
    ASSERT_EQ(setup.num_records_imported, 2);
    const std::string pianoBytes = Orvane::DatabaseTest::FileBytes(LibraryFile(first));
    const std::string listBytes = Orvane::DatabaseTest::FileBytes(LibraryFile(second));
    // A row with no library file behind it. A rebuild takes its rows from the files, so this one
    // has to be gone afterwards while the two sounds come back.
    SoundDatabase::Record stray;
    stray.set_data_type(ImportTestDb::DATA_TYPE_PROGRAM);
    *stray.mutable_info() = InfoOf({Poco::UUID("33333333-0000-4000-8000-000000000003"), "No file"});
    AddRecord(stray);

    // No path is set: a rebuild reads the library's own folders, not a source given by the caller.
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->RebuildDatabase(option, result)); // the collection folder does not exist yet
    EXPECT_EQ(result.num_records_imported, 2);
    EXPECT_EQ(Row(first).info().name(), "Piano");
    EXPECT_EQ(Row(first).data_type(), ImportTestDb::DATA_TYPE_PROGRAM);
    EXPECT_EQ(Row(second).info().name(), "Favourites");
    EXPECT_EQ(Row(second).data_type(), ImportTestDb::DATA_TYPE_SOUND_LIST);
    SoundDatabase::Record record;
    EXPECT_FALSE(library->ReadRecord(Poco::UUID("33333333-0000-4000-8000-000000000003"), record));
    // The rebuild only reads the sounds' files. Equal bytes show that it did not write them again,
    // as an import into the library would.
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(LibraryFile(first)), pianoBytes);
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(LibraryFile(second)), listBytes);
}

// The rows of a run that rolls back are gone: the listeners are told nothing of them, neither by a single file's
// import nor by a folder's.
TEST_F(SoundLibraryImportTest, AFailedImportRollsBackAndTellsNobody)
{
    // A file where the sound's library folder should be: the row is written, then the copy fails.
    const importFs::path folder = importFs::path(LibraryFile(first)).parent_path();
    // The folder has to go before a plain file can take its name. With that file in place the
    // folder cannot be made again, and so the copy has nowhere to go.
    importFs::remove_all(folder);
    WriteBytes(folder.string(), "in the way");
    WriteSound("piano", {first, "Piano"});

    for(const bool wholeFolder : {false, true})
    {
        SCOPED_TRACE(wholeFolder ? "a folder's import" : "a single file's import");
        listener.events.clear();
        SoundLibraryBase::ImportResult result;
        EXPECT_FALSE(wholeFolder ? ImportFolder(result, Option(source.path.string()))
                                 : library->ImportFile(Option(source.File("piano")), result));
        // The counters are put back together with the rows, so a caller that looks at the result
        // after a failure does not report sounds that are not there.
        EXPECT_EQ(result.num_files_imported, 0);
        EXPECT_EQ(result.num_records_imported, 0) << "a row that the rollback removed is counted";
        SoundDatabase::Record record;
        EXPECT_FALSE(library->ReadRecord(first, record));
        EXPECT_EQ(listener.events, std::vector<std::string>{}) << "told of a row the rollback removed";
    }
}

TEST_F(SoundLibraryImportTest, AFileThatCannotBePlacedRollsTheWholeFolderImportBack)
{
    // The second sound, in a folder below, cannot be copied: a file stands where its library folder should be.
    const importFs::path blocked = importFs::path(LibraryFile(second)).parent_path();
    importFs::remove_all(blocked);
    WriteBytes(blocked.string(), "in the way");
    WriteSound("piano", {first, "Piano"});
    importFs::create_directories(source.File("more"));
    WriteSound("more/organ", {second, "Organ"});

    SoundLibraryBase::ImportResult result;
    // A source file that cannot be read is skipped and the import goes on, but a sound that cannot
    // be placed in the library ends the whole run, and the first sound's row goes with it.
    EXPECT_FALSE(ImportFolder(result, Option(source.path.string())));
    SoundDatabase::Record record;
    EXPECT_FALSE(library->ReadRecord(first, record)) << "rows of the files placed before the failure stay";
    EXPECT_FALSE(library->ReadRecord(second, record)) << "a row without its file";
}

TEST_F(SoundLibraryImportTest, AFailedRebuildKeepsTheOldRowsAndSaysSo)
{
    WriteSound("piano", {first, "Piano"});
    SoundLibraryBase::ImportResult setup;
    ASSERT_TRUE(library->ImportFile(Option(source.File("piano")), setup));
    // For a path ending in a separator, parent_path drops just that separator, which gives the
    // folder's own name without it, fit for a plain file to take.
    const std::string collections = importFs::path(library->GetCollectionFolder().toString()).parent_path().string();
    importFs::remove_all(collections);
    WriteBytes(collections, "not a folder"); // its walk cannot list it

    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    EXPECT_FALSE(library->RebuildDatabase(option, result));
    // The sound's own file is still readable. Its row has to survive because the rebuild failed
    // elsewhere, not because it was read in again.
    EXPECT_EQ(Row(first).info().name(), "Piano");
}

// A rebuild never drops the row of a library file that it cannot open: a rebuild over the old rows ends with
// failure and keeps them; a rebuild at set-up (no old rows) keeps what it read, and the next set-up rebuilds again.
TEST_F(SoundLibraryImportTest, ALibraryFileThatCannotBeOpenedKeepsItsRowThroughRebuilds)
{
    WriteSound("piano", {first, "Piano"});
    WriteSound("organ", {second, "Organ"});
    SoundLibraryBase::ImportResult setup;
    ASSERT_TRUE(ImportFolder(setup, Option(source.path.string())));
    const int64_t pianoRow = Row(first).id();
    const int64_t organRow = Row(second).id();
    const std::string piano = LibraryFile(first);
    {
        // The block ends before the next part starts, which gives the lease back; only the steps
        // inside it meet an unopenable file.
        UnopenableFile unopenable(piano);
        ASSERT_TRUE(unopenable.held);
        SoundLibraryBase::ImportOption option;
        SoundLibraryBase::ImportResult result;
        EXPECT_FALSE(library->RebuildDatabase(option, result));
        // The ids are compared, not just the names: rows that were dropped and made again could
        // carry the same names under new ids.
        EXPECT_EQ(Row(first).id(), pianoRow);
        EXPECT_EQ(Row(second).id(), organRow);
    }

    // The database gone: set-up rebuilds the rows from the files.
    const auto setUpAgain = [&]
    {
        // Deleting the instance lets GetInstance make a new one, and the fixture's pointer has to
        // follow, since it would otherwise point at the deleted object. The new instance still
        // needs SetUp.
        delete SoundLibrary::GetInstanceWithoutCreating();
        library = SoundLibrary::GetInstance();
    };
    // The old instance has to be gone before its database files are removed, so that it no longer
    // works on them.
    setUpAgain();
    // The suffixes name SQLite's write-ahead log, its shared memory and its rollback journal. They
    // go along with the database so that nothing of the old one is left to recover from. Removing
    // a file that does not exist is no error here.
    for(const char* suffix : {"", "-wal", "-shm", "-journal"})
        importFs::remove(root.path / "Internal" / (std::string("SoundDatabase.db") + suffix));
    {
        UnopenableFile unopenable(piano);
        ASSERT_TRUE(unopenable.held);
        // Set-up succeeds although one file could not be opened: there are no old rows to keep, so
        // a library with the readable sounds is better than none.
        ASSERT_TRUE(library->SetUp());
        EXPECT_EQ(Row(second).info().name(), "Organ");
        SoundDatabase::Record record;
        EXPECT_FALSE(library->ReadRecord(first, record)) << "a row from a file that was not read";
    }
    // The database exists by now and the file can be opened again. Piano can get its row back only
    // if this set-up reads the files once more instead of accepting the incomplete database.
    setUpAgain();
    ASSERT_TRUE(library->SetUp());
    EXPECT_EQ(Row(first).info().name(), "Piano") << "the next set-up did not rebuild";
    EXPECT_EQ(Row(second).info().name(), "Organ");
}
} // namespace
