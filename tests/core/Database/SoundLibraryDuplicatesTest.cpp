/*
 * Exercises how a sound library makes unique names, duplicates and deletes sounds and lists the
 * distinct values of a column, against real rows and files. AddSound builds the sources: it writes
 * a file at the library's path for the uuid and then adds a row carrying the same info. The
 * fixture registers a listener that gathers notifications and disk flushes in one ordered list,
 * and its hooks let a test look at rows and files in the middle of a library call. Tests then
 * check the results, rows, files and events together, because a duplication can answer true and
 * still list sources it failed to copy.
 */
#include "Database/SQLiteSession.h"
#include "File/SystemUtil.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"

#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>

#include <Poco/UUIDGenerator.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace
{
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
using Orvane::DatabaseTest::RegularFilesBelow;
namespace DuplicatesDb = VelkProtocolMessage::SoundDatabase;
namespace duplicatesFs = std::filesystem;

// Points into the running fixture's listener, so it may be followed only while the flush observer
// is installed, between SetUp and TearDown.
std::vector<std::string>* sDuplicatesEvents = nullptr; // where the flush observer writes

// Puts a space before each row number, so the result can be appended straight to an event word.
// Ranges are half-open: {1, 3} gives " 1 2", and an empty set gives an empty text, which leaves
// the bare word "removed".
std::string RowsText(const SparseSet<int64_t>& rows)
{
    std::string text;
    for(int k = 0; k < rows.GetNumRanges(); ++k)
        for(int64_t row = rows.GetRange(k).start; row < rows.GetRange(k).end; ++row)
            text += " " + std::to_string(row);
    return text;
}

/** Records the library's notifications and the file system's flushes in order; during a removal it also notes
    whether the rows were still there and the files already gone. */
class DuplicatesListener : public SoundLibraryBase::Listener
{
public:
    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>& rows) override
    {
        // The event is recorded before the hook runs, so it is kept whatever the hook then checks.
        events.push_back("added" + RowsText(rows));
        if(onAdded)
            onAdded(rows);
    }
    void SoundLibrarySoundRemoved(SoundLibraryBase*, const SparseSet<int64_t>& rows) override
    {
        events.push_back("removed" + RowsText(rows));
        if(onRemoved)
            onRemoved(rows);
    }

    std::vector<std::string> events;
    // Optional hooks, run inside the notification and so before the library call returns. They
    // often capture a test's locals by reference, so they must not be called once those locals are
    // gone.
    std::function<void(const SparseSet<int64_t>&)> onAdded, onRemoved;
};

// Adds the event recording and the source builders to the common library fixture. GoogleTest
// constructs a new fixture for each test, so every test starts with an empty event list and no
// hooks.
class SoundLibraryDuplicatesTest : public Orvane::DatabaseTest::SoundLibraryFixture
{
protected:
    void SetUp() override
    {
        SoundLibraryFixture::SetUp();
        library->listeners.Add(&listener);
        // The pointer is set before the observer that follows it is installed. The lambda captures
        // nothing and reaches the list only through this pointer.
        sDuplicatesEvents = &listener.events;
        // Flushes land in the same list as the notifications. A test that compares the whole list
        // therefore also asserts that no flush was observed up to that point.
        Orvane::SystemUtil::sSynchronizeObserver = [] { sDuplicatesEvents->push_back("flush"); };
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the observer goes first because it writes into the
        // listener's events, and the listener is unregistered before the base fixture tears down.
        Orvane::SystemUtil::sSynchronizeObserver = nullptr;
        library->listeners.Remove(&listener);
        SoundLibraryFixture::TearDown();
    }

