#include "Bank/PCM/SampleBankBase.h"
#include "Database/SoundDatabaseView.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"

#include "core/Database/SoundLibraryTestSupport.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
namespace LibraryTestDb = VelkProtocolMessage::SoundDatabase;
namespace fs = std::filesystem;

namespace
{
// Reaches the collection table that the bank import fills, so that tests can make collections known.
struct CollectionTable : SoundLibraryBase
{
    static void Add(SoundLibraryBase& library, const Poco::UUID& uuid, bool preload = false)
    {
        auto& collections = library.*(&CollectionTable::sampleCollections);
        collections[uuid].preload = preload;
    }
};

Poco::UUID MakerUuid(unsigned char type, std::array<unsigned char, 4> index)
{
    const unsigned char bytes[16] = {'V', 'e',  'l', 'k', 0,        0,        0,        0,
                                     0,   type, 3,   0,   index[0], index[1], index[2], index[3]};
    Poco::UUID uuid;
    uuid.copyFrom(reinterpret_cast<const char*>(bytes));
    return uuid;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PreloadListener : public SoundLibraryBase::Listener
{
public:
    void SoundLibrarySampleCollectionPreloadChanged(SoundLibraryBase*, const Poco::UUID& uuid, bool preload) override
    {
        changes.push_back(uuid.toString() + (preload ? " on" : " off"));
    }
    std::vector<std::string> changes;
};

class SoundLibraryTest : public Orvane::DatabaseTest::SoundLibraryFixture
{
protected:
    // A row for the UUID; with a file, a stored file at the UUID's path holding a small payload and the info.
    int64_t AddSound(const Poco::UUID& uuid, bool withFile, uint32_t rating = 0)
    {
        LibraryTestDb::Record record;
        record.set_data_type(LibraryTestDb::DATA_TYPE_PROGRAM);
        VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
        info.set_uuid(BytesOf(uuid));
        info.set_name("Sound " + uuid.toString().substr(0, 4));
        info.set_author("Someone");
        info.add_tag("Dark");
        info.set_rating(rating);
        if(withFile)
        {
            LibraryTestDb::Instrument payload;
            payload.set_main_category("Strings");
            EXPECT_TRUE(Orvane::StorableObjectBase::WriteToFileStatic(library->GetFilePathForUuid(uuid).toString(),
                                                                      payload, "Program", 0, &info, true));
        }
        return AddRecord(record);
    }

    std::string PreferencesPath() const { return (root.path / "Internal" / "SoundLibrary.preferences").string(); }

    const Poco::UUID first{"11111111-0000-4000-8000-000000000001"};
    const Poco::UUID second{"22222222-0000-4000-8000-000000000002"};
    const Poco::UUID third{"33333333-0000-4000-8000-000000000003"};
};

TEST_F(SoundLibraryTest, OneInstanceUntilDeletedThenAFreshEmptyOne)
{
    EXPECT_EQ(SoundLibrary::GetInstance(), library);
    EXPECT_EQ(SoundLibrary::GetInstance(), library);
    delete library;
    SoundLibrary* fresh = SoundLibrary::GetInstance();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetDatabase(), nullptr);
    EXPECT_EQ(fresh->GetTotalFlurrowDataSizeBytes(), 0u);
}

TEST_F(SoundLibraryTest, ThreadsRacingForTheFirstInstanceShareIt)
{
    delete library;
    std::vector<SoundLibrary*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for(size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = SoundLibrary::GetInstance(); });
    for(auto& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    for(SoundLibrary* each : seen)
        EXPECT_EQ(each, seen[0]);
}

TEST_F(SoundLibraryTest, BeforeSetUpEveryQueryFindsNothing)
{
    delete library;
    SoundLibrary& bare = *SoundLibrary::GetInstance();
    LibraryTestDb::Record record;
    std::vector<int64_t> rowIds = {7};
    std::string buffer = "kept";
    uint64_t total = 9;
    SparseSet<int64_t> rows;
    rows.AddSortedValue(1);
    google::protobuf::RepeatedPtrField<LibraryTestDb::Record> records;

    EXPECT_EQ(bare.CreateView(), nullptr);
    EXPECT_FALSE(bare.ReadRecord(1, record));
    EXPECT_FALSE(bare.ReadRecord(first, record));
    EXPECT_FALSE(bare.ReadRecords(rows, records));
    EXPECT_FALSE(bare.GetRowIdsForUuids({first}, rowIds));
    EXPECT_TRUE(rowIds.empty());
    EXPECT_FALSE(bare.ExportToBuffer(1, &buffer, false));
    EXPECT_EQ(buffer, "kept");
    EXPECT_FALSE(bare.GetStorageSize(rows, &total));
    EXPECT_EQ(total, 0u);
}

TEST_F(SoundLibraryTest, RowIdsForUuidsGiveZeroForAnUnknownUuid)
{
    const int64_t a = AddSound(first, false);
    const int64_t c = AddSound(third, false);
    std::vector<int64_t> rows = {99};
    EXPECT_TRUE(library->GetRowIdsForUuids({first, second, third}, rows));
    EXPECT_EQ(rows, (std::vector<int64_t>{a, 0, c}));
    EXPECT_TRUE(library->GetRowIdsForUuids({}, rows));
    EXPECT_TRUE(rows.empty());
}

TEST_F(SoundLibraryTest, ReadRecordsAppendsInAscendingRowOrder)
{
    std::vector<int64_t> ids;
    for(int i = 0; i < 30; ++i)
        ids.push_back(AddSound(Poco::UUID(), false));
    // A long run and two short ids: the table reads the run first.
    SparseSet<int64_t> rows;
    rows.AddSortedValue(ids[1]);
    rows.AddSortedValue(ids[3]);
    rows.AddRange({ids[10], ids[29] + 1});
    google::protobuf::RepeatedPtrField<LibraryTestDb::Record> records;
    records.Add()->set_id(-1);
    ASSERT_TRUE(library->ReadRecords(rows, records));
    ASSERT_EQ(records.size(), 1 + 2 + 20);
    EXPECT_EQ(records[0].id(), -1) << "entries already there stay";
    for(int i = 2; i < records.size(); ++i)
        EXPECT_LT(records[i - 1].id(), records[i].id());

    LibraryTestDb::Record record;
    EXPECT_TRUE(library->ReadRecord(ids[4], record));
    EXPECT_EQ(record.id(), ids[4]);
    EXPECT_FALSE(library->ReadRecord(ids[29] + 1, record));
}

TEST_F(SoundLibraryTest, FilePathsFollowTheKindOfUuid)
{
    const std::string sounds = (root.path / "Internal" / "SoundLibrary" / "Sounds").string();
    const std::string collections = (root.path / "Internal" / "Collections").string();
    struct Case
    {
        const char* name;
        Poco::UUID uuid;
        std::string path;
    };
    const Case cases[] = {
        {"whole collection", MakerUuid(1, {0xFF, 0xFF, 0xFF, 0xFF}),
         collections + "/Sample/00-0003/56656c6b-0000-0000-0001-0300ffffffff"},
        {"item of a sample collection", MakerUuid(1, {5, 0, 0, 0}),
         sounds + "/9B/56656c6b-0000-0000-0001-030005000000"},
        {"collection type 4", MakerUuid(4, {5, 0, 0, 0}),
         collections + "/Sample/00-0003/56656c6b-0000-0000-0004-030005000000"},
        {"ordinary uuid", first,
         sounds + "/" + Orvane::UuidUtil::GetUuid8BitHashString(BytesOf(first).data()) + "/" + first.toString()},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(library->GetFilePathForUuid(c.uuid).toString(), c.path);
    }
}

TEST_F(SoundLibraryTest, ExportToBuffersStopsAtTheFirstMissingFile)
{
    const std::vector<int64_t> rows = {AddSound(first, true), AddSound(second, false), AddSound(third, true)};
    std::vector<std::string> buffers = {"a", "b", "c", "d"};
    EXPECT_TRUE(library->ExportToBuffers({}, &buffers, false, 1));
    EXPECT_TRUE(buffers.empty());

    buffers = {"x", "y", "z", "surplus"};
    EXPECT_FALSE(library->ExportToBuffers(rows, &buffers, false, 1));
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[0], ReadFile(library->GetFilePathForUuid(first).toString()));
    EXPECT_EQ(buffers[1], "y");
    EXPECT_EQ(buffers[2], "z");
}

