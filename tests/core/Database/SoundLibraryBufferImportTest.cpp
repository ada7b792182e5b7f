/*
 * Exercises importing sounds into a library from byte buffers in memory, plus some imports from
 * files and folders. Tests build a stored object with Buffer(), pass it to the library through
 * Import() or ImportFromBuffers, and then compare the ImportResult, the database row, the stored
 * library file and the events heard by the fixture's listener. The failure tests check that these
 * agree, so that a refused sound leaves its row, file and notices as they were before. The
 * listener keeps its events across imports, so a test that checks one later step clears them
 * first.
 */
#include "Database/SoundList.pb.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"
#include "Util/VelkUuid.h"

#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Orvane::SoundDatabase;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
using Orvane::StorableObjectBase;
using Orvane::VelkUuid;
namespace BufferTestDb = VelkProtocolMessage::SoundDatabase;
namespace bufferFs = std::filesystem;

// The tests fill this aggregate by position, so the order of the members is part of its use:
// {first, "Piano", "Program", "body", 3} sets the rating to 3, and {first, "Factory", "Program",
// "mine", 0, true, 20} sets write protection and a modification time of 20. A member inserted in
// the middle would shift these values.
struct BufferSound
{
    Poco::UUID uuid;
    std::string name;
    // Names the payload type given to the writer. The payload message itself is an Instrument
    // whatever stands here, so an unknown name such as "Gadget" tests the type check alone.
    std::string type = "Program";
    // Becomes the payload's main category. Tests that need an oversized file put about a megabyte
    // of text here.
    std::string body = "body";
    int rating = 0;
    bool writeProtected = false;
    uint64_t modified = 0;
    // A full path by default, so that a test can tell the path reported in the import result from
    // the bare file name kept in the row.
    std::string originalPath = "/home/someone/Sounds/piano.prog";
    std::vector<std::string> tags;
};

// Adds sound builders and short lookups to the recording fixture, whose library, database and
// listener members the tests use directly. The lookups read the row and the file separately, so a
// test can notice when the two disagree.
class SoundLibraryBufferImportTest : public Orvane::DatabaseTest::RecordedSoundLibraryFixture
{
protected:
    static VelkProtocolMessage::ObjectInfo InfoOf(const BufferSound& sound)
    {
        VelkProtocolMessage::ObjectInfo info;
        // A null UUID leaves the field unset, so the message carries no id at all.
        if(!sound.uuid.isNull())
            info.set_uuid(BytesOf(sound.uuid));
        info.set_name(sound.name);
        info.set_rating(sound.rating);
        info.set_write_protected(sound.writeProtected);
        info.set_last_modified_unix_time(sound.modified);
        info.set_original_file_path(sound.originalPath);
        for(const std::string& tag : sound.tags)
            info.add_tag(tag);
        return info;
    }

    // The bytes of the sound's stored file; without its object information when withInfo is false.
    static std::string Buffer(const BufferSound& sound, bool withInfo = true)
    {
        const VelkProtocolMessage::ObjectInfo info = InfoOf(sound);
        BufferTestDb::Instrument payload;
        payload.set_main_category(sound.body);
        // The inner scope ends the output's life before the bytes are taken from the stream, and
        // Close() is checked first, so a failed write shows up here and not as a puzzling import
        // error.
        std::stringstream stream;
        {
            Orvane::CodedStreamOutput output;
            output.Open(&stream);
            EXPECT_TRUE(StorableObjectBase::WriteToStreamStatic(output, payload, sound.type.c_str(), 0,
                                                                withInfo ? &info : nullptr));
            EXPECT_TRUE(output.Close());
        }
        return stream.str();
    }

    // The result of the read is not checked: for an unknown UUID the record stays at its defaults,
    // and the tests take id 0 or an empty name to mean that there is no row.
    SoundDatabase::Record RowOf(const Poco::UUID& uuid)
    {
        SoundDatabase::Record record;
        library->ReadRecord(uuid, record);
        return record;
    }

    // Gives the path the library would use for the UUID whether or not a file is there, which lets
    // tests check for its absence or put a file there beforehand.
    std::string LibraryFile(const Poco::UUID& uuid) const { return library->GetFilePathForUuid(uuid).toString(); }

