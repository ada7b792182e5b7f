/*
 * Runs a real BankSender against an instrument that lives in the test process, and checks what
 * reaches that instrument. The fixture connects one client to a BankInstrument, whose file store
 * writes below a temporary folder. Each test builds local part files and calls Send. It then
 * compares the instrument's request log, rendered as text lines, with the expected order, and
 * looks at the progress counts and the dialogs. Failures come from scripted faults or replaced
 * handlers, which have to be in place before Send. Because chunks overlap, some tests accept
 * several sequences, bounded by BankSender::kChunksUnderWay.
 */
#include "BankSender.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "TemporaryFolder.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "TestSupport.h"
#include "core/API/Client/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>

namespace Orvane::Common
{
namespace
{
using CommonProduct::CommonProductClient;
using TestInstrument::Instrument;
using Fault = Instrument::Fault;
using FaultKind = Instrument::FaultKind;
using FileType = BankSender::FileType;
namespace Messages = VelkProtocolMessage;
namespace ProductMessages = VelkProtocolMessage::CommonProduct;

// The explicit length of 16 is needed because the id contains zero bytes: built from the bare
// literal, the string would end before the first of them, after five bytes.
const std::string kUserBankBytes("Velk\x02\x00\x00\x00\x00\x01\x00\x00\xFF\xFF\xFF\xFF", 16);

// The same seed gives the same bytes on each run, so a failing transfer can be repeated with
// identical content.
juce::MemoryBlock RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    juce::MemoryBlock bytes(count);
    for(size_t i = 0; i < count; ++i)
        bytes[i] = (char) (generator() & 0xFF);
    return bytes;
}

/** Checks that sequence is before, then the first k of chunkWrites for some k from 1 to the chunks the send keeps
    under way, then after: the chunks that were already travelling when the send learned to stop, and nothing else. */
void ExpectSequenceWithChunksUnderWay(const std::vector<std::string>& sequence, const std::vector<std::string>& before,
                                      const std::vector<std::string>& chunkWrites,
                                      const std::vector<std::string>& after)
{
    // Neither the window nor the file may be exceeded: a three-chunk file allows at most three
    // writes, however large kChunksUnderWay is.
    const size_t most = std::min(chunkWrites.size(), (size_t) BankSender::kChunksUnderWay);
    // Starting at 1 demands that the first chunk was sent. An empty chunkWrites gives no candidate
    // at all and so ends in the failure below; a caller that expects no chunks has to compare the
    // sequence directly.
    for(size_t k = 1; k <= most; ++k)
    {
        // Each candidate is built afresh. For k = 2 with the PCM file it is before, the writes at
        // offsets 0 and 131072, then after. The chunks must form an unbroken run from the first,
        // so a gap or a swapped pair matches nothing.
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), chunkWrites.begin(), chunkWrites.begin() + (long) k);
        expected.insert(expected.end(), after.begin(), after.end());
        if(sequence == expected)
            return;
    }
    // This marks the test as failed but lets it go on, and prints the actual sequence because
    // there is no single expected one to show.
    ADD_FAILURE() << "unexpected request sequence:\n" << testing::PrintToString(sequence);
}

/** Records what the send reports, and the done bytes at each new message. */
class RecordingProgress : public BankSender::Progress
{
public:
    // A new total starts the count again from zero. The number of calls is kept in totalsSet, so
    // that a send setting its total twice does not go unnoticed behind that reset.
    void SetProgressTotal(uint64_t totalBytes) override
    {
        total = totalBytes;
        done = 0;
        ++totalsSet;
    }
    void AddProgressBytes(uint64_t bytes) override { done += bytes; }
    void SetProgressMessage(const juce::String& text) override
    {
        messages.add(text);
        // Has the same index as the text in messages, so each entry tells how many bytes were
        // counted before that phase was announced.
        doneAtMessage.push_back(done);
    }

    uint64_t total = 0;
    uint64_t done = 0;
    int totalsSet = 0;
    juce::StringArray messages;
    std::vector<uint64_t> doneAtMessage;
};