TEST_F(SoundLibraryTest, ExportWithoutRatingClearsOnlyTheRating)
{
    const int64_t unrated = AddSound(first, true, 0);
    const int64_t rated = AddSound(second, true, 3);
    const std::string unratedFile = ReadFile(library->GetFilePathForUuid(first).toString());

    std::string buffer;
    ASSERT_TRUE(library->ExportToBuffer(unrated, &buffer, true));
    EXPECT_EQ(buffer, unratedFile);

    ASSERT_TRUE(library->ExportToBuffer(rated, &buffer, true));
    VelkProtocolMessage::ObjectInfo exported, stored;
    ASSERT_TRUE(Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(buffer, &exported));
    ASSERT_TRUE(Orvane::StorableObjectBase::ReadObjectInfoFromFile(library->GetFilePathForUuid(second).toString(),
                                                                   &stored, nullptr));
    EXPECT_EQ(exported.rating(), 0u);
    stored.set_rating(0);
    EXPECT_EQ(exported.DebugString(), stored.DebugString()) << "every other field kept";
    LibraryTestDb::Instrument payload;
    EXPECT_TRUE(Orvane::StorableObjectBase::ReadFromFileStatic(library->GetFilePathForUuid(second).toString(), payload,
                                                               "Program", 0, nullptr));

    ASSERT_TRUE(library->ExportToBuffer(rated, &buffer, false));
    EXPECT_EQ(buffer, ReadFile(library->GetFilePathForUuid(second).toString())) << "with the rating: the file";
}

