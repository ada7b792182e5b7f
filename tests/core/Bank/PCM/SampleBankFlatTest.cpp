/*
 * Tests how a sample bank opens its PCM files and fills its start caches, the stretches of sample
 * data kept in memory for the start of playback. Banks are built from rows in a sandbox folder,
 * beside PCM files written by MonolithicPcmFile. One fixture preloads the caches as a single block
 * from the precache file; the other loads them one at a time through the running engine's
 * background loader. Loads run on another thread, so the tests hold the loader at known points and
 * wait for a status before they look at data. The heap's remaining budget shows whether memory was
 * given back.
 */
#include "Bank/PCM/MonolithicPcmFile.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleStartCache.h"
#include "BankTestSupport.h"
#include "DynamicMemory/DynamicHeap.h"
#include "DynamicMemory/DynamicObjectPoolManager.h"
#include "Progress/ProgressItem.h"
#include "core/DynamicMemory/PoolTestSupport.h"
#include "core/Engine/EngineTestSupport.h"
#include "core/File/FileTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Orvane;
namespace rows = FlatBankRows;
using EngineTest::WaitUntil;

namespace
{
constexpr int kBankId = 5;

// The values of i * 13 repeat after 256 bytes, and i / 256 shifts each further block by one: with
// seed 3, byte 0 is 21 and byte 256 is 22. Data read from a wrong offset therefore shows up, and
// different seeds keep files apart.
std::string PatternBytes(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + size_t(seed) * 7 + i / 256) & 0xFF);
    return bytes;
}

// A PCM data file (or, for index -2, the precache file) of bank 5 of the user vendor, written by the real writer.
std::string WritePcmFile(const std::string& folder, int index, const std::string& data)
{
    MonolithicPcmFile file(folder, "Bank", 2, kBankId, index, 0);
    EXPECT_TRUE(file.WriteHeader(true));
    file.WritePcmData(data.data(), static_cast<int>(data.size()));
    file.WriteObjectInfo();
    EXPECT_TRUE(file.Close());
    return file.GetFilePath();
}

void PatchInt32(const std::string& path, long offset, int32_t value)
{
    // Opened for reading and writing, which keeps the contents; an output-only stream would empty
    // the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    const unsigned char bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    file.write(reinterpret_cast<const char*>(bytes), 4);
}

// One stereo 16-bit sample in file 0 from byte 1000 of its data, with the given start caches, plus a sample that
// always plays backwards over the same data.
rows::BankRow CacheBank(std::vector<rows::CacheRow> caches, int8_t fileIndex = 0)
{
    rows::BankRow bank;
    bank.bankId = kBankId;
    bank.vendorName = "User";
    bank.name = "Caches";
    rows::DataSourceRow source = {
        fileIndex, 1000, 10000, 48000, 2, 2, rows::fb::Compression_Uncompressed, {}, 0.0f, std::move(caches)};
    // The 250 is the start frame of start kind 1, while kind 0 starts at frame 0. Tests that use
    // both kinds rely on these two frames lying in different caches.
    rows::SampleRow sample = {source, 0, 0, 0, 5000, 0, 0, {250}, 0, 0, 0.0f, false, false, false, false, {}};
    bank.samples = {sample, sample};
    bank.samples[1].alwaysReverse = true;
    bank.multiSamples = {{"One",
                          std::nullopt,
                          {},
                          {"User"},
                          0,
                          {{0, rows::fb::ChannelSelect_Stereo, 0, 127, 60, false, 0.0f, {}, std::nullopt}}}};
    return bank;
}

// The reference points into the bank and ends with it, so it must be fetched again when a test
// replaces its bank.
SampleDataSourceBase& SourceOf(SampleBankFlat& bank, int sample = 0)
{
    return *bank.GetSample(sample)->GetMutableSampleDataSource();
}

/** A progress item that holds the first publication of a load until the test lets it go, so that a load can be
    caught while it runs. */
class HoldingProgressItem : public ProgressItem
{
public:
    HoldingProgressItem() : ProgressItem("Held", 1 << 20) {}
    void SetValue(const ParameterValue& value, ChangeType changeType) override
    {
        // The exchange lets one call through to the wait, and later calls pass straight on. The
        // waiting call sits inside the load, so the load cannot end before release is set.
        if(hold.exchange(false))
        {
            entered = true;
            while(!release)
                Thread::Sleep(1);
        }
        ProgressItem::SetValue(value, changeType);
    }
    // Atomic because the loading thread and the test thread both use them.
    std::atomic<bool> hold{true}, entered{false}, release{false};
};
} // namespace

