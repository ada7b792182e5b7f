// A duplicate of every sound of a library of 10,000 stored files, with the default option (argument 0: the copies
// keep their names) and renamed (argument 1: each copy's name made unique). Each duplicate is
// measured beside its anchor in the same iteration: the bytes of the copies written to new files in folders of the
// same shape, one syncfs of their file system (the duplicate's durability: every copy on the disk before its rows
// are committed), and the same 10,000 rows written through a sound table of the same shape in one transaction. The
// copies are deleted after each iteration (untimed); the counters give the medians over the iterations of the
// duplicate's time, the anchor's and the duplicate's ratio to it.

#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "StoredSounds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
namespace DuplicateBenchDb = VelkProtocolMessage::SoundDatabase;
namespace duplicateBenchFs = std::filesystem;

constexpr int numSounds = 10000;
duplicateBenchFs::path sDuplicateFolder;

// The library of 10,000 imported sounds, made once (untimed).
Orvane::SoundLibrary* Library()
{
    static Orvane::SoundLibrary* library = BenchmarkSupport::ImportedLibrary(sDuplicateFolder, numSounds);
    return library;
}

// Writes the copies' bytes to new files below the anchor folder, at the paths of their UUIDs relative to the sound
// folder, syncs once, and writes their rows into a fresh table in one transaction; seconds.
double AnchorSeconds(Orvane::SoundLibrary* library, const std::vector<int64_t>& copies)
{
    const duplicateBenchFs::path anchor = sDuplicateFolder / "anchor";
    duplicateBenchFs::remove_all(anchor);
    const std::string sounds = library->GetSoundFolder().toString();
    std::vector<std::pair<std::string, std::string>> files; // anchor path, bytes
    std::vector<DuplicateBenchDb::Record> records;
    for(const int64_t id : copies)
    {
        DuplicateBenchDb::Record record;
        library->ReadRecord(id, record);
        Poco::UUID uuid;
        uuid.copyFrom(record.info().uuid().data());
        const std::string file = library->GetFilePathForUuid(uuid).toString();
        files.emplace_back((anchor / "files" / duplicateBenchFs::relative(file, sounds)).string(),
                           BenchmarkSupport::FileBytes(file));
        record.set_id(0);
        records.push_back(record);
    }
    // The folders exist, as the sound folder's do.
    for(const auto& file : files)
        duplicateBenchFs::create_directories(duplicateBenchFs::path(file.first).parent_path());
    Orvane::SoundDatabase table;
    table.OpenTable((anchor / "anchor.db").string(), true, true);

    const auto start = std::chrono::steady_clock::now();
    for(const auto& [path, bytes] : files)
    {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if(descriptor < 0 || ::write(descriptor, bytes.data(), bytes.size()) != (ssize_t) bytes.size())
            return -1;
        ::close(descriptor);
    }
    const int folder = ::open(anchor.c_str(), O_RDONLY | O_DIRECTORY);
    if(folder < 0 || ::syncfs(folder) != 0)
        return -1;
    ::close(folder);
    {
        Orvane::SQLiteDatabase::ScopedTransaction transaction(table);
        for(DuplicateBenchDb::Record record : records)
            table.WriteRecord(record);
        transaction.mCommit = true;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Duplicate(benchmark::State& state)
{
    Orvane::SoundLibrary* library = Library();
    std::vector<int64_t> sources;
    for(int64_t id = 1; id <= numSounds; ++id)
        sources.push_back(id);
    BenchmarkSupport::AnchoredTimes times;
    for(auto _ : state)
    {
        Orvane::SoundLibraryBase::DuplicateOption option;
        option.should_rename = state.range(0) != 0;
        Orvane::SoundLibraryBase::DuplicateResult result;
        const auto start = std::chrono::steady_clock::now();
        if(!library->DuplicateSounds(sources, option, result, 1) || !result.failed_id.empty())
            state.SkipWithError("the duplicate failed");
        const double duplicateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        times.Add(duplicateSeconds, AnchorSeconds(library, result.result_id));
        if(!library->DeleteSounds(result.result_id, 1))
            state.SkipWithError("the copies could not be deleted");
        state.ResumeTiming();
    }
    times.Report(state);
}
BENCHMARK(BM_Duplicate)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    return BenchmarkSupport::RunInTemporaryFolder(argc, argv, "quarvel-duplicate-bench", sDuplicateFolder);
}
