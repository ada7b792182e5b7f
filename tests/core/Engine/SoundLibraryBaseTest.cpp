/*
 * Checks what the sound library and database view base classes do themselves, through small
 * subclasses that supply the virtual functions. The library tests fill the collection table
 * directly, change it through the base and compare what registered listeners were told. The view
 * tests run the base's lookups over a made-up run of rows, where row number and index differ by
 * 100, so results can be worked out by hand. The view also logs the questions it gets, which lets
 * the tests check how much work a lookup costs as well as its answer. Listeners are plain objects
 * owned by each test and must be registered before the call they observe.
 */
#include "Engine/SoundLibraryBase.h"
#include "Engine/SoundDatabaseViewBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;

namespace
{
// A library whose every operation fails; it exposes the base's collection table.
class BareSoundLibrary : public SoundLibraryBase
{
public:
    // Writes straight into the base's table under the base's mutex, so no listener hears of it.
    // operator[] creates the entry for a new id and overwrites the preload flag of one that is
    // already there.
    void AddCollection(const Poco::UUID& id, bool preload)
    {
        std::lock_guard<std::mutex> lock(sampleCollectionsMutex);
        sampleCollections[id].preload = preload;
    }

    std::unique_ptr<SoundDatabaseViewBase> CreateView() override { return nullptr; }
    std::unique_ptr<SoundDatabaseViewBase>
    CreateView(const google::protobuf::RepeatedField<int>&, const VelkProtocolMessage::SoundDatabase::SortCondition&,
               const VelkProtocolMessage::SoundDatabase::SearchCondition&) override
    {
        return nullptr;
    }
    bool ImportFilesFromFolder(const ImportOption&, ImportResult&) override { return false; }
    bool ImportFile(const ImportOption&, ImportResult&) override { return false; }
    bool ImportFromBuffer(const std::string&, const ImportOption&, ImportResult&) override { return false; }
    bool UpdateObjectInfo(const VelkProtocolMessage::ObjectInfo&, int64_t&) override { return false; }
    bool ImportFromBuffers(const std::vector<std::string>&, const ImportOption&, ImportResult&, int) override
    {
        return false;
    }
    bool ExportToBuffers(const std::vector<int64_t>&, std::vector<std::string>*, bool, int) override { return false; }
    bool UpdateObjectInfos(const std::vector<VelkProtocolMessage::ObjectInfo>&, Rows&, int) override { return false; }
    bool DuplicateSounds(const std::vector<int64_t>&, const DuplicateOption&, DuplicateResult&, int) override
    {
        return false;
    }
    bool DeleteSounds(const Rows&) override { return false; }
    bool DeleteSounds(const std::vector<int64_t>&, int) override { return false; }
    bool DeleteAllSoundsForType(const std::vector<DataType>&) override { return false; }
    bool UpdateMetadata(const Rows&, std::set<int>, const Record&) override { return false; }
    bool AddTag(const Rows&, std::vector<std::string>) override { return false; }
    bool RemoveTag(const Rows&, std::vector<std::string>) override { return false; }
    bool RebuildDatabase(ImportOption&, ImportResult&) override { return false; }
    bool ReadRecord(int64_t, Record&) override { return false; }
    bool ReadRecord(const Poco::UUID&, Record&) override { return false; }
    bool ReadRecords(const Rows&, google::protobuf::RepeatedPtrField<Record>&) override { return false; }
    bool GetExampleRecord(const Rows&, std::set<int>&, Record&) override { return false; }
    bool GetIdsMatchingDataTypes(const std::vector<DataType>&, Rows&) override { return false; }
    bool GetRowIdsForUuids(const std::vector<Poco::UUID>&, std::vector<int64_t>&) override { return false; }
    bool GetCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>&,
                                      const std::set<std::string>&) override
    {
        return false;
    }
    int RemapAllMultiSampleReferences(const std::map<Poco::UUID, std::string>&, const std::set<std::string>&,
                                      std::string*) override
    {
        return 0;
    }
    bool GetMultiSampleRemapTable(const std::map<Poco::UUID, std::string>&, const std::set<std::string>&,
                                  std::map<Poco::UUID, Poco::UUID>*, std::string*) override
    {
        return false;
    }
    bool GetCollectionNames(const std::vector<DataType>&, std::vector<std::string>&) override { return false; }
    bool GetUniqueStringValues(int, std::set<std::string>&, DataType) override { return false; }
    uint64_t GetTotalFlurrowDataSizeBytes() const override { return 0; }
    bool ExportToBuffer(int64_t, std::string*, bool) override { return false; }
    bool GetStorageSize(const Rows&, uint64_t*) override { return false; }
};