TEST(SampleBankFlat, OpensPcmFilesOnDemandAndClosesThemWithTheBank)
{
    FileTest::Sandbox sandbox;
    const std::string folder = sandbox.root.string();
    Context context;
    // The source names file 3, so the table starts with 4 entries, 0 to 3, though no file exists
    // yet.
    auto bank = BankTest::MakeBank(&context, rows::Build(CacheBank({}, 3)), folder);
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->GetNumPcmFileTableEntries(), 4);
    EXPECT_EQ(SourceOf(*bank).GetFilePath(), folder + "/56656c6b-0200-0000-0004-050003000000");

    // A failed open is not remembered: the same call succeeds as soon as the file has been
    // written.
    EXPECT_EQ(SourceOf(*bank).GetFileHandle(), -1);
    WritePcmFile(folder, 3, "abc");
    const int descriptor = SourceOf(*bank).GetFileHandle();
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(bank->GetPcmFileHandle(3), descriptor);
    EXPECT_EQ(bank->GetPcmFileHandle(-1), -1);
    EXPECT_EQ(bank->GetPcmFileHandle(0), -1); // never written
    EXPECT_EQ(bank->GetNumPcmFileTableEntries(), 4);
    // Asking for an index beyond the table enlarges it to 6 + 1 = 7 entries even though the open
    // fails, while -1 and 0 leave it alone.
    EXPECT_EQ(bank->GetPcmFileHandle(6), -1);
    EXPECT_EQ(bank->GetNumPcmFileTableEntries(), 7);

    bank.reset();
    // Checked directly after the reset, because the system may give the same number to the next
    // file opened.
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << "the bank left its file open";
}

TEST(SampleBankFlat, PreloadsOnlyWhenProductCollectionAndPrecacheFileAgree)
{
    struct Case
    {
        bool product, collection, precacheFile, preloaded;
    };
    // One row with all three conditions, then one row for each condition missing.
    const Case cases[] = {
        {true, true, true, true},
        {false, true, true, false},
        {true, false, true, false},
        {true, true, false, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "product " << c.product << " collection " << c.collection << " file "
                                        << c.precacheFile);
        FileTest::Sandbox sandbox;
        // The file, the product and the flag have to be in place before the bank is made, as the
        // bank settles the question while it is built.
        if(c.precacheFile)
            WritePcmFile(sandbox.root.string(), -2, PatternBytes(100, 1));
        EngineTestKit::TestProduct product;
        product.preload = c.product;
        BankTest::CollectionPreloadFlag flag(c.collection);
        Context context;
        auto bank = BankTest::MakeBank(&context, rows::Build(CacheBank({{0, 1000, 1099}})), sandbox.root.string());
        EXPECT_EQ(bank->IsToBePreloaded(), c.preloaded);
        // A bank that is to be preloaded has no caches until the preload has run; otherwise its
        // single cache is there at once.
        EXPECT_EQ(SourceOf(*bank).GetNumStartCaches(), c.preloaded ? 0 : 1);
        EXPECT_FALSE(bank->IsSampleCachePreloaded());
    }
    Context context;
    EXPECT_FALSE(BankTest::MakeBank(&context, rows::Build(CacheBank({})), "nowhere")->IsToBePreloaded());
}

// The members set up all that a bank needs to choose preloading. Tests hold the bank in a local
// variable, so it is destroyed before the context whose heap it uses.
class PreloadedBank : public ::testing::Test
{
protected:
    PreloadedBank()
    {
        product.preload = true;
        context.SetDynamicHeapSize(1 << 20, kBudget);
        precachePath = WritePcmFile(sandbox.root.string(), -2, precache);
    }

    std::unique_ptr<SampleBankFlat> MakeBank()
    {
        // Two good ranges, and three the reader must refuse: a negative start, an end before the start, bytes
        // beyond the block.
        return BankTest::MakeBank(
            &context,
            rows::Build(
                CacheBank({{0, 1000, 9223}, {8224, 20000, 28223}, {0, -4, 100}, {0, 600, 500}, {19000, 0, 8191}})),
            sandbox.root.string());
    }

    static constexpr int32_t kBudget = 512 * 1024;
    FileTest::Sandbox sandbox;
    EngineTestKit::TestProduct product;
    BankTest::CollectionPreloadFlag flag{true};
    Context context;
    const std::string precache = PatternBytes(20000, 2);
    std::string precachePath;
};