    // Reads the object information from the library's file and not from the row, to show what was
    // really written to disk.
    VelkProtocolMessage::ObjectInfo LibraryInfo(const Poco::UUID& uuid) const
    {
        VelkProtocolMessage::ObjectInfo info;
        EXPECT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(LibraryFile(uuid), &info, nullptr));
        return info;
    }

    // Without an option this is a plain import: no copy under a new id, no dry run, and the rating
    // taken from the buffer.
    bool Import(const std::string& buffer, SoundLibraryBase::ImportResult& result,
                SoundLibraryBase::ImportOption option = {})
    {
        return library->ImportFromBuffer(buffer, option, result);
    }

    // Fixed ids let a test look up a sound's row and file before an import, after it, and after a
    // refused one.
    const Poco::UUID first{"11111111-0000-4000-8000-000000000001"};
    const Poco::UUID second{"22222222-0000-4000-8000-000000000002"};
    const Poco::UUID third{"33333333-0000-4000-8000-000000000003"};
};

TEST_F(SoundLibraryBufferImportTest, ABufferBecomesARowAndALibraryFileAndTheSameBufferAgainChangesNothing)
{
    const std::string buffer = Buffer({first, "Piano"});
    SoundLibraryBase::ImportResult result;
    // The preset 7 shows that a buffer import neither resets nor raises the file count of the
    // result it is given; the record count is the one that moves.
    result.num_files_imported = 7;
    ASSERT_TRUE(Import(buffer, result));
    EXPECT_EQ(result.num_files_imported, 7);
    EXPECT_EQ(result.num_records_imported, 1);
    ASSERT_EQ(result.imported_records.size(), 1u);
    // The result reports the path as the buffer states it, while the row checked below keeps just
    // "piano.prog".
    EXPECT_EQ(result.imported_records[0].file, (std::vector<std::string>{"/home/someone/Sounds/piano.prog"}));
    EXPECT_FALSE(result.imported_records[0].already_existed);
    const SoundDatabase::Record row = RowOf(first);
    EXPECT_EQ(row.data_type(), BufferTestDb::DATA_TYPE_PROGRAM);
    EXPECT_EQ(row.info().original_file_path(), "piano.prog");
    // The file holds the buffer's bytes unchanged, so shortening the path in the row must not
    // cause the file to be rewritten.
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(LibraryFile(first)), buffer);
    const std::string id = std::to_string(row.id());
    EXPECT_EQ(listener.events, (std::vector<std::string>{"refresh " + id, "added " + id}));

    listener.events.clear();
    SoundLibraryBase::ImportResult again;
    // The library already holds this sound with the same content, so the entry is marked as
    // existing and neither counter moves. A refresh is still announced, but no second "added".
    ASSERT_TRUE(Import(buffer, again));
    EXPECT_EQ(again.num_records_imported, 0);
    EXPECT_EQ(again.num_records_updated, 0);
    ASSERT_EQ(again.imported_records.size(), 1u);
    EXPECT_TRUE(again.imported_records[0].already_existed);
    EXPECT_FALSE(again.imported_records[0].is_updated);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"refresh " + id}));
}

// Covers the two cases where the buffer's own object information does not decide what the library
// ends up holding: a copy under a new id, and a replacement told to leave the rating alone.
TEST_F(SoundLibraryBufferImportTest, WrittenBytesCarryTheNewUuidOrTheLibrarysRating)
{
    SoundLibraryBase::ImportResult setup;
    ASSERT_TRUE(Import(Buffer({first, "Piano", "Program", "body", 3}), setup));

    SoundLibraryBase::ImportOption unique;
    unique.make_unique = true;
    SoundLibraryBase::ImportResult copied;
    // The id and the name "Piano" are both taken, so the copy gets a fresh id and the name
    // "Piano_2". Both must stand in the file as well as in the row, or the file would still claim
    // the original's id.
    ASSERT_TRUE(Import(Buffer({first, "Piano", "Program", "body", 3}), copied, unique));
    ASSERT_EQ(copied.imported_records.size(), 1u);
    const Poco::UUID fresh = copied.imported_records[0].uuid;
    EXPECT_NE(fresh, first);
    EXPECT_EQ(LibraryInfo(fresh).uuid(), BytesOf(fresh));
    EXPECT_EQ(LibraryInfo(fresh).name(), "Piano_2");

    SoundLibraryBase::ImportOption keepRating;
    keepRating.ignore_rating = true;
    SoundLibraryBase::ImportResult rerated;
    // The buffer says 5 and the library 3. With the rating ignored nothing else differs, so this
    // counts as no update, and both file and row stay at 3.
    ASSERT_TRUE(Import(Buffer({first, "Piano", "Program", "body", 5}), rerated, keepRating));
    EXPECT_EQ(rerated.num_records_updated, 0);
    ASSERT_EQ(rerated.imported_records.size(), 1u);
    EXPECT_FALSE(rerated.imported_records[0].is_updated);
    EXPECT_EQ(LibraryInfo(first).rating(), 3u);
    EXPECT_EQ(RowOf(first).info().rating(), 3u);
}

