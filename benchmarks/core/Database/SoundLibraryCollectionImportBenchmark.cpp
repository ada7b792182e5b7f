// Costs that must grow linearly with the records. Imports of one collection file of 100,000 and of 1,000,000
// programs into an empty library, each beside its anchor in the same iteration: a copy of the file with one syncfs
// of its file system (the import's durability: its file on the disk before its rows commit) and the same rows
// written through the sound table in one transaction. Each run starts from a fresh library (untimed set-up). The
// counters give the anchor's time, the import's ratio to it, and the import's time per item, which stays flat when
// the cost grows linearly. Then the listing of the row ids of 100,000 and 1,000,000 rows with random UUIDs.

#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"
#include "Util/UuidUtil.h"
#include "Util/VelkUuid.h"

#include <Poco/UUIDGenerator.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace CollectionBenchDb = VelkProtocolMessage::SoundDatabase;
namespace collectionBenchFs = std::filesystem;

collectionBenchFs::path sCollectionFolder;
const Orvane::VelkUuid sCollection(0, 6, 7, 0xFFFFFFFFu);

VelkProtocolMessage::ObjectInfo ItemInfo(int index)
{
    const Orvane::VelkUuid id(0, 6, 7, (uint32_t) index);
    VelkProtocolMessage::ObjectInfo info;
    info.set_uuid(std::string(reinterpret_cast<const char*>(id.GetBytes()), 16));
    info.set_name("Item " + std::to_string(index));
    info.set_author("Someone");
    return info;
}

// The collection file of the items, written once (untimed), named by the collection's id as imports expect.
std::string CollectionFile(int items)
{
    const collectionBenchFs::path folder = sCollectionFolder / ("source" + std::to_string(items));
    const collectionBenchFs::path file = folder / Poco::UUID(sCollection).toString();
    if(collectionBenchFs::exists(file))
        return file.string();
    collectionBenchFs::create_directories(folder);
    Orvane::FileHeader header;
    header.AddPayload("Program", 0, items);
    header.AddPayload("ObjectInfo", 0, items);
    Orvane::CodedStreamOutput output;
    output.DoOpen(file.string(), 0, true, false);
    header.Write(output);
    CollectionBenchDb::Instrument program;
    program.set_main_category(std::string(16, 'p'));
    const std::string programBytes = program.SerializeAsString();
    for(int i = 0; i < items; ++i)
        output.WriteSizedMessage(programBytes);
    for(int i = 0; i < items; ++i)
        output.WriteSizedMessage(ItemInfo(i).SerializeAsString());
    output.Close();
    return file.string();
}

Orvane::SoundLibrary* FreshLibrary()
{
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    const collectionBenchFs::path root = sCollectionFolder / "root";
    collectionBenchFs::remove_all(root);
    collectionBenchFs::create_directories(root);
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
    library->SetUp();
    return library;
}

// A copy of the file, one syncfs, and the items' rows written in one transaction; seconds.
double AnchorSeconds(const std::string& file, int items)
{
    Orvane::SoundLibrary* library = FreshLibrary();
    std::vector<CollectionBenchDb::Record> records((size_t) items);
    for(int i = 0; i < items; ++i)
    {
        records[(size_t) i].set_data_type(CollectionBenchDb::DATA_TYPE_PROGRAM);
        *records[(size_t) i].mutable_info() = ItemInfo(i);
    }
    const std::string copy = (sCollectionFolder / "copy").string();
    const auto start = std::chrono::steady_clock::now();
    collectionBenchFs::copy_file(file, copy, collectionBenchFs::copy_options::overwrite_existing);
    const int folder = ::open(sCollectionFolder.c_str(), O_RDONLY | O_DIRECTORY);
    if(folder < 0 || ::syncfs(folder) != 0)
        return -1;
    ::close(folder);
    {
        Orvane::SQLiteDatabase::ScopedTransaction transaction(*library->GetDatabase());
        for(const CollectionBenchDb::Record& record : records)
            library->GetDatabase()->WriteRecord(record);
        transaction.mCommit = true;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ImportCollection(benchmark::State& state)
{
    const int items = (int) state.range(0);
    const std::string file = CollectionFile(items);
    double importSeconds = 0, anchorSeconds = 0;
    for(auto _ : state)
    {
        state.PauseTiming();
        anchorSeconds += AnchorSeconds(file, items);
        Orvane::SoundLibrary* library = FreshLibrary();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        Orvane::SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(file);
        Orvane::SoundLibraryBase::ImportResult result;
        if(!library->ImportFile(option, result) || result.num_records_imported != items)
            state.SkipWithError("the import failed");
        importSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["anchor_ms"] = 1000 * anchorSeconds / (double) state.iterations();
    state.counters["ratio_to_anchor"] = importSeconds / anchorSeconds;
    state.counters["import_us_per_item"] = 1e6 * importSeconds / (double) state.iterations() / items;
}
BENCHMARK(BM_ImportCollection)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The ids of every row of a library whose rows have random UUIDs (as imported sounds have), listed into a row set,
// beside its anchor: the same statement read into a plain vector. Set-up untimed.
void BM_ListRowIds(benchmark::State& state)
{
    const int rows = (int) state.range(0);
    Orvane::SoundLibrary* library = FreshLibrary();
    Orvane::SoundDatabase& database = *library->GetDatabase();
    {
        Orvane::SQLiteDatabase::ScopedTransaction transaction(database);
        for(int i = 0; i < rows; ++i)
        {
            CollectionBenchDb::Record record;
            record.set_data_type(CollectionBenchDb::DATA_TYPE_PROGRAM);
            std::string bytes(16, '\0');
            Poco::UUIDGenerator::defaultGenerator().createRandom().copyTo(bytes.data());
            record.mutable_info()->set_uuid(bytes);
            record.mutable_info()->set_name("Row " + std::to_string(i));
            database.WriteRecord(record);
        }
        transaction.mCommit = true;
    }
    double listSeconds = 0, anchorSeconds = 0;
    for(auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        Orvane::SoundLibraryBase::Rows ids;
        if(!library->GetIdsMatchingDataTypes({}, ids) || (int) ids.Size() != rows)
            state.SkipWithError("the listing failed");
        listSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        std::vector<int64_t> plain;
        database.GetSession()->ExecuteInto("SELECT ID FROM " + database.GetTableName(), plain);
        anchorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["anchor_ms"] = 1000 * anchorSeconds / (double) state.iterations();
    state.counters["ratio_to_anchor"] = listSeconds / anchorSeconds;
}
BENCHMARK(BM_ListRowIds)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    std::string pattern = (collectionBenchFs::temp_directory_path() / "quarvel-collection-bench-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    sCollectionFolder = pattern;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    collectionBenchFs::remove_all(sCollectionFolder);
    return 0;
}
