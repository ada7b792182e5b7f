/*
 * Exercises the sound library against a real SQLite database and real files below a root folder:
 * queries, exports, preload settings, views, and how set-up reacts when the database file is
 * damaged, locked, unreadable or gone. The tests work on one shared instance that the fixture's
 * library pointer names, so a test that deletes the instance has to fetch it again, and the
 * database pointer with it, before using either. AddSound creates a row and, on request, a
 * matching file, which lets a test make rows and files disagree. The set-up tests fill the
 * library, delete it to close the file, alter what is on disk, set up again, and then compare
 * rows, files and messages.
 */
#include "Bank/PCM/SampleBankBase.h"
#include "Database/SQLiteSession.h"
#include "Database/SoundDatabaseView.h"
#include "Storage/StorableObjectBase.h"
#include "Util/ProtobufUtil.h"
#include "Util/UuidUtil.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/Session.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
using Orvane::SQLiteSession;
using Orvane::DatabaseTest::DatabaseHolder;
using Orvane::DatabaseTest::SetUpOutcome;
using Orvane::DatabaseTest::SetUpWithoutRootRights;
namespace LibraryTestDb = VelkProtocolMessage::SoundDatabase;
namespace fs = std::filesystem;

namespace
{
// Reaches the collection table that the bank import fills, so that tests can make collections known.
struct CollectionTable : SoundLibraryBase
{
    // Writes straight into the table, so no listener is told and no preferences file is written.
    // An entry that already exists keeps its place and only has its preload flag overwritten.
    static void Add(SoundLibraryBase& library, const Poco::UUID& uuid, bool preload = false)
    {
        // The member is named through the derived class, as protected access demands. The
        // resulting pointer to member has the base's type, so it can be applied to a library that
        // is not a CollectionTable itself.
        auto& collections = library.*(&CollectionTable::sampleCollections);
        collections[uuid].preload = preload;
    }
};

// Builds a UUID from the fixed bytes "Velk", a type and a four-byte index. Type 1 with four index
// bytes of 0xFF reads as 56656c6b-0000-0000-0001-0300ffffffff: the type lands in byte 9 and the
// index in the last four bytes.
Poco::UUID MakerUuid(unsigned char type, std::array<unsigned char, 4> index)
{
    const unsigned char bytes[16] = {'V', 'e',  'l', 'k', 0,        0,        0,        0,
                                     0,   type, 3,   0,   index[0], index[1], index[2], index[3]};
    Poco::UUID uuid;
    // copyFrom takes 16 bytes in network order, so the text form shows them in the order of the
    // array above, whatever the machine's byte order.
    uuid.copyFrom(reinterpret_cast<const char*>(bytes));
    return uuid;
}

// Returns the raw bytes of a file. One that cannot be opened gives an empty string, the same as an
// empty file, so a caller that needs to tell the two apart must check for existence itself.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Notes each notification as text in the order of arrival, so that a test can compare the whole
// sequence at once and notice an extra or a swapped one. The library gets its address, and the
// tests take it off the list before it goes out of scope.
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
        // The name carries the first four characters of the UUID, so the first sound is called
        // "Sound 1111". The set-up test looks for that name after a rebuild, and the view test
        // searches for "2222".
        info.set_name("Sound " + uuid.toString().substr(0, 4));
        info.set_author("Someone");
        info.add_tag("Dark");
        info.set_rating(rating);
        if(withFile)
        {
            LibraryTestDb::Instrument payload;
            payload.set_main_category("Strings");
            // The file's header gets the same ObjectInfo that goes into the row, which is why a
            // rebuild from the files can bring back the name and the UUID without the old table.
            EXPECT_TRUE(Orvane::StorableObjectBase::WriteToFileStatic(library->GetFilePathForUuid(uuid).toString(),
                                                                      payload, "Program", 0, &info, true));
        }
        return AddRecord(record);
    }

    std::string PreferencesPath() const { return (root.path / "Internal" / "SoundLibrary.preferences").string(); }

    // The leading digits differ because names and searches use only the first four characters.
    const Poco::UUID first{"11111111-0000-4000-8000-000000000001"};
    const Poco::UUID second{"22222222-0000-4000-8000-000000000002"};
    const Poco::UUID third{"33333333-0000-4000-8000-000000000003"};
};

// After the delete the fixture's pointer is stale, so the test goes on with the fresh instance
// only. No set-up has run on that one, hence its null database and zero size.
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

// The existing instance is deleted first, as otherwise the threads would merely find it and
// nothing would race to create one.
TEST_F(SoundLibraryTest, ThreadsRacingForTheFirstInstanceShareIt)
{
    delete library;
    // Sized before the threads start and not resized after that. Each thread writes its own slot,
    // so the writes need no lock, and the joins make them visible to the checks below.
    std::vector<SoundLibrary*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value, since the loop variable has moved on by the time a thread
    // runs.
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
    // The outputs start with contents so that the checks can tell a cleared output from an
    // untouched one: a query before set-up empties the row ids and zeroes the total, but leaves
    // the export buffer as it was.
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

// The answer is matched to the question by position: asking for first, second and third gives {a,
// 0, c}, so a caller can pair ids with UUIDs by index. The old 99 is dropped, and an empty list
// succeeds with an empty answer.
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
    // The end is exclusive, so this range holds ids[10] to ids[29], which is 20 rows. With the two
    // single ids and the entry placed in the output beforehand, 1 + 2 + 20 = 23 records are
    // expected.
    rows.AddRange({ids[10], ids[29] + 1});
    google::protobuf::RepeatedPtrField<LibraryTestDb::Record> records;
    records.Add()->set_id(-1);
    ASSERT_TRUE(library->ReadRecords(rows, records));
    ASSERT_EQ(records.size(), 1 + 2 + 20);
    EXPECT_EQ(records[0].id(), -1) << "entries already there stay";
    // Starts at 2 to compare the first two records that were read, entries 1 and 2; entry 0 is the
    // one put there by hand.
    for(int i = 2; i < records.size(); ++i)
        EXPECT_LT(records[i - 1].id(), records[i].id());

    LibraryTestDb::Record record;
    EXPECT_TRUE(library->ReadRecord(ids[4], record));
    EXPECT_EQ(record.id(), ids[4]);
    // One past the last id that was added, so no row has it.
    EXPECT_FALSE(library->ReadRecord(ids[29] + 1, record));
}