// Buffers are taken in order and each success is kept: the failure of the second makes the whole
// call return false, yet the first keeps its row and its notice, and the third is not attempted.
TEST_F(SoundLibraryBufferImportTest, BuffersStopAtTheFirstFailureAndAnnounceTheOnesBefore)
{
    SoundLibraryBase::ImportResult none;
    // An empty list is a success without any notice, not even a refresh.
    EXPECT_TRUE(library->ImportFromBuffers({}, {}, none, 1));
    EXPECT_TRUE(listener.events.empty());

    SoundLibraryBase::ImportResult result;
    EXPECT_FALSE(library->ImportFromBuffers({Buffer({first, "One"}), "not a stored object", Buffer({third, "Three"})},
                                            {}, result, 1));
    const int64_t row = RowOf(first).id();
    EXPECT_NE(row, 0);
    EXPECT_EQ(RowOf(third).id(), 0) << "not tried";
    EXPECT_FALSE(bufferFs::exists(LibraryFile(third)));
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"refresh " + std::to_string(row), "added " + std::to_string(row)}));
}

// A database error that ends a later buffer's import (here while its row is put back) still leaves the buffers
// committed before it announced, and the failed buffer's row unannounced.
TEST_F(SoundLibraryBufferImportTest, ADatabaseErrorInALaterBufferStillAnnouncesOnlyTheBuffersCommittedBeforeIt)
{
    SoundLibraryBase::ImportResult setup;
    ASSERT_TRUE(Import(Buffer({second, "Old"}), setup));
    const int64_t secondRow = RowOf(second).id();
    // The trigger refuses just an insert that reuses the row id of "Old". The first buffer's sound
    // gets another row id and passes, so the error strikes while the second buffer is replacing
    // its row.
    database->GetSession()->Execute("CREATE TRIGGER RefuseWrite BEFORE INSERT ON Sounds WHEN NEW.ID = " +
                                    std::to_string(secondRow) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    listener.events.clear();

    SoundLibraryBase::ImportResult result;
    EXPECT_FALSE(library->ImportFromBuffers({Buffer({first, "One"}), Buffer({second, "Replaced"})}, {}, result, 1));
    database->GetSession()->Execute("DROP TRIGGER RefuseWrite");
    const int64_t row = RowOf(first).id();
    ASSERT_NE(row, 0);
    // The old row must be back with its name, which shows that the failed replacement was undone
    // as a whole.
    EXPECT_EQ(RowOf(second).info().name(), "Old");
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"refresh " + std::to_string(row), "added " + std::to_string(row)}));
}

// A record that is refused, or merely tried in a dry run, is not an error of the import: the call
// returns true, and the missing row, file and notice tell the outcome.
TEST_F(SoundLibraryBufferImportTest, RefusedRecordsAndDryRunsWriteNothing)
{
    SoundDatabase::Record record;
    record.set_data_type(BufferTestDb::DATA_TYPE_PROGRAM);
    *record.mutable_info() = InfoOf({first, "Factory", "Program", "mine", 0, true, 20});
    // Puts in a row without a library file. That is why the loop can expect no file for this case
    // too, even though its row exists.
    AddRecord(record);

    SoundLibraryBase::ImportOption dry;
    dry.dry_run = true;
    struct RefusedCase
    {
        const char* name;
        std::string buffer;
        SoundLibraryBase::ImportOption option;
        Poco::UUID uuid;
        const char* rowName; // the name the row keeps; null: no row
    };
    // The first case is decided by write protection together with age: the row was modified at 20
    // and the buffer at 10, so the older buffer may not replace it.
    const RefusedCase cases[] = {
        {"newer write-protected row",
         Buffer({first, "Imported", "Program", "theirs", 0, false, 10}),
         {},
         first,
         "Factory"},
        {"unknown payload type", Buffer({second, "Gadget", "Gadget"}), {}, second, nullptr},
        {"dry run", Buffer({third, "Dry"}), dry, third, nullptr},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        listener.events.clear();
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(Import(c.buffer, result, c.option));
        // A missing row reads back with an empty name, so one comparison serves both the kept row
        // and the absent one.
        EXPECT_EQ(RowOf(c.uuid).info().name(), c.rowName != nullptr ? c.rowName : "");
        EXPECT_FALSE(bufferFs::exists(LibraryFile(c.uuid)));
        EXPECT_TRUE(listener.events.empty());
    }
}

