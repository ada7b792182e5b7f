// Edits of every sound of a library of 10,000 stored files: a tag added, a rename, and a metadata edit (rating and
// author). The sounds are programs of their current version, so a rename rewrites the name inside each file too
// (checked after each rename). Each edit is measured beside its anchor in the same iteration: the files of the
// same shape read, the same bytes the edit leaves in the sounds' files written over them, one syncfs of their file
// system (the edit's durability: every file on the disk), and the same row updates, one statement a row, in one
// transaction through the sqlite3 C API on the library's database file. The counters give the anchor's time and the
// edit's ratio to it.

#include "Bank/Program.pb.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "StoredSounds.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <Poco/UUIDGenerator.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
namespace EditBenchDb = VelkProtocolMessage::SoundDatabase;
namespace editBenchFs = std::filesystem;

constexpr int numSounds = 10000;
editBenchFs::path sEditFolder;

// The library of 10,000 imported sounds, made once (untimed).
Orvane::SoundLibrary* Library()
{
    static Orvane::SoundLibrary* library = BenchmarkSupport::ImportedLibrary(sEditFolder, numSounds, true);
    return library;
}

Orvane::SoundLibraryBase::Rows AllRows()
{
    Orvane::SoundLibraryBase::Rows rows;
    rows.AddRange({1, numSounds + 1});
    return rows;
}

// The library file of the row, read into record.
std::string FileOfRow(Orvane::SoundLibrary* library, int64_t id, EditBenchDb::Record& record)
{
    library->ReadRecord(id, record);
    Poco::UUID uuid;
    uuid.copyFrom(record.info().uuid().data());
    return library->GetFilePathForUuid(uuid).toString();
}

// One row update: the statement's text and what it binds to its first parameter (its second is the row id).
struct RowUpdate
{
    const char* sql;
    std::function<void(sqlite3_stmt*, const EditBenchDb::Record&)> bind;
};

