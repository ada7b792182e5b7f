// The flat bank's reads of PCM data, each beside plain reads of the same bytes in the same run:
// - preloading a 64 MB precache file into the heap (MB/s), against read() of the whole file in 8192-byte and in
//   1 MiB reads into one buffer;
// - loading 1,000 on-demand start caches of 4 KB each through the background loader (loads per second, from the
//   first use to the last cache loaded), against pread() of the same 1,000 ranges, each with the 32 bytes a cache
//   holds beyond its range, into 1,000 blocks of the same footprint, on one thread of the loader's priority. Both sides
//   read into fresh memory (a new heap arena, a new mapping: every page is touched for the first time) and into warm
//   memory (the same arena and buffer round after round, as in a running engine).
// The files are written once and stay in the page cache, so these are the costs above the disk. Median of 5 rounds.
#include "Bank/PCM/FlatSampleBankVerifier.h"
#include "Bank/PCM/MonolithicPcmFile.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleStartCache.h"
#include "DynamicMemory/BackgroundLoader.h"
#include "Engine/ProductBase.h"
#include "Object/Context.h"
#include "Threading/Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Orvane;
namespace fb = VelkFlatSampleBank;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr int kPrecacheBytes = 64 << 20;
constexpr int kCaches = 1000;
constexpr int kCacheBytes = 4096;

struct Product : ProductBase
{
    bool ShouldPreloadSampleBanks() const override { return true; }
};

void WriteFile(const std::string& folder, int index, int size)
{
    MonolithicPcmFile file(folder, "Bench", 2, 0, index, 0);
    file.WriteHeader(true);
    std::vector<char> chunk(1 << 20);
    for(size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 31);
    for(int written = 0; written < size; written += int(chunk.size()))
        file.WritePcmData(chunk.data(), std::min<int>(int(chunk.size()), size - written));
    file.WriteObjectInfo();
    if(!file.Close())
        std::fprintf(stderr, "cannot write %s\n", file.GetFilePath().c_str());
}

// One sample in file 0 whose start caches are the given number of ranges of kCacheBytes, back to back.
void* MakeBuffer(int caches, size_t& size)
{
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<fb::SampleStartCache>> ranges;
    for(int i = 0; i < caches; ++i)
        ranges.push_back(
            fb::CreateSampleStartCache(builder, i * kCacheBytes, i * kCacheBytes, i * kCacheBytes + kCacheBytes - 1));
    const std::vector<flatbuffers::Offset<fb::CompressionCoefficients>> none;
    const std::vector<flatbuffers::Offset<fb::SampleStartCache>> noCaches;
    const auto source =
        fb::CreateSampleDataSourceDirect(builder, 0, 0, uint32_t(caches) * kCacheBytes / 4, 48000, 2, 2,
                                         fb::Compression_Uncompressed, &none, 0, 0.0f, &ranges, &noCaches);
    std::vector<flatbuffers::Offset<fb::Sample>> samples = {
        fb::CreateSample(builder, fb::SampleData_SampleDataSource, source.Union())};
    std::vector<flatbuffers::Offset<fb::MultiSample>> multiSamples;
    const auto root = fb::CreateBankDirect(builder, 0, 0, "User", "Bench", &multiSamples, &samples, nullptr);
    fb::FinishBankBuffer(builder, root);
    size = builder.GetSize();
    void* buffer = std::malloc(size);
    std::memcpy(buffer, builder.GetBufferPointer(), size);
    return buffer;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Into fresh, untouched memory, as the preload reads into a fresh heap block.
double PlainReadMBs(const std::string& path, size_t chunk)
{
    const auto start = Clock::now();
    struct Free
    {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> memory(static_cast<char*>(std::malloc(kPrecacheBytes)));
    struct
    {
        char* p;
        size_t n;
        char* data() { return p; }
        size_t size() const { return n; }
    } buffer{memory.get(), size_t(kPrecacheBytes)};
    const int descriptor = ::open(path.c_str(), O_RDONLY);
    ::lseek(descriptor, 64, SEEK_SET);
    size_t done = 0;
    while(done < buffer.size())
    {
        const ssize_t got = ::read(descriptor, buffer.data() + done, std::min(chunk, buffer.size() - done));
        if(got <= 0)
            break;
        done += size_t(got);
    }
    ::close(descriptor);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return double(done) / (1 << 20) / seconds;
}

// The bytes a cache of kCacheBytes reads, and the distance between two such blocks in the heap (8 bytes of block
// overhead, 8-byte granules).
constexpr int kCacheReadBytes = kCacheBytes + 32;
constexpr size_t kBlockStride = (kCacheReadBytes + 8 + 7) / 8 * 8;

// Anonymous memory of its own, untouched until written.
struct Mapping
{
    explicit Mapping(size_t size) : size(size)
    {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~Mapping()
    {
        if(bytes != nullptr)
            ::munmap(bytes, size);
    }
    size_t size;
    char* bytes;
};

// The plain side: one pread() per cache range, in the same order, into block i of the given memory. It runs on a
// thread of the loader's priority (4: a raised nice value), woken by the caller the way the loader is woken by the
// first request, so that both sides get the same share of a busy machine.
class PlainReader : public Thread
{
public:
    PlainReader() : Thread("PlainReader") { StartThread(4, SchedulingPolicyOther, -1); }
    ~PlainReader() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            RequestStop();
        }
        wake.notify_one();
        StopThread();
    }

    // Loads per second, from the call to the last range read.
    double ReadRanges(const std::string& filePath, char* memory)
    {
        const auto start = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            path = filePath;
            into = memory;
            job = true;
        }
        wake.notify_one();
        while(!done.load())
            std::this_thread::yield();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        done = false;
        return kCaches / seconds;
    }

protected:
    void Run() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        while(true)
        {
            wake.wait(lock, [this] { return job || IsStopRequested(); });
            if(IsStopRequested())
                return;
            job = false;
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            for(int i = 0; i < kCaches; ++i)
                if(::pread(descriptor, into + size_t(i) * kBlockStride, kCacheReadBytes, 64 + off_t(i) * kCacheBytes) !=
                   kCacheReadBytes)
                    std::fprintf(stderr, "pread failed\n");
            ::close(descriptor);
            done = true;
        }
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    std::string path;     // guarded by mutex
    char* into = nullptr; // guarded by mutex
    bool job = false;     // guarded by mutex
    std::atomic<bool> done{false};
};

