#pragma once
#include "Bank/Program.pb.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundDatabaseView.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"

#include <Poco/UUIDGenerator.h>
#include <google/protobuf/unknown_field_set.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace BenchmarkSupport
{
// Runs the benchmarks of argv with `folder` a new temporary folder named after `name` (prepare, when given, runs
// first, untimed, with the folder made), then deletes the library and the file system they left and removes the
// folder. The exit status of a benchmark program.
inline int RunInTemporaryFolder(int argc, char** argv, const char* name, std::filesystem::path& folder,
                                const std::function<void()>& prepare = nullptr)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if(::mkdtemp(pattern.data()) == nullptr)
        return 1;
    folder = pattern;
    if(prepare)
        prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    std::filesystem::remove_all(folder);
    return 0;
}

// Writes a new sound database file at path with `rows` records, record i made by fill, in one transaction.
inline void WriteDatabaseFile(const std::string& path, int rows,
                              const std::function<void(int i, VelkProtocolMessage::SoundDatabase::Record&)>& fill)
{
    Orvane::SoundDatabase table;
    table.OpenTable(path, true, true);
    Orvane::SQLiteDatabase::ScopedTransaction transaction(table);
    for(int i = 0; i < rows; ++i)
    {
        VelkProtocolMessage::SoundDatabase::Record record;
        fill(i, record);
        table.WriteRecord(record);
    }
    transaction.mCommit = true;
}

// Writes `count` small stored sound files below folder, 500 a subfolder ("<i / 500>/sound<i>"): programs named
// "Sound <i>" with a random UUID, by the author when one is given, each with a payload of about 200 bytes. With
// namedInside they are programs of their current version, which carry the name inside too (a rename rewrites it);
// otherwise of an older version, whose message a rename leaves as it is.
inline void WriteStoredSounds(const std::filesystem::path& folder, int count, const char* author = nullptr,
                              bool namedInside = false)
{
    for(int i = 0; i < count; ++i)
    {
        VelkProtocolMessage::ObjectInfo info;
        std::string bytes(16, '\0');
        Poco::UUIDGenerator::defaultGenerator().createRandom().copyTo(bytes.data());
        info.set_uuid(bytes);
        info.set_name("Sound " + std::to_string(i));
        if(author != nullptr)
            info.set_author(author);
        const std::string file = (folder / std::to_string(i / 500) / ("sound" + std::to_string(i))).string();
        if(namedInside)
        {
            VelkProtocolMessage::Program program;
            program.set_name(info.name());
            program.GetReflection()->MutableUnknownFields(&program)->AddLengthDelimited(9999, std::string(200, 'p'));
            Orvane::StorableObjectBase::WriteToFileStatic(file, program, "Program",
                                                          VelkProtocolMessage::Program::CURRENT_VERSION, &info, true);
            continue;
        }
        VelkProtocolMessage::SoundDatabase::Instrument payload;
        payload.set_main_category(std::string(200, 'p'));
        Orvane::StorableObjectBase::WriteToFileStatic(file, payload, "Program", 0, &info, true);
    }
}

// A library under folder/"root" holding `count` stored sounds imported from folder/"source" (untimed set-up of the
// edit benchmarks), with the name inside their files as WriteStoredSounds says; the process ends when the import
// fails.
inline Orvane::SoundLibrary* ImportedLibrary(const std::filesystem::path& folder, int count, bool namedInside = false)
{
    const std::filesystem::path source = folder / "source";
    WriteStoredSounds(source, count, "Someone", namedInside);
    const std::filesystem::path root = folder / "root";
    std::filesystem::create_directories(root);
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    Orvane::SoundLibrary* library = Orvane::SoundLibrary::GetInstance();
    library->SetUp();
    Orvane::SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(source.string());
    Orvane::SoundLibraryBase::ImportResult result;
    if(!library->ImportFilesFromFolder(option, result) || result.num_records_imported != count)
        std::abort();
    return library;
}

inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The times of a subject and its anchor, measured in the same iterations; reported as medians, the ratio being the
// median of the iterations' ratios, so that a moment of load on a shared machine moves neither.
class AnchoredTimes
{
public:
    void Add(double subjectSeconds, double anchorSeconds)
    {
        subject.push_back(subjectSeconds);
        anchor.push_back(anchorSeconds);
        ratio.push_back(subjectSeconds / anchorSeconds);
    }

    void Report(benchmark::State& state) const
    {
        state.counters["subject_ms"] = 1000 * Median(subject);
        state.counters["anchor_ms"] = 1000 * Median(anchor);
        state.counters["ratio_to_anchor"] = Median(ratio);
    }

private:
    static double Median(std::vector<double> values)
    {
        if(values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    std::vector<double> subject, anchor, ratio;
};
// Reads the page of 50 rows in the middle of the view, as a client scrolling it does.
inline void ReadMiddlePage(benchmark::State& state, Orvane::SoundDatabaseView& view)
{
    const int first = view.CountResults() / 2;
    google::protobuf::RepeatedPtrField<VelkProtocolMessage::SoundDatabase::Record> records;
    for(auto _ : state)
    {
        view.ReadRecords(records, 50, first);
        benchmark::DoNotOptimize(records.size());
    }
    if(records.size() != 50)
        state.SkipWithError("wrong page size");
}
} // namespace BenchmarkSupport