    // A row of the type and name; with a file, a stored file at its library path with the record's info.
    int64_t AddSound(const Poco::UUID& uuid, const std::string& name, bool withFile,
                     DuplicatesDb::DataType type = DuplicatesDb::DATA_TYPE_PROGRAM, size_t payloadBytes = 8,
                     const std::string& author = "Someone")
    {
        DuplicatesDb::Record record;
        record.set_data_type(type);
        VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
        info.set_uuid(BytesOf(uuid));
        info.set_name(name);
        // Sources start out protected, so a test can tell a copy that kept the flag from one that
        // had it cleared.
        info.set_write_protected(true);
        info.set_author(author);
        if(withFile)
        {
            DuplicatesDb::Instrument payload;
            // The payload size sets the size of the file without changing the row, which is how a
            // test makes one file too large for a size limit.
            payload.set_main_category(std::string(payloadBytes, 'p'));
            // File and row get the same info object. The file is written as a "Program" whatever
            // data type the row has.
            EXPECT_TRUE(Orvane::StorableObjectBase::WriteToFileStatic(library->GetFilePathForUuid(uuid).toString(),
                                                                      payload, "Program", 0, &info, true));
        }
        return AddRecord(record);
    }

    std::string FileOf(const Poco::UUID& uuid) const { return library->GetFilePathForUuid(uuid).toString(); }

    // Asks for a unique name in a table that holds just the given names, as programs. The rows
    // stay afterwards, so the caller can go on to duplicate a sound among the same names.
    std::string UniqueName(const std::string& name, const std::vector<std::string>& existing)
    {
        SparseSet<int64_t> all;
        // Half-open, so rows 1 to 999999 go. This empties the table between cases, directly
        // through the database and not through the library's own deletion.
        all.AddRange({1, 1000000});
        database->DeleteRecords(all);
        for(const std::string& other : existing)
            AddSound(Poco::UUIDGenerator::defaultGenerator().createOne(), other, false);
        VelkProtocolMessage::ObjectInfo info;
        info.set_name(name);
        library->MakeUniqueName(DuplicatesDb::DATA_TYPE_PROGRAM, info);
        return info.name();
    }

    DuplicatesListener listener;
    const Poco::UUID first{"11111111-0000-4000-8000-000000000001"};
    const Poco::UUID second{"22222222-0000-4000-8000-000000000002"};
    const Poco::UUID third{"33333333-0000-4000-8000-000000000003"};
};

TEST_F(SoundLibraryDuplicatesTest, UniqueNamesTakeTheNextFreeNumberOfTheBase)
{
    struct NameCase
    {
        const char* name;
        std::vector<std::string> existing;
        const char* unique;
    };
    // A new number is given even when the name is free. Counting starts after the name's own
    // number, or at 2 without one, and stops at the first gap: Piano_2 beside Piano_3 and Piano_5
    // gives Piano_4. Characters such as %, _ and $ match only themselves, and case matters. A
    // taken "1,000" counts as 1000, so Piano_999 gives Piano_1001. Numbers may pass the 32-bit
    // range, but one of 23 nines is not counted: that name starts again at 2, and beside Piano_2
    // becomes Piano_3.
    const NameCase cases[] = {
        {"Piano", {"Piano"}, "Piano_2"},
        {"Piano", {"Piano_2", "Piano_3"}, "Piano_4"},
        {"Piano", {"Piano_3"}, "Piano_2"},
        {"Piano_3", {"Piano_3"}, "Piano_4"},
        {"Piano_12", {}, "Piano_13"},
        {"Piano_2", {"Piano_3", "Piano_5"}, "Piano_4"},
        {"Pad_", {}, "Pad_2"},
        {"My_Sound", {"My_Sound"}, "My_Sound_2"},
        {"A$B", {"A$B_2", "A$$B_3"}, "A$B_3"},
        {"50%_Mix", {"50 aMix_2", "50%xMix_3"}, "50%_Mix_2"},
        {"Piano", {"Piano_x", "Piano_2x", "Piano_-3", "Piano_2"}, "Piano_3"},
        {"Piano", {"piano_2", "PIANO_3"}, "Piano_2"},
        {"Piano_999", {"Piano_1,000"}, "Piano_1001"},
        {"Piano_2147483647", {"Piano_2147483648"}, "Piano_2147483649"},
        {"Piano_99999999999", {}, "Piano_100000000000"},
        {"Piano_99999999999999999999999", {"Piano_2"}, "Piano_3"},
        {"Piano", {"Piano_2", "Piano_99999999999999999999999"}, "Piano_3"},
        {"123", {}, "123_124"},
    };
    for(const NameCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UniqueName(c.name, c.existing), c.unique);
        // A renamed duplicate, which reads the names of all its sources at once, takes the same name.
        const int64_t source = AddSound(Poco::UUIDGenerator::defaultGenerator().createOne(), c.name, true);
        // The source's own name is now in the table beside the existing ones, and the expected
        // name is still the same.
        SoundLibraryBase::DuplicateOption option;
        option.should_rename = true;
        SoundLibraryBase::DuplicateResult result;
        ASSERT_TRUE(library->DuplicateSounds({source}, option, result, 1));
        SoundLibraryBase::Record copy;
        ASSERT_TRUE(library->ReadRecord(result.result_uuid.at(0), copy));
        EXPECT_EQ(copy.info().name(), c.unique);
    }
}