TEST_F(PreloadedBank, BuildsItsCachesOverThePreloadedBlock)
{
    // The size comes from the file's header; a file that is missing counts as 0 bytes.
    EXPECT_EQ(SampleBankFlat::GetPreloadSampleCacheSizeBytes(precachePath), 20000);
    EXPECT_EQ(SampleBankFlat::GetPreloadSampleCacheSizeBytes((sandbox.root / "missing").string()), 0);

    auto bank = MakeBank();
    ASSERT_TRUE(bank->IsToBePreloaded());
    EXPECT_EQ(SourceOf(*bank).GetNumStartCaches(), 0);
    ProgressItem progress("Preload", 20000);
    ASSERT_TRUE(bank->PreloadSampleCache(&progress, nullptr));
    EXPECT_TRUE(bank->IsSampleCachePreloaded());
    EXPECT_EQ(progress.GetCurrentProgressValue(), 20000);
    EXPECT_EQ(progress.GetValue().ToInt32(), 100);

    SampleDataSourceBase& source = SourceOf(*bank);
    // The three bad ranges are dropped without failing the preload, and the two good ones move up
    // to indices 0 and 1.
    ASSERT_EQ(source.GetNumStartCaches(), 2);
    SampleStartCache* first = source.GetStartCache(0);
    EXPECT_FALSE(first->IsPoolManaged());
    // Bytes 1000 to 9223 are 8224 bytes, taken from the start of the block; the second cache
    // follows at 8224.
    EXPECT_EQ(std::string(first->GetData(), 8224), precache.substr(0, 8224));
    EXPECT_EQ(std::string(source.GetStartCache(1)->GetData(), 100), precache.substr(8224, 100));
    EXPECT_TRUE(source.IsDataLoadedForStartOffset(0, false));
    // Uses and releases, forced ones included, must not change a preloaded cache: its data belong
    // to the block, so it stays loaded with a count of 1.
    for(int i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(bank->GetSample(0)->UsePcmForStart(&context, 0, 0, false, nullptr));
        bank->GetSample(0)->ReleasePcmForStart(&context, 0, 0, false, i % 2 == 0);
    }
    EXPECT_EQ(first->GetStatus(), PoolObject::Loaded);
    EXPECT_EQ(first->GetUseCount(), 1);
    EXPECT_EQ(std::string(first->GetData(), 8224), precache.substr(0, 8224));
    int32_t frames = 0;
    // Frame 10 lies at byte 1000 + 10 * 4 = 1040, 40 bytes into the cache. From there to 9223 are
    // 8184 bytes, or 2046 frames.
    EXPECT_EQ(source.GetSampleDataForStartOffsetImpl(first, 10, frames), first->GetData() + 40);
    EXPECT_EQ(frames, (9223 - 1040 + 1) / 4);
    EXPECT_TRUE(bank->PreloadSampleCache(nullptr, nullptr)); // once preloaded, stays so

    bank.reset();
    // The full budget is back only if the bank has freed its block.
    EXPECT_EQ(context.GetDynamicHeap().GetRemainingBudget(), kBudget);
}

TEST_F(PreloadedBank, ACancelledPreloadLeavesNoCachesAndARetryReusesTheBlock)
{
    auto bank = MakeBank();
    // Set before the call, so the preload is cancelled from its first look at the flag.
    volatile bool cancel = true;
    ProgressItem progress("Preload", 20000);
    EXPECT_FALSE(bank->PreloadSampleCache(&progress, &cancel));
    EXPECT_FALSE(bank->IsSampleCachePreloaded());
    EXPECT_EQ(SourceOf(*bank).GetNumStartCaches(), 0);
    EXPECT_EQ(progress.GetValue().ToInt32(), 100); // the unread bytes complete the total
    const int32_t afterFailure = context.GetDynamicHeap().GetRemainingBudget();
    // Less than, not equal: the heap charges more than the 20000 bytes asked for.
    EXPECT_LT(afterFailure, kBudget - 20000); // the block stays allocated

    cancel = false;
    EXPECT_TRUE(bank->PreloadSampleCache(nullptr, &cancel));
    // The same remaining budget shows that the retry read into the block that was kept.
    EXPECT_EQ(context.GetDynamicHeap().GetRemainingBudget(), afterFailure) << "the heap holds two blocks";
    EXPECT_EQ(SourceOf(*bank).GetNumStartCaches(), 2);
    bank.reset();
    EXPECT_EQ(context.GetDynamicHeap().GetRemainingBudget(), kBudget);
}