// Reads the anchor's files (which stand in for the sounds' files before the edit) and writes the bytes the edit
// left in every sound's file over them, syncs once, and runs the row updates in one transaction; seconds.
double AnchorSeconds(Orvane::SoundLibrary* library, const std::vector<RowUpdate>& updates)
{
    std::vector<EditBenchDb::Record> records;
    std::vector<std::pair<std::string, std::string>> files; // anchor path, bytes
    const editBenchFs::path anchor = sEditFolder / "anchor";
    const std::string sounds = library->GetSoundFolder().toString();
    for(int64_t id = 1; id <= numSounds; ++id)
    {
        EditBenchDb::Record record;
        const std::string file = FileOfRow(library, id, record);
        const editBenchFs::path target = anchor / editBenchFs::relative(file, sounds);
        std::string bytes = BenchmarkSupport::FileBytes(file);
        if(!editBenchFs::exists(target))
        {
            editBenchFs::create_directories(target.parent_path());
            std::ofstream(target, std::ios::binary) << bytes;
        }
        files.emplace_back(target.string(), std::move(bytes));
        records.push_back(record);
    }
    const int syncFolder = ::open(anchor.c_str(), O_RDONLY | O_DIRECTORY);
    if(syncFolder < 0 || ::syncfs(syncFolder) != 0) // the files to be replaced are on the disk, as the sounds' are
        return -1;
    ::close(syncFolder);

    const auto start = std::chrono::steady_clock::now();
    std::string read;
    for(const auto& [path, bytes] : files)
    {
        const int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status
        {
        };
        if(input < 0 || ::fstat(input, &status) != 0)
            return -1;
        read.resize((size_t) status.st_size);
        const bool wasRead = ::read(input, read.data(), read.size()) == (ssize_t) read.size();
        ::close(input);
        if(!wasRead)
            return -1;
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if(descriptor < 0 || ::write(descriptor, bytes.data(), bytes.size()) != (ssize_t) bytes.size())
            return -1;
        ::close(descriptor);
    }
    const int folder = ::open(anchor.c_str(), O_RDONLY | O_DIRECTORY);
    if(folder < 0 || ::syncfs(folder) != 0)
        return -1;
    ::close(folder);

    sqlite3* db = nullptr;
    if(sqlite3_open_v2(library->GetDatabaseFile().toString().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return -1;
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for(const RowUpdate& update : updates)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, update.sql, -1, &statement, nullptr);
        for(const EditBenchDb::Record& record : records)
        {
            update.bind(statement, record);
            sqlite3_bind_int64(statement, 2, record.id());
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
    }
    const bool committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if(!committed)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

RowUpdate TextUpdate(const char* sql, std::function<std::string(const EditBenchDb::Record&)> value)
{
    return {sql, [value](sqlite3_stmt* statement, const EditBenchDb::Record& record)
            { sqlite3_bind_text(statement, 1, value(record).c_str(), -1, SQLITE_TRANSIENT); }};
}

// The edit of each round, timed, then (untimed) check, which says what the files lack; empty when they hold it.
void RunEdit(benchmark::State& state, const std::function<bool(Orvane::SoundLibrary*, int)>& edit,
             const std::vector<RowUpdate>& updates,
             const std::function<std::string(Orvane::SoundLibrary*, int)>& check = nullptr)
{
    Orvane::SoundLibrary* library = Library();
    double editSeconds = 0, anchorSeconds = 0;
    int round = 0;
    for(auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if(!edit(library, round))
            state.SkipWithError("the edit failed");
        editSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if(check)
            if(const std::string missing = check(library, round); !missing.empty())
                state.SkipWithError(missing.c_str());
        ++round;
        anchorSeconds += AnchorSeconds(library, updates);
        state.ResumeTiming();
    }
    state.counters["anchor_ms"] = 1000 * anchorSeconds / (double) state.iterations();
    state.counters["ratio_to_anchor"] = editSeconds / anchorSeconds;
}

void BM_AddTag(benchmark::State& state)
{
    RunEdit(state,
            [](Orvane::SoundLibrary* library, int round)
            { return library->AddTag(AllRows(), {"Tag " + std::to_string(round)}); },
            {TextUpdate("UPDATE Sounds SET Tag=? WHERE ID=?",
                        [](const EditBenchDb::Record& record)
                        {
                            std::string tags;
                            for(const std::string& tag : record.info().tag())
                                tags += tag + ";";
                            return tags;
                        })});
}
BENCHMARK(BM_AddTag)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Rename(benchmark::State& state)
{
    RunEdit(
        state,
        [](Orvane::SoundLibrary* library, int round)
        {
            EditBenchDb::Record example;
            example.mutable_info()->set_name("Renamed " + std::to_string(round));
            return library->UpdateMetadata(AllRows(), {EditBenchDb::COLUMN_NAME}, example);
        },
        {TextUpdate("UPDATE Sounds SET Name=? WHERE ID=?",
                    [](const EditBenchDb::Record& record) { return record.info().name(); })},
        [](Orvane::SoundLibrary* library, int round) -> std::string
        {
            // Every file has the new name inside its program and in its object information.
            const std::string name = "Renamed " + std::to_string(round);
            for(int64_t id = 1; id <= numSounds; ++id)
            {
                EditBenchDb::Record record;
                const std::string file = FileOfRow(library, id, record);
                VelkProtocolMessage::Program program;
                VelkProtocolMessage::ObjectInfo info;
                if(!Orvane::StorableObjectBase::ReadFromFileStatic(
                       file, program, "Program", VelkProtocolMessage::Program::CURRENT_VERSION, &info) ||
                   program.name() != name || info.name() != name)
                    return "the name inside '" + file + "' was not rewritten";
            }
            return {};
        });
}
BENCHMARK(BM_Rename)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MetadataEdit(benchmark::State& state)
{
    RunEdit(state,
            [](Orvane::SoundLibrary* library, int round)
            {
                EditBenchDb::Record example;
                example.mutable_info()->set_rating((uint32_t) (round % 5 + 1));
                example.mutable_info()->set_author("Author " + std::to_string(round));
                return library->UpdateMetadata(AllRows(), {EditBenchDb::COLUMN_RATING, EditBenchDb::COLUMN_AUTHOR},
                                               example);
            },
            {{"UPDATE Sounds SET Rating=? WHERE ID=?", [](sqlite3_stmt* statement, const EditBenchDb::Record& record)
              { sqlite3_bind_int64(statement, 1, (sqlite3_int64) record.info().rating()); }},
             TextUpdate("UPDATE Sounds SET Author=? WHERE ID=?",
                        [](const EditBenchDb::Record& record) { return record.info().author(); })});
}
BENCHMARK(BM_MetadataEdit)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    return BenchmarkSupport::RunInTemporaryFolder(argc, argv, "quarvel-edit-bench", sEditFolder);
}