TEST_F(SoundLibraryTest, ExportReadsFilesOfSeveralChunksWhole)
{
    const int64_t row = AddSound(first, false);
    std::string bytes(SoundLibrary::ExportChunkSizeBytes * 2 + 17, '\0');
    std::mt19937 random(7);
    for(char& byte : bytes)
        byte = char(random());
    const std::string path = library->GetFilePathForUuid(first).toString();
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;

    std::string buffer;
    ASSERT_TRUE(library->ExportToBuffer(row, &buffer, false));
    EXPECT_TRUE(buffer == bytes);

    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    ASSERT_TRUE(library->ExportToBuffer(row, &buffer, false));
    EXPECT_TRUE(buffer.empty()) << "an empty file gives an empty buffer";
}

TEST_F(SoundLibraryTest, ExportOfAMissingUnopenableOrShortFileFailsAndKeepsTheBuffer)
{
    const int64_t missing = AddSound(first, false);
    const int64_t folder = AddSound(second, false);
    fs::create_directories(library->GetFilePathForUuid(second).toString());
    for(const auto& [row, excludeRating] : std::vector<std::pair<int64_t, bool>>{
            {missing, false}, {missing, true}, {folder, false}, {folder, true}, {12345, false}})
    {
        std::string buffer = "untouched";
        EXPECT_FALSE(library->ExportToBuffer(row, &buffer, excludeRating)) << row;
        EXPECT_EQ(buffer, "untouched");
    }

    // A file that claims more bytes than a read delivers (a kernel attribute file: 4096 bytes, a few readable).
    const char* attribute = "/sys/devices/system/cpu/online";
    std::error_code error;
    if(fs::file_size(attribute, error) <= ReadFile(attribute).size() || error)
        GTEST_SKIP() << "no attribute file that reads short";
    const int64_t shortRow = AddSound(third, false);
    const fs::path link = library->GetFilePathForUuid(third).toString();
    fs::create_directories(link.parent_path());
    fs::create_symlink(attribute, link);
    std::string buffer = "untouched";
    EXPECT_FALSE(library->ExportToBuffer(shortRow, &buffer, false));
    EXPECT_FALSE(library->ExportToBuffer(shortRow, &buffer, true));
    EXPECT_EQ(buffer, "untouched");
}