TEST_F(PreloadedBank, RefusesAPrecacheSizeThatDoesNotFitTheFileOrTheHeap)
{
    struct Case
    {
        const char* name;
        int32_t storedSize;
        int32_t budget;
        bool removeFile;
    };
    const Case cases[] = {
        {"negative size", -5, kBudget, false},
        {"size beyond the file", 1 << 30, kBudget, false},
        {"one byte beyond the file", -1, kBudget, false}, // -1: the file's data area and one byte
        {"beyond the heap's budget", 20000, 1000, false},
        {"file gone", 20000, kBudget, true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Written anew for each case, since the case before may have patched or removed it.
        precachePath = WritePcmFile(sandbox.root.string(), -2, precache);
        const auto fileSize = static_cast<int32_t>(std::filesystem::file_size(precachePath));
        // The data area runs from byte 64 to the end of the file and so includes the ObjectInfo
        // behind the data. One byte more than that is the smallest size that must be refused.
        PatchInt32(precachePath, 60, c.storedSize == -1 ? fileSize - 64 + 1 : c.storedSize);
        context.SetDynamicHeapSize(1 << 20, c.budget);
        auto bank = MakeBank();
        // Removed after the bank was made, so the bank has already chosen to preload and it is the
        // reading that fails.
        if(c.removeFile)
            std::filesystem::remove(precachePath);
        EXPECT_FALSE(bank->PreloadSampleCache(nullptr, nullptr));
        EXPECT_FALSE(bank->IsSampleCachePreloaded());
        EXPECT_EQ(SourceOf(*bank).GetNumStartCaches(), 0);
    }
}

/** A bank whose caches load on demand through the running engine's loader. File 0 holds 40000 bytes of data. */
// An object the background loader runs until `open` is set, so that the requests behind it stay queued.
struct LoaderGate
{
    // The script captures this, so a gate must stay where it was built. It runs on the loader's
    // thread, and nothing queued behind it starts before open is set.
    explicit LoaderGate(Context& context) : pool(context, "Gate"), object(pool)
    {
        object.script = [this](volatile bool*)
        {
            entered = true;
            while(!open)
                Thread::Sleep(1);
            return PoolObject::Loaded;
        };
    }

    // Declared before the object, which is constructed from it.
    DynamicObjectPoolBase pool;
    PoolTest::ScriptedPoolObject object;
    std::atomic<bool> open{false}, entered{false};
};

// The base class runs an engine with its loader and provides the context. Nothing asks for a
// preload here, so the three caches exist as soon as the bank is made, still without data.
class OnDemandCaches : public EngineTest::RunningEngine
{
protected:
    OnDemandCaches()
    {
        context.SetDynamicHeapSize(1 << 20, kBudget);
        context.GetBackgroundLoader().SetLoadWaitPolling(2, 2000);
        WritePcmFile(sandbox.root.string(), 0, data);
        // Frame f of sample 0 lies at byte 1000 + 4 f. Caches: A covers frames 0-249, B (inside A) frames 0-124,
        // C frames 250-300.
        bank = BankTest::MakeBank(&context, rows::Build(CacheBank({{0, 1000, 1999}, {0, 1000, 1499}, {0, 2000, 2203}})),
                                  sandbox.root.string());
    }
    // The bank goes while the engine and its loader are still running, since its destruction may
    // have to wait for a load.
    ~OnDemandCaches() override { bank.reset(); }

    SampleStartCache& Cache(int index) { return *SourceOf(*bank).GetStartCache(index); }
    SampleBase& Sample(int index = 0) { return *bank->GetSample(index); }
    DynamicObjectPoolManager& Suggestions() { return context.GetDynamicObjectPoolManager(); }
    int32_t Budget() { return context.GetDynamicHeap().GetRemainingBudget(); }

    static constexpr int32_t kBudget = 256 * 1024;
    FileTest::Sandbox sandbox;
    EngineTestKit::TestProduct product;
    const std::string data = PatternBytes(40000, 3);
    std::unique_ptr<SampleBankFlat> bank;
};

TEST_F(OnDemandCaches, UseLoadsTheCoveringCacheFromThePcmFile)
{
    SampleDataSourceBase& source = SourceOf(*bank);
    ASSERT_EQ(source.GetNumStartCaches(), 3);
    EXPECT_EQ(source.GetStartCacheContainingStartOffsetSampleFrames(0, false), &Cache(0)); // the first of the list
    // Frame 249 starts at byte 1000 + 4 * 249 = 1996 and is the last of cache A. Frame 260 is byte
    // 2040, within C, and frame 2000 is byte 9000, which no cache covers.
    EXPECT_EQ(source.GetStartCacheContainingStartOffsetSampleFrames(249, false), &Cache(0));
    EXPECT_EQ(source.GetStartCacheContainingStartOffsetSampleFrames(260, false), &Cache(2));
    EXPECT_EQ(source.GetStartCacheContainingStartOffsetSampleFrames(0, true), nullptr);
    EXPECT_EQ(source.GetStartCacheContainingStartOffsetSampleFrames(2000, false), nullptr);
    EXPECT_FALSE(source.UsePcmForStartOffset(&context, 2000, false, 2, nullptr));
    EXPECT_FALSE(source.IsDataLoadedForStartOffset(0, false));
    EXPECT_EQ(Cache(0).GetStatus(), PoolObject::NotLoaded);

    PoolTest::RecordingListener listener;
    EXPECT_TRUE(source.UsePcmForStartOffset(&context, 0, false, 2, &listener));
    ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
    ASSERT_EQ(Cache(0).GetStatus(), PoolObject::Loaded);
    EXPECT_TRUE(source.IsDataLoadedForStartOffset(100, false));
    // A load reads 32 bytes more than the range, here up to data byte 2031.
    EXPECT_EQ(std::string(Cache(0).GetData(), 1000 + 32), data.substr(1000, 1000 + 32));
    EXPECT_LE(Budget(), kBudget - (1000 + 32 + 8));

    int32_t frames = 0;
    EXPECT_EQ(source.GetSampleDataForStartOffsetImpl(&Cache(0), 10, frames), Cache(0).GetData() + 40);
    // The 32 extra bytes are not counted: (1000 - 40) / 4 = 240 frames.
    EXPECT_EQ(frames, (1000 - 40) / 4);
    int32_t available = 0;
    EXPECT_EQ(Cache(0).GetDataPointerWithinCache(1000 + 100, available), Cache(0).GetData() + 100);
    EXPECT_EQ(available, 1000 - 100);

    // A cache that holds its bytes backwards counts from its end.
    DynamicObjectPoolBase& pool = *bank->GetStartCachePool();
    // Byte 1099 comes first in this cache, so byte 1040 is at index 1099 - 1040 = 59. From there
    // the data go down to byte 1000, which makes 41 bytes.
    SampleStartCache backward(source, pool, 1000, 1099, true);
    context.GetBackgroundLoader().AddLoadRequest(&backward, BackgroundLoader::ImmediatePriority);
    // No wait is needed: a request at immediate priority has finished when the call returns.
    ASSERT_EQ(backward.GetStatus(), PoolObject::Loaded);
    EXPECT_EQ(backward.GetDataPointerWithinCache(1040, available), backward.GetData() + 59);
    EXPECT_EQ(available, 41);

    Sample().ReleasePcmForStart(&context, 0, 0, false, true);
    EXPECT_EQ(Cache(0).GetStatus(), PoolObject::NotLoaded);
    EXPECT_EQ(Cache(0).GetData(), nullptr);
}

TEST_F(OnDemandCaches, UseAndSuggestQueueLoadsAtTheirPriorities)
{
    // A gate holds the loader so that the requests stay queued.
    LoaderGate gate(context);
    BackgroundLoader& loader = context.GetBackgroundLoader();
    loader.AddLoadRequest(&gate.object, BackgroundLoader::BackgroundPriority);
    // Once the gate runs it has left the queue, so the counts below contain only the caches.
    ASSERT_TRUE(WaitUntil([&] { return gate.entered.load(); }));

    // Kinds 0 and 1 start at frames 0 and 250: caches A and C.
    PoolTest::RecordingListener listener;
    // True means that the starts are covered by caches, not that their data are there: the gate
    // still holds both loads back.
    EXPECT_TRUE(Sample().UsePcmForStart(&context, 0, 1, false, &listener));
    EXPECT_EQ(Cache(0).GetUseCount(), 1);
    EXPECT_EQ(Cache(2).GetUseCount(), 1);
    EXPECT_EQ(listener.GetNumWaitedObjects(), 2);
    auto queue = loader.GetQueuedRequests();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].priority, BackgroundLoader::HighPriority);
    EXPECT_EQ(queue[1].priority, BackgroundLoader::HighPriority);

    Cache(1).Suggest();
    queue = loader.GetQueuedRequests();
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.back().object, &Cache(1));
    EXPECT_EQ(queue.back().priority, BackgroundLoader::BackgroundPriority);
    EXPECT_EQ(Suggestions().GetHead(), &Cache(1));
    Cache(0).Suggest(); // in use: nothing
    EXPECT_EQ(Suggestions().GetHead(), &Cache(1));

    // Backward starts never touch a cache.
    EXPECT_FALSE(Sample().UsePcmForStart(&context, 0, 0, true, nullptr));
    // Sample 1 always plays backwards, so it is refused even without the backward argument.
    EXPECT_FALSE(Sample(1).UsePcmForStart(&context, 0, 0, false, nullptr));
    Sample(1).ReleasePcmForStart(&context, 0, 0, false, true);
    EXPECT_EQ(Cache(0).GetUseCount(), 1);

    gate.open = true;
    ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
    // Cache B was only suggested and has no listener, so its status is watched instead.
    ASSERT_TRUE(WaitUntil([&] { return Cache(1).GetStatus() == PoolObject::Loaded; }));
    Sample().ReleasePcmForStart(&context, 0, 1, false, false);
}