// Pins the mapping from UUID to path, because files already stored are found again only while it
// stays the same. Both the type and the index of a "Velk" UUID decide which tree it belongs to.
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
    // Type 1 goes to the Collections tree when its index is all 0xFF, but among the sounds when
    // the index is 5. Type 4 goes to the Collections tree even with index 5. An ordinary UUID lies
    // among the sounds, in a subfolder named by the 8-bit hash of its bytes.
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
    // Only the middle sound lacks a file, so the export has one success behind it and one possible
    // success ahead of it when it fails.
    const std::vector<int64_t> rows = {AddSound(first, true), AddSound(second, false), AddSound(third, true)};
    std::vector<std::string> buffers = {"a", "b", "c", "d"};
    // Nothing to export counts as success, and the four old buffers are dropped to match the empty
    // list.
    EXPECT_TRUE(library->ExportToBuffers({}, &buffers, false, 1));
    EXPECT_TRUE(buffers.empty());

    buffers = {"x", "y", "z", "surplus"};
    // The buffers are first cut to one per row, which removes "surplus". The first is filled, the
    // second row fails, and the third is not tried although its file exists, so "y" and "z" stay.
    EXPECT_FALSE(library->ExportToBuffers(rows, &buffers, false, 1));
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[0], ReadFile(library->GetFilePathForUuid(first).toString()));
    EXPECT_EQ(buffers[1], "y");
    EXPECT_EQ(buffers[2], "z");
}

// A stored file whose header claims an item of 2,000,000,000 bytes, its bytes a hole: the load refuses it from the
// claim, reading no further. The address space is capped meanwhile, so a whole read cannot take the machine's memory.
TEST_F(SoundLibraryTest, ALoadRefusesAStoredFileWhoseHeaderClaimsAnItemOverTheLimitWithoutReadingIt)
{
    const int64_t row = AddSound(first, true);
    const std::string path = library->GetFilePathForUuid(first).toString();
    std::string bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), 12u);
    uint32_t headerLength = 0;
    std::memcpy(&headerLength, bytes.data() + 4, 4);
    // The file starts with four bytes of magic and a four-byte header length, then the header,
    // then the item's own length. A header of 100 bytes therefore puts the item's length at offset
    // 108.
    const size_t item = 8 + headerLength;
    ASSERT_LE(item + 4, bytes.size());
    constexpr uint32_t claimed = 2000000000;
    std::memcpy(&bytes[item], &claimed, 4); // little-endian, as the file is
    // Keeps the real header and the forged length, and cuts everything after them. The resize
    // below then extends the file with a hole, so that its size agrees with the claim.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, item + 4);
    fs::resize_file(path, item + 4 + claimed); // sparse: costs no disk
    ASSERT_GT(fs::file_size(path), 2000000000u);

    LibraryTestDb::Record record;
    // The outputs start at the opposite of what is expected, so a call that leaves them alone
    // fails the checks.
    std::string read = "kept";
    bool fileFound = true;
    bool answered = false;
    testing::internal::CaptureStderr();
    {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // they reserve more than any cap
        rlimit saved{};
        ::getrlimit(RLIMIT_AS, &saved);
        // The first number in statm is the whole size of the process in pages, which is the
        // quantity that RLIMIT_AS limits.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit capped = saved;
        // Allows 1 GiB (1,073,741,824 bytes) beyond what is mapped now, which is less than the
        // 2,000,000,000 bytes claimed, so reading the item whole would fail to allocate. The
        // minimum keeps a limit that is already lower.
        capped.rlim_cur = std::min<rlim_t>(saved.rlim_cur, (rlim_t) pages * ::sysconf(_SC_PAGESIZE) + (1ull << 30));
        ::setrlimit(RLIMIT_AS, &capped);
#endif
        // Only this call runs under the cap. The old limit is restored before the checks, which
        // build strings of their own.
        answered = library->ReadRecordWithFile(row, record, read, fileFound);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        ::setrlimit(RLIMIT_AS, &saved);
#endif
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(answered) << "the row is read";
    EXPECT_EQ(record.info().uuid(), BytesOf(first));
    EXPECT_FALSE(fileFound) << "a file over the limit is not found";
    EXPECT_TRUE(read.empty()) << read.size() << " bytes read";
    // With the item's length at offset 108, the file is 108 + 4 + 2000000000 = 2000000112 bytes
    // long and the declared minimum is 2000000116. Both figures are checked in the message, along
    // with the item's size.
    EXPECT_NE(said.find("'" + path + "' cannot be read: it is " + std::to_string(item + 4 + claimed) +
                        " bytes long, and its header declares at least " + std::to_string(item + 8 + claimed) +
                        " bytes, with an item of 2000000000 bytes, over the limit"),
              std::string::npos)
        << said;
}