// A stored program with a tail, or cut short, is one that every read of the library refuses: it is not taken in,
// alone or among buffers, and the refusal names the buffer with its length and the length its header declares.
TEST_F(SoundLibraryBufferImportTest, ABufferLongerOrShorterThanItsHeaderDeclaresIsRefusedWithBothLengths)
{
    const std::string good = Buffer({second, "Whole"});
    // An intact buffer is exactly as long as its header declares, so its size gives the declared
    // length expected in the messages below.
    const std::string declared = std::to_string(good.size());
    // Joins the reasons into one text, so a check can search for its message without depending on
    // its position in the list.
    const auto Skipped = [](const SoundLibraryBase::ImportResult& result)
    {
        std::string all;
        for(const std::string& reason : result.skipped_records)
            all += reason + "\n";
        return all;
    };
    // Both changes are made at the end and leave the header intact. The declared length therefore
    // stays the same, while the actual one is 4096 bytes more or 3 bytes fewer.
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"with a tail", good + std::string(4096, '\0')},
        {"cut short", good.substr(0, good.size() - 3)},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string sizes =
            "it is " + std::to_string(c.bytes.size()) + " bytes long, and its header declares " + declared + " bytes";
        listener.events.clear();
        SoundLibraryBase::ImportResult alone;
        EXPECT_FALSE(Import(c.bytes, alone));
        EXPECT_NE(Skipped(alone).find("the buffer is not imported: " + sizes), std::string::npos) << Skipped(alone);
        EXPECT_EQ(RowOf(second).id(), 0);
        EXPECT_FALSE(bufferFs::exists(LibraryFile(second)));
        EXPECT_TRUE(listener.events.empty());

        SoundLibraryBase::ImportResult among;
        // The index in the reason counts from zero, so the second buffer is number 1. The good
        // buffer before it keeps its row; in the second round that sound already exists, which is
        // no failure either.
        EXPECT_FALSE(library->ImportFromBuffers({Buffer({first, "One"}), c.bytes}, {}, among, 1));
        EXPECT_NE(Skipped(among).find("the buffer at index 1 is not imported: " + sizes), std::string::npos)
            << Skipped(among);
        EXPECT_NE(RowOf(first).id(), 0);
        EXPECT_EQ(RowOf(second).id(), 0);
        EXPECT_FALSE(bufferFs::exists(LibraryFile(second)));
    }
    EXPECT_TRUE(Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library).empty());
}

// First checks inputs that must be refused, then feeds the importer damaged copies of a good
// buffer, where the point is that it returns at all.
TEST_F(SoundLibraryBufferImportTest, BuffersThatAreNotStoredObjectsAreRefusedAndMutationsNeverCrash)
{
    const std::string good = Buffer({first, "Piano"});
    // Nothing at all, plain text, a stored program without object information, and the first five
    // bytes of a good buffer: each must fail and add no entry to the result.
    for(const std::string& bad :
        {std::string(), std::string("junk"), Buffer({second, "No info"}, false), good.substr(0, 5)})
    {
        SoundLibraryBase::ImportResult result;
        EXPECT_FALSE(Import(bad, result));
        EXPECT_EQ(result.num_records_imported, 0);
        EXPECT_TRUE(result.imported_records.empty());
    }
    EXPECT_EQ(RowOf(second).id(), 0);
    EXPECT_TRUE(listener.events.empty());

    // A fixed seed gives the same damage on each run with the same standard library, so a failing
    // round can be repeated.
    std::mt19937 random(51);
    for(int round = 0; round < 100; ++round)
    {
        std::string bytes = good;
        // Every fourth round cuts the buffer to between 0 and size - 1 bytes, so at least one byte
        // is lost. The other rounds overwrite a single byte, which may happen to receive the value
        // it already had.
        if(round % 4 == 0)
            bytes.resize(std::uniform_int_distribution<size_t>(0, good.size() - 1)(random));
        else
            bytes[std::uniform_int_distribution<size_t>(0, good.size() - 1)(random)] = static_cast<char>(random());
        SoundLibraryBase::ImportResult result;
        // No result is asserted because a changed byte inside a text can still leave a valid
        // sound.
        Import(bytes, result); // refused or imported
    }
}

