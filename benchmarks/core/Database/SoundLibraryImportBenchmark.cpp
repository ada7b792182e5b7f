// Imports of a folder of 5,000 small stored files into an empty library and into one of 100,000 rows, a move and a
// copy import of 1,000 files of 1 MB (below, each beside `mv` or `cp -r` and with the system calls and syncs per file
// of both), and a rebuild of a library of 20,000 files. Each import is measured beside its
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
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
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

// What one import or anchor of the 1,000 files of 1 MB asks of the system, counted in a process of its own run under
// `strace -f -c` (untimed): system calls and syncs (syncfs, fsync, fdatasync, sync) per file, less those of a run
// that only sets the library up. Negative when strace cannot be run.
struct SystemCalls
{
    double calls = -1;
    double syncs = -1;
};

std::string sProgram; // this program, run again for the counts

// The totals of the strace summary at path: every call, and the syncs.
SystemCalls StraceTotals(const std::string& path)
{
    std::ifstream summary(path);
    std::string line;
    SystemCalls totals;
    double syncs = 0;
    while(std::getline(summary, line))
    {
        std::istringstream words(line);
        std::vector<std::string> fields{std::istream_iterator<std::string>(words),
                                        std::istream_iterator<std::string>()};
        if(fields.size() < 5 || !std::isdigit((unsigned char) fields[3][0]))
            continue;
        const double calls = std::atof(fields[3].c_str());
        const std::string& name = fields.back();
        if(name == "total")
            totals.calls = calls;
        else if(name == "syncfs" || name == "fsync" || name == "fdatasync" || name == "sync")
            syncs += calls;
    }
    if(totals.calls >= 0)
        totals.syncs = syncs;
    return totals;
}

SystemCalls CountedRun(const std::string& mode)
{
    const std::string summary = (sImportFolder / ("strace-" + mode + ".txt")).string();
    const std::string command = "strace -f -c -o '" + summary + "' '" + sProgram + "' --count-once " + mode + " '" +
                                sImportFolder.string() + "' > /dev/null 2>&1";
    if(std::system(command.c_str()) != 0)
        return {};
    return StraceTotals(summary);
}

// Per file: what the mode asks of the system beyond a set-up alone. Each counted run starts from the same state:
// the sources written afresh, and no library or anchor's target left by an earlier run, whose removal would
// otherwise be counted in one run and not the other.
SystemCalls CountsPerFile(const std::string& mode)
{
    const std::string source = (sImportFolder / "large").string();
    const auto prepare = [&]
    {
        for(const char* left : {"root", "moved", "copy"})
            importBenchFs::remove_all(sImportFolder / left);
        std::string problem;
        return !WriteLargeSounds(source, problem).empty();
    };
    if(!prepare())
        return {};
    const SystemCalls base = CountedRun("none");
    if(!prepare())
        return {};
    const SystemCalls run = CountedRun(mode);
    if(base.calls < 0 || run.calls < 0)
        return {};
    return {(run.calls - base.calls) / 1000, (run.syncs - base.syncs) / 1000};
}

// One run of the mode on the sources in folder/large, for CountedRun: "none" sets a library up only; "move" and
// "copy" import; "mv" and "cp" are the anchors.
int CountOnce(const std::string& mode, const std::string& folder)
{
    sImportFolder = folder;
    const std::string source = (sImportFolder / "large").string();
    const std::vector<ImportBenchDb::Record> records = RecordsOf(source);
    Orvane::SoundLibrary* library = FreshLibrary(0);
    int status = 0;
    if(mode == "move" || mode == "copy")
    {
        Orvane::SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(source);
        option.move_files = mode == "move";
        Orvane::SoundLibraryBase::ImportResult result;
        status = library->ImportFilesFromFolder(option, result) && result.num_records_imported == 1000 ? 0 : 1;
    }
    else if(mode == "mv")
        status = MoveAnchorSeconds(source, library, records) > 0 ? 0 : 1;
    else if(mode == "cp")
        status = CopyAnchorSeconds(source, library, records) > 0 ? 0 : 1;
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    return status;
}

// A move or copy import of 1,000 files of 1 MB beside its anchor (mv or cp -r, syncfs, the same inserts), both in
// each iteration, each from a fresh library and from sources written and synced before; then the system calls and
// syncs per file of each, counted in a run of its own.
void ImportBesideAnchor(benchmark::State& state, bool move)
{
    std::vector<double> imports, anchors, ratios;
    for(auto _ : state)
    {
        const std::string source = (sImportFolder / "large").string();
        std::string problem;
        const std::vector<ImportBenchDb::Record> records = WriteLargeSounds(source, problem);
        const double anchor = records.empty() ? -1
                              : move          ? MoveAnchorSeconds(source, FreshLibrary(0), records)
                                              : CopyAnchorSeconds(source, FreshLibrary(0), records);
        if(anchor <= 0 || WriteLargeSounds(source, problem).empty())
        {
            std::cerr << "The import benchmark's set-up failed: "
                      << (problem.empty() ? "the anchor's command or syncfs failed" : problem) << "\n";
            state.SkipWithError("the set-up failed");
            return;
        }
        const double import = ImportSeconds(source, move, state);
        imports.push_back(import);
        anchors.push_back(anchor);
        ratios.push_back(import / anchor);
    }
    const auto median = [](std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[values.size() / 2];
    };
    state.counters["import_ms"] = 1000 * median(imports);
    state.counters["anchor_ms"] = 1000 * median(anchors);
    state.counters["import_to_anchor"] = median(ratios);
    state.counters["max_ratio"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    const SystemCalls import = CountsPerFile(move ? "move" : "copy");
    const SystemCalls anchor = CountsPerFile(move ? "mv" : "cp");
    state.counters["import_calls_per_file"] = import.calls;
    state.counters["anchor_calls_per_file"] = anchor.calls;
    state.counters["import_syncs_per_file"] = import.syncs;
    state.counters["anchor_syncs_per_file"] = anchor.syncs;
    double load[3] = {};
    if(::getloadavg(load, 3) == 3)
        state.counters["load"] = load[0];
}

void BM_MoveImport(benchmark::State& state)
{
    ImportBesideAnchor(state, true);
}
BENCHMARK(BM_MoveImport)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CopyImport(benchmark::State& state)
{
    ImportBesideAnchor(state, false);
}
BENCHMARK(BM_CopyImport)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if(argc == 4 && std::string(argv[1]) == "--count-once")
        return CountOnce(argv[2], argv[3]);
    sProgram = ::realpath("/proc/self/exe", nullptr);
    return BenchmarkSupport::RunInTemporaryFolder(argc, argv, "quarvel-import-bench", sImportFolder);
}
