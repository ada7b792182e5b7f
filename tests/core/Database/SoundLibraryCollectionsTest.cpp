/*
 * Checks how whole sample banks and collection files enter the library: their items become rows,
 * their file is placed in the library's collection folder, and listeners hear of it. A test writes
 * a file into a temporary source folder, imports it by path or through a folder walk, and finds
 * the rows by UUIDs made from the collection's numbers and the item's position. Several tests then
 * write a changed file under the same name and import it again, because a re-import replaces the
 * collection's earlier rows. Helper listeners record row, collection and progress notices in the
 * order they arrive.
 */
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressObject.h"
#include "Progress/ProgressItem.h"
#include "Storage/StorableObjectBase.h"

#include "core/Bank/PCM/BankTestSupport.h"
#include "core/Bank/PCM/SampleBankFiles.h"
#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Orvane::SampleBankManager;
using Orvane::SoundDatabase;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
using Orvane::VelkUuid;
namespace CollectionsTestDb = VelkProtocolMessage::SoundDatabase;
namespace collectionFiles = SampleBankFiles;
namespace collectionFs = std::filesystem;
using Texts = std::vector<std::string>;

// Turns each notice into one line of text in a single list, so tests can check the order between
// different kinds of notices as well as their content.
class CollectionListener : public SoundLibraryBase::Listener
{
public:
    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>& rows) override
    {
        events.push_back("added" + Orvane::DatabaseTest::RowsText(rows));
    }
    void SoundLibrarySoundRemoved(SoundLibraryBase*, const SparseSet<int64_t>& rows) override
    {
        events.push_back("removed" + Orvane::DatabaseTest::RowsText(rows));
    }
    void SoundLibrarySampleCollectionAdded(SoundLibraryBase*, const std::map<Poco::UUID, std::string>& added) override
    {
        // One notice may tell of several collections. Each gets its own line, in the order of
        // their UUIDs, since the map is sorted by key.
        for(const auto& [uuid, name] : added)
            events.push_back("collection " + uuid.toString() + " " + name);
    }
    std::vector<std::string> events;
};

// The progress items of a context as they are created (with their totals) and deleted.
class CollectionProgressRecorder : public Orvane::Object::Listener
{
public:
    // Listens from construction to destruction, so the observed context must outlive the recorder.
    // A test creates it just before the import whose progress it wants to see.
    explicit CollectionProgressRecorder(Orvane::Context& observed) : context(observed)
    {
        context.GetGlobalProgressObject().AddListener(this);
    }
    // Without this the progress object would keep a pointer to a destroyed listener.
    ~CollectionProgressRecorder() override { context.GetGlobalProgressObject().RemoveListener(this); }

    // Name and total are read at the moment the item is added, so an item must have both by then
    // to be recorded properly. The cast relies on the children of the global progress object being
    // progress items.
    void ChildAdded(Orvane::Object* parent, int firstIndex, int) override
    {
        auto* item = static_cast<Orvane::ProgressItem*>(parent->GetMutableChildObject(firstIndex));
        events.push_back(std::string("created ") + item->GetName() + " " + std::to_string(item->GetTotal()));
    }
    void ChildAboutToChange(Orvane::Object*, int, Orvane::Object*) override {}
    void ChildRemoved(Orvane::Object*, int, int) override { events.push_back("deleted"); }
    void ObjectValueChanged(Orvane::Object*, Orvane::Object::ChangeType) override {}

    Orvane::Context& context;
    std::vector<std::string> events;
};

// Combines an importing library with a temporary source folder and a listener. The collection
// files built here all belong to one collection, so successive imports in a test meet the rows of
// the earlier ones.
class SoundLibraryCollectionsTest : public Orvane::DatabaseTest::ImportingSoundLibraryFixture
{
protected:
    void SetUp() override
    {
        ImportingSoundLibraryFixture::SetUp();
        // The base's SetUp has to run first, because the library used here comes from it.
        library->listeners.Add(&listener);
    }
    void TearDown() override
    {
        // Removed before the base tears down, while the library is still there to be told.
        library->listeners.Remove(&listener);
        ImportingSoundLibraryFixture::TearDown();
    }

