// Writing and reading a stored-object container through the coded streams, next to plain write()/read() of the same
// bytes in one call. Every round runs both, in alternating order, so that the disk's write-back of one run is not
// charged to the other; times are wall-clock times. Arguments: item size in bytes, number of items. The counters are
// medians over the rounds; time_ratio is the container's time over the plain one's.

#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::filesystem::path sFolder;

std::string ItemBytes(int64_t itemSize)
{
    std::string item(static_cast<size_t>(itemSize), '\0');
    for(size_t i = 0; i < item.size(); ++i)
        item[i] = static_cast<char>(i * 31);
    return item;
}

std::string PathFor(const benchmark::State& state, const char* kind)
{
    const std::string name =
        std::string(kind) + "-" + std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
    return (sFolder / name).string();
}

void WriteContainer(Orvane::CodedStreamOutput& output, const std::string& item, int64_t count)
{
    Orvane::FileHeader header;
    header.AddPayload("Blob", 0, static_cast<int>(count));
    header.Write(output);
    for(int64_t i = 0; i < count; ++i)
        output.WriteSizedMessage(item);
}

// The exact bytes of the container, for the plain write and read.
std::string ContainerImage(const std::string& item, int64_t count)
{
    std::stringstream stream;
    {
        Orvane::CodedStreamOutput output;
        output.Open(&stream);
        WriteContainer(output, item, count);
    }
    return stream.str();
}

bool WriteAll(int descriptor, const char* data, size_t size)
{
    while(size > 0)
    {
        const ssize_t written = ::write(descriptor, data, size);
        if(written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool written = descriptor >= 0 && WriteAll(descriptor, bytes.data(), bytes.size());
    if(descriptor >= 0)
        ::close(descriptor);
    return written;
}

double Seconds(const std::function<bool()>& run, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

/** Runs the container and the plain variant once per round, the container first in even rounds, and reports the
    medians. The benchmark's own time is the container's. */
void Alternate(benchmark::State& state, size_t bytes, const std::function<bool()>& container,
               const std::function<bool()>& plain)
{
    std::vector<double> containerSeconds, plainSeconds;
    bool ok = true;
    for(auto _ : state)
    {
        double c = 0.0, p = 0.0;
        if(containerSeconds.size() % 2 == 0)
        {
            c = Seconds(container, ok);
            p = Seconds(plain, ok);
        }
        else
        {
            p = Seconds(plain, ok);
            c = Seconds(container, ok);
        }
        containerSeconds.push_back(c);
        plainSeconds.push_back(p);
        state.SetIterationTime(c);
    }
    if(!ok)
        state.SkipWithError("a run failed");
    const double c = Median(containerSeconds), p = Median(plainSeconds);
    state.counters["container_MBps"] = double(bytes) / c / 1e6;
    state.counters["plain_MBps"] = double(bytes) / p / 1e6;
    state.counters["time_ratio"] = c / p;
}

void Write(benchmark::State& state)
{
    const std::string item = ItemBytes(state.range(0));
    const std::string image = ContainerImage(item, state.range(1));
    const std::string containerPath = PathFor(state, "container-write");
    const std::string plainPath = PathFor(state, "plain-write");
    Alternate(
        state, image.size(),
        [&]
        {
            Orvane::CodedStreamOutput output;
            if(!output.DoOpen(containerPath, 0, true, false))
                return false;
            WriteContainer(output, item, state.range(1));
            return output.Close();
        },
        [&] { return WriteFile(plainPath, image); });
    std::filesystem::remove(containerPath);
    std::filesystem::remove(plainPath);
}

void Read(benchmark::State& state)
{
    const std::string image = ContainerImage(ItemBytes(state.range(0)), state.range(1));
    const std::string path = PathFor(state, "read");
    if(!WriteFile(path, image))
        state.SkipWithError("cannot write the file");
    std::string item;
    std::string buffer(image.size(), '\0'); // touched once here, so that no run pays for its pages
    Alternate(
        state, image.size(),
        [&]
        {
            Orvane::CodedStreamInput input;
            Orvane::FileHeader header;
            if(!input.Open(path, 0) || !header.Read(input))
                return false;
            for(int64_t i = 0; i < state.range(1); ++i)
                if(!input.ReadSizedMessage(&item, nullptr))
                    return false;
            benchmark::DoNotOptimize(item.data());
            return true;
        },
        [&]
        {
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            size_t done = 0;
            while(descriptor >= 0 && done < buffer.size())
            {
                const ssize_t got = ::read(descriptor, buffer.data() + done, buffer.size() - done);
                if(got <= 0)
                    break;
                done += static_cast<size_t>(got);
            }
            if(descriptor >= 0)
                ::close(descriptor);
            benchmark::DoNotOptimize(buffer.data());
            return done == buffer.size();
        });
    std::filesystem::remove(path);
}

void Sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"itemBytes", "items"});
    benchmark->Args({64 * 1024, 1000});
    benchmark->Args({100, 100000});
    benchmark->Args({8 * 1024 * 1024, 8});
    benchmark->Iterations(3);
    benchmark->UseManualTime();
    benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(Write)->Apply(Sizes);
BENCHMARK(Read)->Apply(Sizes);
} // namespace

int main(int argc, char** argv)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-storage-benchmark-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    sFolder = pattern;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code error;
    std::filesystem::remove_all(sFolder, error);
    return 0;
}