TEST_F(SoundLibraryDuplicatesTest, UniqueNamesLookOnlyAtTheirDataType)
{
    // A performance holds Piano_2, which must not stop a program from taking that name.
    AddSound(first, "Piano_2", false, DuplicatesDb::DATA_TYPE_PERFORMANCE);
    VelkProtocolMessage::ObjectInfo info;
    info.set_name("Piano");
    library->MakeUniqueName(DuplicatesDb::DATA_TYPE_PROGRAM, info);
    EXPECT_EQ(info.name(), "Piano_2");
    // The info still carries Piano_2 from the call above, so this call starts from that name and
    // not from Piano.
    library->MakeUniqueName(DuplicatesDb::DATA_TYPE_PERFORMANCE, info);
    EXPECT_EQ(info.name(), "Piano_3");
}

TEST_F(SoundLibraryDuplicatesTest, DeletionRemovesRowsAndFilesInOneRunThenTells)
{
    const int64_t a = AddSound(first, "A", true);
    const int64_t b = AddSound(second, "B", true);
    const int64_t c = AddSound(third, "C", true);
    // Runs inside DeleteSounds, so it sees the state at the moment listeners are told. Checks made
    // after the call could not tell whether the files went before or after the notification.
    listener.onRemoved = [&](const SparseSet<int64_t>&)
    {
        SoundLibraryBase::Record record;
        EXPECT_FALSE(library->ReadRecord(a, record)) << "the rows are deleted before the notification";
        EXPECT_FALSE(duplicatesFs::exists(FileOf(first))) << "and the files";
    };

    SparseSet<int64_t> rows;
    rows.AddRange({a, a + 1});
    rows.AddRange({b, b + 1});
    EXPECT_TRUE(library->DeleteSounds(rows));
    // Two rows removed in one call give a single event. Two events here would mean the rows were
    // deleted in separate runs.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"removed " + std::to_string(a) + " " + std::to_string(b)}));
    EXPECT_FALSE(duplicatesFs::exists(FileOf(first)));
    EXPECT_FALSE(duplicatesFs::exists(FileOf(second)));
    EXPECT_TRUE(duplicatesFs::exists(FileOf(third)));
    SoundLibraryBase::Record record;
    EXPECT_TRUE(library->ReadRecord(c, record));

    // Dropped so that the next call is judged by its event alone.
    listener.onRemoved = nullptr;
    listener.events.clear();
    // An empty set is a success and still notifies once, with no rows, hence the bare word.
    EXPECT_TRUE(library->DeleteSounds(SparseSet<int64_t>()));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"removed"}));
}