    // The form in which object informations hold UUIDs: 16 raw bytes, not the text with dashes.
    static std::string BytesOfVelk(const VelkUuid& uuid)
    {
        return std::string(reinterpret_cast<const char*>(uuid.GetBytes()), 16);
    }

    // The object information of item `index` of the collection file, as stored in it.
    static std::string ItemInfo(uint32_t index, const std::string& name)
    {
        // The item's id shares its first three parts with `collection` and has the item's index as
        // the last, which is how the tests find the row of item `index` again.
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(BytesOfVelk(VelkUuid(0, 6, 7, index)));
        info.set_name(name);
        return info.SerializeAsString();
    }

    // A collection file of the maker's collection 7 of type 6: per group a payload of `count` items of its type,
    // then an "ObjectInfo" payload of their object informations (UUIDs {collection bytes 0-11, index}).
    std::string CollectionFile(const std::vector<std::pair<std::string, int>>& groups,
                               const std::vector<std::string>& names)
    {
        // {{"Program", 3}, {"Performance", 2}} gives four entries: Program 3, ObjectInfo 3,
        // Performance 2 and ObjectInfo 2. The ten items follow in the same order.
        std::vector<Orvane::StorageTest::Entry> entries;
        std::vector<std::string> items;
        // Runs on across the groups, so the two performances after three programs get the indices
        // 3 and 4 and no id is used twice.
        uint32_t index = 0;
        for(const auto& [type, count] : groups)
        {
            entries.emplace_back(type, 0, count);
            entries.emplace_back("ObjectInfo", 0, count);
            for(int i = 0; i < count; ++i)
                items.push_back(Orvane::StorageTest::TextItem(type));
            // Names are taken by the running index; an item beyond the end of the list is called
            // "Item".
            for(int i = 0; i < count; ++i, ++index)
                items.push_back(ItemInfo(index, index < names.size() ? names[index] : "Item"));
        }
        return Orvane::StorageTest::Container(entries, items);
    }

    // The collection's own id has all bits set in the last part, where its items carry their
    // index.
    const VelkUuid collection{0, 6, 7, 0xFFFFFFFFu};
    Orvane::DatabaseTest::TemporaryFolder source;
    CollectionListener listener;
};