TEST_F(SoundLibraryTest, StorageSizeSumsTheStoredFilesUpToTheFirstMissingOne)
{
    const int64_t a = AddSound(first, true);
    const int64_t b = AddSound(second, false);
    const int64_t c = AddSound(third, true);
    const uint64_t firstSize = fs::file_size(library->GetFilePathForUuid(first).toString());
    const uint64_t thirdSize = fs::file_size(library->GetFilePathForUuid(third).toString());

    uint64_t total = 77;
    EXPECT_TRUE(library->GetStorageSize(SparseSet<int64_t>(), &total));
    EXPECT_EQ(total, 0u);

    SparseSet<int64_t> rows;
    rows.AddRange({a, c + 1});
    EXPECT_FALSE(library->GetStorageSize(rows, &total));
    EXPECT_EQ(total, firstSize);

    rows.RemoveRange({b, b + 1});
    EXPECT_TRUE(library->GetStorageSize(rows, &total));
    EXPECT_EQ(total, firstSize + thirdSize);
}

TEST_F(SoundLibraryTest, PreloadSettingsAreWrittenAndTold)
{
    const Poco::UUID known = MakerUuid(1, {0xFF, 0xFF, 0xFF, 0xFF});
    CollectionTable::Add(*library, known);
    PreloadListener listener;
    library->listeners.Add(&listener);

    EXPECT_TRUE(library->SetSampleCollectionPreload(first, true));
    EXPECT_TRUE(listener.changes.empty()) << "an unknown collection";
    EXPECT_TRUE(fs::exists(PreferencesPath())) << "still rewrites the preferences";

    EXPECT_TRUE(library->SetSampleCollectionPreload(known, true));
    EXPECT_EQ(listener.changes, (std::vector<std::string>{known.toString() + " on"}));
    EXPECT_TRUE(library->GetSampleCollectionPreload(known));

    // The file cannot be replaced: false, the flag kept in memory and the old file left.
    fs::remove(PreferencesPath());
    fs::create_directories(fs::path(PreferencesPath()) / "blocker");
    EXPECT_FALSE(library->SetSampleCollectionPreload(known, false));
    EXPECT_FALSE(library->GetSampleCollectionPreload(known));
    EXPECT_TRUE(fs::exists(fs::path(PreferencesPath()) / "blocker"));
    library->listeners.Remove(&listener);
}

TEST_F(SoundLibraryTest, TheBanksPreloadQuestionAsksTheLibrary)
{
    const Orvane::VelkUuid bank = Orvane::VelkUuid::VoiceModel(3);
    Poco::UUID bankUuid = bank;
    ASSERT_NE(Orvane::SampleBankBase::sCollectionPreloadFlagHook, nullptr);
    EXPECT_FALSE(Orvane::SampleBankBase::sCollectionPreloadFlagHook(bank)) << "unknown collection";
    CollectionTable::Add(*library, bankUuid, true);
    EXPECT_TRUE(Orvane::SampleBankBase::sCollectionPreloadFlagHook(bank));
    delete library;
    EXPECT_EQ(Orvane::SampleBankBase::sCollectionPreloadFlagHook, nullptr);
}

TEST_F(SoundLibraryTest, RecallAppliesEveryEntryInOrderWithoutWriting)
{
    const Poco::UUID known = MakerUuid(1, {0xFF, 0xFF, 0xFF, 0xFF});
    CollectionTable::Add(*library, known);
    PreloadListener listener;
    library->listeners.Add(&listener);

    VelkProtocolMessage::SoundLibraryPreferences preferences;
    const auto add = [&](const std::string& uuid, bool preload)
    {
        auto* entry = preferences.add_preload_collection();
        entry->set_uuid(uuid);
        entry->set_preload(preload);
    };
    add(BytesOf(known), true);
    add(BytesOf(known).substr(0, 15), false); // not an id: skipped
    add(BytesOf(known) + "x", false);
    add(BytesOf(first), true);
    add(BytesOf(known), false);
    library->Recall(preferences);

    EXPECT_EQ(listener.changes, (std::vector<std::string>{known.toString() + " on", known.toString() + " off"}));
    EXPECT_FALSE(library->GetSampleCollectionPreload(known)) << "the last entry wins";
    EXPECT_FALSE(fs::exists(PreferencesPath())) << "a recall writes nothing";
    library->listeners.Remove(&listener);
}

// Reads the container without the storage classes: "Velk", then size-prefixed FileInfo and items.
struct IndependentReader
{
    explicit IndependentReader(std::string bytes) : bytes(std::move(bytes)) {}