/** The product's instrument with its product service and a file store in the test's folder. */
class BankInstrument : public Instrument
{
public:
    // Prepares the folder, the identity and both services, so that a client can connect as soon as
    // the object exists. Tests may replace single handlers afterwards.
    explicit BankInstrument(const juce::File& root) : Instrument(API::GetZeroMQContext()), root(root)
    {
        root.createDirectory();
        // Kept apart from the installed service, so that a test's own WriteFile handler can still
        // store the bytes through NormalWrite.
        storeWrite = TestInstrument::MakeWriteFileHandler(root.getFullPathName().toStdString());
        Messages::ClientIdentifyServerResponse identity;
        identity.set_result(Messages::RESULT_OK);
        identity.set_api_name("Orvane Development");
        identity.set_api_version(1);
        identity.set_product_name("Corvelle");
        SetIdentifyResponse(identity);
        TestInstrument::InstallProductService(*this);
        TestInstrument::InstallFileSystemService(*this, root.getFullPathName().toStdString());
    }

    // The product and file requests in order, each as one readable line.
    std::vector<std::string> Sequence() const
    {
        // Requests outside the branches below leave no line, so a comparison with this list says
        // nothing about them. File system requests other than WriteFile appear by their bare
        // method name.
        std::vector<std::string> lines;
        for(const LoggedRequest& request : Requests())
        {
            if(request.method == "ShowPopupMessage")
            {
                ProductMessages::ShowPopupMessageRequest popup;
                popup.ParseFromString(request.payload);
                lines.push_back("popup '" + popup.text() + "' " + std::to_string(popup.time_ms()));
            }
            else if(request.method == "PreventActivity")
            {
                ProductMessages::PreventActivityRequest prevent;
                prevent.ParseFromString(request.payload);
                // The first digit is the prevent flag, the second also_steal_voices: "prevent 1 1"
                // takes the lock and "prevent 0 0" gives it back.
                lines.push_back(std::string("prevent ") + (prevent.prevent() ? "1 " : "0 ") +
                                (prevent.also_steal_voices() ? "1" : "0"));
            }
            else if(request.method == "RemoveUserBank" || request.method == "InstallUserBank")
            {
                ProductMessages::RemoveUserBankRequest bank; // both carry the bank id as field 1
                bank.ParseFromString(request.payload);
                // Compares all 16 bytes of the id, so a shortened or altered one shows up as
                // "other bank" and breaks the expected sequence.
                lines.push_back(request.method + (bank.bank_uuid() == kUserBankBytes ? " user bank" : " other bank"));
            }
            else if(request.method == "WriteFile")
            {
                Messages::WriteFileRequest write;
                write.ParseFromString(request.payload);
                // The closing slash keeps a sibling folder whose name merely begins with the bank
                // folder's name from counting as the bank folder.
                const std::string bankFolder = BankFolder().getFullPathName().toStdString() + "/";
                const std::string path = write.file_path();
                // Gives the name below the bank folder, the offset and the number of data bytes,
                // for example "write pcm0.velkpcm 131072 131072" for the second chunk. A path
                // outside the folder is marked "elsewhere" and a filled override field adds "
                // override", so the exact comparisons also prove that neither occurs.
                lines.push_back(
                    "write " + (path.rfind(bankFolder, 0) == 0 ? path.substr(bankFolder.size()) : "elsewhere " + path) +
                    " " + std::to_string(write.file_offset_bytes()) + " " + std::to_string(request.dataBytes) +
                    (write.override_path_safety_checks().empty() ? "" : " override"));
            }
            else if(request.service == "FileSystemService")
                lines.push_back(request.method);
        }
        return lines;
    }

    int Count(const std::string& method) const
    {
        int count = 0;
        for(const LoggedRequest& request : Requests())
            count += request.method == method ? 1 : 0;
        return count;
    }

    juce::File BankFolder() const { return root.getChildFile("Internal/Collections/Sample/02-0000"); }

    // Every later answer of the product method carries the result.
    void AnswerWith(const std::string& method, Messages::QueryResult result)
    {
        // The call itself succeeds and only the result field carries the failure, which is a
        // different path through the sender from a scripted transport fault. The reply is built as
        // an InstallUserBankResponse whatever the method, so a method given here needs a response
        // with a compatible result field.
        SetHandler("ProductService", method,
                   [result](const std::string&)
                   {
                       ProductMessages::InstallUserBankResponse response;
                       response.set_result(result);
                       return Reply::Ok(response);
                   });
    }