// Runs the same two multisamples through three banks that differ in vendor and in whether the
// first multisample brings its own id. The vendor decides the tag and the reference; the id in the
// file decides the row's UUID.
TEST_F(SoundLibraryCollectionsTest, BankMultiSamplesBecomeRowsAndUserBanksCarryTheirTagAndPositionalReference)
{
    // Sixteen arbitrary bytes that replace the positional UUID of the first multisample in one
    // case.
    const std::vector<uint8_t> ownId = {0x7d, 0x1f, 0x0e, 0x3a, 0x8c, 0x44, 0x4b, 0x8e,
                                        0x9e, 0x1a, 0x51, 0xc2, 0xa6, 0xf0, 0xb9, 0xd4};
    struct BankCase
    {
        const char* name;
        std::string vendorName;
        int vendor, bankId;
        std::vector<uint8_t> firstId; // empty: positional
    };
    const BankCase cases[] = {
        {"user bank", "User", 2, 5, {}},
        {"user bank with ids of its own", "User", 2, 6, ownId},
        {"maker bank", "Velk", 0, 5, {}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // "Organ" has neither an id nor categories, so each case also covers a positional
        // multisample with empty category fields.
        const std::string file = collectionFiles::WriteBankFile(
            source.path.string(), c.vendor,
            collectionFiles::Bank(c.vendorName, c.bankId, "Bank Name",
                                  {{"Piano", c.firstId, {"Keys", "Acoustic"}}, {"Organ"}}));
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(ImportFile(file, result));
        EXPECT_EQ(result.num_pcm_bank_files_imported, 1);
        EXPECT_EQ(result.num_records_imported, 2);
        EXPECT_TRUE(result.imported_records.empty()) << "multisamples get no entry";

        const bool user = c.vendor == 2;
        for(uint32_t i = 0; i < 2; ++i)
        {
            SCOPED_TRACE(i);
            Poco::UUID uuid = VelkUuid(uint8_t(c.vendor), 2, uint16_t(c.bankId), i);
            // Just the first multisample can have its own id; the second stays positional, so one
            // bank can mix both kinds.
            if(i == 0 && !c.firstId.empty())
                uuid.copyFrom(reinterpret_cast<const char*>(c.firstId.data()));
            const SoundDatabase::Record row = RowOf(uuid);
            ASSERT_NE(row.id(), 0);
            const VelkProtocolMessage::ObjectInfo& info = row.info();
            EXPECT_EQ(row.data_type(), CollectionsTestDb::DATA_TYPE_MULTISAMPLE);
            EXPECT_EQ(info.name(), i == 0 ? "Piano" : "Organ");
            EXPECT_EQ(info.author(), "Velk");
            EXPECT_EQ(info.collection_name(), "Bank Name");
            EXPECT_EQ(info.index_in_collection(), i);
            // The row keeps the bank file's name without its folder.
            EXPECT_EQ(info.original_file_path(), collectionFs::path(file).filename().string());
            const std::vector<std::string> categories(info.instrument_main_category().begin(),
                                                      info.instrument_main_category().end());
            EXPECT_EQ(categories, (i == 0 ? Texts{"Keys", "Acoustic"} : Texts{}));
            // The tag is given to rows of vendor 2 and to no row of vendor 0.
            EXPECT_EQ(Texts(info.tag().begin(), info.tag().end()), (user ? Texts{"UserBank"} : Texts{}));
            const Texts references(info.reference_uuid().begin(), info.reference_uuid().end());
            // The reference is the positional UUID even when the row has an id of its own. For
            // bank 6 the row of "Piano" is found under ownId, yet refers to VelkUuid(2, 2, 6, 0).
            EXPECT_EQ(references, (user ? Texts{BytesOfVelk(VelkUuid(2, 2, uint16_t(c.bankId), i))} : Texts{}));
        }

        // The bank is loaded in the context and its file placed in the collection folder.
        const VelkUuid bankUuid = collectionFiles::BankUuid(c.vendor, c.bankId);
        // The manager looks banks up by a key derived from the bank's UUID, not by the UUID
        // itself.
        const Orvane::SampleBankBase* loaded =
            context.GetSampleBankManager().GetBank(SampleBankManager::GetBankKey(bankUuid));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->GetBankName(), "Bank Name");
        EXPECT_TRUE(collectionFs::exists(library->GetFilePathForUuid(Poco::UUID(bankUuid)).toString()));
    }
}

// A bank is imported with three multisamples, then again with the last one gone. Its row must
// disappear, whether its id follows from the position or stands in the file.
TEST_F(SoundLibraryCollectionsTest, ReimportingABankThatLostAMultiSampleLeavesNoRowForIt)
{
    // The ids differ in their last byte alone and contain nothing of the bank's number, so the
    // rows to remove cannot be found by looking at their UUIDs.
    const auto id = [](uint8_t last)
    { return std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, last}; };
    struct LostCase
    {
        const char* name;
        int bankId;
        std::vector<std::vector<uint8_t>> ids; // empty entries: positional
    };
    const LostCase cases[] = {
        {"positional ids", 5, {{}, {}, {}}},
        {"ids of their own, the earlier bank loaded", 6, {id(1), id(2), id(3)}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Gives the UUID a row is expected under: the id from the case if there is one, else the
        // position in the bank.
        const auto uuidOf = [&](uint32_t i)
        {
            Poco::UUID uuid = VelkUuid(2, 2, uint16_t(c.bankId), i);
            if(!c.ids[i].empty())
                uuid.copyFrom(reinterpret_cast<const char*>(c.ids[i].data()));
            return uuid;
        };
        std::vector<collectionFiles::MultiSampleEntry> three = {
            {"One", c.ids[0]}, {"Two", c.ids[1]}, {"Three", c.ids[2]}};
        const std::string file = collectionFiles::WriteBankFile(source.path.string(), 2,
                                                                collectionFiles::Bank("User", c.bankId, "B", three));
        SoundLibraryBase::ImportResult first;
        ASSERT_TRUE(ImportFile(file, first));
        // Read before the second import, because afterwards the row is gone and its id could not
        // be looked up.
        const int64_t lostRow = RowOf(uuidOf(2)).id();
        ASSERT_NE(lostRow, 0);

        three.pop_back();
        // Vendor and bank number are unchanged, so this replaces the file that `file` names, and
        // the import below reads the shorter bank.
        collectionFiles::WriteBankFile(source.path.string(), 2, collectionFiles::Bank("User", c.bankId, "B", three));
        listener.events.clear();
        SoundLibraryBase::ImportResult second;
        ASSERT_TRUE(ImportFile(file, second));
        EXPECT_EQ(RowOf(uuidOf(2)).id(), 0);
        EXPECT_EQ(RowOf(uuidOf(0)).info().name(), "One");
        EXPECT_EQ(RowOf(uuidOf(1)).info().name(), "Two");
        ASSERT_FALSE(listener.events.empty());
        // rfind at position 0 is a prefix test: the first event after the clear must be the
        // removal, so listeners drop the old rows before they hear of new ones.
        EXPECT_EQ(listener.events[0].rfind("removed", 0), 0u);
        EXPECT_NE(listener.events[0].find(" " + std::to_string(lostRow)), std::string::npos);
    }
}