// A sound list is read as such before it is taken in, so a wrong version or missing object
// information fails the import. With move_files set throughout, the accepted list must still
// remain in its source folder.
TEST_F(SoundLibraryBufferImportTest, SoundListsMustReadAsSoundListsAndAreCopiedEvenWhenFilesMove)
{
    Orvane::DatabaseTest::TemporaryFolder source;
    // Writes a list under the id `first` and returns its path; the version and the presence of the
    // object information are the two things the cases vary.
    const auto writeList = [&](const std::string& name, int version, bool withInfo)
    {
        VelkProtocolMessage::SoundList list;
        list.set_name("Favourites");
        const VelkProtocolMessage::ObjectInfo info = InfoOf({first, "Favourites"});
        EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(source.File(name), list, "SoundList", version,
                                                          withInfo ? &info : nullptr, true));
        return source.File(name);
    };
    SoundLibraryBase::ImportOption move;
    move.move_files = true;
    for(const auto& [name, version, withInfo] :
        std::vector<std::tuple<std::string, int, bool>>{{"version 1", 1, true}, {"no info", 0, false}})
    {
        SCOPED_TRACE(name);
        move.path = Poco::Path(writeList(name, version, withInfo));
        SoundLibraryBase::ImportResult result;
        EXPECT_FALSE(library->ImportFile(move, result));
    }
    EXPECT_EQ(RowOf(first).id(), 0);

    move.path = Poco::Path(writeList("list", 0, true));
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFile(move, result));
    EXPECT_EQ(RowOf(first).data_type(), BufferTestDb::DATA_TYPE_SOUND_LIST);
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(LibraryFile(first)),
              Orvane::DatabaseTest::FileBytes(source.File("list")));
    EXPECT_TRUE(bufferFs::exists(source.File("list"))) << "copied, not moved";
}

// Some ids map to paths where the library keeps files of sample collections. A buffer claiming
// such an id must fail without touching the file there, whatever payload type it names.
TEST_F(SoundLibraryBufferImportTest, ABufferNeverWritesIntoTheCollectionFolderNorAFileWithoutARow)
{
    const Poco::UUID bank = VelkUuid(2, 1, 5, 0xFFFFFFFFu);
    const Poco::UUID collection = VelkUuid(0, 6, 7, 0xFFFFFFFFu);
    const Poco::UUID pcmData = VelkUuid(2, 4, 5, 0); // how a bank's PCM data and precache files are named
    for(const Poco::UUID& uuid : {bank, collection, pcmData})
    {
        SCOPED_TRACE(uuid.toString());
        const std::string file = LibraryFile(uuid);
        // The folder may not exist yet in a new library, and the stream below would not create it.
        bufferFs::create_directories(bufferFs::path(file).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the import runs.
        std::ofstream(file, std::ios::binary) << "the collection's own bytes";
        for(const char* type : {"Program", "PCM"})
        {
            SoundLibraryBase::ImportResult result;
            EXPECT_FALSE(Import(Buffer({uuid, "Impostor", type}), result));
            EXPECT_EQ(Orvane::DatabaseTest::FileBytes(file), "the collection's own bytes");
            EXPECT_EQ(RowOf(uuid).id(), 0);
        }
    }
    // "PCM" under any other id has no row: it is refused by the record step and writes no file.
    SoundLibraryBase::ImportResult result;
    // Returns true, unlike the imports above: here the record is refused for its type, whereas
    // there the id itself makes the call fail.
    EXPECT_TRUE(Import(Buffer({first, "Data", "PCM"}), result));
    EXPECT_EQ(RowOf(first).id(), 0);
    EXPECT_FALSE(bufferFs::exists(LibraryFile(first)));
    EXPECT_TRUE(Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library).empty());
}