TEST_F(SoundLibraryTest, ExportWithoutRatingClearsOnlyTheRating)
{
    const int64_t unrated = AddSound(first, true, 0);
    const int64_t rated = AddSound(second, true, 3);
    const std::string unratedFile = ReadFile(library->GetFilePathForUuid(first).toString());

    std::string buffer;
    ASSERT_TRUE(library->ExportToBuffer(unrated, &buffer, true));
    // With no rating to clear, the export equals the file byte for byte even though the rating was
    // asked to be left out.
    EXPECT_EQ(buffer, unratedFile);

    ASSERT_TRUE(library->ExportToBuffer(rated, &buffer, true));
    VelkProtocolMessage::ObjectInfo exported, stored;
    // Reads the info back from the buffer rather than comparing bytes, since clearing a rating
    // changes the header and the export can no longer equal the file.
    ASSERT_TRUE(Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(buffer, &exported));
    ASSERT_TRUE(Orvane::StorableObjectBase::ReadObjectInfoFromFile(library->GetFilePathForUuid(second).toString(),
                                                                   &stored, nullptr));
    EXPECT_EQ(exported.rating(), 0u);
    // Brings the one permitted difference into line, so that comparing the two texts covers all
    // the other fields at once.
    stored.set_rating(0);
    EXPECT_EQ(exported.DebugString(), stored.DebugString()) << "every other field kept";
    LibraryTestDb::Instrument payload;
    // Reads the stored file again after the export, to show that clearing the rating touched the
    // buffer and not the file on disk.
    EXPECT_TRUE(Orvane::StorableObjectBase::ReadFromFileStatic(library->GetFilePathForUuid(second).toString(), payload,
                                                               "Program", 0, nullptr));

    ASSERT_TRUE(library->ExportToBuffer(rated, &buffer, false));
    EXPECT_EQ(buffer, ReadFile(library->GetFilePathForUuid(second).toString())) << "with the rating: the file";
}

TEST_F(SoundLibraryTest, ExportReadsFilesOfSeveralChunksWhole)
{
    const int64_t row = AddSound(first, false);
    // Two full chunks and 17 bytes more, so the read has to pass two chunk borders and finish with
    // a partial chunk.
    std::string bytes(SoundLibrary::ExportChunkSizeBytes * 2 + 17, '\0');
    // A fixed seed gives the same bytes on each run. Varied contents make a chunk that is
    // repeated, swapped or left out show up as a difference, which a constant fill would hide. The
    // bytes form no valid container, so this also shows that an export with the rating copies
    // without parsing.
    std::mt19937 random(7);
    for(char& byte : bytes)
        byte = char(random());
    const std::string path = library->GetFilePathForUuid(first).toString();
    // AddSound was told to write no file, so the UUID's folder may not be there yet.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;

    std::string buffer;
    ASSERT_TRUE(library->ExportToBuffer(row, &buffer, false));
    // Compared inside EXPECT_TRUE, so that a failure does not print the contents of both buffers.
    EXPECT_TRUE(buffer == bytes);

    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    ASSERT_TRUE(library->ExportToBuffer(row, &buffer, false));
    EXPECT_TRUE(buffer.empty()) << "an empty file gives an empty buffer";
}

TEST_F(SoundLibraryTest, ExportOfAMissingUnopenableOrShortFileFailsAndKeepsTheBuffer)
{
    const int64_t missing = AddSound(first, false);
    const int64_t folder = AddSound(second, false);
    // A folder at the sound's own path exists but cannot be read as a file, which sets it apart
    // from the sound that has nothing at its path.
    fs::create_directories(library->GetFilePathForUuid(second).toString());
    // Both settings of the rating flag are tried, because leaving the rating out has to look into
    // the file while the plain export only copies it. The last entry, 12345, is an id that no row
    // has.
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
    // The size call must come first, as it sets the error that is tested last. On failure it
    // returns the largest value, so the comparison is false and the error decides. The skip ends
    // the test here, with the cases above already checked.
    if(fs::file_size(attribute, error) <= ReadFile(attribute).size() || error)
        GTEST_SKIP() << "no attribute file that reads short";
    const int64_t shortRow = AddSound(third, false);
    const fs::path link = library->GetFilePathForUuid(third).toString();
    fs::create_directories(link.parent_path());
    // The link makes the library's own path lead to the attribute file: the size promises more
    // bytes than the read delivers. The export must notice the shortfall and not hand out a
    // truncated buffer as a success.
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
    // An empty set succeeds and replaces the old 77 with 0, so the total is not added to what the
    // caller had there.
    EXPECT_TRUE(library->GetStorageSize(SparseSet<int64_t>(), &total));
    EXPECT_EQ(total, 0u);

    SparseSet<int64_t> rows;
    rows.AddRange({a, c + 1});
    // The range covers all three rows. The second has no file, so the sum stops there, and the
    // total holds the first file's size without the third's.
    EXPECT_FALSE(library->GetStorageSize(rows, &total));
    EXPECT_EQ(total, firstSize);

    // Takes the middle row out of the range and leaves two separate pieces, which the sum must
    // both visit.
    rows.RemoveRange({b, b + 1});
    EXPECT_TRUE(library->GetStorageSize(rows, &total));
    EXPECT_EQ(total, firstSize + thirdSize);
}

// Covers the three effects of a change separately: the flag in memory, the notification, and the
// file. They can part ways, as an unknown collection still causes a write and a failed write still
// changes the flag.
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
    // A folder with something in it stands where the file belongs. It can be neither opened for
    // writing nor replaced by a rename, so the write fails even for root, whom file permissions
    // would not stop.
    fs::create_directories(fs::path(PreferencesPath()) / "blocker");
    EXPECT_FALSE(library->SetSampleCollectionPreload(known, false));
    EXPECT_FALSE(library->GetSampleCollectionPreload(known));
    EXPECT_TRUE(fs::exists(fs::path(PreferencesPath()) / "blocker"));
    library->listeners.Remove(&listener);
}