// Told of rows added or removed, reads through a fresh view of the library which of those rows it holds.
class RowsSeenThroughAView : public SoundLibraryBase::Listener
{
public:
    explicit RowsSeenThroughAView(Orvane::SoundLibrary& library) : library(library) {}

    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>& rows) override { Read("added", rows); }
    void SoundLibrarySoundRemoved(SoundLibraryBase*, const SparseSet<int64_t>& rows) override { Read("removed", rows); }

    struct Notice
    {
        std::string kind, told, seen; // the rows told of, and those of them the view holds
    };
    std::vector<Notice> notices;

private:
    // Runs inside the notice itself, so it sees the library exactly as any other listener could at
    // that moment.
    void Read(const char* kind, const SparseSet<int64_t>& rows)
    {
        SparseSet<int64_t> seen;
        // A new view for each notice avoids results held from before the change. If no view can be
        // made, `seen` stays empty, which fails the check for added rows.
        if(std::unique_ptr<Orvane::SoundDatabaseViewBase> view = library.CreateView())
        {
            google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> page;
            // Asking for as many records as there are results, from offset 0, reads the whole
            // library in one page.
            view->ReadRecords(page, view->CountResults(), 0);
            for(const SoundLibraryBase::Record& record : page)
                if(rows.Contains(record.id()))
                    seen.AddRange({record.id(), record.id() + 1});
        }
        notices.push_back({kind, Orvane::DatabaseTest::RowsText(rows), Orvane::DatabaseTest::RowsText(seen)});
    }

    Orvane::SoundLibrary& library;
};