TEST_F(SoundLibraryBufferImportTest, ABufferWhoseBytesCannotBeWrittenLeavesNoRowCountOrNotice)
{
    // 1,048,576 characters, which is also the file size limit set below. A buffer holding this
    // body plus its header and object information is over the limit, while the small sounds fit
    // easily.
    const std::string large(1 << 20, 'x');
    SoundLibraryBase::ImportResult setup;
    ASSERT_TRUE(Import(Buffer({second, "Old"}), setup));
    const int64_t secondRow = RowOf(second).id();
    const std::string secondBytes = Orvane::DatabaseTest::FileBytes(LibraryFile(second));

    struct WriteCase
    {
        const char* name;
        std::vector<std::string> buffers;
        Poco::UUID uuid;
        const char* rowName; // the name the row keeps; null: no row
        int imported;
        size_t entries;
    };
    // In the last case the same id comes twice in one call. The small sound is committed, then the
    // large one fails, so the result must still describe the first import: one record, one entry,
    // one file and no update.
    const WriteCase cases[] = {
        {"new sound", {Buffer({first, "New", "Program", large})}, first, nullptr, 0, 0},
        {"replacing a sound", {Buffer({second, "Replaced", "Program", large})}, second, "Old", 0, 0},
        {"met twice, the second time too large",
         {Buffer({third, "Small"}), Buffer({third, "Large", "Program", large})},
         third,
         "Small",
         1,
         1},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        listener.events.clear();
        SoundLibraryBase::ImportResult result;
        {
            // The limit is held in a scope of its own around the import, so the checks that follow
            // run outside it.
            Orvane::StorageTest::FileSizeLimit limit(large.size());
            EXPECT_FALSE(library->ImportFromBuffers(c.buffers, {}, result, 1));
        }
        EXPECT_EQ(RowOf(c.uuid).info().name(), c.rowName != nullptr ? c.rowName : "");
        EXPECT_EQ(result.num_records_imported, c.imported);
        EXPECT_EQ(result.num_records_updated, 0);
        // This must stop the case on a mismatch, since the next lines index the first entry.
        ASSERT_EQ(result.imported_records.size(), c.entries);
        if(c.entries == 1)
        {
            EXPECT_EQ(result.imported_records[0].file.size(), 1u);
            EXPECT_FALSE(result.imported_records[0].is_updated);
        }
        const std::string row = std::to_string(RowOf(c.uuid).id());
        const std::vector<std::string> announced = {"refresh " + row, "added " + row};
        EXPECT_EQ(listener.events, c.imported == 0 ? std::vector<std::string>() : announced);
    }
    // The same row id and the same bytes show that the replaced sound was left untouched, and not
    // deleted and written again.
    EXPECT_EQ(RowOf(second).id(), secondRow);
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(LibraryFile(second)), secondBytes);
    EXPECT_FALSE(bufferFs::exists(LibraryFile(first)));
}

TEST_F(SoundLibraryBufferImportTest, AFileWhoseNewIdentityCannotBeWrittenIsSkippedAndTakenBack)
{
    // The copy fits under the limit, its rewrite under the longer name "Piano_2" does not.
    Orvane::DatabaseTest::TemporaryFolder source;
    const std::string file = source.File("piano");
    // The body is 1,048,512 characters, 64 short of a mebibyte, which leaves room for the other
    // fields.
    BufferSound piano{first, "Piano", "Program", std::string((1 << 20) - 64, 'x')}; // within the message limit
    piano.originalPath = "piano"; // as the import stores it: the rewrite differs only in the name
    std::ofstream(file, std::ios::binary) << Buffer(piano);
    const std::string bytes = Orvane::DatabaseTest::FileBytes(file);
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(source.path.string());
    SoundLibraryBase::ImportResult setup;
    // This import takes the id and the name "Piano", so the later ones with make_unique have to
    // rename their copy.
    ASSERT_TRUE(library->ImportFilesFromFolder(option, setup));
    const auto soundFiles = [&]
    {
        std::vector<std::string> files;
        for(const auto& entry : bufferFs::recursive_directory_iterator(library->GetSoundFolder().toString()))
            if(entry.is_regular_file())
                files.push_back(entry.path().string());
        return files;
    };
    const std::vector<std::string> soundsBefore = soundFiles();

    option.make_unique = true;
    for(bool move : {false, true})
    {
        SCOPED_TRACE(move ? "move" : "copy");
        option.move_files = move;
        listener.events.clear();
        SoundLibraryBase::ImportResult result;
        {
            // One byte above the source's size: the plain copy fits, but "Piano_2" is two
            // characters longer than "Piano", so the rewritten file is at least one byte too
            // large.
            Orvane::StorageTest::FileSizeLimit limit(bytes.size() + 1);
            // A file that cannot be taken in is listed as skipped, and the folder import itself
            // still succeeds.
            ASSERT_TRUE(library->ImportFilesFromFolder(option, result));
        }
        EXPECT_EQ(result.skipped_files, (std::vector<std::string>{"piano"}));
        EXPECT_EQ(result.num_files_imported, 0);
        EXPECT_EQ(result.num_records_imported, 0);
        EXPECT_TRUE(result.imported_records.empty());
        EXPECT_TRUE(listener.events.empty());
        // Compared as a bool so that a mismatch does not print two texts of a megabyte each.
        EXPECT_TRUE(Orvane::DatabaseTest::FileBytes(file) == bytes) << "the source stays where it was";
        EXPECT_EQ(soundFiles(), soundsBefore) << "no copy under a new id";
        SparseSet<int64_t> programs;
        library->GetIdsMatchingDataTypes({BufferTestDb::DATA_TYPE_PROGRAM}, programs);
        EXPECT_EQ(programs.Size(), 1);
    }
}