struct RecordingLibraryListener : SoundLibraryBase::Listener
{
    std::vector<std::pair<Poco::UUID, bool>> preloadChanges;
    // Holds addresses for comparison only. By the time a test reads them the library is gone, so
    // they must not be dereferenced.
    std::vector<SoundLibraryBase*> deleted;

    void SoundLibrarySampleCollectionPreloadChanged(SoundLibraryBase*, const Poco::UUID& id, bool preload) override
    {
        preloadChanges.emplace_back(id, preload);
    }
    void SoundLibraryDeleted(SoundLibraryBase* library) override { deleted.push_back(library); }
};

// A view of rows 100, 101, ... at indexes 0, 1, ... that logs the index sets it is asked for.
class CountingView : public SoundDatabaseViewBase
{
public:
    explicit CountingView(int numRows) : SoundDatabaseViewBase({}, {}, {}), numRows(numRows) {}

    // Puts a cache into the base's own member, replacing an earlier one. A view starts without a
    // cache, so tests can cover both states.
    void InstallCache(int rowsPerBlock, int numBlocks)
    {
        cache = std::make_unique<Cache>();
        cache->Initialize(rowsPerBlock, numBlocks);
    }
    const Cache* GetCache() const { return cache.get(); }

    Object* GetAssociatedSoundList() override { return nullptr; }
    int CountResults() override { return numRows; }
    void ReadRecords(google::protobuf::RepeatedPtrField<Record>&, int, int) override {}
    // Counts the call before the range check, so misses count as well as hits. With 5 rows, 104
    // gives 4 while 99 and 105 give -1. The using lines below are needed because overriding one
    // overload hides the base's other overloads of the same name.
    int GetIndexOfRowID(int64_t row) override
    {
        ++oneRowLookups;
        return row >= 100 && row < 100 + numRows ? (int) (row - 100) : -1;
    }
    using SoundDatabaseViewBase::GetIndexOfRowID;
    using SoundDatabaseViewBase::GetRowIDOfIndex;
    // Logs the request before answering it, so even an empty set leaves an entry. Indexes at or
    // past numRows are skipped, and found rows are added to what the caller's set already holds.
    // Ranges are half-open: index 2 adds {102, 103}, which is row 102 alone.
    void GetRowIDOfIndex(const SparseSet<int32_t>& indexes, SparseSet<int64_t>& rows) override
    {
        askedIndexes.push_back(indexes);
        for(int i = 0; i < indexes.Size(); ++i)
            if(indexes.GetValue(i) < numRows)
                rows.AddRange({100 + indexes.GetValue(i), 101 + indexes.GetValue(i)});
    }
    // Gives the same rows as a list but leaves askedIndexes alone, so only requests for a row set
    // are logged.
    void GetRowIDOfIndex(const SparseSet<int32_t>& indexes, std::vector<int64_t>& rows) override
    {
        for(int i = 0; i < indexes.Size(); ++i)
            if(indexes.GetValue(i) < numRows)
                rows.push_back(100 + indexes.GetValue(i));
    }
    SoundLibraryBase* GetSoundLibrary() override { return nullptr; }

    int numRows;
    std::vector<SparseSet<int32_t>> askedIndexes;
    int64_t oneRowLookups = 0;
};

