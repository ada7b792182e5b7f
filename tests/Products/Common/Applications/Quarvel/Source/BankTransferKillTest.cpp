// The send of a 64 MiB bank to an instrument in a child process that is killed with SIGKILL at chosen points of the
// transfer, reached through the progress the send reports, and replaced at once by another at the same ports: every
// send reports its failure, none reports success, and nothing of the send reaches the replacement.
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

/** A point of the send, named by the progress report that reaches it: the n-th message (the step that begins),
    or the n-th addition of done bytes (the steps before the removal, then each written chunk in order). */
struct KillPoint
{
    const char* name;
    int message;  // 1-based; 0: not a message
    int addition; // 1-based; 0: not an addition
};

/** Counts the send's progress reports and, at the kill point, kills the instrument and starts its replacement at
    the same ports, on the sending thread, between two steps of the send. */
class KillingProgress : public BankSender::Progress
{
public:
    KillingProgress(const KillPoint& point, TestInstrument::InstrumentProcess& unit,
                    TestInstrument::InstrumentProcess& replacement, std::string replacementLog,
                    std::string replacementRoot)
        : point(point), unit(unit), replacement(replacement), replacementLog(std::move(replacementLog)),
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
        if(++additions == point.addition)
            KillHere("addition " + std::to_string(additions));
    }
    void SetProgressMessage(const juce::String& text) override
    {
        if(++messages == point.message)
            KillHere("message '" + text.toStdString() + "'");
    }

    const KillPoint& point;
    uint64_t total = 0;
    uint64_t done = 0;
    std::string killedAt; // the report at which the instrument was killed; empty while it lives
    uint64_t doneWhenKilled = 0;
    bool replacementStarted = false;

private:
    void KillHere(const std::string& report)
    {
        killedAt = report;
        doneWhenKilled = done;
        const int port = unit.Port();
        if(!unit.Kill())
            ADD_FAILURE() << "the instrument had ended before it was killed";
        replacementStarted = replacement.Start(replacementLog, port, replacementRoot, true);
    }

    int messages = 0;
    int additions = 0;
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

TEST_F(BankTransferKillTest, A64MiBSendInterruptedByKillingTheInstrumentAtEachStepAlwaysReportsFailure)
{
    ASSERT_TRUE(folder.GetFile("local").createDirectory());
    // The precache file is one chunk, the 64 MiB file 512, the flat bank one.
    const juce::Array<BankSender::Part> parts = {MakePart(FileType::Precache, "precache.velkpcm", 64 * 1024),
                                                 MakePart(FileType::PcmData, "pcm0.velkpcm", kBankBytes),
                                                 MakePart(FileType::FlatBank, "userbank.velkflatbank", 20000)};
    // One kill between each two steps of the send, in the order the send reaches them. The two additions before
    // the chunks are the removal's.
    const KillPoint points[] = {
        {"before the old bank's removal", 0, 1},
        {"between the removal and the bank folder's query", 0, 2},
        {"at the bank folder's query", 2, 0},
        {"between the first file and the 64 MiB file", 0, 3},
        {"with chunks of the 64 MiB file under way, its chunk buffers in their third round", 0,
         3 + 2 * BankSender::kChunksUnderWay + 1},
        {"between the last file and the install", 3, 0},
    };

    int failures = 0;
    int successes = 0;
    int replacementsReached = 0;
    int run = 0;
    for(const KillPoint& point : points)
    {
        SCOPED_TRACE(point.name);
        const juce::File root = folder.GetFile("instrument" + juce::String(run));
        const juce::File replacementRoot = folder.GetFile("replacement" + juce::String(run));
        ++run;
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
        KillingProgress progress(point, unit, replacement,
                                 folder.GetFile("replacement.log").getFullPathName().toStdString(),
                                 replacementRoot.getFullPathName().toStdString());
        BankSender sender(&client, cancel, progress);
        sender.SetPauses({0, 0});
        const size_t dialogsBefore = dialogs.shown.size();
        const auto start = Clock::now();
        const bool sent = sender.Send(parts);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if(!sent) // a failure is reported
            Testing::RunMessageLoopUntil([&] { return dialogs.shown.size() > dialogsBefore; }, 60000);
        client.Close();

        ASSERT_TRUE(replacement.Stop());
        std::vector<std::string> reached;
        for(const std::string& line : replacement.LoggedRequests())
            reached.push_back(line);
        const juce::String told = dialogs.shown.size() > dialogsBefore ? dialogs.shown.back().title : "nothing";
        std::printf("%s: killed at %s, %llu of %llu bytes done; send %s after %lld ms, told '%s', the replacement "
                    "received %zu requests\n",
                    point.name, progress.killedAt.empty() ? "no point (never killed)" : progress.killedAt.c_str(),
                    (unsigned long long) progress.doneWhenKilled, (unsigned long long) progress.total,
                    sent ? "SUCCEEDED" : "failed", (long long) elapsed, told.toRawUTF8(), reached.size());
        for(const std::string& line : reached)
            std::printf("  %s\n", line.c_str());
        std::fflush(stdout);

        EXPECT_FALSE(progress.killedAt.empty()) << "the send never reached the point";
        EXPECT_TRUE(progress.replacementStarted);
        EXPECT_FALSE(sent);
        EXPECT_TRUE(told == "Send Error" || told == "Install Error") << told;
        EXPECT_TRUE(reached.empty());
        failures += sent ? 0 : 1;
        successes += sent ? 1 : 0;
        replacementsReached += reached.empty() ? 0 : 1;
    }
    std::printf("%d sends interrupted: %d reported failure, %d reported success; %d replacements reached\n", run,
                failures, successes, replacementsReached);
    EXPECT_EQ(failures, run);
    EXPECT_EQ(successes, 0);
}

} // namespace Orvane::Common::BankTransferKill