// A sound exported and imported again as a copy takes a longer name: a copy whose record is then exactly the largest
// item the library reads back is written, exports and comes back whole from a rebuild; one a byte over is refused
// with its reason, and nothing of it is written.
TEST_F(SoundLibraryBufferImportTest, ACopyOfAnExportIsWrittenUpToTheRecordTheLibraryReadsBackAndRefusedPastIt)
{
    std::vector<std::pair<Poco::UUID, std::string>> kept; // each sound's id and long tag
    const auto soundFiles = [&]
    {
        size_t count = 0;
        for(const auto& entry : bufferFs::recursive_directory_iterator(library->GetSoundFolder().toString()))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    };
    for(const bool over : {false, true})
    {
        SCOPED_TRACE(over ? "the copy one byte over" : "the copy at the limit");
        BufferSound sound{over ? second : first, over ? "Organ" : "Piano"};
        BufferSound copy = sound;
        copy.name += "_2"; // the copy's unique name
        // The tag is sized for the renamed copy, not for the sound itself. `over` adds 0 or 1 byte
        // to the limit, and since the original's name is two characters shorter than the copy's,
        // the original stays under the limit in both rounds and its own import succeeds.
        const std::string tag = Orvane::DatabaseTest::TextFillingMessageTo(
            InfoOf(copy), [](VelkProtocolMessage::ObjectInfo& info, const std::string& text) { info.add_tag(text); },
            Orvane::SoundLibrary::MaxStoredMessageBytes + over);
        sound.tags = {tag};
        SoundLibraryBase::ImportResult setup;
        ASSERT_TRUE(Import(Buffer(sound), setup));
        ASSERT_EQ(setup.num_records_imported, 1);
        kept.emplace_back(sound.uuid, tag);
        std::string exported;
        ASSERT_TRUE(library->ExportToBuffer(RowOf(sound.uuid).id(), &exported, false));

        SoundLibraryBase::ImportOption unique;
        unique.make_unique = true;
        SoundLibraryBase::ImportResult result;
        listener.events.clear();
        // Counted after the original is stored, so any difference later comes from the copy alone.
        const size_t files = soundFiles();
        ASSERT_TRUE(Import(exported, result, unique));
        if(over)
        {
            EXPECT_EQ(result.num_records_imported, 0);
            EXPECT_TRUE(result.imported_records.empty());
            EXPECT_EQ(result.num_records_skipped, 1);
            ASSERT_EQ(result.skipped_records.size(), 1u);
            EXPECT_NE(result.skipped_records[0].find("the library reads back"), std::string::npos)
                << result.skipped_records[0];
            EXPECT_TRUE(listener.events.empty());
            EXPECT_EQ(soundFiles(), files);
            continue;
        }
        ASSERT_EQ(result.imported_records.size(), 1u);
        const Poco::UUID fresh = result.imported_records[0].uuid;
        EXPECT_EQ(LibraryInfo(fresh).name(), "Piano_2");
        EXPECT_EQ(LibraryInfo(fresh).ByteSizeLong(), Orvane::SoundLibrary::MaxStoredMessageBytes);
        std::string again;
        EXPECT_TRUE(library->ExportToBuffer(RowOf(fresh).id(), &again, false));
        kept.emplace_back(fresh, tag);
    }
    SparseSet<int64_t> programs;
    library->GetIdsMatchingDataTypes({BufferTestDb::DATA_TYPE_PROGRAM}, programs);
    // "Piano", its copy "Piano_2" and "Organ"; the refused copy of "Organ" adds none.
    EXPECT_EQ(programs.Size(), 3);

    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult rebuilt;
    // Rebuilding reads the sounds back from their files, so a record written too large to read
    // would be skipped here and its tag lost.
    ASSERT_TRUE(library->RebuildDatabase(option, rebuilt));
    EXPECT_EQ(rebuilt.num_records_skipped, 0);
    for(const auto& [uuid, tag] : kept)
    {
        SCOPED_TRACE(uuid.toString());
        ASSERT_EQ(RowOf(uuid).info().tag_size(), 1);
        EXPECT_EQ(RowOf(uuid).info().tag(0), tag);
    }
}