    // The write of files whose path ends in the name is refused; others are written as usual.
    void RefuseWritesOf(const juce::String& name)
    {
        // The leading slash makes the whole file name count: "/pcm0.velkpcm" does not match a file
        // called "xpcm0.velkpcm".
        const std::string suffix = "/" + name.toStdString();
        const std::string rootText = root.getFullPathName().toStdString();
        SetHandler("FileSystemService", "WriteFile",
                   [suffix, this](const std::string& bytes)
                   {
                       Messages::WriteFileRequest request;
                       request.ParseFromString(bytes);
                       Messages::WriteFileResponse response;
                       const std::string& path = request.file_path();
                       // The length is tested first because the subtraction is unsigned and would
                       // wrap for a path shorter than the suffix.
                       if(path.size() >= suffix.size() &&
                          path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
                       {
                           // Nothing is stored for a refused file, and the refusal travels in the
                           // result field of an otherwise successful reply.
                           response.set_result(Messages::RESULT_FILE_IO_ERROR);
                           return Reply::Ok(response);
                       }
                       return NormalWrite(bytes);
                   });
    }

    // What the file store answers to a WriteFile request, for handlers that wrap it.
    Reply NormalWrite(const std::string& bytes) { return storeWrite(bytes); }

private:
    juce::File root;
    Handler storeWrite;
};

// Owns everything a send needs and connects the client before each test. Tests that need a fresh
// request log make their own BankInstrument on the same remote folder and connect the client to
// that one.
class BankSenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(local.createDirectory());
        ASSERT_TRUE(remote.createDirectory());
        // Comes before Connect so that the connection is already made with the short timing.
        ClientTest::UseShortTiming(client);
        ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
        sender.SetPauses({0, 0});
    }

    // A file of the part list with count random bytes.
    BankSender::Part MakePart(FileType type, const juce::String& name, size_t count)
    {
        const juce::File file = local.getChildFile(name);
        // The size doubles as the seed, so files of different sizes get different contents and one
        // stored under another's name would be noticed. EXPECT is used because the ASSERT macros
        // cannot stand in a function that returns a value.
        EXPECT_TRUE(file.replaceWithData(RandomBytes(count, (unsigned) count).getData(), count));
        return {type, file};
    }

    // A precache file, a PCM data file of 300,000 bytes and a flat bank file, in the compile step's order.
    juce::Array<BankSender::Part> ThreeParts()
    {
        // With chunks of 131072 bytes only the PCM file is split: 300000 = 2 * 131072 + 37856,
        // which makes three writes. The other two fit into one write each. Tests refer to the
        // parts by index 0, 1 and 2 in this order.
        return {MakePart(FileType::Precache, "precache.velkpcm", 1000),
                MakePart(FileType::PcmData, "pcm0.velkpcm", 300000),
                MakePart(FileType::FlatBank, "userbank.velkflatbank", 5000)};
    }

    // The dialogs the send asked for, once the message thread has shown them.
    std::vector<UserDialogs::Request> ShownDialogs(size_t expected)
    {
        // Waits up to three seconds for the expected number, then handles what is still queued, so
        // that a surplus dialog is seen too. With 0 expected the wait ends at once and only the
        // queued messages are run.
        Testing::RunMessageLoopUntil([&] { return dialogs.shown.size() >= expected; }, 3000);
        Testing::RunPendingMessages();
        return dialogs.shown;
    }

    // The order of these members matters, as they are built from top to bottom and destroyed in
    // reverse: local and remote need folder, the instrument needs remote, and the sender holds on
    // to client, cancel and progress, so it must come last.
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::ScriptedDialogs dialogs;
    Testing::TemporaryFolder folder;
    juce::File local = folder.GetFile("local");
    juce::File remote = folder.GetFile("instrument");
    BankInstrument instrument{remote};
    CommonProductClient client;
    // Atomic because a WriteFile handler sets it while Send is still running.
    std::atomic<bool> cancel{false};
    RecordingProgress progress;
    BankSender sender{&client, cancel, progress};
};
} // namespace