TEST_F(OnDemandCaches, ReleasesKeepOrDropAsTheProductSays)
{
    SampleDataSourceBase& source = SourceOf(*bank);
    // An ASSERT in a lambda leaves the lambda and not the test, so the checks after each call
    // still run.
    const auto useAndLoad = [&]
    {
        source.UsePcmForStartOffset(&context, 0, false, 2, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return Cache(0).GetStatus() == PoolObject::Loaded; }));
    };

    product.keepReleased = true;
    useAndLoad();
    source.ReleasePcmForStartOffset(&context, 0, false, false);
    EXPECT_EQ(Cache(0).GetUseCount(), 0);
    // Count 0 with the data still loaded: the cache remains ready for the next use and is listed
    // as a suggestion.
    EXPECT_EQ(Suggestions().GetHead(), &Cache(0)) << "a kept cache stays suggested";
    EXPECT_EQ(Cache(0).GetStatus(), PoolObject::Loaded);

    // A release at count 0 keeps 0 and decides again.
    source.ReleasePcmForStartOffset(&context, 0, false, false);
    EXPECT_EQ(Cache(0).GetUseCount(), 0);
    EXPECT_EQ(Cache(0).GetStatus(), PoolObject::Loaded);

    // Used again it leaves the suggestions; forced, it is dropped whatever the product says.
    useAndLoad();
    EXPECT_EQ(Suggestions().GetHead(), nullptr);
    source.ReleasePcmForStartOffset(&context, 0, false, true);
    EXPECT_EQ(Cache(0).GetStatus(), PoolObject::NotLoaded);
    EXPECT_EQ(Cache(0).GetData(), nullptr);
    // With the only loaded cache dropped, the whole budget must be free again.
    EXPECT_EQ(Budget(), kBudget);

    // The same unforced release now drops the data, so the product's answer is asked at the
    // release and not stored in the cache.
    product.keepReleased = false;
    useAndLoad();
    source.ReleasePcmForStartOffset(&context, 0, false, false);
    EXPECT_EQ(Cache(0).GetStatus(), PoolObject::NotLoaded);
    EXPECT_EQ(Suggestions().GetHead(), nullptr);
    EXPECT_EQ(Budget(), kBudget);

    // A kept cache released at count 0 whose data went is loaded again and suggested.
    product.keepReleased = true;
    source.ReleasePcmForStartOffset(&context, 0, false, false);
    EXPECT_EQ(Suggestions().GetHead(), &Cache(0));
    // This load was started by a release alone, as no use came before it.
    ASSERT_TRUE(WaitUntil([&] { return Cache(0).GetStatus() == PoolObject::Loaded; }));
}