// The bank asks through a static function pointer, which is set while a library exists and null
// after the library is deleted. A caller of the hook therefore has to test it for null first.
TEST_F(SoundLibraryTest, TheBanksPreloadQuestionAsksTheLibrary)
{
    const Orvane::VelkUuid bank = Orvane::VelkUuid::VoiceModel(3);
    Poco::UUID bankUuid = bank;
    ASSERT_NE(Orvane::SampleBankBase::sCollectionPreloadFlagHook, nullptr);
    EXPECT_FALSE(Orvane::SampleBankBase::sCollectionPreloadFlagHook(bank)) << "unknown collection";
    // Enters the collection with its flag already on, under the same UUID that the hook is asked
    // about, so the answer changes from false to true by this entry alone.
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
    // Takes the id as raw bytes, not as a UUID, so that entries of the wrong length can be put
    // into the message.
    const auto add = [&](const std::string& uuid, bool preload)
    {
        auto* entry = preferences.add_preload_collection();
        entry->set_uuid(uuid);
        entry->set_preload(preload);
    };
    // The entries are, in order: the known collection on, ids of 15 and 17 bytes, an unknown
    // collection on, and the known collection off. Exactly two notifications are expected, "on"
    // and then "off", so the others tell the listener nothing and an early entry is not merged
    // with a later one for the same id.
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

    // Takes the next size-prefixed block and moves past it. Gives false at the end of the data,
    // and also when the prefix promises more than is left; in that second case the position has
    // already passed the prefix, so reading on after a false makes no sense.
    bool Item(std::string& item)
    {
        if(position + 4 > bytes.size())
            return false;
        uint32_t size = 0;
        // Puts the little-endian size together from its highest byte down: 05 01 00 00 gives 0, 0,
        // 1 and then 0x105, which is 261. The cast to unsigned char keeps a byte above 0x7F from
        // being sign-extended into the higher bits.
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
    // Starts behind the four bytes "Velk", which the caller checks itself.
    size_t position = 4;
};

TEST_F(SoundLibraryTest, ThePreferencesFileHoldsEveryKnownCollectionInUuidOrder)
{
    const Poco::UUID high = MakerUuid(2, {0xFF, 0xFF, 0xFF, 0xFF});
    const Poco::UUID low = MakerUuid(1, {0xFF, 0xFF, 0xFF, 0xFF});
    // The higher UUID goes in first, so the ascending order expected in the file cannot simply be
    // the order of insertion.
    CollectionTable::Add(*library, high, true);
    CollectionTable::Add(*library, low, false);
    // The UUID asked for is not a known collection: the call serves only to trigger the write, and
    // the two entries expected below show that it does not add itself to the file.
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
    // The new library starts without collections, and a recall passes over those it does not know,
    // so this one has to be entered before set-up. Its flag is false here, so a true afterwards
    // can only come from the file.
    CollectionTable::Add(*library, high, false);
    ASSERT_TRUE(library->SetUp());
    EXPECT_TRUE(library->GetSampleCollectionPreload(high));
}

// Checks that a view with no condition sees every row, and that one with a condition searches only
// the columns it was given.
TEST_F(SoundLibraryTest, ViewsAreCreatedOverTheDatabase)
{
    AddSound(first, false);
    AddSound(second, false);
    std::unique_ptr<Orvane::SoundDatabaseViewBase> all = library->CreateView();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->CountResults(), 2);
    EXPECT_EQ(all->GetSoundLibrary(), library);

    LibraryTestDb::SearchCondition search;
    // The first four characters of the second UUID, "2222", occur in the name "Sound 2222" and not
    // in the other one, so a search in the name column finds one row.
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
// The states that a database file can be in when set-up meets it. DamageDatabase produces those
// that are a matter of the file's own contents or existence; the locks, the changed rights and the
// damage under an open connection are arranged by the test, because they need a holder process or
// a certain order of steps.
enum class Damage
{
    none,
    cutTo100Bytes,
    notADatabase,
    damagedPages,
    foreignTable,
    otherPrimaryKey,
    longerDefinition,
    zeroBytes,
    missing,
    lockedByConnection,
    lockedByProcess,
    damagedWhileOpen,
    readOnly,
    unreadable
};

// Writes a table of the library's name with the given definition and one row, on a connection of its own.
void WriteForeignTable(const std::string& file, const std::string& definition)
{
    // The old file has to go first: it already has a table of this name, and the CREATE TABLE
    // below would fail on it.
    fs::remove(file);
    Poco::Data::SQLite::Connector::registerConnector(); // no library holds the connector now
    {
        Poco::Data::Session other("SQLite", file);
        other << "PRAGMA journal_mode=WAL", Poco::Data::Keywords::now; // as the library keeps its files
        other << "CREATE TABLE Sounds(" + definition + ")", Poco::Data::Keywords::now;
        // Naming rowid works for all the definitions used here. Where the first column is the
        // INTEGER PRIMARY KEY, rowid is that column and it becomes 1; elsewhere the column stays
        // null and the row has a hidden id. The row keeps the table from being empty, which set-up
        // treats as a different case.
        other << "INSERT INTO Sounds(rowid) VALUES(1)", Poco::Data::Keywords::now;
    }
    Poco::Data::SQLite::Connector::unregisterConnector();
}

// Expects the library to be deleted already, so that nothing it still holds is written over the
// damage. Kinds that are not a matter of the file's bytes fall through to the default and leave
// the file as it is.
void DamageDatabase(const std::string& file, Damage damage)
{
    switch(damage)
    {
    case Damage::cutTo100Bytes:
        // SQLite's file header is exactly 100 bytes, so what is left still announces itself as a
        // database but lacks the rest of its first page.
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
        // Makes sure that there is more than one 4096-byte page to overwrite; a smaller file would
        // be left almost whole and the case would prove little. The assertion leaves only this
        // function, not the test that called it.
        ASSERT_GT(size, 8192);
        out.seekp(4096);
        // The pattern follows the offset, so the result is the same on each run and is not a page
        // of zeros: offset 4096 gives 11, 4097 gives 48, 4098 gives 85, each cut to one byte.
        for(std::streamoff at = 4096; at < size; ++at)
            out.put((char) (at * 37 + 11));
        break;
    }
    case Damage::foreignTable:
        // Column definitions that only begin like the wanted ones pass the upgrade's prefix comparison.
        WriteForeignTable(file, "I, U, D");
        break;
    case Damage::otherPrimaryKey:
        // The same names and types, but the first column is no primary key.
        WriteForeignTable(file, "ID INTEGER, UUID VARCHAR, DataType INTEGER");
        break;
    case Damage::longerDefinition:
        // SQLite reads the columns as wanted, but opening would not keep the table (and would drop its rows).
        WriteForeignTable(file, "ID INTEGER PRIMARY KEY NOT NULL, UUID VARCHAR");
        break;
    case Damage::zeroBytes:
        // SQLite opens a file of no bytes as a new, empty database, so this counts as holding no
        // sounds and not as damage.
        fs::resize_file(file, 0);
        break;
    case Damage::missing:
        fs::remove(file);
        break;
    default:
        break;
    }
}