    bool Item(std::string& item)
    {
        if(position + 4 > bytes.size())
            return false;
        uint32_t size = 0;
        for(int i = 3; i >= 0; --i)
            size = size << 8 | (unsigned char) bytes[position + (size_t) i];
        position += 4;
        if(position + size > bytes.size())
            return false;
        item = bytes.substr(position, size);
        position += size;
        return true;
    }

    std::string bytes;
    size_t position = 4;
};

TEST_F(SoundLibraryTest, ThePreferencesFileHoldsEveryKnownCollectionInUuidOrder)
{
    const Poco::UUID high = MakerUuid(2, {0xFF, 0xFF, 0xFF, 0xFF});
    const Poco::UUID low = MakerUuid(1, {0xFF, 0xFF, 0xFF, 0xFF});
    CollectionTable::Add(*library, high, true);
    CollectionTable::Add(*library, low, false);
    ASSERT_TRUE(library->SetSampleCollectionPreload(first, true)); // writes

    IndependentReader reader(ReadFile(PreferencesPath()));
    ASSERT_EQ(reader.bytes.substr(0, 4), "Velk");
    std::string header, item, rest;
    ASSERT_TRUE(reader.Item(header));
    VelkProtocolMessage::FileInfo info;
    ASSERT_TRUE(info.ParseFromString(header));
    EXPECT_EQ(info.velk_file_version(), 1);
    ASSERT_EQ(info.payload_info_size(), 1) << "no ObjectInfo";
    EXPECT_EQ(info.payload_info(0).type(), "SoundLibraryPreferences");
    EXPECT_EQ(info.payload_info(0).version(), 0);
    EXPECT_EQ(info.payload_info(0).num_items(), 1);
    ASSERT_TRUE(reader.Item(item));
    EXPECT_FALSE(reader.Item(rest)) << "nothing follows the item";

    VelkProtocolMessage::SoundLibraryPreferences preferences;
    ASSERT_TRUE(preferences.ParseFromString(item));
    ASSERT_EQ(preferences.preload_collection_size(), 2);
    EXPECT_EQ(preferences.preload_collection(0).uuid(), BytesOf(low));
    EXPECT_FALSE(preferences.preload_collection(0).preload());
    EXPECT_EQ(preferences.preload_collection(1).uuid(), BytesOf(high));
    EXPECT_TRUE(preferences.preload_collection(1).preload());

    // A new library over the same root reads it back at set-up.
    delete library;
    library = SoundLibrary::GetInstance();
    CollectionTable::Add(*library, high, false);
    ASSERT_TRUE(library->SetUp());
    EXPECT_TRUE(library->GetSampleCollectionPreload(high));
}

TEST_F(SoundLibraryTest, ViewsAreCreatedOverTheDatabase)
{
    AddSound(first, false);
    AddSound(second, false);
    std::unique_ptr<Orvane::SoundDatabaseViewBase> all = library->CreateView();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->CountResults(), 2);
    EXPECT_EQ(all->GetSoundLibrary(), library);

    LibraryTestDb::SearchCondition search;
    search.set_keyword(second.toString().substr(0, 4));
    google::protobuf::RepeatedField<int> columns;
    columns.Add(LibraryTestDb::COLUMN_NAME);
    std::unique_ptr<Orvane::SoundDatabaseViewBase> some =
        library->CreateView(columns, LibraryTestDb::SortCondition(), search);
    ASSERT_NE(some, nullptr);
    EXPECT_EQ(some->CountResults(), 1);
    EXPECT_EQ(some->GetAssociatedSoundList(), nullptr);
}
} // namespace

namespace
{
enum class Damage
{
    none,
    cutTo100Bytes,
    notADatabase,
    damagedPages,
    foreignTable
};

void DamageDatabase(const std::string& file, Damage damage)
{
    switch(damage)
    {
    case Damage::none:
        break;
    case Damage::cutTo100Bytes:
        fs::resize_file(file, 100);
        break;
    case Damage::notADatabase:
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "these bytes were never a database";
        break;
    }
    case Damage::damagedPages:
    {
        // Every page after the first (which holds the schema) is overwritten.
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        const auto size = (std::streamoff) fs::file_size(file);
        ASSERT_GT(size, 8192);
        out.seekp(4096);
        for(std::streamoff at = 4096; at < size; ++at)
            out.put((char) (at * 37 + 11));
        break;
    }
    case Damage::foreignTable:
    {
        // Column definitions that only begin like the wanted ones pass the upgrade's prefix comparison.
        fs::remove(file);
        Poco::Data::SQLite::Connector::registerConnector(); // no library holds the connector now
        {
            Poco::Data::Session other("SQLite", file);
            other << "PRAGMA journal_mode=WAL", Poco::Data::Keywords::now; // as the library keeps its files
            other << "CREATE TABLE Sounds(I, U, D)", Poco::Data::Keywords::now;
            other << "INSERT INTO Sounds VALUES('x', 'y', 'z')", Poco::Data::Keywords::now;
        }
        Poco::Data::SQLite::Connector::unregisterConnector();
        break;
    }
    }
}

