// Row sets as a request brings them: reading the wire form of 100,000 ranges into a set (argument 0: ascending
// pairs, 1: the same pairs in reverse order), next to a plain loop copying the same pairs; and tagging the row set
// [1, 1,000,000) on a library of 20 rows with files, next to a plain loop that tags the 20 rows the same way (read
// the row, add the tag, write the row and the file's object information, in one transaction, then flush).

#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"
#include "Util/ProtobufUtil.h"

#include <benchmark/benchmark.h>

#include <Poco/UUID.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace RowSetBenchDb = VelkProtocolMessage::SoundDatabase;
namespace rowSetBenchFs = std::filesystem;

// Also the count BM_ReadSparseSet expects back, so the pairs from WirePairs must stay separate
// ranges once they are in a set.
constexpr int numRanges = 100000;
constexpr int numRows = 20;

rowSetBenchFs::path sRowSetFolder;

// Builds a flat field of start, end, start, end. Range 0 gives 0, 2 and range 1 gives 3, 5, so
// neighbours share no boundary and cannot merge.
google::protobuf::RepeatedField<int64_t> WirePairs(bool reversed)
{
    google::protobuf::RepeatedField<int64_t> field;
    for(int k = 0; k < numRanges; ++k)
    {
        // Reversing changes the order of the pairs, not the order within one: the first pair is
        // then 299997, 299999 and the last 0, 2.
        const int64_t range = reversed ? numRanges - 1 - k : k;
        field.Add(range * 3);
        field.Add(range * 3 + 2);
    }
    return field;
}

void BM_ReadSparseSet(benchmark::State& state)
{
    const google::protobuf::RepeatedField<int64_t> field = WirePairs(state.range(0) != 0);
    for(auto _ : state)
    {
        // A new set for each iteration, so that no read merges into ranges left by the one before.
        Orvane::SparseSet<int64_t> set;
        Orvane::ProtobufUtil::ReadSparseSet(field, set);
        if(set.GetNumRanges() != numRanges)
            state.SkipWithError("wrong set");
        benchmark::DoNotOptimize(set);
    }
}
BENCHMARK(BM_ReadSparseSet)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_AnchorLoopOverPairs(benchmark::State& state)
{
    const google::protobuf::RepeatedField<int64_t> field = WirePairs(state.range(0) != 0);
    for(auto _ : state)
    {
        std::vector<int64_t> boundaries;
        // The bound i + 1 leaves out a last value without a partner and makes an empty field yield
        // nothing.
        for(int i = 0; i + 1 < field.size(); i += 2)
        {
            boundaries.push_back(field.Get(i));
            // An end below its start is raised to the start, so a pair 5, 3 would be stored as the
            // empty range 5, 5.
            boundaries.push_back(std::max(field.Get(i), field.Get(i + 1)));
        }
        benchmark::DoNotOptimize(boundaries);
    }
}
BENCHMARK(BM_AnchorLoopOverPairs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

Poco::UUID RowUuid(int n)
{
    // The large base keeps the last group at the twelve digits a UUID needs: n = 7 gives
    // 100000000007. The same n gives the same UUID, and so the same file path, on each call.
    return Poco::UUID("66666666-0000-4000-8000-" + std::to_string(100000000000 + n));
}

// A fresh library of 20 rows, each with a stored file.
Orvane::SoundLibrary* LibraryOfTwentyRows()
{
    // Both singletons go before their folder is removed, and the root path is set before the
    // library is set up beneath it.
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    const rowSetBenchFs::path root = sRowSetFolder / "root";
    rowSetBenchFs::remove_all(root);
    rowSetBenchFs::create_directories(root);
    // The trailing slash makes Poco read the last part as a directory and not as a file name.
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
    library->SetUp();
    for(int n = 0; n < numRows; ++n)
    {
        RowSetBenchDb::Record record;
        record.set_data_type(RowSetBenchDb::DATA_TYPE_PROGRAM);
        std::string bytes(16, '\0');
        RowUuid(n).copyTo(bytes.data());
        record.mutable_info()->set_uuid(bytes);
        record.mutable_info()->set_name("Sound " + std::to_string(n));
        RowSetBenchDb::Instrument payload;
        payload.set_main_category("Strings");
        // The file goes where the library looks for this UUID, with the same object information as
        // the row written next.
        Orvane::StorableObjectBase::WriteToFileStatic(library->GetFilePathForUuid(RowUuid(n)).toString(), payload,
                                                      "Program", 0, &record.info(), true);
        library->GetDatabase()->WriteRecord(record);
    }
    return library;
}

void BM_TagMillionIdsOnTwentyRows(benchmark::State& state)
{
    Orvane::SoundLibrary* library = LibraryOfTwentyRows();
    Orvane::SparseSet<int64_t> rows;
    // The end is exclusive: ids 1 to 999,999 are asked for, of which only the 20 rows exist.
    rows.AddRange({1, 1000000});
    // The library is kept between iterations, so from the second one on the rows already carry the
    // tag.
    for(auto _ : state)
        if(!library->AddTag(rows, {"Warm"}))
            state.SkipWithError("the tag failed");
}
BENCHMARK(BM_TagMillionIdsOnTwentyRows)->Unit(benchmark::kMillisecond);

void BM_AnchorTagTwentyRows(benchmark::State& state)
{
    Orvane::SoundLibrary* library = LibraryOfTwentyRows();
    Orvane::SoundDatabase& database = *library->GetDatabase();
    for(auto _ : state)
    {
        {
            Orvane::SQLiteDatabase::ScopedTransaction transaction(database);
            // Counts on a fresh database numbering its rows from 1 without gaps.
            for(int64_t id = 1; id <= numRows; ++id)
            {
                RowSetBenchDb::Record record;
                database.ReadRecordWithKey(database.GetPrimaryKeyColumn(), id, record);
                auto& tags = *record.mutable_info()->mutable_tag();
                // Keeps the tag from being added twice. Later iterations skip the add but still
                // write the row and the file.
                if(std::find(tags.begin(), tags.end(), "Warm") == tags.end())
                    record.mutable_info()->add_tag("Warm");
                database.WriteRecord(record);
                Poco::UUID uuid;
                uuid.copyFrom(record.info().uuid().data());
                Orvane::StorableObjectBase::WriteObjectInfoToFile(library->GetFilePathForUuid(uuid).toString(),
                                                                  record.info());
            }
            // Set only after the last write; the transaction then ends with this scope, before the
            // flush below.
            transaction.mCommit = true;
        }
        Orvane::FileSystem::GetInstance()->Synchronize();
    }
}
BENCHMARK(BM_AnchorTagTwentyRows)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    std::string pattern = (rowSetBenchFs::temp_directory_path() / "quarvel-rowset-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    sRowSetFolder = pattern;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The library and file system are destroyed before the folder holding their files is removed.
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    rowSetBenchFs::remove_all(sRowSetFolder);
    return 0;
}