TEST_F(BankSenderTest, SendsTheExactRequestSequenceAndTheFilesArriveWhole)
{
    const auto parts = ThreeParts();

    ASSERT_TRUE(sender.Send(parts));

    // Shows the whole protocol of a good send: lock, remove the old bank, ask for the root path,
    // write the files in list order, install, then release. The flat bank file travels last, and
    // the install follows only after its write.
    const std::vector<std::string> expected = {
        "popup 'Transferring data' -1",
        "prevent 1 1",
        "RemoveUserBank user bank",
        "GetRootPath",
        "write precache.velkpcm 0 1000",
        "write pcm0.velkpcm 0 131072",
        "write pcm0.velkpcm 131072 131072",
        "write pcm0.velkpcm 262144 37856",
        "write userbank.velkflatbank 0 5000",
        "InstallUserBank user bank",
        "popup '' -1",
        "prevent 0 0",
    };
    EXPECT_EQ(instrument.Sequence(), expected);
    for(const auto& part : parts)
    {
        SCOPED_TRACE(part.second.getFileName());
        const juce::File arrived = instrument.BankFolder().getChildFile(part.second.getFileName());
        EXPECT_TRUE(arrived.existsAsFile());
        EXPECT_TRUE(arrived.hasIdenticalContentTo(part.second));
    }
    EXPECT_TRUE(ShownDialogs(0).empty());
}

TEST_F(BankSenderTest, ProgressCountsTheFilesAndThreeStepsOfOneTwentieth)
{
    const juce::Array<BankSender::Part> parts = {MakePart(FileType::Precache, "precache.velkpcm", 400000),
                                                 MakePart(FileType::FlatBank, "userbank.velkflatbank", 600000)};

    ASSERT_TRUE(sender.Send(parts));

    EXPECT_EQ(progress.totalsSet, 1);
    // The files make 1,000,000 bytes, a twentieth of that is 50,000, and three such steps bring
    // the total to 1,150,000. The third step is counted after the "Installing bank" message.
    EXPECT_EQ(progress.total, 1150000u);
    EXPECT_EQ(progress.done, 1150000u);
    const juce::StringArray messages = {"Removing current user bank if present", "Sending bank to synth",
                                        "Installing bank"};
    EXPECT_EQ(progress.messages, messages);
    // The removal phase counts two steps of 50,000; the files count their bytes before the install.
    EXPECT_EQ(progress.doneAtMessage, (std::vector<uint64_t>{0, 100000, 1100000}));
}

// An empty path is the only sign of failure, and it covers three situations: no client, a client
// that never connected, and a connected one whose GetRootPath request fails.
TEST_F(BankSenderTest, BankFolderLiesBelowTheInstrumentsCollectionsOnlyWhileConnected)
{
    EXPECT_EQ(BankSender::GetRemoteBankFolderPath(&client),
              remote.getFullPathName() + "/Internal/Collections/Sample/02-0000");
    EXPECT_TRUE(BankSender::GetRemoteBankFolderPath(nullptr).isEmpty());
    CommonProductClient neverConnected;
    EXPECT_TRUE(BankSender::GetRemoteBankFolderPath(&neverConnected).isEmpty());
    instrument.ScriptFault("FileSystemService", "GetRootPath", Fault{FaultKind::ErrorHeader, 0, 1});
    EXPECT_TRUE(BankSender::GetRemoteBankFolderPath(&client).isEmpty());
}

