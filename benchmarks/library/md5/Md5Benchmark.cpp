// The MD5 of library/md5 beside nettle's (a maintained implementation) on the same bytes, in the same iteration:
// 64 MiB fed in the 128 KiB steps the sound library hashes files in. Prints each rate in MB/s and their ratio, and
// stops with an error when the digests differ.

#include "md5/md5.h"

#include <nettle/md5.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr size_t kTotalBytes = 64 << 20;
constexpr size_t kStepBytes = 128 << 10;

std::vector<unsigned char> RandomBytes()
{
    std::vector<unsigned char> bytes(kTotalBytes);
    std::mt19937_64 random(1321);
    for(size_t i = 0; i < bytes.size(); i += 8)
    {
        const uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Md5BesideNettle(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = RandomBytes();
    std::vector<double> ours, theirs;
    for(auto _ : state)
    {
        unsigned char ourDigest[16], nettleDigest[MD5_DIGEST_SIZE];

        auto start = std::chrono::steady_clock::now();
        MD5_CTX context;
        MD5_Init(&context);
        for(size_t offset = 0; offset < bytes.size(); offset += kStepBytes)
            MD5_Update(&context, bytes.data() + offset, kStepBytes);
        MD5_Final(ourDigest, &context);
        ours.push_back(Seconds(start));

        start = std::chrono::steady_clock::now();
        md5_ctx nettle;
        md5_init(&nettle);
        for(size_t offset = 0; offset < bytes.size(); offset += kStepBytes)
            md5_update(&nettle, kStepBytes, bytes.data() + offset);
        md5_digest(&nettle, MD5_DIGEST_SIZE, nettleDigest);
        theirs.push_back(Seconds(start));

        if(std::memcmp(ourDigest, nettleDigest, 16) != 0)
        {
            state.SkipWithError("the digests differ");
            return;
        }
    }
    const auto median = [](std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double megabytes = kTotalBytes / 1e6;
    state.counters["md5_MBps"] = megabytes / median(ours);
    state.counters["nettle_MBps"] = megabytes / median(theirs);
    state.counters["md5_to_nettle"] = median(theirs) / median(ours);
}
BENCHMARK(BM_Md5BesideNettle)->Iterations(9)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
