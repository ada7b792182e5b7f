// Writing and reading a stored-object container through the coded streams, next to plain write()/read() of the same
// bytes. Every round runs every variant, each round starting with the next one, so that the disk's write-back of one
// run is not charged to another; times are wall-clock times. Arguments: item size in bytes, number of items. The
// counters are medians over the rounds; <variant>/<anchor> is the ratio of a variant's time to an anchor's. The
// median ratios are printed again together at the end.

#include "Storage/BlockFileStreams.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct Variant
{
    const char* name;
    std::function<bool()> run;
    bool anchor = false;
};

// The median ratios of every benchmark, printed again together at the end.
std::vector<std::string> sSummary;

/** Runs every variant once per round, each round starting one variant later than the last, and reports the medians
    and the ratio of every other variant's median time to every anchor's. The benchmark's own time is that of the
    first variant that is not an anchor. */
void Alternate(benchmark::State& state, const char* job, size_t bytes, const std::vector<Variant>& variants)
{
    std::vector<std::vector<double>> seconds(variants.size());
    size_t measured = 0;
    while(variants[measured].anchor)
        ++measured;
    bool ok = true;
    size_t round = 0;
    for(auto _ : state)
    {
        for(size_t i = 0; i < variants.size(); ++i)
        {
            const size_t v = (round + i) % variants.size();
            seconds[v].push_back(Seconds(variants[v].run, ok));
        }
        state.SetIterationTime(seconds[measured].back());
        ++round;
    }
    if(!ok)
        state.SkipWithError("a run failed");
    std::string line =
        std::string(job) + " " + std::to_string(state.range(0)) + " B x " + std::to_string(state.range(1)) + ":";
    char text[96];
    for(size_t v = 0; v < variants.size(); ++v)
        state.counters[std::string(variants[v].name) + "_MBps"] = double(bytes) / Median(seconds[v]) / 1e6;
    for(size_t v = 0; v < variants.size(); ++v)
        for(size_t a = 0; a < variants.size(); ++a)
        {
            if(variants[v].anchor || !variants[a].anchor)
                continue;
            const double ratio = Median(seconds[v]) / Median(seconds[a]);
            state.counters[std::string(variants[v].name) + "/" + variants[a].name] = ratio;
            std::snprintf(text, sizeof(text), "  %s/%s %.2fx", variants[v].name, variants[a].name, ratio);
            line += text;
        }
    sSummary.push_back(line);
}

void Write(benchmark::State& state)
{
    const std::string item = ItemBytes(state.range(0));
    const std::string image = ContainerImage(item, state.range(1));
    const std::string containerPath = PathFor(state, "container-write");
    const std::string plainPath = PathFor(state, "plain-write");
    Alternate(state, "write", image.size(),
              {{"plain", [&] { return WriteFile(plainPath, image); }, true},
               {"container", [&]
                {
                    Orvane::CodedStreamOutput output;
                    if(!output.DoOpen(containerPath, 0, true, false))
                        return false;
                    WriteContainer(output, item, state.range(1));
                    return output.Close();
                }}});
    std::filesystem::remove(containerPath);
    std::filesystem::remove(plainPath);
}

/** Both sides stream the file through memory of the same size that stays from run to run: the plain read moves it
    in chunks of the container's block (or of one item, when items are larger) through one buffer of that size; the
    container reads it through its block into one item buffer that the caller keeps ("string"), or in place where
    the block holds an item whole and into that item buffer otherwise ("view"). Two anchors: the plain read, and
    the plain read that also steps from item to item ("walk"), which is the least that finding every item costs. */