// Each failure is told with its own box; the instrument's popup and activity lock are released afterwards.
TEST_F(BankSenderTest, EachFailureIsToldAndReleasesTheInstrument)
{
    struct Case
    {
        const char* name;
        std::function<void(BankInstrument&)> inject;
        juce::String title;
        juce::String text; // "%s" stands for the failing file's full path
        int failingPart;   // index of the file named in the text, -1 for none
        int removals;      // RemoveUserBank requests in all
        bool installAsked;
    };
    // The removals follow from how far the send came. One is made at the start of each send; a
    // second follows a failure only once a file has arrived. So a refused first file gives 1,
    // while a refused third file or a refused install gives 2.
    const Case cases[] = {
        {"bank path not obtained",
         [](BankInstrument& i) {
             i.ScriptFault("FileSystemService", "GetRootPath", Fault{FaultKind::ErrorHeader, 0, 1});
         },
         "Send Error", "Error retrieving bank path", -1, 1, false},
        {"first file refused", [](BankInstrument& i) { i.RefuseWritesOf("precache.velkpcm"); }, "Send Error",
         "Error sending bank file:\n'%s'", 0, 1, false},
        {"later file refused", [](BankInstrument& i) { i.RefuseWritesOf("userbank.velkflatbank"); }, "Send Error",
         "Error sending bank file:\n'%s'", 2, 2, false},
        {"no answer within the deadline",
         [](BankInstrument& i)
         {
             // The two zero delays use up the writes of the precache file and of the PCM file's
             // first chunk, so the drop scripted next meets a later PCM chunk. The file named in
             // the box is therefore part 1, and the precache file that arrived calls for the
             // second removal.
             i.ScriptFault("FileSystemService", "WriteFile", Fault{FaultKind::Delay, 0, 2});
             i.ScriptFault("FileSystemService", "WriteFile", Fault{FaultKind::Drop, 0, 1});
         },
         "Send Error", "Error sending bank file:\n'%s'", 1, 2, false},
        {"install refused",
         [](BankInstrument& i) { i.AnswerWith("InstallUserBank", Messages::RESULT_GENERIC_FAILURE); }, "Install Error",
         "Error installing current user bank", -1, 2, true},
    };
    // The case with the dropped answer ends only when a deadline runs out, so these values bound
    // how long it takes.
    client.SetRpcDeadlines(1000, 500);
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new instrument for each case starts with an empty request log and without the faults
        // or replaced handlers of the case before.
        BankInstrument faulty(remote);
        ASSERT_EQ(client.Connect("Quarvel", "1.2.4", faulty.Host(), faulty.Port()), Client::Connected);
        c.inject(faulty);
        dialogs.shown.clear();
        const auto parts = ThreeParts();

        EXPECT_FALSE(sender.Send(parts));

        const auto shown = ShownDialogs(1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].icon, UserDialogs::Icon::Warning);
        EXPECT_EQ(shown[0].title, c.title);
        // The box names the local source file, not its destination on the instrument.
        const juce::String path = c.failingPart >= 0 ? parts[c.failingPart].second.getFullPathName() : juce::String();
        EXPECT_EQ(shown[0].message, c.text.replace("%s", path));
        EXPECT_EQ(faulty.Count("RemoveUserBank"), c.removals);
        EXPECT_EQ(faulty.Count("InstallUserBank"), c.installAsked ? 1 : 0);
        const auto sequence = faulty.Sequence();
        // Must stop the case here, since the unsigned size() - 2 below would wrap for a shorter
        // sequence.
        ASSERT_GE(sequence.size(), 2u);
        EXPECT_EQ(sequence[sequence.size() - 2], "popup '' -1");
        EXPECT_EQ(sequence.back(), "prevent 0 0");
        // A refused or unanswered request fails the send but leaves the connection standing, which
        // is what lets the release requests above get through.
        EXPECT_TRUE(client.IsConnected());
    }
}