// Finds the databases that set-up has moved aside, by the start of their names; whatever follows
// the prefix may differ from run to run. It looks only in the folder itself, not further down.
std::vector<std::string> FilesAside(const fs::path& folder)
{
    std::vector<std::string> names;
    for(const auto& entry : fs::directory_iterator(folder))
        if(entry.path().filename().string().rfind("SoundDatabase.db.corrupt-", 0) == 0)
            names.push_back(entry.path().string());
    return names;
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder)
{
    // Keyed by path relative to the folder, so two equal snapshots mean that no file was added,
    // removed, renamed or changed. Folders are not recorded.
    std::map<std::string, std::string> files;
    for(const auto& entry : fs::recursive_directory_iterator(folder))
        if(entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
    return files;
}

} // namespace

// Only damage moves the database aside (the rows are rebuilt from the files); an empty or missing database
// is rebuilt in place; busy, read-only and unreadable files fail set-up and stay as they are.
TEST_F(SoundLibraryTest, SetUpMovesAsideOnlyADamagedDatabase)
{
    enum Outcome
    {
        keptEveryRow,     // the rows as they were, nothing aside
        movedAside,       // the damaged file kept aside as it was; the rows come from the files
        rebuiltInPlace,   // the rows come from the files; nothing aside
        failedUntouched,  // set-up fails, every file stays as it was; once the cause is gone every row is back
        refusedWhileHeld, // set-up fails, every file stays as it was; once the holder is gone: moved aside
    };
    struct DamageCase
    {
        const char* name;
        Damage damage;
        Outcome outcome;
        const char* message; // a part of what set-up says
    };
    // The message is part of the expectation because several causes share an outcome: the three
    // foreign definitions all end up aside, but each must be refused for its own reason. An empty
    // message matches any output, as the search finds it at position 0.
    const DamageCase cases[] = {
        {"intact", Damage::none, keptEveryRow, ""},
        {"cut to 100 bytes", Damage::cutTo100Bytes, movedAside, "is damaged"},
        {"not a database", Damage::notADatabase, movedAside, "is damaged"},
        {"damaged pages", Damage::damagedPages, movedAside, "is damaged"},
        {"a foreign table passing the prefix comparison", Damage::foreignTable, movedAside,
         "column 0 of the table Sounds is named 'I', not 'ID'"},
        {"another primary key", Damage::otherPrimaryKey, movedAside,
         "column 0 of the table Sounds (ID) is not the primary key"},
        {"a column defined beyond the wanted definition", Damage::longerDefinition, movedAside,
         "column 0 of the table Sounds is defined as 'ID INTEGER PRIMARY KEY NOT NULL', not as 'ID INTEGER PRIMARY "
         "KEY AUTOINCREMENT'"},
        {"0 bytes", Damage::zeroBytes, rebuiltInPlace, "holds no sounds while the library has files"},
        {"missing", Damage::missing, rebuiltInPlace, "holds no sounds while the library has files"},
        {"locked exclusive by another connection", Damage::lockedByConnection, failedUntouched,
         "another connection holds it"},
        {"locked exclusive by another process", Damage::lockedByProcess, failedUntouched,
         "another connection holds it"},
        {"read-only", Damage::readOnly, failedUntouched, "cannot be written"},
        {"unreadable", Damage::unreadable, failedUntouched, "cannot be read"},
        {"damaged while another connection has it open", Damage::damagedWhileOpen, refusedWhileHeld,
         "another connection has it open"},
    };
    const fs::path internal = root.path / "Internal";
    struct ShortBusyTimeout // a locked file fails set-up at once; the 10 s come back when the test ends
    {
        ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(100); }
        ~ShortBusyTimeout() { SQLiteSession::SetBusyTimeoutForTesting(-1); }
    } shortBusyTimeout;
    // Each case starts with an empty, working library and leaves one behind. The cases share the
    // root folder and the three UUIDs, so whatever a case left over would distort the next one.
    for(const DamageCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        int64_t kept = 0;
        {
            // One transaction covers all 203 rows, which spares a commit to disk for each of them.
            Orvane::SQLiteDatabase::ScopedTransaction transaction(*database);
            kept = AddSound(first, true);
            AddSound(second, true);
            AddSound(third, false);      // a row without a file: only a rebuild drops it
            for(int i = 0; i < 200; ++i) // enough pages to damage some
                AddSound(Poco::UUID("44444444-0000-4000-8000-" + std::to_string(100000000000 + i)), false);
            transaction.mCommit = true;
        }

        // The path is asked for now because the library that knows it is deleted on the next line.
        const std::string file = library->GetDatabaseFile().toString();
        delete library; // closes the file
        std::unique_ptr<DatabaseHolder> holder;
        if(c.damage == Damage::damagedWhileOpen)
        {
            // The holder has to open the file while it is still intact, and the damage comes after
            // that. The general call below does nothing for this case, so the pages are not
            // overwritten twice.
            holder = std::make_unique<DatabaseHolder>(file, DatabaseHolder::readingInChild);
            ASSERT_TRUE(holder->held);
            DamageDatabase(file, Damage::damagedPages);
        }
        DamageDatabase(file, c.damage);
        if(c.damage == Damage::lockedByConnection || c.damage == Damage::lockedByProcess)
        {
            // The exclusive lock is taken after the library has let go of the file. It then lasts
            // until the holder is reset or leaves its scope.
            holder = std::make_unique<DatabaseHolder>(file, c.damage == Damage::lockedByProcess
                                                                ? DatabaseHolder::exclusiveInChild
                                                                : DatabaseHolder::exclusiveHere);
            ASSERT_TRUE(holder->held);
            ASSERT_TRUE(fs::exists(file + "-wal")) << "the holder's live WAL";
        }
        const bool withoutRights = c.damage == Damage::readOnly || c.damage == Damage::unreadable;
        // Remembered before the rights are taken away, so that the same file can be given them
        // back after the failed set-up.
        const fs::perms rights = fs::status(file).permissions();
        if(c.damage == Damage::readOnly)
            fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if(c.damage == Damage::unreadable)
            fs::permissions(file, fs::perms::none);
        // Taken after the damage, the locking and the change of rights, so that it shows what
        // set-up found and any difference later is set-up's own doing.
        const std::map<std::string, std::string> before = FilesBelow(internal);
        const std::string damagedBytes = fs::exists(file) ? ReadFile(file) : std::string();

        SetUpOutcome outcome;
        // Root may read and write a file whatever its mode says, so the two cases about rights
        // would not fail if set-up ran with root's rights.
        if(withoutRights)
        {
            outcome = SetUpWithoutRootRights(root.path);
        }
        else
        {
            testing::internal::CaptureStderr();
            outcome.setUp = SoundLibrary::GetInstance()->SetUp();
            outcome.messages = testing::internal::GetCapturedStderr();
        }
        EXPECT_NE(outcome.messages.find(c.message), std::string::npos) << outcome.messages;
        std::cout
            << "[ " << c.name << " ] set-up " << (outcome.setUp ? "succeeded" : "failed") << " after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms: " << (outcome.messages.empty() ? "(said nothing)\n" : outcome.messages);
        if(c.outcome == failedUntouched || c.outcome == refusedWhileHeld)
        {
            EXPECT_FALSE(outcome.setUp);
            // Checked right after the failure, before the second set-up below, which in one of
            // these cases does move the file aside.
            EXPECT_TRUE(FilesAside(internal).empty());
            EXPECT_TRUE(FilesBelow(internal) == before) << "a file was changed, moved or removed";
            // Uses the lookup that creates nothing, so that no new instance comes into being just
            // to be deleted; deleting a null pointer has no effect.
            delete SoundLibrary::GetInstanceWithoutCreating();
            holder.reset(); // the holder goes, or the rights come back: the same file opens with every row
            fs::permissions(file, rights);
            testing::internal::CaptureStderr();
            outcome.setUp = SoundLibrary::GetInstance()->SetUp();
            outcome.messages = testing::internal::GetCapturedStderr();
            // An untouched file opens without a word once the lock or the missing rights are out
            // of the way. The file that was damaged while held is still damaged, so only now is it
            // reported and moved.
            if(c.outcome == failedUntouched)
                EXPECT_TRUE(outcome.messages.empty()) << outcome.messages;
            else
                EXPECT_NE(outcome.messages.find("is damaged"), std::string::npos) << outcome.messages;
        }
        // Collected after the second set-up, so the file that was refused while held is seen here
        // in its new place.
        const std::vector<std::string> aside = FilesAside(internal);
        ASSERT_TRUE(outcome.setUp) << outcome.messages;
        // The fixture's pointers still refer to the instance deleted earlier, and the checks below
        // and the next case use them.
        library = SoundLibrary::GetInstance();
        database = library->GetDatabase();
        LibraryTestDb::Record record;
        // The first two sounds have both a row and a file, so they must be there in every case,
        // whether the old table was kept or rebuilt.
        EXPECT_TRUE(library->ReadRecord(first, record));
        EXPECT_EQ(record.info().name(), "Sound 1111");
        EXPECT_TRUE(library->ReadRecord(second, record));
        std::string problem;
        EXPECT_TRUE(database->CheckFile(library->GetDatabaseFile().toString(), problem)) << problem;

        if(c.outcome == movedAside || c.outcome == refusedWhileHeld)
        {
            ASSERT_EQ(aside.size(), 1u);
            // The bytes are compared with those read before set-up, so the move must not repair,
            // truncate or checkpoint the file on its way.
            EXPECT_TRUE(ReadFile(aside.front()) == damagedBytes) << "the damaged file is kept as it was";
        }
        else
        {
            EXPECT_TRUE(aside.empty());
        }
        if(c.outcome == keptEveryRow || c.outcome == failedUntouched)
        {
            // The third sound has no file, so only the old table can supply it. Its presence tells
            // a kept table from a rebuilt one, which the first two sounds cannot do.
            EXPECT_TRUE(library->ReadRecord(third, record)) << "an intact database keeps every row";
            EXPECT_TRUE(library->ReadRecord(kept, record));
        }
        else
        {
            EXPECT_FALSE(library->ReadRecord(third, record)) << "rows come from the files";
        }
        // A clean start for the next case.
        delete library;
        // The library is deleted before this, so no open database is removed from under it. The
        // folder takes the sound files and the files set aside with it, and the set-up below
        // creates a new empty database.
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
    // These may not exist after the database has been closed; removing a file that is not there
    // only returns false.
    fs::remove(file + "-wal");
    fs::remove(file + "-shm");
    // The folder inside keeps the outer one from being empty, so a plain remove or a rename over
    // it cannot succeed, and its survival shows that set-up left the place alone.
    fs::create_directories(fs::path(file) / "inside");

    library = SoundLibrary::GetInstance();
    EXPECT_FALSE(library->SetUp());
    EXPECT_EQ(library->GetDatabase(), nullptr);
    EXPECT_TRUE(fs::is_directory(fs::path(file) / "inside"));
    EXPECT_TRUE(FilesAside(root.path / "Internal").empty());
    // The fixture's pointer still named the database of the deleted library, and the failed set-up
    // has provided no new one.
    database = nullptr;
}

