// The send of a 64 MiB bank to an instrument in a child process that is killed with SIGKILL at a random point of the
// transfer and replaced at once by another at the same ports: every send reports its failure, none reports
// success, and nothing of the send reaches the replacement.
#include "BankSender.h"
#include "InstrumentProcess/InstrumentProcess.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "TemporaryFolder.h"
#include "TestInstrument/PortKeeper.h"
#include "TestSupport.h"
#include "core/API/Client/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace Orvane::Common::BankTransferKill
{
namespace
{
using Clock = std::chrono::steady_clock;
using FileType = BankSender::FileType;

constexpr size_t kBankBytes = 64u << 20;
constexpr int kRuns = 10;
// A sanitizer slows the send some fifteen times: there the kill points lie in the first quarter of the send, so
// that the ten runs stay inside the test's time limit. The other builds draw them from the whole send.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kKillRangeDivisor = 4;
#else
constexpr uint64_t kKillRangeDivisor = 1;
#endif

/** Counts the send's progress and, once it passes the kill point, kills the instrument and starts its replacement
    at the same ports, on the sending thread, between two steps of the send. */
class KillingProgress : public BankSender::Progress
{
public:
    KillingProgress(uint64_t killAt, TestInstrument::InstrumentProcess& unit,
                    TestInstrument::InstrumentProcess& replacement, std::string replacementLog,
                    std::string replacementRoot)
        : killAt(killAt), unit(unit), replacement(replacement), replacementLog(std::move(replacementLog)),
          replacementRoot(std::move(replacementRoot))
    {
    }

    void SetProgressTotal(uint64_t totalBytes) override
    {
        total = totalBytes;
        done = 0;
    }
    void AddProgressBytes(uint64_t bytes) override
    {
        done += bytes;
        if(killedAt == 0 && done >= killAt)
        {
            killedAt = done;
            const int port = unit.Port();
            if(!unit.Kill())
                ADD_FAILURE() << "the instrument had ended before it was killed";
            replacementStarted = replacement.Start(replacementLog, port, replacementRoot, true);
        }
    }
    void SetProgressMessage(const juce::String&) override {}

    const uint64_t killAt;
    uint64_t total = 0;
    uint64_t done = 0;
    uint64_t killedAt = 0; // the done bytes when the instrument was killed; 0 while it lives
    bool replacementStarted = false;

private:
    TestInstrument::InstrumentProcess& unit;
    TestInstrument::InstrumentProcess& replacement;
    const std::string replacementLog;
    const std::string replacementRoot;
};

juce::MemoryBlock RandomBankBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    juce::MemoryBlock bytes(count);
    auto* words = static_cast<uint32_t*>(bytes.getData());
    for(size_t i = 0; i < count / 4; ++i)
        words[i] = generator();
    return bytes;
}

class BankTransferKillTest : public ::testing::Test
{
protected:
    BankSender::Part MakePart(FileType type, const juce::String& name, size_t count)
    {
        const juce::File file = folder.GetFile("local").getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(RandomBankBytes(count, (unsigned) count).getData(), count));
        return {type, file};
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Testing::ScriptedDialogs dialogs;
    Testing::TemporaryFolder folder;
};
} // namespace