void Read(benchmark::State& state)
{
    const int64_t itemBytes = state.range(0), items = state.range(1);
    const std::string image = ContainerImage(ItemBytes(itemBytes), items);
    const std::string path = PathFor(state, "read");
    if(!WriteFile(path, image))
        state.SkipWithError("cannot write the file");
    const size_t chunkBytes = std::max<size_t>(Orvane::BlockFileInputStream::blockBytes, itemBytes);
    std::vector<char> chunk(chunkBytes, 1);                 // touched here, so that no run pays for its pages
    std::string item(static_cast<size_t>(itemBytes), '\0'); // the same for the caller's item buffer
    uint32_t headerLength = 0;
    std::memcpy(&headerLength, image.data() + 4, 4);
    const uint64_t headerBytes = 8 + uint64_t(headerLength);
    const auto readHeader = [&](Orvane::CodedStreamInput& input)
    {
        Orvane::FileHeader header;
        return input.Open(path, 0) && header.Read(input);
    };
    Alternate(state, "read", image.size(),
              {{"plain",
                [&]
                {
                    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    size_t done = 0;
                    for(ssize_t got = 1; descriptor >= 0 && got > 0; done += static_cast<size_t>(got))
                    {
                        got = ::read(descriptor, chunk.data(), chunk.size());
                        if(got < 0)
                            break;
                        benchmark::DoNotOptimize(chunk.data());
                    }
                    if(descriptor >= 0)
                        ::close(descriptor);
                    return done == image.size();
                },
                true},
               {"walk",
                [&]
                {
                    // The plain read that also finds every item: from length prefix to length prefix, a prefix cut
                    // by the end of a chunk kept for the next one, the rest of an item across it passed over.
                    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    size_t done = 0, kept = 0;
                    uint64_t pass = headerBytes;
                    int64_t found = 0;
                    for(ssize_t got = 1; descriptor >= 0 && got > 0; done += static_cast<size_t>(got))
                    {
                        got = ::read(descriptor, chunk.data() + kept, chunk.size() - kept);
                        if(got <= 0)
                            break;
                        const char* next = chunk.data();
                        const char* end = next + kept + got;
                        const size_t passed = std::min<uint64_t>(pass, static_cast<size_t>(end - next));
                        next += passed;
                        pass -= passed;
                        while(pass == 0 && end - next >= 4)
                        {
                            uint32_t length;
                            std::memcpy(&length, next, 4);
                            ++found;
                            benchmark::DoNotOptimize(next + 4);
                            if(length > static_cast<size_t>(end - next - 4))
                            {
                                pass = 4 + uint64_t(length) - static_cast<size_t>(end - next);
                                next = end;
                            }
                            else
                                next += 4 + length;
                        }
                        kept = static_cast<size_t>(end - next);
                        std::memmove(chunk.data(), next, kept);
                    }
                    if(descriptor >= 0)
                        ::close(descriptor);
                    return done == image.size() && found == items && kept == 0 && pass == 0;
                },
                true},
               {"string",
                [&]
                {
                    Orvane::CodedStreamInput input;
                    if(!readHeader(input))
                        return false;
                    for(int64_t i = 0; i < items; ++i)
                    {
                        if(!input.ReadSizedMessage(&item, nullptr))
                            return false;
                        benchmark::DoNotOptimize(item.data());
                    }
                    return true;
                }},
               {"view", [&]
                {
                    Orvane::CodedStreamInput input;
                    if(!readHeader(input))
                        return false;
                    std::string_view view;
                    for(int64_t i = 0; i < items; ++i)
                    {
                        if(!input.ReadSizedView(&view, &item, nullptr))
                            return false;
                        benchmark::DoNotOptimize(view.data());
                    }
                    return true;
                }}});
    std::filesystem::remove(path);
}

void Sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"itemBytes", "items"});
    benchmark->Args({64 * 1024, 1000});
    benchmark->Args({100, 100000});
    benchmark->Args({8 * 1024 * 1024, 8});
    benchmark->Iterations(7);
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
    std::printf("median time ratios (variant over anchor):\n");
    for(const std::string& line : sSummary)
        std::printf("%s\n", line.c_str());

    std::error_code error;
    std::filesystem::remove_all(sFolder, error);
    return 0;
}