// The rows of a bank import are announced once they are committed: a listener reading the library inside the
// notice finds every row it is told was added, and none of the rows of the bank's earlier import it is told went.
TEST_F(SoundLibraryCollectionsTest, BankNoticesComeAfterTheCommitSoAViewFindsWhatTheyTell)
{
    // The reader lives on the test's stack, so it has to be removed from the library again before
    // the test ends.
    RowsSeenThroughAView reader(*library);
    library->listeners.Add(&reader);
    std::vector<collectionFiles::MultiSampleEntry> multiSamples = {{"One"}, {"Two"}, {"Three"}};
    // Puts the row ids in the same text form the listener uses, so the two can be compared as
    // strings.
    const auto rowsOf = [&](size_t count)
    {
        SparseSet<int64_t> rows;
        for(uint32_t i = 0; i < count; ++i)
        {
            const int64_t row = RowOf(VelkUuid(2, 2, 5, i)).id();
            rows.AddRange({row, row + 1});
        }
        return Orvane::DatabaseTest::RowsText(rows);
    };

    const std::string file =
        collectionFiles::WriteBankFile(source.path.string(), 2, collectionFiles::Bank("User", 5, "B", multiSamples));
    SoundLibraryBase::ImportResult first;
    ASSERT_TRUE(ImportFile(file, first));
    // Taken between the two imports, since the second gives the multisamples new row ids and these
    // could no longer be found.
    const std::string firstRows = rowsOf(3);
    multiSamples.pop_back();
    collectionFiles::WriteBankFile(source.path.string(), 2, collectionFiles::Bank("User", 5, "B", multiSamples));
    SoundLibraryBase::ImportResult second;
    ASSERT_TRUE(ImportFile(file, second));
    library->listeners.Remove(&reader);

    const std::string secondRows = rowsOf(2);
    ASSERT_NE(firstRows, secondRows) << "a re-import writes its rows anew";
    std::vector<std::string> told;
    for(const RowsSeenThroughAView::Notice& notice : reader.notices)
    {
        SCOPED_TRACE(notice.kind + notice.told);
        // An added row must already be visible, so told and seen are equal. A removed row must
        // already be gone, so nothing is seen.
        EXPECT_EQ(notice.seen, notice.kind == "added" ? notice.told : std::string())
            << "a notice reached the listener before the rows it tells of were committed";
        told.push_back(notice.kind + notice.told);
    }
    // In order: the first import's rows added, then on the re-import those rows removed and the new ones added.
    const auto removed = std::find(told.begin(), told.end(), "removed" + firstRows);
    ASSERT_NE(removed, told.end()) << testing::PrintToString(told);
    EXPECT_NE(std::find(told.begin(), removed, "added" + firstRows), removed) << testing::PrintToString(told);
    EXPECT_NE(std::find(removed, told.end(), "added" + secondRows), told.end()) << testing::PrintToString(told);
}

// The earlier rows of bank 1 are removed on its re-import. A comparison that ignored letter case
// would take the rows of bank 0x1A01 for rows of bank 1 and delete them as well.
TEST_F(SoundLibraryCollectionsTest, ReimportKeepsTheRowsOfABankWhoseIdDiffersOnlyInLetterCaseOfItsFieldText)
{
    // Bank ids with the bytes 01 00 and 01 1A: the field texts of their ids differ in "AgEA" and "AgEa".
    for(int bankId : {0x0001, 0x1A01})
    {
        SoundLibraryBase::ImportResult setup;
        ASSERT_TRUE(ImportFile(collectionFiles::WriteBankFile(
                                   source.path.string(), 2, collectionFiles::Bank("User", bankId, "B", {{"A"}, {"B"}})),
                               setup));
    }
    // Bank 1 comes back with one multisample instead of two, so its second row has to go, while
    // both rows of the other bank must remain.
    const std::string file =
        collectionFiles::WriteBankFile(source.path.string(), 2, collectionFiles::Bank("User", 1, "B", {{"A"}}));
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(ImportFile(file, result));
    EXPECT_EQ(RowOf(VelkUuid(2, 2, 1, 1)).id(), 0);
    EXPECT_NE(RowOf(VelkUuid(2, 2, 0x1A01, 0)).id(), 0);
    EXPECT_NE(RowOf(VelkUuid(2, 2, 0x1A01, 1)).id(), 0);
}