TEST_F(OnDemandCaches, ACancelledLoadFreesItsMemoryAndAUseQueuesItAgain)
{
    HoldingProgressItem item;
    PoolTest::RecordingListener listener(&item);
    SampleDataSourceBase& source = SourceOf(*bank);
    source.UsePcmForStartOffset(&context, 0, false, 2, &listener);
    // The load now stands inside its first progress report, so it is certain to be running when it
    // is cancelled.
    ASSERT_TRUE(WaitUntil([&] { return item.entered.load(); }));
    EXPECT_EQ(context.GetBackgroundLoader().GetCurrentObject(), &Cache(0));
    // The call must return while the load is still held, because the hold is lifted only
    // afterwards. The load notices the request once it goes on.
    context.GetBackgroundLoader().CancelLoadRequest(&Cache(0), false);
    item.release = true;
    ASSERT_TRUE(WaitUntil([&] { return Cache(0).GetStatus() == PoolObject::Cancelled; }));
    EXPECT_EQ(Cache(0).GetData(), nullptr);
    EXPECT_EQ(Budget(), kBudget);

    source.UsePcmForStartOffset(&context, 0, false, 2, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Cache(0).GetStatus() == PoolObject::Loaded; }));
    // One release for each of the two uses above.
    source.ReleasePcmForStartOffset(&context, 0, false, true);
    source.ReleasePcmForStartOffset(&context, 0, false, true);
}