TEST_F(BankTransferKillTest, A64MiBSendInterruptedByKillingTheInstrumentAtRandomPointsAlwaysReportsFailure)
{
    ASSERT_TRUE(folder.GetFile("local").createDirectory());
    const juce::Array<BankSender::Part> parts = {MakePart(FileType::Precache, "precache.velkpcm", 64 * 1024),
                                                 MakePart(FileType::PcmData, "pcm0.velkpcm", kBankBytes),
                                                 MakePart(FileType::FlatBank, "userbank.velkflatbank", 20000)};
    uint64_t sum = 0;
    for(const auto& part : parts)
        sum += (uint64_t) part.second.getSize();
    const uint64_t step = sum / 20;
    // Kill points from the start to the answer of the last chunk; the send's last step, the install, never
    // answers then.
    const char* seedText = std::getenv("QUARVEL_KILL_TEST_SEED");
    const unsigned seed = seedText != nullptr ? (unsigned) std::strtoul(seedText, nullptr, 10) : std::random_device()();
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<uint64_t> killPoint(1, (2 * step + sum) / kKillRangeDivisor);
    std::printf("kill test seed %u (QUARVEL_KILL_TEST_SEED replays it); kill points drawn from the first %llu bytes "
                "of the send\n",
                seed, (unsigned long long) ((2 * step + sum) / kKillRangeDivisor));
    std::fflush(stdout);

    int failures = 0;
    int successes = 0;
    int replacementsReached = 0;
    for(int run = 0; run < kRuns; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        const juce::File root = folder.GetFile("instrument" + juce::String(run));
        const juce::File replacementRoot = folder.GetFile("replacement" + juce::String(run));
        ASSERT_TRUE(root.createDirectory() && replacementRoot.createDirectory());
        TestInstrument::PortKeeper ports; // the replacement starts at the unit's ports
        ASSERT_NE(ports.Port(), 0) << "no free pair of ports to keep";
        TestInstrument::InstrumentProcess unit;
        TestInstrument::InstrumentProcess replacement;
        ASSERT_TRUE(unit.Start(folder.GetFile("unit.log").getFullPathName().toStdString(), ports.Port(),
                               root.getFullPathName().toStdString(), true));

        CommonProduct::CommonProductClient client;
        client.SetRpcDeadlines(1000, 4000); // as the application sets them; the silence window stays 3 s
        ASSERT_EQ(ClientTest::ConnectAnswered(client, "127.0.0.1", unit.Port()), Client::Connected);

        std::atomic<bool> cancel{false};
        KillingProgress progress(killPoint(random), unit, replacement,
                                 folder.GetFile("replacement.log").getFullPathName().toStdString(),
                                 replacementRoot.getFullPathName().toStdString());
        BankSender sender(&client, cancel, progress);
        sender.SetPauses({0, 0});
        const size_t dialogsBefore = dialogs.shown.size();
        const auto start = Clock::now();
        const bool sent = sender.Send(parts);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        Testing::RunMessageLoopUntil([&] { return dialogs.shown.size() > dialogsBefore; }, 3000);
        client.Close();

        ASSERT_TRUE(replacement.Stop());
        std::vector<std::string> reached;
        for(const std::string& line : replacement.LoggedRequests())
            reached.push_back(line);
        const juce::String told = dialogs.shown.size() > dialogsBefore ? dialogs.shown.back().title : "nothing";
        std::printf("run %d: killed at %llu of %llu bytes (point %llu), send %s after %lld ms, told '%s', "
                    "the replacement received %zu requests\n",
                    run, (unsigned long long) progress.killedAt, (unsigned long long) progress.total,
                    (unsigned long long) progress.killAt, sent ? "SUCCEEDED" : "failed", (long long) elapsed,
                    told.toRawUTF8(), reached.size());
        for(const std::string& line : reached)
            std::printf("  %s\n", line.c_str());
        std::fflush(stdout);

        EXPECT_NE(progress.killedAt, 0u) << "the instrument was not killed during the send";
        EXPECT_TRUE(progress.replacementStarted);
        EXPECT_FALSE(sent);
        EXPECT_TRUE(told == "Send Error" || told == "Install Error") << told;
        EXPECT_TRUE(reached.empty());
        failures += sent ? 0 : 1;
        successes += sent ? 1 : 0;
        replacementsReached += reached.empty() ? 0 : 1;
    }
    std::printf("%d sends interrupted: %d reported failure, %d reported success; %d replacements reached\n", kRuns,
                failures, successes, replacementsReached);
    EXPECT_EQ(failures, kRuns);
    EXPECT_EQ(successes, 0);
}

} // namespace Orvane::Common::BankTransferKill
