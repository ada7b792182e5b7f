// The reads and writes of a stored sound whose file runs 2 GB past what its header declares (sparse), each refused
// before it reads the file, beside its anchor: the same call on a valid stored program of the same shape. The
// counters give the anchor's time and the refusal's ratio to it; the process's peak resident memory is printed at
// the end.

#include "Bank/Program.pb.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"
#include "StoredSounds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace
{
namespace BoundsBenchDb = VelkProtocolMessage::SoundDatabase;
// Handed to RunInTemporaryFolder by main and read when BoundsLibrary first runs, so it must hold
// the folder before a benchmark body starts.
std::filesystem::path sBoundsFolder;

struct BoundsRows
{
    int64_t valid = 0;
    int64_t longFile = 0;
};

// Stores the program file first and its record second, both under the same uuid, and returns the
// row id by which the benchmarks address the sound.
int64_t AddBoundsSound(Orvane::SoundLibrary* library, const char* uuid, const char* name)
{
    BoundsBenchDb::Record record;
    record.set_data_type(BoundsBenchDb::DATA_TYPE_PROGRAM);
    VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
    // The uuid is stored as 16 raw bytes, not as text; copyTo writes into the buffer without
    // growing it, so the string needs its full size beforehand.
    std::string bytes(16, '\0');
    Poco::UUID(uuid).copyTo(bytes.data());
    info.set_uuid(bytes);
    info.set_name(name);
    VelkProtocolMessage::Program program;
    program.set_name(name);
    Orvane::StorableObjectBase::WriteToFileStatic(library->GetFilePathForUuid(Poco::UUID(uuid)).toString(), program,
                                                  "Program", 2, &info, true);
    library->GetDatabase()->WriteRecord(record);
    // Must directly follow WriteRecord: another insert in between would make this the id of a
    // different row.
    return library->GetDatabase()->GetLastRowId();
}

// The library with its two rows, made once (untimed).
Orvane::SoundLibrary* BoundsLibrary(BoundsRows& rows)
{
    // Declared before the library because the initialiser below fills it. That initialiser runs
    // once per process, however often the framework calls the benchmark functions.
    static BoundsRows made;
    static Orvane::SoundLibrary* library = [&]
    {
        // The trailing slash makes Poco parse the last component as a directory; without it, that
        // component would be taken for a file name.
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(sBoundsFolder.string() + "/"));
        Orvane::SoundLibrary* opened = Orvane::SoundLibrary::GetInstance();
        opened->SetUp();
        made.valid = AddBoundsSound(opened, "b0b0b0b0-0000-4000-8000-000000000001", "Valid");
        made.longFile = AddBoundsSound(opened, "b0b0b0b0-0000-4000-8000-000000000002", "Long");
        Poco::UUID uuid("b0b0b0b0-0000-4000-8000-000000000002");
        const std::string path = opened->GetFilePathForUuid(uuid).toString();
        // Has to come after the sound is written: the header keeps declaring the old length while
        // the file grows by a hole of 2,000,000,000 bytes, which takes up almost no disk space.
        std::filesystem::resize_file(path, std::filesystem::file_size(path) + 2000000000ull); // sparse
        return opened;
    }();
    rows = made;
    return library;
}

// Times the call on the long file and, as its anchor, on the valid one, in the same iteration.
void RunBeside(benchmark::State& state, const std::function<void(Orvane::SoundLibrary*, int64_t)>& call)
{
    BoundsRows rows;
    Orvane::SoundLibrary* library = BoundsLibrary(rows);
    // With failbit set, output to cerr is dropped, so printing does not count towards the
    // refusal's time; clear() after the loop turns it back on.
    std::cerr.setstate(std::ios::failbit); // the refusals' messages
    double refused = 0, anchor = 0;
    for(auto _ : state)
    {
        // The framework's own time per iteration covers both calls together, so each is timed by
        // hand. Alternating them exposes both to the same changes in machine load.
        auto start = std::chrono::steady_clock::now();
        call(library, rows.longFile);
        refused += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        call(library, rows.valid);
        anchor += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::cerr.clear();
    // Total seconds become milliseconds per call: 0.5 s over 100 iterations gives 5.
    state.counters["refused_ms"] = benchmark::Counter(refused * 1000 / state.iterations());
    state.counters["anchor_ms"] = benchmark::Counter(anchor * 1000 / state.iterations());
    // Below 1 the refusal is faster than the valid call; 0 stands for an anchor without measurable
    // time.
    state.counters["ratio"] = benchmark::Counter(anchor > 0 ? refused / anchor : 0);
}

void BM_ReadRecordWithFile(benchmark::State& state)
{
    RunBeside(state,
              [](Orvane::SoundLibrary* library, int64_t row)
              {
                  BoundsBenchDb::Record record;
                  // Local to the call, so no capacity carries over between iterations, and
                  // allocating and freeing count in the time.
                  std::string bytes;
                  bool found = false;
                  library->ReadRecordWithFile(row, record, bytes, found);
              });
}
BENCHMARK(BM_ReadRecordWithFile)->Unit(benchmark::kMillisecond);

void BM_ExportToBuffer(benchmark::State& state)
{
    // Captures the state to read the benchmark's argument: 0 passes false as the last parameter, 1
    // passes true.
    RunBeside(state,
              [&state](Orvane::SoundLibrary* library, int64_t row)
              {
                  std::string buffer;
                  library->ExportToBuffer(row, &buffer, state.range(0) != 0);
              });
}
BENCHMARK(BM_ExportToBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AddTag(benchmark::State& state)
{
    RunBeside(state,
              [](Orvane::SoundLibrary* library, int64_t row)
              {
                  Orvane::SoundLibraryBase::Rows rows;
                  rows.AddRange({row, row + 1});
                  library->AddTag(rows, {"Tagged"});
              });
}
BENCHMARK(BM_AddTag)->Unit(benchmark::kMillisecond);

void BM_DuplicateSounds(benchmark::State& state)
{
    // Nothing here removes what a call creates, so the library may grow from one iteration to the
    // next.
    RunBeside(state,
              [](Orvane::SoundLibrary* library, int64_t row)
              {
                  Orvane::SoundLibraryBase::DuplicateResult result;
                  library->DuplicateSounds({row}, {}, result, 1);
              });
}
BENCHMARK(BM_DuplicateSounds)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    const int status = BenchmarkSupport::RunInTemporaryFolder(argc, argv, "library-file-bounds", sBoundsFolder);
    // Read after the benchmarks have run, since VmHWM is the high-water mark of the whole process,
    // setup included. A line "VmHWM: 5120 kB" loses its first 6 characters and prints as "peak
    // resident memory: 5120 kB".
    std::ifstream statusFile("/proc/self/status");
    for(std::string line; std::getline(statusFile, line);)
        if(line.rfind("VmHWM:", 0) == 0)
            std::cout << "peak resident memory:" << line.substr(6) << "\n";
    return status;
}