TEST_F(BankSenderTest, ADroppedConnectionMidTransferIsToldAndNothingMoreIsSent)
{
    // Counts the writes as the instrument takes them: the first is the whole precache file, the
    // second the PCM file's chunk at offset 0.
    std::atomic<int> writes{0};
    instrument.SetHandler("FileSystemService", "WriteFile",
                          [&](const std::string& bytes)
                          {
                              // The instrument goes away while it takes the PCM file's first chunk, whose answer
                              // comes late enough for the client to have seen it leave.
                              if(++writes == 2)
                                  instrument.PublishQuit();
                              return instrument.NormalWrite(bytes);
                          });
    // The faults are used up in the order they are scripted: the zero delay is spent on the
    // precache file, so that the 400 falls on the PCM file's first chunk.
    instrument.ScriptFault("FileSystemService", "WriteFile", Fault{FaultKind::Delay, 0, 1});
    instrument.ScriptFault("FileSystemService", "WriteFile", Fault{FaultKind::Delay, 400, 1});
    const auto parts = ThreeParts();

    EXPECT_FALSE(sender.Send(parts));

    const auto shown = ShownDialogs(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Send Error");
    EXPECT_EQ(shown[0].message, "Error sending bank file:\n'" + parts[1].second.getFullPathName() + "'");
    // Unlike the other failures, this one leaves no connection for the second removal or the
    // release, so the expected sequence below ends with the chunks.
    EXPECT_FALSE(client.IsConnected());
    // The PCM file's later chunks may have left before the instrument went; nothing follows the loss.
    ExpectSequenceWithChunksUnderWay(
        instrument.Sequence(),
        {"popup 'Transferring data' -1", "prevent 1 1", "RemoveUserBank user bank", "GetRootPath",
         "write precache.velkpcm 0 1000"},
        {"write pcm0.velkpcm 0 131072", "write pcm0.velkpcm 131072 131072", "write pcm0.velkpcm 262144 37856"}, {});
    // The first chunk counts when its late answer came before the connection closed; no later chunk counts.
    EXPECT_LE(progress.done, 2 * (306000u / 20) + 1000u + 131072u);
}

TEST_F(BankSenderTest, ARefusedChunkAmongSeveralUnderWayEndsTheSendAndNoLaterChunkCounts)
{
    // Five chunks of the PCM file; the instrument refuses the second. The first and the later ones are written.
    const auto precache = MakePart(FileType::Precache, "precache.velkpcm", 1000);
    const auto pcm = MakePart(FileType::PcmData, "pcm0.velkpcm", 600000);
    const auto bank = MakePart(FileType::FlatBank, "userbank.velkflatbank", 5000);
    instrument.SetHandler("FileSystemService", "WriteFile",
                          [&](const std::string& bytes)
                          {
                              Messages::WriteFileRequest request;
                              request.ParseFromString(bytes);
                              // The offset alone picks out the PCM file's second chunk, because
                              // the other two files are smaller than a chunk and are written at
                              // offset 0 only.
                              if(request.file_offset_bytes() == 131072)
                              {
                                  Messages::WriteFileResponse refused;
                                  refused.set_result(Messages::RESULT_FILE_IO_ERROR);
                                  return Instrument::Reply::Ok(refused);
                              }
                              return instrument.NormalWrite(bytes);
                          });

    EXPECT_FALSE(sender.Send({precache, pcm, bank}));

    const auto shown = ShownDialogs(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Send Error");
    EXPECT_EQ(shown[0].message, "Error sending bank file:\n'" + pcm.second.getFullPathName() + "'");
    // 606000 / 20 = 30300, so the count stops at 2 * 30300 + 1000 + 131072 = 192672. Chunks
    // written after the refused one reach the store but are not counted, as progress covers only
    // the unbroken part of the file.
    const uint64_t step = (1000u + 600000u + 5000u) / 20;
    EXPECT_EQ(progress.done, 2 * step + 1000u + 131072u) << "only the chunk before the refused one counts";

    // The chunks already under way when the refusal came back were sent; none after them, and nothing of the
    // bank file. The precache file had arrived, so the bank is removed again.
    std::vector<std::string> expected = {"popup 'Transferring data' -1", "prevent 1 1", "RemoveUserBank user bank",
                                         "GetRootPath", "write precache.velkpcm 0 1000"};
    // The answer to the first chunk frees a place for one more before the refusal of the second is
    // seen, hence the + 1. With two under way, chunks 0 and 1 leave, the answer to 0 lets chunk 2
    // go, and the refusal of 1 ends it at three.
    const int sentChunks = std::min(5, BankSender::kChunksUnderWay + 1);
    // The first four chunks are full; the fifth holds the remaining 600000 - 524288 = 75712 bytes.
    for(int chunk = 0; chunk < sentChunks; ++chunk)
        expected.push_back("write pcm0.velkpcm " + std::to_string(chunk * 131072) + " " +
                           std::to_string(chunk < 4 ? 131072 : 600000 - 4 * 131072));
    expected.insert(expected.end(), {"RemoveUserBank user bank", "popup '' -1", "prevent 0 0"});
    EXPECT_EQ(instrument.Sequence(), expected);
}

// A cancel makes Send return false like a failure, but without a dialog. The second removal is
// made even when no file was sent, unlike after a failure, where it depends on a file having
// arrived.
TEST_F(BankSenderTest, CancellingRemovesTheBankSilently)
{
    struct Case
    {
        const char* name;
        int cancelAtWrite;               // 0: before the send
        std::vector<std::string> before; // the requests between the first removal and the chunks under way
        std::vector<std::string> chunks; // chunks that may have left before the cancel was seen, in order
    };
    const Case cases[] = {
        {"before the transfer", 0, {}, {}},
        {"during a file",
         2,
         {"GetRootPath", "write precache.velkpcm 0 1000"},
         {"write pcm0.velkpcm 0 131072", "write pcm0.velkpcm 131072 131072", "write pcm0.velkpcm 262144 37856"}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BankInstrument cancelling(remote);
        ASSERT_EQ(client.Connect("Quarvel", "1.2.4", cancelling.Host(), cancelling.Port()), Client::Connected);
        std::atomic<int> writes{0};
        cancelling.SetHandler("FileSystemService", "WriteFile",
                              [&](const std::string& bytes)
                              {
                                  // The count is at least 1 here, so a cancelAtWrite of 0 never
                                  // matches. The chunk that triggers the cancel is still stored
                                  // and answered normally; the sender learns of the cancel only
                                  // from the flag.
                                  if(++writes == c.cancelAtWrite)
                                      cancel = true;
                                  return cancelling.NormalWrite(bytes);
                              });
        // Also clears the flag that the previous case left set, without which the second case
        // would be cancelled before its first file.
        cancel = c.cancelAtWrite == 0;
        dialogs.shown.clear();

        EXPECT_FALSE(sender.Send(ThreeParts()));

        std::vector<std::string> before = {"popup 'Transferring data' -1", "prevent 1 1", "RemoveUserBank user bank"};
        before.insert(before.end(), c.before.begin(), c.before.end());
        const std::vector<std::string> after = {"RemoveUserBank user bank", "popup '' -1", "prevent 0 0"};
        // ExpectSequenceWithChunksUnderWay insists on at least one chunk, so the case without a
        // transfer is compared exactly.
        if(c.chunks.empty())
        {
            before.insert(before.end(), after.begin(), after.end());
            EXPECT_EQ(cancelling.Sequence(), before);
        }
        else
            ExpectSequenceWithChunksUnderWay(cancelling.Sequence(), before, c.chunks, after);
        EXPECT_TRUE(ShownDialogs(0).empty());
    }
}

// Both senders end with the box for a missing bank path, because without a connection there is no
// path to be had. The boxes are gathered together after the second send, hence the two expected.
TEST_F(BankSenderTest, WithoutAClientOrConnectionNothingIsSentAndTheSendFails)
{
    BankSender withoutClient(nullptr, cancel, progress);
    withoutClient.SetPauses({0, 0});
    EXPECT_FALSE(withoutClient.Send(ThreeParts()));

    CommonProductClient neverConnected;
    BankSender disconnected(&neverConnected, cancel, progress);
    disconnected.SetPauses({0, 0});
    EXPECT_FALSE(disconnected.Send(ThreeParts()));

    const auto shown = ShownDialogs(2);
    ASSERT_EQ(shown.size(), 2u);
    for(const auto& dialog : shown)
    {
        EXPECT_EQ(dialog.title, "Send Error");
        EXPECT_EQ(dialog.message, "Error retrieving bank path");
    }
}

TEST_F(BankSenderTest, AFileThatDoesNotOpenIsToldByItsPath)
{
    auto parts = ThreeParts();
    const juce::File missing = local.getChildFile("pcm1.velkpcm");
    // Index 2 puts the file that was never created after the precache and first PCM files and
    // before the flat bank file, so the send fails with part of the bank already transferred.
    parts.insert(2, {FileType::PcmData, missing});

    EXPECT_FALSE(sender.Send(parts));

    const auto shown = ShownDialogs(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Error sending bank file:\n'" + missing.getFullPathName() + "'");
    // Two files had arrived: the bank is removed again.
    EXPECT_EQ(instrument.Count("RemoveUserBank"), 2);
    // An incomplete set of files must never be installed.
    EXPECT_EQ(instrument.Count("InstallUserBank"), 0);
}
} // namespace Orvane::Common