// A client's pair may name a range wider than the largest int64_t, or one beyond every row id: each operation
// reaches exactly the rows that exist in it, at once.
TEST_F(SoundLibraryTest, RowRangesOfExtremePairsReachOnlyTheRowsThatExist)
{
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    const int64_t unsignedHighest = (int64_t) std::numeric_limits<uint64_t>::max(); // -1 as the wire carries it
    // The real id is known only after the case has added its rows, so the table holds this value
    // instead, which no other case uses. It is replaced when the pairs are put into the message
    // field.
    const int64_t firstRow = lowest + 1; // stands for the id of the case's first row
    // The pairs are one flat list of start, end, start, end, with the end exclusive, as the
    // client's message carries them.
    struct PairCase
    {
        const char* name;
        std::vector<int64_t> pairs;
        bool reachesEveryRow;
    };
    // The first two have an end of -1 after conversion, below their start, and so hold nothing.
    // INT64_MAX - 1 to INT64_MAX holds a single id that no row has. INT64_MIN to 0 with 1 to
    // INT64_MAX leaves out only the id 0. The pairs that run from 1 and then from INT64_MIN arrive
    // out of order and must still be joined.
    const PairCase cases[] = {
        {"0 .. UINT64_MAX", {0, unsignedHighest}, false}, // its end lies below its start
        {"INT64_MAX .. UINT64_MAX", {highest, unsignedHighest}, false},
        {"INT64_MAX - 1 .. INT64_MAX", {highest - 1, highest}, false},
        {"INT64_MIN .. INT64_MAX", {lowest, highest}, true},
        {"-1 .. INT64_MAX", {-1, highest}, true},
        {"1 .. INT64_MAX", {1, highest}, true},
        {"INT64_MIN .. 0 and 1 .. INT64_MAX", {lowest, 0, 1, highest}, true},
        {"1 .. INT64_MAX before INT64_MIN .. 1", {1, highest, lowest, 1}, true},
        {"the first row .. INT64_MAX", {firstRow, highest}, true}, // the example record is the first row's
    };
    for(const PairCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<int64_t> ids = {AddSound(first, true), AddSound(second, true), AddSound(third, true)};
        google::protobuf::RepeatedField<int64_t> field;
        for(const int64_t value : c.pairs)
            field.Add(value == firstRow ? ids.front() : value);
        SparseSet<int64_t> rows;
        Orvane::ProtobufUtil::ReadSparseSet(field, rows);
        // Every case reaches all three rows or none of them, so one flag is enough to work out
        // each expected count below.
        const size_t reached = c.reachesEveryRow ? ids.size() : 0;

        google::protobuf::RepeatedPtrField<LibraryTestDb::Record> records;
        library->ReadRecords(rows, records);
        EXPECT_EQ((size_t) records.size(), reached);
        std::set<int> columns = {LibraryTestDb::COLUMN_AUTHOR};
        LibraryTestDb::Record example;
        // The example is expected only when the set starts exactly at an existing row. Sets that
        // start lower do contain the rows, but yield no example and leave the columns empty.
        const bool fromFirstRow = c.pairs.front() == firstRow;
        EXPECT_EQ(library->GetExampleRecord(rows, columns, example), fromFirstRow);
        EXPECT_EQ(columns.size(), fromFirstRow ? 1u : 0u) << "every row has the same author";
        uint64_t bytes = 0;
        EXPECT_TRUE(library->GetStorageSize(rows, &bytes));
        // Sets that reach no row still succeed, with a total of 0; reaching nothing is not an
        // error.
        EXPECT_EQ(bytes > 0, c.reachesEveryRow);

        EXPECT_TRUE(library->AddTag(rows, {"Wide"}));
        // The example may be empty at this point, so the name is put in by hand. Only the name
        // column is listed for the update.
        example.mutable_info()->set_name("Renamed");
        library->UpdateMetadata(rows, {LibraryTestDb::COLUMN_NAME}, example);
        for(const int64_t id : ids)
        {
            LibraryTestDb::Record record;
            ASSERT_TRUE(library->ReadRecord(id, record));
            const auto& tags = record.info().tag();
            EXPECT_EQ(std::find(tags.begin(), tags.end(), "Wide") != tags.end(), c.reachesEveryRow);
            EXPECT_EQ(record.info().name() == "Renamed", c.reachesEveryRow);
        }
        EXPECT_TRUE(library->RemoveTag(rows, {"Wide"}));

        EXPECT_TRUE(library->DeleteSounds(rows));
        std::vector<int64_t> left;
        library->GetRowIdsForUuids({first, second, third}, left);
        // The row ids come back by position, with 0 for a UUID whose row is gone, so each entry
        // shows whether its row was deleted or kept its old id.
        for(size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(left[i], c.reachesEveryRow ? 0 : ids[i]);
        // Deleting a sound takes its file with it, and a range that reaches nothing must leave the
        // files alone as well.
        EXPECT_EQ(fs::exists(library->GetFilePathForUuid(first).toString()), !c.reachesEveryRow);

        SparseSet<int64_t> everything;
        everything.AddRange({lowest, highest});
        library->DeleteSounds(everything); // a clean table for the next case
    }

    // A list of ids holding the largest one, which no half-open range can name: the others still go.
    const int64_t id = AddSound(first, true);
    EXPECT_TRUE(library->DeleteSounds(std::vector<int64_t>{highest, id}, 1));
    std::vector<int64_t> left;
    library->GetRowIdsForUuids({first}, left);
    EXPECT_EQ(left, std::vector<int64_t>{0});
}

// An ordinary start reads the schema and the ends of the table, not every page: damage inside an index is found
// only when the whole file is checked, on request, and then moves the file aside like any damage.
TEST_F(SoundLibraryTest, OnlyASetUpAskedToCheckTheWholeFileReadsEveryPage)
{
    {
        Orvane::SQLiteDatabase::ScopedTransaction transaction(*database);
        AddSound(first, true);
        for(int i = 0; i < 2000; ++i) // an index of several pages
            AddSound(Poco::UUID("55555555-0000-4000-8000-" + std::to_string(100000000000 + i)), false);
        transaction.mCommit = true;
    }
    int page = 0;
    int pageSize = 0;
    // The schema names the page where each index begins. Overwriting that page hits the index
    // itself, while the table and the schema stay readable.
    database->GetSession()->ExecuteInto("SELECT rootpage FROM sqlite_master WHERE type='index' LIMIT 1", page);
    database->GetSession()->ExecuteInto("PRAGMA page_size", pageSize);
    // Pages are numbered from 1, and page 1 holds the schema. Damage there would already stop an
    // ordinary start, which is not the case to be tested.
    ASSERT_GT(page, 1);
    const std::string file = library->GetDatabaseFile().toString();
    delete library;
    {
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        // Page 5 of 4096-byte pages begins at offset 16384, so writing starts at 16392. The loop
        // then writes 4080 bytes and leaves the last 8 of the page alone, so it does not spill
        // into the next page.
        out.seekp((std::streamoff)(page - 1) * pageSize + 8); // past the page header: the index's cells
        for(int at = 0; at < pageSize - 16; ++at)
            out.put((char) (at * 53 + 7));
    }
    const std::string damagedBytes = ReadFile(file);

    // The ordinary start has to come first. It leaves the damaged file in place for the second
    // pass, whereas the whole-file check moves it aside.
    for(const bool wholeFile : {false, true})
    {
        SCOPED_TRACE(wholeFile ? "whole file" : "ordinary start");
        // Starts listening before the library is created, so that the statements of set-up itself
        // are in the log.
        Orvane::DatabaseTest::StatementLog log;
        testing::internal::CaptureStderr();
        library = SoundLibrary::GetInstance();
        const bool setUp = library->SetUp(wholeFile);
        const std::string messages = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(setUp) << messages;
        database = library->GetDatabase();
        // The log shows whether the check was run, independently of what set-up reports. The
        // message alone could not tell, as an ordinary start stays silent about the damage.
        const std::vector<std::string> statements = log.Take();
        const bool checked =
            std::find(statements.begin(), statements.end(), "PRAGMA integrity_check") != statements.end();
        std::cout << (wholeFile ? "[ whole file ] " : "[ ordinary start ] ") << statements.size()
                  << " statements, integrity check " << (checked ? "run" : "not run") << ": "
                  << (messages.empty() ? "(said nothing)\n" : messages);
        EXPECT_EQ(checked, wholeFile);
        const std::vector<std::string> aside = FilesAside(root.path / "Internal");
        LibraryTestDb::Record record;
        // The rebuild after the whole file's check gives the rows new ids.
        int64_t first = 1;
        // The local name hides the fixture's UUID of the same name, so the read below looks up a
        // row by its id. That goes through the table and not through the damaged index, so it
        // works in both passes.
        database->GetSession()->ExecuteInto("SELECT MIN(rowid) FROM Sounds", first);
        EXPECT_TRUE(library->ReadRecord(first, record));
        if(!wholeFile)
        {
            EXPECT_TRUE(aside.empty());
            // Closes the database first, so that anything still held back for the main file would
            // have reached it before the bytes are compared. The next pass then creates its own
            // instance.
            delete library;
            EXPECT_TRUE(ReadFile(file) == damagedBytes) << "an ordinary start writes nothing to the damaged index";
            continue;
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(ReadFile(aside.front()) == damagedBytes);
        EXPECT_NE(messages.find("integrity check"), std::string::npos) << messages;
        std::string problem;
        // Checks the rebuilt file at the old path, to show that the index damage went aside with
        // the old file and did not carry over.
        EXPECT_TRUE(database->CheckFile(file, problem)) << problem;
    }
}
