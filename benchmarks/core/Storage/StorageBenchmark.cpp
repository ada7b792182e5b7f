// Writing and reading a stored-object container through the coded streams, next to plain write()/read() of the
// same bytes in large blocks. Arguments: item size in bytes, number of items.

#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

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

void ContainerWrite(benchmark::State& state)
{
    const std::string item = ItemBytes(state.range(0));
    const std::string path = PathFor(state, "container-write");
    int64_t bytes = 0;
    for(auto _ : state)
    {
        Orvane::CodedStreamOutput output;
        if(!output.DoOpen(path, 0, true, false))
            state.SkipWithError("cannot open the file");
        WriteContainer(output, item, state.range(1));
        if(!output.Close())
            state.SkipWithError("write failed");
        bytes += static_cast<int64_t>(std::filesystem::file_size(path));
    }
    state.SetBytesProcessed(bytes);
}

void PlainWrite(benchmark::State& state)
{
    const std::string image = ContainerImage(ItemBytes(state.range(0)), state.range(1));
    const std::string path = PathFor(state, "plain-write");
    for(auto _ : state)
    {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if(descriptor < 0 || !WriteAll(descriptor, image.data(), image.size()))
            state.SkipWithError("write failed");
        ::close(descriptor);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}

void ContainerRead(benchmark::State& state)
{
    const std::string path = PathFor(state, "container-read");
    {
        Orvane::CodedStreamOutput output;
        output.DoOpen(path, 0, true, false);
        WriteContainer(output, ItemBytes(state.range(0)), state.range(1));
        if(!output.Close())
            state.SkipWithError("cannot write the file");
    }
    std::string item;
    for(auto _ : state)
    {
        Orvane::CodedStreamInput input;
        Orvane::FileHeader header;
        if(!input.Open(path, 0) || !header.Read(input))
            state.SkipWithError("cannot read the header");
        for(int64_t i = 0; i < state.range(1); ++i)
            if(!input.ReadSizedMessage(&item, nullptr))
                state.SkipWithError("cannot read an item");
        benchmark::DoNotOptimize(item.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

void PlainRead(benchmark::State& state)
{
    const std::string image = ContainerImage(ItemBytes(state.range(0)), state.range(1));
    const std::string path = PathFor(state, "plain-read");
    {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if(descriptor < 0 || !WriteAll(descriptor, image.data(), image.size()))
            state.SkipWithError("cannot write the file");
        ::close(descriptor);
    }
    std::string buffer(image.size(), '\0');
    for(auto _ : state)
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
        ::close(descriptor);
        if(done != buffer.size())
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}

void Sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"itemBytes", "items"});
    benchmark->Args({64 * 1024, 1000});
    benchmark->Args({100, 100000});
    benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(ContainerWrite)->Apply(Sizes);
BENCHMARK(PlainWrite)->Apply(Sizes);
BENCHMARK(ContainerRead)->Apply(Sizes);
BENCHMARK(PlainRead)->Apply(Sizes);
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