std::vector<std::string> FilesAside(const fs::path& folder)
{
    std::vector<std::string> names;
    for(const auto& entry : fs::directory_iterator(folder))
        if(entry.path().filename().string().rfind("SoundDatabase.db.corrupt-", 0) == 0)
            names.push_back(entry.path().string());
    return names;
}
} // namespace

TEST_F(SoundLibraryTest, ADamagedDatabaseIsMovedAsideAndRebuiltFromTheFiles)
{
    struct DamageCase
    {
        const char* name;
        Damage damage;
    };
    const DamageCase cases[] = {
        {"intact", Damage::none},
        {"cut to 100 bytes", Damage::cutTo100Bytes},
        {"not a database", Damage::notADatabase},
        {"damaged pages", Damage::damagedPages},
        {"a foreign table passing the prefix comparison", Damage::foreignTable},
    };
    const fs::path internal = root.path / "Internal";
    for(const DamageCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        for(const std::string& aside : FilesAside(internal))
            fs::remove(aside);
        const int64_t kept = AddSound(first, true);
        AddSound(second, true);
        AddSound(third, false);      // a row without a file: only a rebuild drops it
        for(int i = 0; i < 200; ++i) // enough pages to damage some
            AddSound(Poco::UUID("44444444-0000-4000-8000-" + std::to_string(100000000000 + i)), false);

        const std::string file = library->GetDatabaseFile().toString();
        delete library; // closes the file
        DamageDatabase(file, c.damage);
        const std::string damagedBytes = ReadFile(file);

        library = SoundLibrary::GetInstance();
        ASSERT_TRUE(library->SetUp());
        database = library->GetDatabase();
        LibraryTestDb::Record record;
        EXPECT_TRUE(library->ReadRecord(first, record));
        EXPECT_EQ(record.info().name(), "Sound 1111");
        EXPECT_TRUE(library->ReadRecord(second, record));
        std::string problem;
        EXPECT_TRUE(database->CheckFile(library->GetDatabaseFile().toString(), problem)) << problem;

        const std::vector<std::string> aside = FilesAside(internal);
        if(c.damage == Damage::none)
        {
            EXPECT_TRUE(aside.empty());
            EXPECT_TRUE(library->ReadRecord(third, record)) << "an intact database keeps every row";
            EXPECT_TRUE(library->ReadRecord(kept, record));
        }
        else
        {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_TRUE(ReadFile(aside.front()) == damagedBytes) << "the damaged file is kept as it was";
            EXPECT_FALSE(library->ReadRecord(third, record)) << "rows come from the files";
        }
        // A clean start for the next case.
        delete library;
        fs::remove_all(internal);
        library = SoundLibrary::GetInstance();
        ASSERT_TRUE(library->SetUp());
        database = library->GetDatabase();
    }
}

TEST_F(SoundLibraryTest, AFolderAtTheDatabasesPathFailsTheSetUpAtOnceAndStays)
{
    const std::string file = library->GetDatabaseFile().toString();
    delete library;
    fs::remove(file);
    fs::remove(file + "-wal");
    fs::remove(file + "-shm");
    fs::create_directories(fs::path(file) / "inside");

    library = SoundLibrary::GetInstance();
    EXPECT_FALSE(library->SetUp());
    EXPECT_EQ(library->GetDatabase(), nullptr);
    EXPECT_TRUE(fs::is_directory(fs::path(file) / "inside"));
    EXPECT_TRUE(FilesAside(root.path / "Internal").empty());
    database = nullptr;
}