TEST_F(SoundLibraryDuplicatesTest, DeletionByIdsAndByTypeRemovesOnlyThose)
{
    const int64_t a = AddSound(first, "A", true);
    const int64_t b = AddSound(second, "B", true, DuplicatesDb::DATA_TYPE_PERFORMANCE);
    const int64_t c = AddSound(third, "C", true);
    EXPECT_TRUE(library->DeleteAllSoundsForType({DuplicatesDb::DATA_TYPE_PERFORMANCE}));
    EXPECT_TRUE(library->DeleteSounds(std::vector<int64_t>{c}, 1));
    // Two calls, two events in call order. The sound of the other type, and not named by id, keeps
    // both its row and its file.
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"removed " + std::to_string(b), "removed " + std::to_string(c)}));
    EXPECT_TRUE(duplicatesFs::exists(FileOf(first)));
    EXPECT_FALSE(duplicatesFs::exists(FileOf(second)));
    EXPECT_FALSE(duplicatesFs::exists(FileOf(third)));
    SoundLibraryBase::Record record;
    EXPECT_TRUE(library->ReadRecord(a, record));
}

// Item rows of a collection name no file of their own; the collection's own row names the collection file.
TEST_F(SoundLibraryDuplicatesTest, DeletingCollectionItemsLeavesTheCollectionFile)
{
    // The ids made here with the same type differ only in their last four bytes: 0xFF for the
    // collection and 5 for its item.
    auto makerId = [](unsigned char type, unsigned char last)
    {
        const unsigned char bytes[16] = {'V', 'e', 'l', 'k', 2, 0, 0, 0, 0, type, 3, 0, last, last, last, last};
        Poco::UUID uuid;
        uuid.copyFrom(reinterpret_cast<const char*>(bytes));
        return uuid;
    };
    const Poco::UUID collection = makerId(1, 0xFF);
    const Poco::UUID item = makerId(1, 5);
    const int64_t collectionRow = AddSound(collection, "Bank", true);
    const int64_t itemRow = AddSound(item, "Item", false);
    // Without the file in place at the start, the check after the item's deletion would prove
    // nothing.
    ASSERT_TRUE(duplicatesFs::exists(FileOf(collection)));

    // The item goes first, while the collection's file still exists; the second deletion then
    // shows that the collection's own row does take the file along.
    EXPECT_TRUE(library->DeleteSounds(std::vector<int64_t>{itemRow}, 1));
    EXPECT_TRUE(duplicatesFs::exists(FileOf(collection)));
    EXPECT_TRUE(library->DeleteSounds(std::vector<int64_t>{collectionRow}, 1));
    EXPECT_FALSE(duplicatesFs::exists(FileOf(collection)));
}

TEST_F(SoundLibraryDuplicatesTest, AFolderAtADeletedSoundsPathIsLeftTheOtherFilesGoAndTheAnswerSaysSo)
{
    const int64_t a = AddSound(first, "A", true);
    // Added without a file, so that a folder can be put at its path. It sits between two ordinary
    // sounds to show that the deletion goes on past the entry it could not remove.
    const int64_t b = AddSound(second, "B", false);
    const int64_t c = AddSound(third, "C", true);
    duplicatesFs::create_directories(FileOf(second)); // a folder stands at the second sound's path

    // The answer is false because of the folder alone. All three rows are gone all the same, and
    // the event names all three.
    EXPECT_FALSE(library->DeleteSounds(std::vector<int64_t>{a, b, c}, 1));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"removed " + std::to_string(a) + " " + std::to_string(b) +
                                                         " " + std::to_string(c)}));
    SoundLibraryBase::Record record;
    for(const int64_t row : {a, b, c})
        EXPECT_FALSE(library->ReadRecord(row, record)) << "the rows are deleted first";
    EXPECT_FALSE(duplicatesFs::exists(FileOf(first)));
    EXPECT_TRUE(duplicatesFs::is_directory(FileOf(second)));
    EXPECT_FALSE(duplicatesFs::exists(FileOf(third))) << "a file after the folder goes too";
}