// The same export kept as a file and imported from a folder as a copy: at the limit written and read back, a byte
// over it refused, listed and nothing written.
TEST_F(SoundLibraryBufferImportTest, ACopyOfAnExportedFileIsWrittenUpToTheRecordTheLibraryReadsBackAndRefusedPastIt)
{
    for(const bool over : {false, true})
    {
        SCOPED_TRACE(over ? "the copy one byte over" : "the copy at the limit");
        BufferSound sound{over ? second : first, over ? "Organ" : "Piano"};
        sound.originalPath = sound.name; // the file its copy is imported from, in the folder imported
        // Taken after the path is set, so the size computed for the copy includes the same path.
        BufferSound copy = sound;
        copy.name += "_2"; // the copy's unique name
        sound.tags = {Orvane::DatabaseTest::TextFillingMessageTo(
            InfoOf(copy), [](VelkProtocolMessage::ObjectInfo& info, const std::string& text) { info.add_tag(text); },
            Orvane::SoundLibrary::MaxStoredMessageBytes + over)};
        SoundLibraryBase::ImportResult setup;
        ASSERT_TRUE(Import(Buffer(sound), setup));
        std::string exported;
        ASSERT_TRUE(library->ExportToBuffer(RowOf(sound.uuid).id(), &exported, false));
        // A new folder for each round holds just this round's export, so the folder import meets a
        // single file.
        Orvane::DatabaseTest::TemporaryFolder source;
        std::ofstream(source.File(sound.name), std::ios::binary) << exported;

        SoundLibraryBase::ImportOption unique;
        unique.path = Poco::Path(source.path.string());
        unique.make_unique = true;
        SoundLibraryBase::ImportResult result;
        // The number of programs grows from round to round, so the check compares against the
        // count just before the import: 1 in the first round, 3 in the second.
        SparseSet<int64_t> before;
        library->GetIdsMatchingDataTypes({BufferTestDb::DATA_TYPE_PROGRAM}, before);
        ASSERT_TRUE(library->ImportFilesFromFolder(unique, result));
        SparseSet<int64_t> after;
        library->GetIdsMatchingDataTypes({BufferTestDb::DATA_TYPE_PROGRAM}, after);
        if(over)
        {
            EXPECT_TRUE(result.imported_records.empty());
            ASSERT_EQ(result.skipped_records.size(), 1u);
            EXPECT_NE(result.skipped_records[0].find("the library reads back"), std::string::npos)
                << result.skipped_records[0];
            EXPECT_EQ(after.Size(), before.Size()) << "a row was written for the refused copy";
            continue;
        }
        ASSERT_EQ(result.imported_records.size(), 1u);
        const Poco::UUID fresh = result.imported_records[0].uuid;
        EXPECT_EQ(LibraryInfo(fresh).name(), "Piano_2");
        EXPECT_EQ(LibraryInfo(fresh).ByteSizeLong(), Orvane::SoundLibrary::MaxStoredMessageBytes);
        std::string again;
        EXPECT_TRUE(library->ExportToBuffer(RowOf(fresh).id(), &again, false));
        EXPECT_EQ(after.Size(), before.Size() + 1);
    }
}
} // namespace