struct RecordingViewListener : SoundDatabaseViewBase::Listener
{
    // Keeps a reference, so the view has to outlive the listener's use of it.
    explicit RecordingViewListener(const CountingView& view) : view(view) {}
    void SoundDatabaseViewUpdated(SoundDatabaseViewBase*) override
    {
        ++updates;
        // The cache is reset before anyone is told.
        blocksWhenTold = view.GetCache() != nullptr ? view.GetCache()->GetNumBlocks() : -1;
    }
    const CountingView& view;
    int updates = 0;
    // Starts at a value that is neither a block count nor the -1 recorded for a view without a
    // cache, so a listener that was never told can be recognised.
    int blocksWhenTold = -2;
};
} // namespace

TEST(SoundLibraryBase, PayloadTypeNamesMapExactlyToDataTypes)
{
    // The match is on the whole name and its case: "sample" and "Samples" both give 0, as does the
    // empty name. Different names may share a type, as the two that map to 9 do.
    const std::pair<const char*, int> cases[] = {
        {"Sample", 1},      {"sample", 0},          {"Samples", 0},
        {"MultiSample", 2}, {"SampleSequencer", 9}, {"RhythmicStepGenerator", 9},
        {"TimingLane", 14}, {"WaveTable", 19},      {"", 0},
    };
    for(const auto& [name, type] : cases)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(SoundLibraryBase::GetDatabaseTypeForStoragePayloadType(name), type);
    }
}

TEST(SoundLibraryBase, SetSampleCollectionPreloadTellsOnlyAboutRealChanges)
{
    BareSoundLibrary library;
    RecordingLibraryListener listener;
    library.listeners.Add(&listener);
    const Poco::UUID known("12345678-1234-1234-1234-123456789abc");
    const Poco::UUID unknown("87654321-1234-1234-1234-123456789abc");
    library.AddCollection(known, false);

    // An unknown id is not an error: the call returns true, yet nothing is stored, as the next
    // line shows. The return value therefore does not tell whether a change was made.
    EXPECT_TRUE(library.SetSampleCollectionPreload(unknown, true));
    EXPECT_FALSE(library.GetSampleCollectionPreload(unknown));
    EXPECT_TRUE(library.SetSampleCollectionPreload(known, false)); // unchanged
    EXPECT_TRUE(listener.preloadChanges.empty());

    EXPECT_TRUE(library.SetSampleCollectionPreload(known, true));
    EXPECT_TRUE(library.GetSampleCollectionPreload(known));
    ASSERT_EQ(listener.preloadChanges.size(), 1u);
    EXPECT_EQ(listener.preloadChanges[0], std::make_pair(known, true));
    // The listener is declared after the library and so is destroyed first. Left registered, it
    // would be a dangling pointer when the library's destructor tells its listeners.
    library.listeners.Remove(&listener);
}

TEST(SoundLibraryBase, DestroyingTellsEachListenerOnce)
{
    RecordingLibraryListener first, second;
    SoundLibraryBase* address = nullptr;
    {
        // The inner scope ends the library's life while both listeners still exist to be told.
        BareSoundLibrary library;
        address = &library;
        library.listeners.Add(&first);
        library.listeners.Add(&second);
    }
    // Comparing with a one-element list checks the number of calls and the address at once; a
    // second notification would fail it.
    EXPECT_EQ(first.deleted, std::vector<SoundLibraryBase*>{address});
    EXPECT_EQ(second.deleted, std::vector<SoundLibraryBase*>{address});
}

TEST(SoundDatabaseViewBase, OneIndexRowLookupGivesZeroBeyondTheLastRow)
{
    CountingView view(3);
    EXPECT_EQ(view.GetRowIDOfIndex(0), 100);
    EXPECT_EQ(view.GetRowIDOfIndex(2), 102);
    // Index 3 is one past the last of 3 rows. The answer 0 cannot be mistaken for a row here,
    // since rows start at 100.
    EXPECT_EQ(view.GetRowIDOfIndex(3), 0);
}