TEST_F(SoundLibraryDuplicatesTest, DuplicatesGetNewUuidsRowsAndFilesAndFailuresAreListed)
{
    const int64_t withFile = AddSound(first, "Piano", true);
    const int64_t withoutFile = AddSound(second, "Organ", false);
    // Read before the duplication, to prove byte for byte afterwards that the source was not
    // rewritten.
    const std::string sourceBytes = [&]
    {
        std::ifstream in(FileOf(first), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();

    // The added rows are told once committed: another connection sees them.
    Orvane::SQLiteSession otherConnection(library->GetDatabaseFile());
    // Starts at -1, a count no query returns, so a hook that never ran cannot pass for a result.
    int64_t visibleRows = -1;
    // SQLite shows another connection only committed rows, so counting here, inside the
    // notification, proves the commit came first.
    listener.onAdded = [&](const SparseSet<int64_t>&)
    { otherConnection.ExecuteInto("SELECT COUNT(*) FROM " + database->GetTableName(), visibleRows); };

    SoundLibraryBase::DuplicateOption option;
    option.should_rename = true;
    option.should_clear_write_protect = true;
    SoundLibraryBase::DuplicateResult result;
    // The list mixes a good source, the id 0, a row whose file does not exist and an id with no
    // row. The call still answers true; failures are told through the result.
    EXPECT_TRUE(library->DuplicateSounds({withFile, 0, withoutFile, 999}, option, result, 1));

    // The result has one slot for each source, in the order given, so a caller can match them by
    // index. A slot without a copy holds id 0 and a null uuid.
    ASSERT_EQ(result.result_id.size(), 4u);
    ASSERT_EQ(result.result_uuid.size(), 4u);
    const int64_t copy = result.result_id[0];
    EXPECT_NE(copy, 0);
    EXPECT_EQ(std::vector<int64_t>(result.result_id.begin() + 1, result.result_id.end()),
              (std::vector<int64_t>{0, 0, 0}));
    // The id 0 is passed over without being called a failure; only the other two are listed.
    EXPECT_EQ(result.failed_id, (std::vector<int64_t>{withoutFile, 999}));
    const Poco::UUID copyUuid = result.result_uuid[0];
    EXPECT_FALSE(copyUuid.isNull());
    EXPECT_NE(copyUuid, first);
    for(size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(result.result_uuid[i].isNull());
    EXPECT_EQ(listener.events, std::vector<std::string>{"added " + std::to_string(copy)});
    // Two sources and one copy.
    EXPECT_EQ(visibleRows, 3);

    SoundLibraryBase::Record record;
    ASSERT_TRUE(library->ReadRecord(copyUuid, record));
    EXPECT_EQ(record.id(), copy);
    EXPECT_EQ(record.info().name(), "Piano_2");
    EXPECT_FALSE(record.info().write_protected());
    EXPECT_EQ(record.info().author(), "Someone");
    VelkProtocolMessage::ObjectInfo stored;
    // Name, uuid and protection must be changed inside the copied file too, not just in the row.
    ASSERT_TRUE(Orvane::StorableObjectBase::ReadObjectInfoFromFile(FileOf(copyUuid), &stored, nullptr));
    EXPECT_EQ(stored.uuid(), BytesOf(copyUuid));
    EXPECT_EQ(stored.name(), "Piano_2");
    EXPECT_FALSE(stored.write_protected());

    // The source keeps its file, and a copy without the options keeps name and protection.
    std::ifstream in(FileOf(first), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), sourceBytes);
    // Default options: the copy may share its source's name, as nothing forces names to be unique.
    SoundLibraryBase::DuplicateResult plain;
    EXPECT_TRUE(library->DuplicateSounds({withFile}, SoundLibraryBase::DuplicateOption(), plain, 1));
    ASSERT_TRUE(library->ReadRecord(plain.result_uuid.at(0), record));
    EXPECT_EQ(record.info().name(), "Piano");
    EXPECT_TRUE(record.info().write_protected());
}

// A copy takes a longer name: one whose record is then exactly the largest item the library reads back is made and
// exports; one a byte over is listed as failed, and no row or file of it is written.
TEST_F(SoundLibraryDuplicatesTest, ACopyIsMadeUpToTheRecordTheLibraryReadsBackAndRefusedPastIt)
{
    for(const bool over : {false, true})
    {
        SCOPED_TRACE(over ? "the copy one byte over" : "the copy at the limit");
        // Each pass has its own uuid and base name, so the copy left by the first pass does not
        // change the number the second one gets.
        const Poco::UUID uuid = over ? second : first;
        VelkProtocolMessage::ObjectInfo copyInfo; // the copy's record, but for its author
        copyInfo.set_uuid(BytesOf(uuid));
        copyInfo.set_name(over ? "Organ_2" : "Piano_2");
        copyInfo.set_write_protected(true);
        // The author is the filler: it grows until a record with the copy's longer name has
        // exactly the wanted size. The bool adds 0 or 1 byte to the limit. The source's uuid
        // serves here because only its length matters.
        const std::string author = Orvane::DatabaseTest::TextFillingMessageTo(
            copyInfo, [](VelkProtocolMessage::ObjectInfo& info, const std::string& text) { info.set_author(text); },
            Orvane::SoundLibrary::MaxStoredMessageBytes + over);
        // The source's name lacks the two bytes of "_2", so even in the second pass its own record
        // is one byte under the limit. Only the renamed copy goes over.
        const int64_t source =
            AddSound(uuid, over ? "Organ" : "Piano", true, DuplicatesDb::DATA_TYPE_PROGRAM, 8, author);
        SparseSet<int64_t> rowsBefore;
        library->GetIdsMatchingDataTypes({}, rowsBefore);
        // Compared as a whole set later, so a leftover under any name would show.
        const std::set<std::string> filesBefore = RegularFilesBelow(library->GetSoundFolder().toString());

        SoundLibraryBase::DuplicateOption option;
        option.should_rename = true;
        SoundLibraryBase::DuplicateResult result;
        listener.events.clear();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(library->DuplicateSounds({source}, option, result, 1));
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result.result_id.size(), 1u);
        if(over)
        {
            EXPECT_EQ(result.result_id[0], 0);
            EXPECT_EQ(result.failed_id, std::vector<int64_t>{source});
            // The refusal must be explained on the error stream, not just counted.
            EXPECT_NE(said.find("the library reads back"), std::string::npos) << said;
            SparseSet<int64_t> rows;
            library->GetIdsMatchingDataTypes({}, rows);
            EXPECT_EQ(rows.Size(), rowsBefore.Size());
            EXPECT_EQ(RegularFilesBelow(library->GetSoundFolder().toString()), filesBefore);
            continue;
        }
        ASSERT_NE(result.result_id[0], 0) << said;
        VelkProtocolMessage::ObjectInfo stored;
        ASSERT_TRUE(
            Orvane::StorableObjectBase::ReadObjectInfoFromFile(FileOf(result.result_uuid[0]), &stored, nullptr));
        // Confirms that the copy really is at the limit; if the filler were off, the pass would
        // prove less than it claims.
        EXPECT_EQ(stored.ByteSizeLong(), Orvane::SoundLibrary::MaxStoredMessageBytes);
        std::string exported;
        EXPECT_TRUE(library->ExportToBuffer(result.result_id[0], &exported, false));
    }
}

// The rows of many sources are read in a few statements, not one a source; a source named twice is copied twice,
// and one that is a copy made earlier in the same call is read when met.
TEST_F(SoundLibraryDuplicatesTest, ManySourcesAreReadInAFewStatementsAndACopyOfTheSameCallIsReadWhenMet)
{
    constexpr int count = 100;
    std::vector<int64_t> sources;
    for(int i = 0; i < count; ++i)
        sources.push_back(
            AddSound(Poco::UUIDGenerator::defaultGenerator().createOne(), "Sound " + std::to_string(i), true));
    // A guess that ids are handed out one after another; it is checked against the first result
    // below.
    const int64_t firstCopy = sources.back() + 1; // the row the first copy gets
    sources.push_back(sources.front());
    sources.push_back(firstCopy);

    // Created after the sources are added, so their own statements are not counted.
    Orvane::DatabaseTest::StatementLog log;
    SoundLibraryBase::DuplicateResult result;
    EXPECT_TRUE(library->DuplicateSounds(sources, SoundLibraryBase::DuplicateOption(), result, 1));
    size_t reads = 0;
    // A statement counts when it begins with SELECT; the comparison adds 1 or 0.
    for(const std::string& statement : log.Take())
        reads += statement.rfind("SELECT", 0) == 0;
    // For 100 sources fewer than 25 reads are allowed, which rules out one read a source but
    // leaves the batch size free.
    EXPECT_LT(reads, (size_t) count / 4) << "statements that read, for " << count << " sources";

    EXPECT_TRUE(result.failed_id.empty());
    ASSERT_EQ(result.result_id.size(), sources.size());
    EXPECT_EQ(result.result_id.front(), firstCopy);
    SoundLibraryBase::Record record;
    // Index 0 is the copy of the first source, 100 its second copy, and 101 the copy of the first
    // copy. Nothing is renamed, so all three are called "Sound 0".
    for(const size_t k : {(size_t) 0, (size_t) count, (size_t) count + 1})
    {
        SCOPED_TRACE(k);
        ASSERT_TRUE(library->ReadRecord(result.result_uuid[k], record));
        EXPECT_EQ(record.info().name(), "Sound 0");
        EXPECT_TRUE(duplicatesFs::is_regular_file(FileOf(result.result_uuid[k])));
    }
}

TEST_F(SoundLibraryDuplicatesTest, AFailedCopyIsListedAndRemovedAndTheNextSourceIsCopied)
{
    const int64_t large = AddSound(first, "Large", true, DuplicatesDb::DATA_TYPE_PROGRAM, 300000);
    const int64_t small = AddSound(second, "Small", true);
    SoundLibraryBase::DuplicateResult result;
    {
        // The limit lies between the two files: the 300000-byte payload cannot be written again,
        // the small one can. It is set after the sources are written, and the block ends its life
        // before the checks.
        Orvane::StorageTest::FileSizeLimit limit(200000);
        EXPECT_TRUE(library->DuplicateSounds({large, small}, SoundLibraryBase::DuplicateOption(), result, 1));
    }
    EXPECT_EQ(result.failed_id, std::vector<int64_t>{large});
    ASSERT_EQ(result.result_id.size(), 2u);
    EXPECT_EQ(result.result_id[0], 0);
    EXPECT_NE(result.result_id[1], 0);

    // An exact set: the two sources and the one good copy. A partly written file of the failed
    // copy would show up here.
    EXPECT_EQ(RegularFilesBelow(library->GetSoundFolder().toString()),
              (std::set<std::string>{FileOf(first), FileOf(second), FileOf(result.result_uuid[1])}));
}

// The copies are written at their own paths before the commit: a run undone after they are on the disk (stopped
// at its sync, as a failed sync or commit would) leaves none of them, and the next duplicate makes them.
TEST_F(SoundLibraryDuplicatesTest, ARunUndoneAfterItsCopiesWereWrittenLeavesNoneOfThem)
{
    // The braces fix the order of evaluation, so the sources get rows 1 and 2, which the row check
    // below relies on.
    const std::vector<int64_t> sources = {AddSound(first, "One", true), AddSound(second, "Two", true)};
    const auto soundFiles = [&] { return RegularFilesBelow(library->GetSoundFolder().toString()); };
    const std::set<std::string> before = soundFiles();
    size_t written = 0;
    // Counts the copies as they are staged, then throws at the sync, which comes before the
    // commit. The hook holds references to this test's locals.
    library->SetImportStepHook(
        [&](SoundLibrary::ImportStep step)
        {
            if(step == SoundLibrary::ImportStep::Staged)
                ++written;
            if(step == SoundLibrary::ImportStep::Synced)
            {
                EXPECT_EQ(soundFiles().size(), before.size() + 2) << "the copies are on the disk before the commit";
                throw std::runtime_error("the run is stopped at its sync");
            }
        });
    SoundLibraryBase::DuplicateResult result;
    testing::internal::CaptureStderr();
    // The exception does not leave the call. The whole run is undone, so both sources are listed
    // as failed, although each copy had been written.
    EXPECT_TRUE(library->DuplicateSounds(sources, SoundLibraryBase::DuplicateOption(), result, 1));
    const std::string said = testing::internal::GetCapturedStderr();
    // Removed so that the second run can pass its sync.
    library->SetImportStepHook(nullptr);
    std::cout << "stopped at the sync with " << written << " copies written\n";
    EXPECT_EQ(written, 2u) << "the run did not reach its sync with its copies written";
    EXPECT_EQ(result.failed_id, sources);
    EXPECT_EQ(result.result_id, std::vector<int64_t>(2, 0));
    EXPECT_NE(said.find("the run is stopped at its sync"), std::string::npos) << said;
    EXPECT_EQ(soundFiles(), before) << "a copy of the undone run is left";
    SparseSet<int64_t> rows;
    database->GetIdsMatchingDataTypes({DuplicatesDb::DATA_TYPE_PROGRAM}, rows);
    EXPECT_EQ(RowsText(rows), " 1 2") << "a copy's row outlived the undone run";

    // A fresh result, so that the failures of the stopped run cannot be mistaken for failures of
    // this one.
    result = SoundLibraryBase::DuplicateResult();
    EXPECT_TRUE(library->DuplicateSounds(sources, SoundLibraryBase::DuplicateOption(), result, 1));
    EXPECT_TRUE(result.failed_id.empty());
    EXPECT_EQ(soundFiles().size(), before.size() + 2);
}

TEST_F(SoundLibraryDuplicatesTest, UniqueStringValuesCoverTheTableOrOneDataType)
{
    // Adds rows only, with no files, since the values are read from the table. It sets tags, which
    // AddSound does not.
    auto add = [&](const char* author, DuplicatesDb::DataType type, std::vector<std::string> tags)
    {
        DuplicatesDb::Record record;
        record.set_data_type(type);
        record.mutable_info()->set_uuid(BytesOf(Poco::UUIDGenerator::defaultGenerator().createOne()));
        record.mutable_info()->set_author(author);
        for(const std::string& tag : tags)
            record.mutable_info()->add_tag(tag);
        AddRecord(record);
    };
    add("Ann", DuplicatesDb::DATA_TYPE_PROGRAM, {"Dark", "Warm"});
    add("Bo", DuplicatesDb::DATA_TYPE_PROGRAM, {"Dark", "Warm"});
    add("Cy", DuplicatesDb::DATA_TYPE_PERFORMANCE, {"Bright"});

    std::set<std::string> values;
    // DATA_TYPE_UNKNOWN stands for no filter, so the performance's author is included.
    EXPECT_TRUE(library->GetUniqueStringValues(DuplicatesDb::COLUMN_AUTHOR, values, DuplicatesDb::DATA_TYPE_UNKNOWN));
    EXPECT_EQ(values, (std::set<std::string>{"Ann", "Bo", "Cy"}));
    // Cleared between calls so that each comparison sees the values of one query alone.
    values.clear();
    EXPECT_TRUE(library->GetUniqueStringValues(DuplicatesDb::COLUMN_AUTHOR, values, DuplicatesDb::DATA_TYPE_PROGRAM));
    EXPECT_EQ(values, (std::set<std::string>{"Ann", "Bo"}));
    values.clear();
    EXPECT_TRUE(library->GetUniqueStringValues(DuplicatesDb::COLUMN_TAG, values, DuplicatesDb::DATA_TYPE_PROGRAM));
    // Tags come back as the row's whole list, joined with semicolons, and not tag by tag. Two
    // programs with the same list give one value, where single tags would give two. The text is
    // searched rather than compared, so the value may hold more around the list.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NE(values.begin()->find("Dark;Warm"), std::string::npos) << *values.begin();
}
} // namespace
