// Set-up of a library whose database holds 100,000 rows (argument 0: ordinary names, 1: names of 500 characters),
// beside its anchor in the same iteration: the same file opened through the sqlite3 C API in the same journal
// mode, with the schema and the two ends of the table read (what opening costs; neither writes). The library is
// deleted and the anchor's connection closed outside the timing. BM_SetUpCheckingWholeFile is the set-up with the
// whole-file check asked for, which reads every page. BM_CheckAfterSetUp is the read of every row that the engine's
// start runs on a thread of its own after set-up, beside its anchor in the same iteration (every row read through
// the sqlite3 C API in one statement), with the longest wait of a view's count on another thread while it runs beside
// the same count alone.

#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "File/FileSystem.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
namespace SetUpBenchDb = VelkProtocolMessage::SoundDatabase;
namespace setUpBenchFs = std::filesystem;

constexpr int numRows = 100000;
setUpBenchFs::path sSetUpFolder;

// The root of a library of 100,000 rows, made once per name length (untimed).
setUpBenchFs::path LibraryRoot(int nameLength)
{
    const setUpBenchFs::path root = sSetUpFolder / ("root" + std::to_string(nameLength));
    if(setUpBenchFs::exists(root))
        return root;
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    setUpBenchFs::create_directories(root);
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
    library->SetUp();
    {
        Orvane::SQLiteDatabase::ScopedTransaction transaction(*library->GetDatabase());
        for(int i = 0; i < numRows; ++i)
        {
            SetUpBenchDb::Record record;
            record.set_data_type(SetUpBenchDb::DATA_TYPE_PROGRAM);
            std::string bytes(16, '\0');
            Poco::UUIDGenerator::defaultGenerator().createRandom().copyTo(bytes.data());
            record.mutable_info()->set_uuid(bytes);
            std::string name = "Row " + std::to_string(i) + " ";
            name.resize((size_t) std::max<int>(nameLength, (int) name.size()), 'n');
            record.mutable_info()->set_name(name);
            record.mutable_info()->set_author("Someone");
            record.mutable_info()->add_tag("Bright");
            library->GetDatabase()->WriteRecord(record);
        }
        transaction.mCommit = true;
    }
    delete library;
    return root;
}

// Opens the file as the library's session does and reads the schema and the table's ends; seconds.
double AnchorSeconds(const std::string& file)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    if(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return -1;
    sqlite3_busy_timeout(db, 10000);
    bool ok = true;
    for(const char* sql :
        {"PRAGMA journal_mode=WAL", "SELECT sql FROM sqlite_master WHERE name='Sounds'",
         "SELECT rowid FROM Sounds ORDER BY rowid LIMIT 1", "SELECT rowid FROM Sounds ORDER BY rowid DESC LIMIT 1"})
    {
        sqlite3_stmt* statement = nullptr;
        ok = ok && sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK;
        while(ok && sqlite3_step(statement) == SQLITE_ROW)
        {
        }
        sqlite3_finalize(statement);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_close(db);
    return ok ? seconds : -1;
}

void RunSetUp(benchmark::State& state, bool checkWholeFile)
{
    const setUpBenchFs::path root = LibraryRoot(state.range(0) == 0 ? 0 : 500);
    const std::string file = (root / "Internal" / "SoundDatabase.db").string();
    double setUpSeconds = 0, anchorSeconds = 0;
    for(auto _ : state)
    {
        state.PauseTiming();
        delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        const double anchor = AnchorSeconds(file);
        if(anchor < 0)
            state.SkipWithError("the anchor failed");
        anchorSeconds += anchor;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
        if(!library->SetUp(checkWholeFile))
            state.SkipWithError("the set-up failed");
        setUpSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if(library->GetDatabase()->GetLastRowId() != numRows)
            state.SkipWithError("the library lost rows");
        delete library;
        state.ResumeTiming();
    }
    state.counters["anchor_ms"] = 1000 * anchorSeconds / (double) state.iterations();
    state.counters["ratio_to_anchor"] = setUpSeconds / anchorSeconds;
}

void BM_SetUp(benchmark::State& state)
{
    RunSetUp(state, false);
}
BENCHMARK(BM_SetUp)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_SetUpCheckingWholeFile(benchmark::State& state)
{
    RunSetUp(state, true);
}
BENCHMARK(BM_SetUpCheckingWholeFile)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// Every row read in one statement, as the check reads them in batches; seconds.
double ReadEveryRowSeconds(const std::string& file)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    if(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return -1;
    sqlite3_stmt* statement = nullptr;
    bool ok = sqlite3_prepare_v2(db, "SELECT * FROM Sounds ORDER BY rowid", -1, &statement, nullptr) == SQLITE_OK;
    int64_t bytes = 0;
    while(ok && sqlite3_step(statement) == SQLITE_ROW)
        for(int column = 0; column < sqlite3_column_count(statement); ++column)
            bytes += sqlite3_column_bytes(statement, column);
    sqlite3_finalize(statement);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_close(db);
    return ok && bytes > 0 ? seconds : -1;
}

void BM_CheckAfterSetUp(benchmark::State& state)
{
    const setUpBenchFs::path root = LibraryRoot(state.range(0) == 0 ? 0 : 500);
    const std::string file = (root / "Internal" / "SoundDatabase.db").string();
    double checkSeconds = 0, anchorSeconds = 0, longestWait = 0, longestAlone = 0;
    for(auto _ : state)
    {
        state.PauseTiming();
        delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        const double anchor = ReadEveryRowSeconds(file);
        if(anchor < 0)
            state.SkipWithError("the anchor failed");
        anchorSeconds += anchor;
        Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
        if(!library->SetUp())
            state.SkipWithError("the set-up failed");
        {
            // The same count with nothing beside it: what a wait is compared with.
            const auto start = std::chrono::steady_clock::now();
            std::unique_ptr<Orvane::SoundDatabaseViewBase> view = library->CreateView();
            if(view == nullptr || view->CountResults() != numRows)
                state.SkipWithError("a view lost rows");
            longestAlone =
                std::max(longestAlone, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        library->StartDatabaseCheck();
        library->WaitForDatabaseCheck();
        checkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        // Again (untimed) with a view counted every 10 ms on another thread, as a client's view is kept current.
        std::atomic<bool> checking{true};
        std::thread viewer(
            [&]
            {
                while(checking)
                {
                    const auto start = std::chrono::steady_clock::now();
                    std::unique_ptr<Orvane::SoundDatabaseViewBase> view = library->CreateView();
                    if(view == nullptr || view->CountResults() != numRows)
                        state.SkipWithError("a view lost rows");
                    longestWait = std::max(
                        longestWait, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        library->StartDatabaseCheck();
        library->WaitForDatabaseCheck();
        checking = false;
        viewer.join();
        delete library;
        state.ResumeTiming();
    }
    state.counters["anchor_ms"] = 1000 * anchorSeconds / (double) state.iterations();
    state.counters["ratio_to_anchor"] = checkSeconds / anchorSeconds;
    state.counters["longest_view_wait_ms"] = 1000 * longestWait;
    state.counters["view_alone_ms"] = 1000 * longestAlone;
}
BENCHMARK(BM_CheckAfterSetUp)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    std::string pattern = (setUpBenchFs::temp_directory_path() / "quarvel-setup-bench-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    sSetUpFolder = pattern;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    setUpBenchFs::remove_all(sSetUpFolder);
    return 0;
}