TEST(SoundDatabaseViewBase, AllRowIdsAskForTheWholeIndexRange)
{
    CountingView empty(0);
    SparseSet<int64_t> rows;
    empty.GetAllRowIDs(rows);
    // An empty view is still asked once, with an empty set. The rows stay empty too, which is why
    // the same set can be reused for the second view below.
    ASSERT_EQ(empty.askedIndexes.size(), 1u);
    EXPECT_TRUE(empty.askedIndexes[0].IsEmpty());
    EXPECT_TRUE(rows.IsEmpty());

    CountingView view(4);
    view.GetAllRowIDs(rows);
    ASSERT_EQ(view.askedIndexes.size(), 1u);
    EXPECT_EQ(view.askedIndexes[0].GetNumRanges(), 1);
    // The indexes must arrive as a single range, not as four separate ones. Indexes 0 to 3 then
    // become rows 100 to 103.
    EXPECT_EQ(view.askedIndexes[0].GetRange(0), (Range<int32_t>{0, 4}));
    EXPECT_EQ(rows.GetRange(0), (Range<int64_t>{100, 104}));
}

TEST(SoundDatabaseViewBase, RowSetLookupAddsTheFoundIndexesWithoutEmptying)
{
    CountingView view(5);
    SparseSet<int64_t> rows;
    rows.AddRange({98, 102}); // 98 and 99 are not in the view
    rows.AddRange({104, 106});
    SparseSet<int32_t> indexes;
    // Index 10 is there beforehand and has to survive the lookup. Rows 100 and 101 give indexes 0
    // and 1, row 104 gives 4, and row 105 lies past the end, so the boundaries become 0-2, 4-5 and
    // 10-11.
    indexes.AddRange({10, 11});
    view.GetIndexOfRowID(rows, indexes);
    EXPECT_EQ(indexes.GetBoundaries(), (std::vector<int32_t>{0, 2, 4, 5, 10, 11}));
}

// Testing every id in the set would cost a million one-row lookups in the widest cases. The limit
// of 5 holds the base to work bounded by the view's size.
TEST(SoundDatabaseViewBase, RowSetLookupWorkFollowsTheViewsRowsNotTheSetsWidth)
{
    struct WidthCase
    {
        const char* name;
        std::vector<Range<int64_t>> ranges;
        // Boundaries as start and end pairs, with the end excluded.
        std::vector<int32_t> expected;
    };
    // In the first case ids 101 and 102 give indexes 1 and 2, hence {1, 3}. In the last, the first
    // range ends after row 100 and the second begins at row 104, so only indexes 0 and 4 are
    // found.
    const WidthCase cases[] = {
        {"narrower than the view", {{101, 103}}, {1, 3}},
        {"a million ids", {{0, 1000000}}, {0, 5}},
        {"wide ranges around two rows", {{-1000000, 101}, {104, 1000000}}, {0, 1, 4, 5}},
    };
    for(const WidthCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new view for each case starts the lookup count at zero again.
        CountingView view(5);
        SparseSet<int64_t> rows;
        for(const Range<int64_t>& range : c.ranges)
            rows.AddRange(range);
        SparseSet<int32_t> indexes;
        view.GetIndexOfRowID(rows, indexes);
        EXPECT_EQ(indexes.GetBoundaries(), c.expected);
        EXPECT_LE(view.oneRowLookups, 5) << "one lookup at most for each row of the view";
    }
}

TEST(SoundDatabaseViewBase, NotifyUpdatedResetsTheCacheThenTellsListeners)
{
    CountingView view(1);
    RecordingViewListener listener(view);
    view.listeners.Add(&listener);
    view.NotifyUpdated(); // without a cache
    EXPECT_EQ(listener.updates, 1);
    EXPECT_EQ(listener.blocksWhenTold, -1);

    view.InstallCache(64, 3);
    view.NotifyUpdated();
    EXPECT_EQ(listener.updates, 2);
    // The reset keeps the cache's dimensions: 3 blocks are seen during the notification, and 64
    // rows per block afterwards.
    EXPECT_EQ(listener.blocksWhenTold, 3);
    EXPECT_EQ(view.GetCache()->GetRowsPerBlock(), 64);
    view.listeners.Remove(&listener);
}