// Follows one collection file through its import: progress per pair of payloads, the data type and
// name of each row, and the file placed in the library. A second file under the same id then
// replaces it.
TEST_F(SoundLibraryCollectionsTest, CollectionFileImportsEachPairAsItsFirstPayloadsTypeAndShowsItsProgress)
{
    const std::string file = collectionFiles::WriteFile(
        source.File(collectionFiles::UuidText(collection)),
        CollectionFile({{"Program", 3}, {"Performance", 2}}, {"P1", "P2", "P3", "F1", "F2"}));
    CollectionProgressRecorder recorder(context);
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(ImportFile(file, result));
    // At least four events are needed to take the first four below. Further progress items may
    // follow them, so the total is left open.
    ASSERT_GE(recorder.events.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(recorder.events.begin(), recorder.events.begin() + 4),
              (std::vector<std::string>{"created Importing Programs 3", "deleted", "created Importing Performances 2",
                                        "deleted"}));
    EXPECT_EQ(result.num_pcm_bank_files_imported, 1);
    EXPECT_EQ(result.num_records_imported, 5);
    for(uint32_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        const SoundDatabase::Record row = RowOf(VelkUuid(0, 6, 7, i));
        EXPECT_EQ(row.data_type(),
                  i < 3 ? CollectionsTestDb::DATA_TYPE_PROGRAM : CollectionsTestDb::DATA_TYPE_PERFORMANCE);
        // The index runs over both groups: 0 to 2 give "P1" to "P3", and 3 and 4 give "F1" and
        // "F2".
        EXPECT_EQ(row.info().name(), std::string(i < 3 ? "P" : "F") + std::to_string(i < 3 ? i + 1 : i - 2));
    }
    // The library's copy is the source file byte for byte.
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(library->GetFilePathForUuid(Poco::UUID(collection)).toString()),
              Orvane::DatabaseTest::FileBytes(file));

    // A file of one payload removes the rows of the collection's earlier import.
    collectionFiles::WriteFile(file, Orvane::StorageTest::Container({{"Program", 0, 1}}, {"item"}));
    SoundLibraryBase::ImportResult single;
    ASSERT_TRUE(ImportFile(file, single));
    // The new file has no object informations to make rows from, so after the old rows are removed
    // none of the five ids has one.
    for(uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(RowOf(VelkUuid(0, 6, 7, i)).id(), 0);
}

// Separates two kinds of bad file. One whose later pair disagrees keeps the pairs before it and
// counts as imported, while one that cannot be read leaves the rows of the earlier import in
// place.
TEST_F(SoundLibraryCollectionsTest, DisagreeingPairsEndTheImportAndUnreadableFilesChangeNothing)
{
    const std::string file = source.File(collectionFiles::UuidText(collection));
    // The second pair claims one object information for two items: the import stops before it.
    collectionFiles::WriteFile(
        file, Orvane::StorageTest::Container(
                  {{"Program", 0, 2}, {"ObjectInfo", 0, 2}, {"Performance", 0, 2}, {"ObjectInfo", 0, 1}},
                  {"a", "b", ItemInfo(0, "Kept"), ItemInfo(1, "Kept"), "c", "d", ItemInfo(2, "Never")}));
    SoundLibraryBase::ImportResult first;
    // Returns true although the second pair was not taken: the two programs of the first pair are
    // in, and "Never" has no row.
    ASSERT_TRUE(ImportFile(file, first));
    EXPECT_EQ(first.num_records_imported, 2);
    EXPECT_EQ(RowOf(VelkUuid(0, 6, 7, 2)).id(), 0);

    // Unreadable files, met in a folder walk that goes on: the rows of the earlier import stay as they were.
    const std::string garbled = Orvane::StorageTest::Container({{"Program", 0, 2}, {"ObjectInfo", 0, 2}},
                                                               {"a", "b", ItemInfo(0, "New"), "\x0a\x7f"});
    const std::string good = CollectionFile({{"Program", 2}}, {"New", "New"});
    const std::string truncated = good.substr(0, good.size() - 3);
    for(const std::string& unreadable : {garbled, truncated})
    {
        SCOPED_TRACE(unreadable.size());
        collectionFiles::WriteFile(file, unreadable);
        SoundLibraryBase::ImportResult result;
        // The folder import succeeds as a whole and lists the file it could not read by name.
        ASSERT_TRUE(library->ImportFilesFromFolder(Option(source.path.string()), result));
        EXPECT_EQ(result.skipped_files, (std::vector<std::string>{collectionFiles::UuidText(collection)}));
        EXPECT_EQ(RowOf(VelkUuid(0, 6, 7, 0)).info().name(), "Kept");
        EXPECT_EQ(RowOf(VelkUuid(0, 6, 7, 1)).info().name(), "Kept");
    }
}

