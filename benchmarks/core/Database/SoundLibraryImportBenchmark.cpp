// Imports of a folder of 5,000 small stored files into an empty library and into one of 100,000 rows, a move
// import of 1,000 files of 1 MB (below), and a rebuild of a library of 20,000 files. Each import is measured beside its
// anchor in the same iteration: `cp -r` of the same folder, one syncfs of the copy's file system (the import's
// durability: every file and folder on the disk before its rows are committed), and the same 5,000 rows written through
// the sound table in one transaction. Each run starts from a fresh library (untimed set-up); the counters give the
// medians over the iterations of the import's time, the anchor's and the import's ratio to it.

#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"
#include "StoredSounds.h"

#include <benchmark/benchmark.h>

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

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
    BenchmarkSupport::WriteStoredSounds(folder, files, "Someone");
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

// The rows the import of the folder writes, read from its files (untimed).
std::vector<ImportBenchDb::Record> RecordsOf(const std::string& folder)
{
    std::vector<ImportBenchDb::Record> records;
    for(const auto& entry : importBenchFs::recursive_directory_iterator(folder))
    {
        if(!entry.is_regular_file())
            continue;
        ImportBenchDb::Record record;
        record.set_data_type(ImportBenchDb::DATA_TYPE_PROGRAM);
        Orvane::StorableObjectBase::ReadObjectInfoFromFile(entry.path().string(), record.mutable_info(), nullptr);
        record.mutable_info()->set_original_file_path(entry.path().filename().string());
        records.push_back(record);
    }
    return records;
}

// The shell command that puts the files at target, one syncfs of target's file system, and the rows written in one
// transaction; seconds.
double AnchorSeconds(const std::string& command, const std::string& target, Orvane::SoundLibrary* library,
                     const std::vector<ImportBenchDb::Record>& records)
{
    const auto start = std::chrono::steady_clock::now();
    if(std::system(command.c_str()) != 0)
        return -1;
    const int folder = ::open(target.c_str(), O_RDONLY | O_DIRECTORY);
    if(folder < 0 || ::syncfs(folder) != 0)
        return -1;
    ::close(folder);
    {
        Orvane::SQLiteDatabase::ScopedTransaction transaction(*library->GetDatabase());
        for(ImportBenchDb::Record record : records)
            library->GetDatabase()->WriteRecord(record);
        transaction.mCommit = true;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `cp -r` of the folder, as AnchorSeconds.
double CopyAnchorSeconds(const std::string& source, Orvane::SoundLibrary* library,
                         const std::vector<ImportBenchDb::Record>& records)
{
    const std::string target = (sImportFolder / "copy").string();
    importBenchFs::remove_all(target);
    return AnchorSeconds("cp -r '" + source + "' '" + target + "'", target, library, records);
}

void BM_ImportFolder(benchmark::State& state)
{
    const std::string source = SourceFolder(5000);
    const std::vector<ImportBenchDb::Record> records = RecordsOf(source);
    BenchmarkSupport::AnchoredTimes times;
    for(auto _ : state)
    {
        state.PauseTiming();
        const double anchorSeconds = CopyAnchorSeconds(source, FreshLibrary((int) state.range(0)), records);
        Orvane::SoundLibrary* library = FreshLibrary((int) state.range(0));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        Orvane::SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(source);
        Orvane::SoundLibraryBase::ImportResult result;
        if(!library->ImportFilesFromFolder(option, result) || result.num_records_imported != 5000)
            state.SkipWithError("the import failed");
        times.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), anchorSeconds);
    }
    times.Report(state);
}
BENCHMARK(BM_ImportFolder)->Arg(0)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);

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

