// Imports of a folder of 5,000 small stored files into an empty library and into one of 100,000 rows, and a
// rebuild of a library of 20,000 files; next to `cp -r` of the same folder and an insert of 5,000 rows of the same
// columns through the sqlite3 C API in one transaction. Each run starts from a fresh library (untimed set-up).

#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <Poco/UUIDGenerator.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
namespace ImportBenchDb = VelkProtocolMessage::SoundDatabase;
namespace importBenchFs = std::filesystem;

importBenchFs::path sImportFolder;

std::string SourceFolder(int files)
{
    const importBenchFs::path folder = sImportFolder / ("source" + std::to_string(files));
    if(importBenchFs::exists(folder))
        return folder.string();
    for(int i = 0; i < files; ++i)
    {
        VelkProtocolMessage::ObjectInfo info;
        std::string bytes(16, '\0');
        Poco::UUIDGenerator::defaultGenerator().createRandom().copyTo(bytes.data());
        info.set_uuid(bytes);
        info.set_name("Sound " + std::to_string(i));
        info.set_author("Someone");
        ImportBenchDb::Instrument payload;
        payload.set_main_category(std::string(200, 'p'));
        const std::string file = (folder / std::to_string(i / 500) / ("sound" + std::to_string(i))).string();
        Orvane::StorableObjectBase::WriteToFileStatic(file, payload, "Program", 0, &info, true);
    }
    return folder.string();
}

// A fresh library under its own root, with the given number of extra rows.
Orvane::SoundLibrary* FreshLibrary(int rows)
{
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    const importBenchFs::path root = sImportFolder / "root";
    importBenchFs::remove_all(root);
    importBenchFs::create_directories(root);
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
    library->SetUp();
    Orvane::SQLiteDatabase::ScopedTransaction transaction(*library->GetDatabase());
    for(int i = 0; i < rows; ++i)
    {
        ImportBenchDb::Record record;
        record.set_data_type(ImportBenchDb::DATA_TYPE_PROGRAM);
        std::string bytes(16, '\0');
        Poco::UUIDGenerator::defaultGenerator().createRandom().copyTo(bytes.data());
        record.mutable_info()->set_uuid(bytes);
        record.mutable_info()->set_name("Row " + std::to_string(i));
        library->GetDatabase()->WriteRecord(record);
    }
    transaction.mCommit = true;
    return library;
}

void BM_ImportFolder(benchmark::State& state)
{
    const std::string source = SourceFolder(5000);
    for(auto _ : state)
    {
        state.PauseTiming();
        Orvane::SoundLibrary* library = FreshLibrary((int) state.range(0));
        state.ResumeTiming();
        Orvane::SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(source);
        Orvane::SoundLibraryBase::ImportResult result;
        if(!library->ImportFilesFromFolder(option, result) || result.num_records_imported != 5000)
            state.SkipWithError("the import failed");
    }
}
BENCHMARK(BM_ImportFolder)->Arg(0)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_Rebuild(benchmark::State& state)
{
    Orvane::SoundLibrary* library = FreshLibrary(0);
    Orvane::SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(SourceFolder(20000));
    Orvane::SoundLibraryBase::ImportResult imported;
    library->ImportFilesFromFolder(option, imported);
    for(auto _ : state)
    {
        Orvane::SoundLibraryBase::ImportOption rebuild;
        Orvane::SoundLibraryBase::ImportResult result;
        if(!library->RebuildDatabase(rebuild, result) || result.num_records_imported != 20000)
            state.SkipWithError("the rebuild failed");
    }
}
BENCHMARK(BM_Rebuild)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_AnchorCopyFolder(benchmark::State& state)
{
    const std::string source = SourceFolder(5000);
    const std::string target = (sImportFolder / "copy").string();
    for(auto _ : state)
    {
        state.PauseTiming();
        importBenchFs::remove_all(target);
        state.ResumeTiming();
        if(std::system(("cp -r '" + source + "' '" + target + "'").c_str()) != 0)
            state.SkipWithError("cp failed");
    }
}
BENCHMARK(BM_AnchorCopyFolder)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_AnchorSqliteInsert(benchmark::State& state)
{
    const std::string file = (sImportFolder / "anchor.db").string();
    for(auto _ : state)
    {
        state.PauseTiming();
        importBenchFs::remove(file);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT, type INT, name TEXT)",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(uuid,type,name) VALUES(?,?,?)", -1, &insert, nullptr);
        for(int i = 0; i < 5000; ++i)
        {
            const std::string uuid = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
            const std::string name = "Sound " + std::to_string(i);
            sqlite3_bind_text(insert, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, 4);
            sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_AnchorSqliteInsert)->Iterations(2)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    std::string pattern = (importBenchFs::temp_directory_path() / "quarvel-import-bench-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    sImportFolder = pattern;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    importBenchFs::remove_all(sImportFolder);
    return 0;
}