// A running context with a bank of kCaches on-demand caches in one sample.
class OnDemandRound
{
public:
    explicit OnDemandRound(const std::string& folder)
    {
        context.SetDynamicHeapSize(size_t(16) << 20, int32_t(16) << 20);
        context.StartEngineThreads();
        size_t size = 0;
        bank = std::make_unique<SampleBankFlat>(&context, MakeBuffer(kCaches, size), folder, false);
    }
    ~OnDemandRound()
    {
        bank.reset();
        context.StopEngineThreads();
    }

    // Uses every cache, waits for the last to load, then releases them all (their memory goes back to the heap).
    double LoadThroughLoader()
    {
        SampleDataSourceBase& source = *bank->GetSample(0)->GetMutableSampleDataSource();
        const auto start = Clock::now();
        for(int i = 0; i < kCaches; ++i)
            source.GetStartCache(i)->UsePcm(&context, BackgroundLoader::BackgroundPriority, nullptr);
        while(source.GetStartCache(kCaches - 1)->GetStatus() <= PoolObject::Loading)
            std::this_thread::yield();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for(int i = 0; i < kCaches; ++i)
        {
            if(source.GetStartCache(i)->GetStatus() != PoolObject::Loaded)
                std::fprintf(stderr, "cache %d not loaded\n", i);
            source.GetStartCache(i)->ReleasePcm(&context, true);
        }
        return kCaches / seconds;
    }

private:
    Context context;
    std::unique_ptr<SampleBankFlat> bank;
};
} // namespace

int main()
{
    // Every heap arena is a fresh mapping: without a fixed threshold the C library would serve later arenas from
    // memory an earlier one already touched.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quarvel-bank-benchmark";
    std::filesystem::create_directories(folder);
    WriteFile(folder.string(), MonolithicPcmFile::precacheFileIndex, kPrecacheBytes);
    WriteFile(folder.string(), 0, kCaches * kCacheBytes + 64);
    const std::string precachePath = MonolithicPcmFile::GetFilePathFor(folder.string(), 2, 0, -2);

    Product product;
    ProductBase::sInstance = &product;
    SampleBankBase::sCollectionPreloadFlagHook = [](const VelkUuid&) { return true; };

    std::vector<double> preload, read8k, read1m;
    for(int round = 0; round < 5; ++round)
    {
        Context context;
        context.SetDynamicHeapSize(size_t(80) << 20, int32_t(80) << 20);
        size_t size = 0;
        void* buffer = MakeBuffer(1, size);
        SampleBankFlat bank(&context, buffer, folder.string(), false);
        const auto start = Clock::now();
        const bool ok = bank.PreloadSampleCache(nullptr, nullptr);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if(!ok)
            std::fprintf(stderr, "preload failed\n");
        preload.push_back(double(kPrecacheBytes) / (1 << 20) / seconds);
        read8k.push_back(PlainReadMBs(precachePath, 8192));
        read1m.push_back(PlainReadMBs(precachePath, 1 << 20));
    }
    std::printf("Preload of a 64 MB precache file, MB/s (median of 5)\n");
    std::printf("  PreloadSampleCache      %8.0f\n", Median(preload));
    std::printf("  read(), 8192-byte reads %8.0f\n", Median(read8k));
    std::printf("  read(), 1 MiB reads     %8.0f\n", Median(read1m));

    ProductBase::sInstance = nullptr;
    const std::string path = MonolithicPcmFile::GetFilePathFor(folder.string(), 2, 0, 0);
    std::vector<double> freshLoader, freshPlain, warmLoader, warmPlain;
    PlainReader reader;
    for(int round = 0; round < 5; ++round)
    {
        OnDemandRound fresh(folder.string());
        freshLoader.push_back(fresh.LoadThroughLoader());
        Mapping mapping(kCaches * kBlockStride);
        freshPlain.push_back(reader.ReadRanges(path, mapping.bytes));
    }
    {
        OnDemandRound warm(folder.string());
        Mapping mapping(kCaches * kBlockStride);
        std::memset(mapping.bytes, 0, kCaches * kBlockStride);
        warm.LoadThroughLoader(); // touches the arena's pages
        for(int round = 0; round < 5; ++round)
        {
            warmLoader.push_back(warm.LoadThroughLoader());
            warmPlain.push_back(reader.ReadRanges(path, mapping.bytes));
        }
    }
    std::printf("1,000 on-demand start caches of 4 KB, loads per second (median of 5)\n");
    std::printf("                          fresh memory   warm memory\n");
    std::printf("  through the loader      %12.0f  %12.0f\n", Median(freshLoader), Median(warmLoader));
    std::printf("  pread() of the ranges   %12.0f  %12.0f\n", Median(freshPlain), Median(warmPlain));
    std::printf("  pread() / loader        %12.2f  %12.2f\n", Median(freshPlain) / Median(freshLoader),
                Median(warmPlain) / Median(warmLoader));
    std::filesystem::remove_all(folder);
    return 0;
}