// The information about a collection is put together from two places: the names come from the rows
// its bank import wrote, the sizes from the files in the folder.
TEST_F(SoundLibraryCollectionsTest, CollectionInformationComesFromTheFirstMultiSamplesRowAndTheBankFolder)
{
    const VelkUuid user = collectionFiles::BankUuid(2, 5);
    const VelkUuid maker = collectionFiles::BankUuid(0, 6);
    SoundLibraryBase::SampleCollectionInfo info;
    // Before the bank is imported neither query knows the collection, and both return false.
    EXPECT_FALSE(library->GetSampleCollectionPreload(Poco::UUID(user)));
    EXPECT_FALSE(library->GetSampleCollectionInfo(Poco::UUID(user), info));

    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(ImportFile(collectionFiles::WriteBankFile(source.path.string(), 2,
                                                          collectionFiles::Bank("User", 5, "Mine", {{"A"}, {"B"}})),
                           result));
    ASSERT_TRUE(ImportFile(
        collectionFiles::WriteBankFile(source.path.string(), 0, collectionFiles::Bank("Velk", 6, "Theirs", {{"C"}})),
        result));
    const std::string folder = library->GetFilePathForUuid(Poco::UUID(user)).parent().toString();
    // Two data files of different length, 300 and 120 bytes. The RAM size expected below is 120,
    // so the second is the one counted as preloaded data.
    collectionFiles::WritePcmDataFile(folder, 2, 5, 0, std::string(300, 'a'));
    collectionFiles::WritePcmDataFile(folder, 2, 5, -2, std::string(120, 'c'));
    uint64_t folderBytes = 0;
    // Sums the files after the two data files are written, so the expected storage size covers the
    // bank file and both of them.
    for(const auto& entry : collectionFs::directory_iterator(folder))
        folderBytes += entry.file_size();

    // Adding the same collection again with the flag turned off must overwrite the stored flag,
    // and each call must announce the collection.
    for(bool preload : {true, false})
    {
        SCOPED_TRACE(preload);
        listener.events.clear();
        library->AddSampleCollection(user, preload);
        ASSERT_TRUE(library->GetSampleCollectionInfo(Poco::UUID(user), info));
        EXPECT_EQ(info.name, "Mine");
        EXPECT_EQ(info.vendor_name, "User");
        EXPECT_EQ(info.storage_size_bytes, folderBytes);
        EXPECT_EQ(info.ram_size_bytes, 120u);
        EXPECT_EQ(info.preload, preload);
        EXPECT_EQ(library->GetSampleCollectionPreload(Poco::UUID(user)), preload);
        EXPECT_EQ(listener.events,
                  (std::vector<std::string>{"collection " + collectionFiles::UuidText(user) + " Mine"}));
    }

    // Without a precache file there is nothing to preload.
    library->AddBankToSampleCollectionInfo(maker, true);
    ASSERT_TRUE(library->GetSampleCollectionInfo(Poco::UUID(maker), info));
    EXPECT_EQ(info.name, "Theirs");
    EXPECT_EQ(info.vendor_name, "Velk");
    EXPECT_FALSE(info.preload);
    EXPECT_EQ(info.ram_size_bytes, 0u);
    EXPECT_EQ(info.storage_size_bytes,
              collectionFs::file_size(library->GetFilePathForUuid(Poco::UUID(maker)).toString()));
}