TEST_F(OnDemandCaches, ABankDestroyedDuringLoadsWaitsForThem)
{
    HoldingProgressItem item;
    PoolTest::RecordingListener listener(&item);
    SourceOf(*bank).UsePcmForStartOffset(&context, 0, false, 2, &listener);
    // Frame 250 needs cache C, whose load waits behind the held one. Destruction thus meets both a
    // running and a queued load.
    SourceOf(*bank).UsePcmForStartOffset(&context, 250, false, 2, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return item.entered.load(); }));

    std::atomic<bool> destroyed{false};
    std::thread destroyer(
        [&]
        {
            bank.reset();
            destroyed = true;
        });
    // Gives the other thread time to reach the destructor. Too short a pause could miss an early
    // destruction but never report a false one.
    Thread::Sleep(30);
    EXPECT_FALSE(destroyed.load()) << "the bank went while a load of its cache ran";
    item.release = true;
    destroyer.join();
    // After the join the bank is gone, and neither load may have left memory behind.
    EXPECT_EQ(Budget(), kBudget);
}

// A file that is gone or too short for a cache's range and the 32 bytes beyond it fails the load with status 4 and
// gives the memory back; a file that comes back is read by the next use.
TEST_F(OnDemandCaches, AMissingOrShortPcmFileFailsTheLoadWithStatusFour)
{
    const std::string path = MonolithicPcmFile::GetFilePathFor(sandbox.root.string(), 2, kBankId, 0);
    struct Case
    {
        const char* name;
        std::function<void()> damage;
        int cache;
    };
    const Case cases[] = {
        {"file gone", [&] { std::filesystem::remove(path); }, 0},
        // Cache C reads data bytes 2000 ... 2235: the file ends within them.
        {"file ends within the read-ahead bytes", [&] { std::filesystem::resize_file(path, 64 + 2220); }, 2},
        {"file ends before the range", [&] { std::filesystem::resize_file(path, 64 + 500); }, 0},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Restores what the case before damaged, and the new bank starts without an open file. The
        // damage comes after the bank is made but before its first load opens the file.
        WritePcmFile(sandbox.root.string(), 0, data);
        bank = BankTest::MakeBank(&context, rows::Build(CacheBank({{0, 1000, 1999}, {0, 1000, 1499}, {0, 2000, 2203}})),
                                  sandbox.root.string());
        c.damage();
        PoolTest::RecordingListener listener;
        Cache(c.cache).UsePcm(&context, BackgroundLoader::HighPriority, &listener);
        // Failure also counts as finished, so the listener is told and the test does not hang.
        ASSERT_TRUE(WaitUntil([&] { return listener.allFinished.load() == 1; }));
        EXPECT_EQ(Cache(c.cache).GetStatus(), PoolObject::LoadFailed);
        const auto failures = listener.Failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], std::make_pair(static_cast<PoolObject*>(&Cache(c.cache)), PoolObject::LoadFailed));
        EXPECT_EQ(Cache(c.cache).GetData(), nullptr);
        EXPECT_EQ(Budget(), kBudget);
        // Takes back the use, which the failed load did not undo.
        Cache(c.cache).ReleasePcm(&context, true);
    }

    // The file is back: a bank whose earlier open failed opens it on the next load.
    WritePcmFile(sandbox.root.string(), 0, data);
    bank = BankTest::MakeBank(&context, rows::Build(CacheBank({{0, 1000, 1999}})), sandbox.root.string());
    std::filesystem::remove(path);
    // The first use fails on the missing file; the second queues the same cache again, and the
    // bank tries the open once more.
    Cache(0).UsePcm(&context, BackgroundLoader::HighPriority, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Cache(0).GetStatus() == PoolObject::LoadFailed; }));
    WritePcmFile(sandbox.root.string(), 0, data);
    Cache(0).UsePcm(&context, BackgroundLoader::HighPriority, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Cache(0).GetStatus() == PoolObject::Loaded; }));
    EXPECT_EQ(std::string(Cache(0).GetData(), 1000 + 32), data.substr(1000, 1000 + 32));
    Cache(0).ReleasePcm(&context, true);
    Cache(0).ReleasePcm(&context, true);
}