// 1,000 stored sounds of 1 MB, flat in a new folder of the benchmark's, written and synced (untimed): their rows.
// Empty, with the cause in problem, when a file cannot be written or synced (a full disk, say): a folder with fewer
// sources is never taken for one an import took nothing of.
std::vector<ImportBenchDb::Record> WriteLargeSounds(const importBenchFs::path& folder, std::string& problem)
{
    importBenchFs::remove_all(folder);
    importBenchFs::create_directories(folder);
    for(int i = 0; i < 1000; ++i)
    {
        VelkProtocolMessage::ObjectInfo info;
        std::string uuid(16, '\0');
        Poco::UUIDGenerator::defaultGenerator().createRandom().copyTo(uuid.data());
        info.set_uuid(uuid);
        info.set_name("Sound " + std::to_string(i));
        ImportBenchDb::Instrument payload;
        payload.set_main_category(std::string((1 << 20) - 4096, 'p')); // under the limit of one stored message
        const std::string path = (folder / ("sound" + std::to_string(i))).string();
        errno = 0;
        if(!Orvane::StorableObjectBase::WriteToFileStatic(path, payload, "Program", 0, &info, true))
        {
            problem = "the source '" + path + "' cannot be written (" + std::strerror(errno) + ")";
            return {};
        }
    }
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if(descriptor < 0 || ::syncfs(descriptor) != 0)
    {
        problem = "the sources in '" + folder.string() + "' cannot be synced (" + std::strerror(errno) + ")";
        if(descriptor >= 0)
            ::close(descriptor);
        return {};
    }
    ::close(descriptor);
    std::vector<ImportBenchDb::Record> records = RecordsOf(folder.string());
    if(records.size() != 1000)
    {
        problem = "'" + folder.string() + "' holds " + std::to_string(records.size()) + " of the 1000 sources written";
        return {};
    }
    return records;
}

// `mv` of the folder's files into a folder of the same file system, as AnchorSeconds.
double MoveAnchorSeconds(const std::string& source, Orvane::SoundLibrary* library,
                         const std::vector<ImportBenchDb::Record>& records)
{
    const std::string target = (sImportFolder / "moved").string();
    importBenchFs::remove_all(target);
    importBenchFs::create_directories(target);
    return AnchorSeconds("mv '" + source + "'/* '" + target + "'/", target, library, records);
}

double ImportSeconds(const std::string& source, bool move, benchmark::State& state)
{
    Orvane::SoundLibrary* library = FreshLibrary(0);
    const size_t sources = RecordsOf(source).size(); // untimed: what the import is given
    const auto start = std::chrono::steady_clock::now();
    Orvane::SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(source);
    option.move_files = move;
    Orvane::SoundLibraryBase::ImportResult result;
    const bool imported = library->ImportFilesFromFolder(option, result);
    if(!imported || result.num_records_imported != 1000)
    {
        std::cerr << (move ? "The move" : "The copy") << " import of a folder of " << sources << " sources "
                  << (imported ? "took " : "failed after ") << result.num_records_imported
                  << " of 1000 records, skipped " << result.num_records_skipped << ", updated "
                  << result.num_records_updated << ", files " << result.num_files_imported << ", skipped files "
                  << result.skipped_files.size()
                  << (result.skipped_files.empty() ? std::string() : " " + result.skipped_files[0])
                  << (result.skipped_records.empty() ? std::string() : ", first: " + result.skipped_records[0]) << "\n";
        state.SkipWithError("the import failed");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A move import of 1,000 files of 1 MB beside the copy import of the same files and the anchor (mv, syncfs, the
// same inserts), all in each iteration; each from a fresh library and from sources written and synced before.
void BM_MoveImport(benchmark::State& state)
{
    std::vector<double> moves, copies, anchors, moveRatios, copyRatios;
    for(auto _ : state)
    {
        const std::string source = (sImportFolder / "large").string();
        std::string problem;
        const std::vector<ImportBenchDb::Record> records = WriteLargeSounds(source, problem);
        const double anchor = records.empty() ? -1 : MoveAnchorSeconds(source, FreshLibrary(0), records);
        if(anchor <= 0 || WriteLargeSounds(source, problem).empty())
        {
            std::cerr << "The move benchmark's set-up failed: "
                      << (problem.empty() ? "the anchor's mv or syncfs failed" : problem) << "\n";
            state.SkipWithError("the set-up failed");
            break;
        }
        const double copy = ImportSeconds(source, false, state);
        const double move = ImportSeconds(source, true, state);
        moves.push_back(move);
        copies.push_back(copy);
        anchors.push_back(anchor);
        moveRatios.push_back(move / anchor);
        copyRatios.push_back(copy / anchor);
    }
    const auto median = [](std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[values.size() / 2];
    };
    state.counters["move_ms"] = 1000 * median(moves);
    state.counters["copy_ms"] = 1000 * median(copies);
    state.counters["anchor_ms"] = 1000 * median(anchors);
    state.counters["move_to_anchor"] = median(moveRatios);
    state.counters["copy_to_anchor"] = median(copyRatios);
}
BENCHMARK(BM_MoveImport)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchmarkSupport::RunInTemporaryFolder(argc, argv, "quarvel-import-bench", sImportFolder);
}