// Walks one folder with a good bank, its two data files and two files that bear bank names but are
// not usable banks. It is imported three times: as a dry run, with preloading, and again without
// asking for it.
TEST_F(SoundLibraryCollectionsTest, FolderImportLoadsBanksSkipsThoseThatDoNotOpenAndPreloadsAfterTheCommit)
{
    const VelkUuid bankUuid = collectionFiles::BankUuid(2, 5);
    const std::string folder = source.path.string();
    collectionFiles::WriteBankFile(folder, 2, collectionFiles::Bank("User", 5, "Preloaded", {{"A"}}));
    collectionFiles::WritePcmDataFile(folder, 2, 5, 0, std::string(4000, 'p'));
    collectionFiles::WritePcmDataFile(folder, 2, 5, -2, std::string(100, 'q'));
    // Named as banks: a stored program, and a bank cut short.
    const std::string storedProgram = collectionFiles::UuidText(collectionFiles::BankUuid(2, 7));
    VelkProtocolMessage::ObjectInfo programInfo;
    // A recognisable id for the stored program, used below to show that it did not slip in as a
    // row either.
    programInfo.set_uuid(std::string(16, '\x01'));
    ASSERT_TRUE(Orvane::StorableObjectBase::WriteToFileStatic(source.File(storedProgram), programInfo, "Program", 0,
                                                              &programInfo, true));
    const std::string cut = collectionFiles::UuidText(collectionFiles::BankUuid(2, 8));
    const std::string whole =
        collectionFiles::BytesOf(FlatBankRows::Build(collectionFiles::Bank("User", 8, "Cut", {{"X"}})));
    // Half of a valid bank, so the beginning looks right and the data ends too early.
    collectionFiles::WriteFile(source.File(cut), whole.substr(0, whole.size() / 2));

    SoundLibraryBase::ImportOption option = Option(folder);
    option.dry_run = true;
    SoundLibraryBase::ImportResult dry;
    // The dry run counts by file name and opens nothing, so the two unusable files are counted as
    // well, and no bank is loaded.
    ASSERT_TRUE(library->ImportFilesFromFolder(option, dry));
    EXPECT_EQ(dry.num_pcm_bank_files_imported, 5); // three bank names and two PCM data files
    EXPECT_EQ(context.GetSampleBankManager().GetBank(SampleBankManager::GetBankKey(bankUuid)), nullptr);

    EngineTestKit::TestProduct product;
    product.preload = true;
    option.dry_run = false;
    option.preload_imported_banks = true;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(option, result));
    std::vector<std::string> skipped = result.skipped_files;
    // The order of a folder walk is not fixed. Sorted, the file of bank 7 comes before that of
    // bank 8.
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{storedProgram, cut}));
    // The single multisample "A" of the good bank.
    EXPECT_EQ(result.num_records_imported, 1);
    Poco::UUID programUuid;
    programUuid.copyFrom(programInfo.uuid().data());
    EXPECT_EQ(RowOf(programUuid).id(), 0);
    // Searched for anywhere in the list, since the notices of the added rows are recorded there
    // too.
    EXPECT_NE(std::find(listener.events.begin(), listener.events.end(),
                        "collection " + collectionFiles::UuidText(bankUuid) + " Preloaded"),
              listener.events.end());
    EXPECT_TRUE(library->GetSampleCollectionPreload(Poco::UUID(bankUuid)));
    auto* first = dynamic_cast<Orvane::SampleBankFlat*>(
        context.GetSampleBankManager().GetBank(SampleBankManager::GetBankKey(bankUuid)));
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->IsToBePreloaded()) << "built before its collection was known";

    // The next import keeps the flag the library remembers, and the bank it loads waits for its preload.
    option.preload_imported_banks = false;
    SoundLibraryBase::ImportResult again;
    // Asking for no preload does not clear a flag set earlier: the collection is still marked
    // after this import.
    ASSERT_TRUE(library->ImportFilesFromFolder(option, again));
    EXPECT_TRUE(library->GetSampleCollectionPreload(Poco::UUID(bankUuid)));
    // Looked up again because this import loads the bank anew; the pointer from the earlier import
    // is not used past this point.
    auto* bank = dynamic_cast<Orvane::SampleBankFlat*>(
        context.GetSampleBankManager().GetBank(SampleBankManager::GetBankKey(bankUuid)));
    ASSERT_NE(bank, nullptr);
    ASSERT_TRUE(bank->IsToBePreloaded());
    Orvane::SampleDataSourceBase& data = *bank->GetSample(0)->GetMutableSampleDataSource();
    // Loading the bank with its flag set does not yet fill a cache. The explicit preload call
    // does, taking the count from 0 to 1.
    EXPECT_EQ(data.GetNumStartCaches(), 0);
    ASSERT_TRUE(bank->PreloadSampleCache(nullptr, nullptr));
    EXPECT_EQ(data.GetNumStartCaches(), 1);
}
} // namespace