// Caches requested while the loader is busy load in queue order, priority 2 first (the latest at the front), then
// priority 1 in request order, and each holds its own bytes.
TEST_F(OnDemandCaches, ManyCachesLoadInQueueOrderWithTheirOwnBytes)
{
    constexpr int kCaches = 60;
    std::vector<rows::CacheRow> ranges;
    // The ranges adjoin: cache 0 holds bytes 1000 to 1499 and cache 59 ends at 30999, so even its
    // 32 extra bytes lie within the 40000 of the file.
    for(int i = 0; i < kCaches; ++i)
        ranges.push_back({0, 1000 + 500 * i, 1000 + 500 * i + 499});
    bank = BankTest::MakeBank(&context, rows::Build(CacheBank(ranges)), sandbox.root.string());

    // Records the order in which its caches finish.
    struct OrderListener : PoolObject::LoadStatusListener
    {
        // Keeps references, so the mutex and the list are declared before the listeners and
        // outlive them.
        OrderListener(std::mutex& m, std::vector<int>& o, int i) : mutex(m), order(o), index(i) {}
        void AllLoadsFinished() override
        {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(index);
        }
        std::mutex& mutex;
        std::vector<int>& order;
        int index;
    };
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::unique_ptr<OrderListener>> listeners;
    // One listener for each cache, so that a listener's single report stands for that cache.
    for(int i = 0; i < kCaches; ++i)
        listeners.push_back(std::make_unique<OrderListener>(mutex, order, i));

    LoaderGate gate(context);
    BackgroundLoader& loader = context.GetBackgroundLoader();
    loader.AddLoadRequest(&gate.object, BackgroundLoader::BackgroundPriority);
    ASSERT_TRUE(WaitUntil([&] { return gate.entered.load(); }));

    // Requested in a scrambled order; every tenth at priority 2.
    std::vector<int> requested, expected;
    // 37 and 60 have no common factor, so each index comes up once: 0, 37, 14, 51, 28 and so on.
    for(int i = 0; i < kCaches; ++i)
        requested.push_back((i * 37) % kCaches);
    for(int index : requested)
    {
        const bool high = index % 10 == 0;
        Cache(index).UsePcm(&context, high ? BackgroundLoader::HighPriority : BackgroundLoader::BackgroundPriority,
                            listeners[size_t(index)].get());
    }
    // The tens are requested as 0, 10, 20, 30, 40, 50. Each goes to the front, so they load as 50,
    // 40, 30, 20, 10, 0, followed by 37, 14, 51 and the rest.
    for(auto it = requested.rbegin(); it != requested.rend(); ++it)
        if(*it % 10 == 0)
            expected.push_back(*it);
    for(int index : requested)
        if(index % 10 != 0)
            expected.push_back(index);
    // The queue names its objects by address, which is turned back into a cache index to compare.
    std::vector<int> queued;
    for(const auto& request : loader.GetQueuedRequests())
        for(int i = 0; i < kCaches; ++i)
            if(request.object == &Cache(i))
                queued.push_back(i);
    EXPECT_EQ(queued, expected);

    gate.open = true;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // The loader's thread appends to the list under the same lock. Once all 60 entries are
            // in, nothing more is added and the list can be read without it.
            std::lock_guard<std::mutex> lock(mutex);
            return order.size() == size_t(kCaches);
        }));
    EXPECT_EQ(order, expected);
    for(int i = 0; i < kCaches; ++i)
    {
        ASSERT_EQ(Cache(i).GetStatus(), PoolObject::Loaded);
        // The 32 bytes past a cache's range are the first of the next one, so a load placed one
        // range off would not match.
        EXPECT_EQ(std::string(Cache(i).GetData(), 500 + 32), data.substr(size_t(1000 + 500 * i), 500 + 32)) << i;
        Cache(i).ReleasePcm(&context, true);
    }
    EXPECT_EQ(Budget(), kBudget);
}
