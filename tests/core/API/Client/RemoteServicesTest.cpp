/*
 * Exercises the client's proxies for the instrument's file system, sound library, mixer feedback
 * and database views, together with the file writer, mostly over a live connection to a test
 * instrument in the same process. The fixtures install service handlers and connect; the tests
 * then compare what a proxy returned with the files on disk, the scripted answers and the requests
 * the instrument logged. Faults and scripted results are set before the call they should meet.
 * Published notices arrive on the client's thread, so the log is read after a Sync. A few tests
 * call the instrument's handlers directly or use a client that never connected.
 */
#include "API/Client/RemoteFileSystem.h"
#include "API/Client/RemoteFileWriter.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/RemoteSoundDatabaseView.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "ClientTestSupport.h"
#include "RemoteSoundLibraryTestSupport.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/ResultAnswers.h"
#include "TestInstrument/SoundLibraryServiceHandlers.h"
#include "core/File/FileTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

using Orvane::Client;
using Orvane::FileNode;
using Orvane::RemoteFileSystem;
using Orvane::RemoteFileWriter;
using Orvane::FileTest::Sandbox;
using TestInstrument::Instrument;
using Fault = TestInstrument::Instrument::Fault;
using FaultKind = TestInstrument::Instrument::FaultKind;
namespace fs = std::filesystem;
namespace Messages = VelkProtocolMessage;

namespace
{
// Piece size for the large writes. 3 * 1024 * 1024 bytes are exactly 24 such pieces, so the 1000
// extra bytes of the big file form a short 25th one.
constexpr size_t kChunk = 131072;

// A fixed seed gives the same bytes on every run, as the standard fixes the output of mt19937.
// Irregular contents make a swapped, repeated or shifted chunk show up in a plain comparison.
std::string RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for(char& byte : bytes)
        byte = (char) (generator() & 0xFF);
    return bytes;
}

// The style is named so that the text is split at slashes whatever the native style of the machine
// running the test.
Poco::Path UnixPath(const fs::path& path)
{
    return Poco::Path(path.string(), Poco::Path::PATH_UNIX);
}

// Picks one method's requests out of the instrument's log, in logged order. A payload that does
// not parse fails the test but is still added, so counts and positions stay true. Requests for
// WriteFile come back without their chunk, because the log form installed with the service leaves
// it out.
template <class Message>
std::vector<Message> LoggedRequests(const Instrument& instrument, const std::string& method)
{
    std::vector<Message> found;
    for(const auto& request : instrument.Requests())
        if(request.service == "FileSystemService" && request.method == method)
        {
            Message message;
            EXPECT_TRUE(message.ParseFromString(request.payload));
            found.push_back(message);
        }
    return found;
}

// One sandbox folder, one instrument serving it and one connected client per test. The members are
// destroyed in reverse order, so the client goes first, then the instrument, and the folder last,
// when nothing serves it any more.
class RemoteFileSystemTest : public ::testing::Test
{
public: // the failure cases below reach the fixture through a reference
    void SetUp() override
    {
        TestInstrument::InstallFileSystemService(instrument, sandbox.root);
        // No test here lets the pings stop: the short timing's long poll closes no connection by empty polls.
        ClientTest::UseShortTiming(client);
        ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
        // Tests call members of the concrete class. A proxy of another type gives null here and
        // stops the test in SetUp, before a test body can use it.
        fileSystem = dynamic_cast<RemoteFileSystem*>(client.GetFileSystem());
        ASSERT_NE(fileSystem, nullptr);
    }

    // Every later answer of every method carries this result; the size queries also carry the figure 77.
    void AnswerEverythingWith(Messages::QueryResult result)
    {
        // The service's descriptor is reached through the file that declares one of its messages,
        // so the methods need not be listed by hand.
        TestInstrument::AnswerEveryMethodWithResult(
            instrument, *Messages::GetRootPathRequest::descriptor()->file()->FindServiceByName("FileSystemService"),
            result);
        // Installed after the general answer and so in its place for these three methods. The
        // figure 77 sent along with a refusal lets a test see that the client reports 0 and does
        // not pass on a size from a refused answer.
        for(const char* method : {"GetAvailableUserStorageSpace", "GetFolderSize", "GetFileSize"})
            instrument.SetHandler("FileSystemService", method,
                                  [result](const std::string&)
                                  {
                                      // The three size responses share their layout: result 1, the figure 2.
                                      Messages::GetFolderSizeResponse response;
                                      response.set_result(result);
                                      response.set_used_bytes(77);
                                      return Instrument::Reply::Ok(response);
                                  });
    }

    // The next request of every method the client uses meets the fault.
    void ScriptEverywhere(FaultKind kind)
    {
        // Each fault is used up by one request. A test may therefore call each method once per
        // round; a second call would get the ordinary answer.
        for(const char* method :
            {"GetRootPath", "GetFileList", "Synchronize", "WriteGlobalSettings", "WriteFile", "ReadFile", "DeleteFile",
             "GetAvailableUserStorageSpace", "GetFolderSize", "GetFileSize"})
            instrument.ScriptFault("FileSystemService", method, Fault{kind, 0, 1});
    }

    Sandbox sandbox;
    Instrument instrument{Orvane::API::GetZeroMQContext()};
    Client client;
    RemoteFileSystem* fileSystem = nullptr;
};
} // namespace

// Sends 3 MiB and 1000 bytes piece by piece, then checks the file on disk, the offsets and sizes
// in the request log, and a read that crosses a chunk boundary.
TEST_F(RemoteFileSystemTest, ALargeFileArrivesWholeInChunksAtIncreasingOffsets)
{
    const std::string contents = RandomBytes(3 * 1024 * 1024 + 1000, 7);
    const Poco::Path target = Poco::Path(fileSystem->GetCollectionsPath())
                                  .pushDirectory("Sample")
                                  .pushDirectory("02-0000")
                                  .setFileName("big.bin");

    // substr cuts the last piece down to the 1000 bytes that are left, so the loop needs no
    // special case for the end.
    for(size_t offset = 0; offset < contents.size(); offset += kChunk)
        ASSERT_TRUE(fileSystem->DoWriteFile(target, offset, contents.substr(offset, kChunk), false)) << offset;

    const fs::path written = sandbox.root / "Internal/Collections/Sample/02-0000/big.bin";
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both contents of over three million
    // bytes on a mismatch.
    EXPECT_TRUE(Sandbox::Read(written) == contents) << "the file on the instrument differs";

    // The log keeps each request without its chunk, and the chunk's size.
    const auto writes = LoggedRequests<Messages::WriteFileRequest>(instrument, "WriteFile");
    std::vector<uint64_t> chunkSizes;
    for(const auto& request : instrument.Requests())
        if(request.method == "WriteFile")
            chunkSizes.push_back(request.dataBytes);
    ASSERT_EQ(writes.size(), 25u); // 24 whole chunks and 1000 bytes
    ASSERT_EQ(chunkSizes.size(), 25u);
    for(size_t i = 0; i < writes.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].file_path(), written.string());
        EXPECT_EQ(writes[i].file_offset_bytes(), i * kChunk);
        EXPECT_TRUE(writes[i].buffer().empty());
        // Every piece but the last is whole. The sizes come from the log's separate figure, as the
        // logged messages have empty buffers.
        EXPECT_EQ(chunkSizes[i], i + 1 < writes.size() ? kChunk : 1000u);
        EXPECT_TRUE(writes[i].override_path_safety_checks().empty());
    }

    // And the same bytes come back through a read at an offset.
    std::string back;
    // 3 * 131072 - 10 is 393206, so the 20 bytes read are the last ten of the third chunk and the
    // first ten of the fourth.
    ASSERT_TRUE(fileSystem->ReadFile(target, 3 * kChunk - 10, 20, back));
    EXPECT_EQ(back, contents.substr(3 * kChunk - 10, 20));
}

// Sends ten chunks with at most three requests unanswered. The first three go out at once; from
// the fourth on the oldest answer is taken before each send. Seven answers are thus taken in the
// loop and three after it, and their byte counts must add up to 10000.
TEST_F(RemoteFileSystemTest, AWriterKeepsChunksUnderWayInOrderAndReusesTheirBuffers)
{
    constexpr size_t chunk = 1000;
    const std::string contents = RandomBytes(10 * chunk, 3);
    const fs::path written = sandbox.root / "piped.bin";
    RemoteFileWriter writer(*fileSystem, 3);
    writer.SetPath(UnixPath(written));

    std::vector<const char*> buffers;
    size_t answered = 0;
    for(size_t offset = 0; offset < contents.size(); offset += chunk)
    {
        // A full writer has no free turn, so one answer has to be collected before the next chunk
        // can be asked for and sent.
        if(writer.IsFull())
        {
            size_t bytes = 0;
            ASSERT_TRUE(writer.TakeOldestAnswer(&bytes));
            EXPECT_EQ(bytes, chunk);
            answered += bytes;
        }
        // NextChunk hands out the memory the request is sent from. The bytes must be written into
        // it before Send, which is given only the offset.
        char* const next = writer.NextChunk(chunk);
        contents.copy(next, chunk, offset);
        buffers.push_back(next);
        ASSERT_TRUE(writer.Send(offset));
    }
    EXPECT_EQ(writer.GetRequestsUnderWay(), 3);
    while(writer.GetRequestsUnderWay() > 0)
    {
        size_t bytes = 0;
        ASSERT_TRUE(writer.TakeOldestAnswer(&bytes));
        answered += bytes;
    }

    EXPECT_EQ(answered, contents.size());
    EXPECT_TRUE(Sandbox::Read(written) == contents);
    const auto writes = LoggedRequests<Messages::WriteFileRequest>(instrument, "WriteFile");
    ASSERT_EQ(writes.size(), 10u);
    for(size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ(writes[i].file_offset_bytes(), i * chunk) << "requests leave in order";
    // With three turns, chunk 3 must reuse the buffer of chunk 0, chunk 4 that of chunk 1, and so
    // on. This holds because each answer was taken in time, so the old request was done with its
    // memory.
    for(size_t i = 3; i < buffers.size(); ++i)
        EXPECT_EQ(buffers[i], buffers[i - 3]) << "chunk " << i << " has a buffer of its own";

    // Asked for a depth of 9, the writer is full after maxDepth requests. A Send beyond that
    // returns false and does not wait.
    RemoteFileWriter deepest(*fileSystem, 9);
    deepest.SetPath(UnixPath(written));
    for(int i = 0; i < RemoteFileWriter::maxDepth; ++i)
    {
        *deepest.NextChunk(1) = 'x';
        ASSERT_TRUE(deepest.Send(0));
    }
    EXPECT_TRUE(deepest.IsFull());
    EXPECT_FALSE(deepest.Send(0));
}

// Runs nine requests through one writer, builds the same requests as ordinary messages and
// compares the two byte for byte in the order sent.
TEST_F(RemoteFileSystemTest, AWriterSendsEachChunkAsTheRequestMessageSerializesIt)
{
    // The writer lays the request's fields out itself, around the chunk; every byte must be what the message's
    // own serialization gives. The cases cross the varint boundaries of the lengths and the offset.
    struct WireCase
    {
        const char* name;
        std::string path;
        unsigned long long offset;
        size_t bytes;
    };
    const std::string folder = UnixPath(sandbox.root).toString(Poco::Path::PATH_UNIX);
    // A varint holds seven bits per byte: 127 takes one byte and 128 two, 16383 two and 16384
    // three, while 1 << 33 takes five. The 128-byte path is padded from the folder's length, so
    // the sandbox's path may be at most 127 bytes long.
    const WireCase cases[] = {
        {"offset 0 has no field", folder + "/a.bin", 0, 10},
        {"one byte", folder + "/a.bin", 1, 1},
        {"no bytes has no chunk field", folder + "/a.bin", 5, 0},
        {"127 bytes at 127", folder + "/b.bin", 127, 127},
        {"128 bytes at 128", folder + "/b.bin", 128, 128},
        {"16384 bytes", folder + "/c.bin", 16383, 16384},
        {"a whole chunk far out", folder + "/d.bin", 1ull << 33, kChunk},
        {"a path of 128 bytes", folder + "/" + std::string(127 - folder.size(), 'p'), 3, 100},
        {"an empty path", "", 7, 3},
    };
    // The log keeps these requests whole, chunk and all.
    instrument.SetLogForm("FileSystemService", "WriteFile",
                          [](const std::string&, uint64_t*) { return std::string(); });
    RemoteFileWriter writer(*fileSystem, 3);
    std::vector<std::string> expected;
    for(const WireCase& c : cases)
    {
        writer.SetPath(Poco::Path(c.path, Poco::Path::PATH_UNIX));
        const std::string bytes = RandomBytes(c.bytes, (unsigned) c.offset);
        // A chunk of no bytes is still announced with NextChunk(0). Otherwise Send would have no
        // new chunk for this turn.
        if(c.bytes > 0)
            bytes.copy(writer.NextChunk(c.bytes), c.bytes);
        else
            writer.NextChunk(0);
        ASSERT_TRUE(writer.Send(c.offset)) << c.name;
        // Taking the answers away after each send keeps the writer of depth three from filling up
        // over the nine cases.
        writer.DropAnswers(); // written or refused: only the request is looked at

        Messages::WriteFileRequest request;
        request.set_file_path(c.path);
        request.set_file_offset_bytes(c.offset);
        request.set_buffer(bytes);
        expected.push_back(request.SerializeAsString());
    }

    // Dropped answers may come after their deadlines: the requests are read once the log holds them all.
    ASSERT_TRUE(instrument.WaitForRequests("FileSystemService", "WriteFile", (int) expected.size(), 60000));
    std::vector<std::string> sent;
    for(const auto& request : instrument.Requests())
        if(request.service == "FileSystemService" && request.method == "WriteFile")
            sent.push_back(request.payload);
    ASSERT_EQ(sent.size(), expected.size());
    for(size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(sent[i] == expected[i]) << cases[i].name;
}

// The first write blocks the instrument, the second waits unread in its queue. Both answers are
// then given up at their deadline, which frees the turns while the second request still refers to
// its buffer. The writer must notice this and use other memory for that turn, or the queued
// request would change its contents from random bytes to 'c'.
TEST(RemoteFileWriter, AChunkStillWaitingToBeReadKeepsItsBytesWhenItsTurnComesRoundAgain)
{
    // In process, a request waiting in the instrument's queue is the writer's own buffer, not a copy of it.
    std::mutex lock;
    std::condition_variable released;
    bool release = false;                            // guarded by lock
    std::vector<Messages::WriteFileRequest> written; // guarded by lock
    Sandbox sandbox;
    Instrument instrument(Orvane::API::GetZeroMQContext(), Instrument::Transport::InProc);
    TestInstrument::InstallFileSystemService(instrument, sandbox.root);
    // The first write holds the instrument until released, so the next request waits unread.
    instrument.SetHandler("FileSystemService", "WriteFile",
                          [&](const std::string& bytes)
                          {
                              Messages::WriteFileRequest request;
                              EXPECT_TRUE(request.ParseFromString(bytes));
                              std::unique_lock<std::mutex> guard(lock);
                              // Recorded before the wait, so a request that is being held already
                              // counts as read.
                              written.push_back(request);
                              // Waiting gives up the mutex, which lets the test inspect the
                              // recorded requests in the meantime. Once release is set, later
                              // writes pass through without stopping.
                              released.wait(guard, [&] { return release; });
                              Messages::WriteFileResponse response;
                              response.set_result(Messages::RESULT_OK);
                              return Instrument::Reply::Ok(response);
                          });
    Client client;
    // The first figure is the deadline of ordinary requests. It bounds how long the two failing
    // answers below keep the test waiting.
    client.SetRpcDeadlines(1000, 100);
    ASSERT_EQ(ConnectAnswered(client, "inproc", instrument.Port()), Client::Connected);
    const auto releaseTheInstrument = [&]
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        released.notify_all();
    };
    // Runs on every way out, including a failed ASSERT. It is declared after the client and the
    // instrument, so the blocked handler is let go before either of them is destroyed. Running it
    // twice does no harm, as it only sets a flag and notifies.
    struct AtEnd
    {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } releaseAtEnd{releaseTheInstrument};

    RemoteFileWriter writer(*dynamic_cast<RemoteFileSystem*>(client.GetFileSystem()), 2);
    writer.SetPath(UnixPath(sandbox.root / "held.bin"));
    const std::string held = RandomBytes(1000, 5);
    std::memset(writer.NextChunk(1000), 'a', 1000);
    ASSERT_TRUE(writer.Send(0));
    // The address is kept to see later whether this turn gets the same memory again.
    char* const heldBuffer = writer.NextChunk(held.size());
    held.copy(heldBuffer, held.size());
    ASSERT_TRUE(writer.Send(1000));
    // Both calls end at their deadline while the instrument sits in the first.
    EXPECT_FALSE(writer.TakeOldestAnswer(nullptr));
    EXPECT_FALSE(writer.TakeOldestAnswer(nullptr));

    // Both turns come round again; the second's request has still not been read.
    std::memset(writer.NextChunk(1000), 'b', 1000);
    ASSERT_TRUE(writer.Send(2000));
    char* const next = writer.NextChunk(1000);
    EXPECT_NE(next, heldBuffer);
    std::memset(next, 'c', 1000);
    ASSERT_TRUE(writer.Send(3000));
    {
        // Checks the test's own premise: only the first request has been read. Had the second been
        // read already, its buffer could rightly have been reused and the comparison above would
        // mean nothing.
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(written.size(), 1u) << "the second request was read before its turn came round";
    }

    releaseTheInstrument();
    ASSERT_TRUE(instrument.WaitForRequests("FileSystemService", "WriteFile", 4));
    writer.DropAnswers();
    // Declared last and so unlocked first, before releaseAtEnd takes the same mutex at the end of
    // the test.
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[1].file_offset_bytes(), 1000u);
    EXPECT_TRUE(written[1].buffer() == held) << "the waiting request's bytes were overwritten";
}

// The expected root is the canonical path, because the instrument reports its folder with symbolic
// links resolved. The root comes back without a trailing slash, while the folders derived from it
// end in one.
TEST_F(RemoteFileSystemTest, RootAndTheFoldersBelowItComeFromTheInstrument)
{
    const std::string root = fs::canonical(sandbox.root).string();
    EXPECT_EQ(fileSystem->GetRootPath().toString(Poco::Path::PATH_UNIX), root);
    EXPECT_EQ(fileSystem->GetInternalRootPath().toString(Poco::Path::PATH_UNIX), root + "/Internal/");
    EXPECT_EQ(fileSystem->GetCollectionsPath().toString(Poco::Path::PATH_UNIX), root + "/Internal/Collections/");
    // Each derived folder costs one request of its own.
    EXPECT_EQ(instrument.CountRequests("FileSystemService", "GetRootPath"), 3);
}

// The sandbox gets one file of 3 bytes, a subfolder with a file of 5 bytes, and an empty folder
// inside that. The listing without recursion must show the subfolder but no children.
TEST_F(RemoteFileSystemTest, ListsEntriesWithSizesAndChildrenAfterWhatIsThere)
{
    Sandbox::Write(sandbox.root / "bank/a.bin", "abc");
    Sandbox::Write(sandbox.root / "bank/sub/b.bin", "12345");
    fs::create_directories(sandbox.root / "bank/sub/empty");
    const Poco::Path folder = UnixPath(sandbox.root / "bank");

    // The vector starts with an entry of the caller's own. It must survive, with the listed
    // entries behind it, so a caller that wants only the listing has to pass an empty vector.
    std::vector<FileNode> flat(1);
    flat[0].name = "kept";
    ASSERT_TRUE(fileSystem->GetFileList(folder, flat, false));
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0].name, "kept");
    EXPECT_EQ(flat[1].name, "a.bin");
    EXPECT_FALSE(flat[1].isFolder);
    EXPECT_EQ(flat[1].size, 3);
    EXPECT_EQ(flat[2].name, "sub");
    EXPECT_TRUE(flat[2].isFolder);
    EXPECT_TRUE(flat[2].children.empty());

    std::vector<FileNode> deep;
    ASSERT_TRUE(fileSystem->GetFileList(folder, deep, true));
    ASSERT_EQ(deep.size(), 2u);
    const FileNode& sub = deep[1];
    ASSERT_EQ(sub.children.size(), 2u);
    EXPECT_EQ(sub.children[0].name, "b.bin");
    EXPECT_EQ(sub.children[0].size, 5);
    EXPECT_EQ(sub.children[1].name, "empty");
    EXPECT_TRUE(sub.children[1].isFolder);
    EXPECT_TRUE(sub.children[1].children.empty());

    const auto requests = LoggedRequests<Messages::GetFileListRequest>(instrument, "GetFileList");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].folder_path(), (sandbox.root / "bank").string());
    EXPECT_FALSE(requests[0].recurse_directories());
    EXPECT_TRUE(requests[1].recurse_directories());

    // A missing folder and an empty one both leave the vector empty. Only the return value tells
    // them apart: false for the missing folder, true for the empty one.
    std::vector<FileNode> none;
    EXPECT_FALSE(fileSystem->GetFileList(UnixPath(sandbox.root / "missing"), none, true));
    EXPECT_TRUE(none.empty());
    fs::create_directories(sandbox.root / "hollow");
    EXPECT_TRUE(fileSystem->GetFileList(UnixPath(sandbox.root / "hollow"), none, true));
    EXPECT_TRUE(none.empty());
}

// The folder holds 1000 bytes directly and 24 bytes in a subfolder, so its size is 1000 without
// recursion and 1024 with it. The device index 3 must reach the instrument unchanged.
TEST_F(RemoteFileSystemTest, ReportsSizesAndFreeSpace)
{
    Sandbox::Write(sandbox.root / "bank/a.bin", std::string(1000, 'a'));
    Sandbox::Write(sandbox.root / "bank/sub/b.bin", std::string(24, 'b'));
    unsigned long long bytes = 1;

    EXPECT_TRUE(fileSystem->GetFileSize(UnixPath(sandbox.root / "bank/a.bin"), &bytes));
    EXPECT_EQ(bytes, 1000u);
    EXPECT_TRUE(fileSystem->GetFolderSize(UnixPath(sandbox.root / "bank"), false, &bytes));
    EXPECT_EQ(bytes, 1000u);
    EXPECT_TRUE(fileSystem->GetFolderSize(UnixPath(sandbox.root / "bank"), true, &bytes));
    EXPECT_EQ(bytes, 1024u);
    EXPECT_TRUE(fileSystem->GetAvailableUserStorageSpace(&bytes, 3));
    EXPECT_EQ(bytes, TestInstrument::kDefaultAvailableUserStorage);
    EXPECT_EQ(LoggedRequests<Messages::GetAvailableUserStorageSpaceRequest>(instrument, "GetAvailableUserStorageSpace")
                  .at(0)
                  .device_index(),
              3);

    // A missing file is a refusal: false and 0.
    bytes = 5;
    EXPECT_FALSE(fileSystem->GetFileSize(UnixPath(sandbox.root / "bank/none.bin"), &bytes));
    EXPECT_EQ(bytes, 0u);
}

// Four deletes are made: the file, the folder without recursion, the folder with it, and the
// folder once more. The second fails because sub/b.bin is still inside, the fourth because nothing
// is left. All four are sent; the client does not decide anything on its own.
TEST_F(RemoteFileSystemTest, DeletesFilesAndFoldersOnlyAsAsked)
{
    Sandbox::Write(sandbox.root / "bank/a.bin", "a");
    Sandbox::Write(sandbox.root / "bank/sub/b.bin", "b");

    EXPECT_TRUE(fileSystem->DeleteFile(UnixPath(sandbox.root / "bank/a.bin"), false));
    EXPECT_FALSE(fs::exists(sandbox.root / "bank/a.bin"));
    EXPECT_FALSE(fileSystem->DeleteFile(UnixPath(sandbox.root / "bank"), false)) << "a folder that is not empty";
    EXPECT_TRUE(fs::exists(sandbox.root / "bank/sub/b.bin"));
    EXPECT_TRUE(fileSystem->DeleteFile(UnixPath(sandbox.root / "bank"), true));
    EXPECT_FALSE(fs::exists(sandbox.root / "bank"));
    EXPECT_FALSE(fileSystem->DeleteFile(UnixPath(sandbox.root / "bank"), true)) << "already gone";

    const auto deletes = LoggedRequests<Messages::DeleteFileRequest>(instrument, "DeleteFile");
    ASSERT_EQ(deletes.size(), 4u);
    EXPECT_FALSE(deletes[1].recursive());
    EXPECT_TRUE(deletes[2].recursive());
}

// Separates two ways to fail. When the instrument answers with a refusal, the size outputs become
// 0; when there is no usable answer, they keep the caller's 123. The return value is false in
// both, and lists and read buffers stay as they were.
TEST_F(RemoteFileSystemTest, RefusalsGiveFalseAndSizesZeroWhileFailedRequestsLeaveSizesAlone)
{
    struct Case
    {
        const char* name;
        std::function<void(RemoteFileSystemTest&)> prepare;
        bool answered; // the instrument answered (with a refusal)
    };
    const Case cases[] = {
        {"generic failure", [](RemoteFileSystemTest& t) { t.AnswerEverythingWith(Messages::RESULT_GENERIC_FAILURE); },
         true},
        {"no object", [](RemoteFileSystemTest& t) { t.AnswerEverythingWith(Messages::RESULT_NO_OBJECT); }, true},
        {"error header", [](RemoteFileSystemTest& t) { t.ScriptEverywhere(FaultKind::ErrorHeader); }, false},
        {"no answer within the deadline", [](RemoteFileSystemTest& t) { t.ScriptEverywhere(FaultKind::Drop); }, false},
    };
    // In the last case all ten calls run into the deadline, so at 100 ms each it costs about a
    // second.
    client.SetRpcDeadlines(100, 100);
    const Poco::Path file = UnixPath(sandbox.root / "a.bin");
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Undoes the previous case before the next is prepared: the service's own handlers replace
        // the refusing ones, and faults that were not used up are dropped.
        TestInstrument::InstallFileSystemService(instrument, sandbox.root);
        instrument.ClearFaults();
        c.prepare(*this);

        const unsigned long long untouched = 123;
        unsigned long long free = untouched, folder = untouched, size = untouched;
        EXPECT_FALSE(fileSystem->GetAvailableUserStorageSpace(&free, 0));
        EXPECT_FALSE(fileSystem->GetFolderSize(UnixPath(sandbox.root), true, &folder));
        EXPECT_FALSE(fileSystem->GetFileSize(file, &size));
        EXPECT_EQ(free, c.answered ? 0u : untouched);
        EXPECT_EQ(folder, c.answered ? 0u : untouched);
        EXPECT_EQ(size, c.answered ? 0u : untouched);

        // GetRootPath has no success flag of its own, so an empty path is how it reports a
        // failure.
        EXPECT_TRUE(fileSystem->GetRootPath().toString().empty());
        std::vector<FileNode> nodes;
        EXPECT_FALSE(fileSystem->GetFileList(UnixPath(sandbox.root), nodes, false));
        EXPECT_TRUE(nodes.empty());
        EXPECT_FALSE(fileSystem->Synchronize());
        EXPECT_FALSE(fileSystem->WriteGlobalSettings());
        EXPECT_FALSE(fileSystem->WriteFile(file, 0, "xyz"));
        std::string bytes = "before";
        EXPECT_FALSE(fileSystem->ReadFile(file, 0, 3, bytes));
        EXPECT_EQ(bytes, "before");
        EXPECT_FALSE(fileSystem->DeleteFile(file, false));
    }

    // Without a root every folder below it is empty as well.
    instrument.ScriptFault("FileSystemService", "GetRootPath", Fault{FaultKind::Drop, 0, 2});
    EXPECT_TRUE(fileSystem->GetInternalRootPath().toString().empty());
    EXPECT_TRUE(fileSystem->GetCollectionsPath().toString().empty());
}

// The text is sent only if it has been set and the call asks for it. The first write and delete
// ask before it is set and send an empty field; the plain WriteFile and DeleteFile never ask. Only
// the second write and the second delete carry it.
TEST_F(RemoteFileSystemTest, OverrideTextTravelsOnlyWhenAskedForAndSet)
{
    const Poco::Path file = UnixPath(sandbox.root / "a.bin");
    const std::string agreed = "an agreed text of 24 chr";

    EXPECT_TRUE(fileSystem->DoWriteFile(file, 0, "a", true)); // asked for, but no text is set
    EXPECT_TRUE(fileSystem->DoDeleteFile(file, false, true));
    fileSystem->SetPathSafetyOverrideText(agreed);
    EXPECT_TRUE(fileSystem->DoWriteFile(file, 0, "a", true));
    EXPECT_TRUE(fileSystem->DoWriteFile(file, 0, "a", false));
    EXPECT_TRUE(fileSystem->WriteFile(file, 0, "a"));
    EXPECT_TRUE(fileSystem->DoDeleteFile(file, false, true));
    // The DoDeleteFile above removed the file, so it is created again for the last delete to
    // succeed.
    Sandbox::Write(sandbox.root / "a.bin", "a");
    EXPECT_TRUE(fileSystem->DeleteFile(file, false));

    std::vector<std::string> writes, deletes;
    for(const auto& w : LoggedRequests<Messages::WriteFileRequest>(instrument, "WriteFile"))
        writes.push_back(w.override_path_safety_checks());
    for(const auto& d : LoggedRequests<Messages::DeleteFileRequest>(instrument, "DeleteFile"))
        deletes.push_back(d.override_path_safety_checks());
    EXPECT_EQ(writes, (std::vector<std::string>{"", agreed, "", ""}));
    EXPECT_EQ(deletes, (std::vector<std::string>{"", agreed, ""}));
}

// The far offset is 2 to the power of 40 plus 5. Cut to 32 bits anywhere on the way it would
// arrive as 5, which the logged request would show.
TEST_F(RemoteFileSystemTest, WriteSendsTheOffsetWholeAndAnEmptyBufferAsEmpty)
{
    const unsigned long long farOffset = (1ull << 40) + 5;
    fileSystem->WriteFile(UnixPath(sandbox.root / "far.bin"), farOffset, "x"); // the instrument refuses so far out
    // Writing no bytes at offset 0 is a real request that leaves an empty file behind, not a call
    // the client may skip.
    EXPECT_TRUE(fileSystem->WriteFile(UnixPath(sandbox.root / "empty.bin"), 0, std::string()));

    const auto writes = LoggedRequests<Messages::WriteFileRequest>(instrument, "WriteFile");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].file_offset_bytes(), farOffset);
    EXPECT_TRUE(writes[1].buffer().empty());
    EXPECT_TRUE(fs::is_regular_file(sandbox.root / "empty.bin"));
}

// The stand-in keeps every request inside its folder: what lies beside it survives.
TEST_F(RemoteFileSystemTest, TheInstrumentRefusesPathsOutsideItsFolder)
{
    // Taken before the link is made, and the link is removed again before the comparison, so any
    // difference comes from one of the requests.
    const auto before = Sandbox::Snapshot(sandbox.base);
    const Poco::Path outsideFile = UnixPath(sandbox.outside / "keep.txt");
    // With the link in place, a path that looks as if it lay inside the root leads outside. It has
    // to be refused after links are resolved, not by its text.
    fs::create_symlink(sandbox.outside, sandbox.root / "link");

    EXPECT_FALSE(fileSystem->DeleteFile(outsideFile, false));
    EXPECT_FALSE(fileSystem->DeleteFile(UnixPath(sandbox.root / "link/keep.txt"), false));
    EXPECT_FALSE(fileSystem->WriteFile(UnixPath(sandbox.outside / "new.txt"), 0, "x"));
    EXPECT_FALSE(fileSystem->DeleteFile(UnixPath(sandbox.root), true)) << "the root itself";
    unsigned long long size = 0;
    EXPECT_FALSE(fileSystem->GetFileSize(outsideFile, &size));

    fs::remove(sandbox.root / "link");
    EXPECT_EQ(Sandbox::Snapshot(sandbox.base), before);
}

// Each case gives a path and the place it resolves to, or nullopt where it is refused. "a/../b" is
// refused although it would end inside the root. The root's name followed by "2/x" would pass a
// plain comparison of leading characters, but names a different folder.
TEST(RemoteFileSystemPaths, ResolveInsideRootAcceptsOnlyPlacesInsideTheRoot)
{
    Sandbox sandbox;
    const fs::path root = fs::canonical(sandbox.root);
    fs::create_symlink(sandbox.outside, root / "link");
    struct Case
    {
        const char* name;
        std::string path;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"relative", "a/b.bin", root / "a/b.bin"},
        {"absolute inside", (root / "a/b.bin").string(), root / "a/b.bin"},
        {"folder with slash", (root / "a").string() + "/", root / "a"},
        {"the root", root.string(), root},
        {"dot", "./a", root / "a"},
        {"empty", "", std::nullopt},
        {"parent", "..", std::nullopt},
        {"parent inside", "a/../b", std::nullopt},
        {"absolute with parent", (root / "../outside/keep.txt").string(), std::nullopt},
        {"absolute outside", (sandbox.outside / "keep.txt").string(), std::nullopt},
        {"prefix of the root's name", root.string() + "2/x", std::nullopt},
        {"through a link", "link/keep.txt", std::nullopt},
        {"the link", "link", std::nullopt},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TestInstrument::ResolveInsideRoot(root, c.path), c.expected);
    }
}

// The stand-in writes a chunk from the request's bytes in place and logs the request without it: what it writes and
// what it refuses must still be what the schema's parser makes of the bytes.
TEST(RemoteFileSystemPaths, TheInstrumentsWriteTakesTheChunkInPlaceAndLogsOnlyItsSize)
{
    Sandbox sandbox;
    const fs::path root = fs::canonical(sandbox.root);
    const auto handler = TestInstrument::MakeWriteFileHandler(root);
    Messages::WriteFileRequest request;
    request.set_file_path("file.bin");
    request.set_file_offset_bytes(2);
    request.set_buffer("chunk");
    const std::string bytes = request.SerializeAsString();
    // Serialised messages put one after the other parse as one merged message, in which a later
    // value of a single field replaces the earlier one. Placing this one in front makes a request
    // with two chunks, of which "chunk" is the one to be written.
    Messages::WriteFileRequest earlier;
    earlier.set_buffer("an earlier value of the same field");
    std::string unknownField = "\xa0\x06\x07"; // field 100, a varint
    struct Case
    {
        const char* name;
        std::string bytes;
        bool parses;
        std::string written; // the file's bytes afterwards
    };
    // Writing at offset 2 into a file that does not exist yet leaves two zero bytes in front,
    // hence seven bytes for each accepted case.
    const Case cases[] = {
        {"as sent", bytes, true, std::string(2, '\0') + "chunk"},
        {"the chunk's field twice: the last counts", earlier.SerializeAsString() + bytes, true,
         std::string(2, '\0') + "chunk"},
        {"an unknown field", unknownField + bytes, true, std::string(2, '\0') + "chunk"},
        {"cut inside the chunk", bytes.substr(0, bytes.size() - 2), false, ""},
        {"a length past the end", bytes + "\x1a\x7f", false, ""},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts without the file. A refused request must then leave nothing to read,
        // and no case can pass on what an earlier one wrote.
        fs::remove(root / "file.bin");
        const Instrument::Reply reply = handler(c.bytes);
        Messages::WriteFileResponse response;
        // A request counts as accepted only if the header is OK, the payload parses and the result
        // is RESULT_OK. One missing condition makes it refused.
        EXPECT_EQ(reply.header.status() == rpcz::rpc_response_header::OK && response.ParseFromString(reply.payload) &&
                      response.result() == Messages::RESULT_OK,
                  c.parses);
        EXPECT_EQ(Sandbox::Read(root / "file.bin"), c.written);

        uint64_t dataBytes = 0;
        const std::string logged = TestInstrument::WriteFileLogForm(c.bytes, &dataBytes);
        // For bytes that do not parse, the log form only has to return; nothing is expected of its
        // contents.
        if(!c.parses)
            continue;
        Messages::WriteFileRequest kept;
        ASSERT_TRUE(kept.ParseFromString(logged));
        EXPECT_EQ(kept.file_path(), "file.bin");
        EXPECT_EQ(kept.file_offset_bytes(), 2u);
        EXPECT_TRUE(kept.buffer().empty());
        // The length of "chunk". In the case with two chunks it is the size of the last one, not
        // the sum of both.
        EXPECT_EQ(dataBytes, 5u);
    }
}

// The file system can be fetched from a client that never connected. Its calls return false or an
// empty path at once, and the size and the text passed in keep their values of 9 and "kept".
TEST(RemoteFileSystem, BeforeTheFirstConnectEverythingFails)
{
    Client client;
    Orvane::FileSystemBase& fileSystem = *client.GetFileSystem();
    unsigned long long bytes = 9;
    std::vector<FileNode> nodes;
    std::string read = "kept";
    EXPECT_TRUE(fileSystem.GetRootPath().toString().empty());
    EXPECT_TRUE(fileSystem.GetCollectionsPath().toString().empty());
    EXPECT_FALSE(fileSystem.GetFileList(Poco::Path("bank"), nodes, true));
    EXPECT_FALSE(fileSystem.ReadFile(Poco::Path("bank/a.bin"), 0, 1, read));
    EXPECT_FALSE(fileSystem.GetAvailableUserStorageSpace(&bytes, 0));
    EXPECT_EQ(bytes, 9u);
    EXPECT_EQ(read, "kept");
}

using Orvane::RemoteSoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
using SoundLibraryTest::LibraryRequests;
using SoundLibraryTest::ValuesOf;
namespace Messages = VelkProtocolMessage;
using Rows = SparseSet<int64_t>;

namespace
{
// The two ids differ in their first group only. That group also makes kKnown the smaller one,
// which fixes the order of names when both are reported in one map.
const Poco::UUID kKnown("12345678-0102-0304-0506-0708090a0b0c");
const Poco::UUID kUnknown("87654321-0102-0304-0506-0708090a0b0c");

// The 16 raw bytes of the id, not its printed form. The length is given explicitly, so an id with
// a zero byte in it would not be cut short.
std::string BytesOf(const Poco::UUID& id)
{
    char bytes[16];
    id.copyTo(bytes);
    return std::string(bytes, 16);
}

// Each pair is a half-open range: {3, 5} stands for rows 3 and 4, and a single row r is written
// {r, r + 1}.
Rows RowsOf(std::initializer_list<std::pair<int64_t, int64_t>> ranges)
{
    Rows rows;
    for(const auto& [start, end] : ranges)
        rows.AddRange({start, end});
    return rows;
}

// Writes a space before each range, so the result can follow an event name directly. {10, 15}
// gives " 10-15" and an empty set gives nothing, which leaves the event name bare.
std::string Text(const Rows& rows)
{
    std::string text;
    for(int k = 0; k < rows.GetNumRanges(); ++k)
        text += " " + std::to_string(rows.GetRange(k).start) + "-" + std::to_string(rows.GetRange(k).end);
    return text;
}

// Turns library notifications into log lines that tests can wait for or count. Names are listed in
// the order of the map's keys, that is by UUID and not by the order of arrival. Only the line for
// added sounds also names the thread.
class RecordingLibraryListener : public SoundLibraryBase::Listener
{
public:
    explicit RecordingLibraryListener(ClientTest::EventLog& log) : log(log) {}
    void SoundLibrarySampleCollectionAdded(SoundLibraryBase*, const std::map<Poco::UUID, std::string>& added) override
    {
        std::string line = "added";
        for(const auto& [id, name] : added)
            line += " " + name;
        log.Add(line);
    }
    void SoundLibrarySampleCollectionRemoved(SoundLibraryBase*,
                                             const std::map<Poco::UUID, std::string>& removed) override
    {
        std::string line = "removed";
        for(const auto& [id, name] : removed)
            line += " " + name;
        log.Add(line);
    }
    void SoundLibrarySampleCollectionPreloadChanged(SoundLibraryBase*, const Poco::UUID& id, bool preload) override
    {
        log.Add("preload " + id.toString() + (preload ? " on" : " off"));
    }
    void SoundLibrarySoundAdded(SoundLibraryBase*, const Rows& rows) override
    {
        log.Add("sounds added" + Text(rows) + " " + ClientTest::CurrentThreadName());
    }
    void SoundLibrarySoundRemoved(SoundLibraryBase*, const Rows& rows) override
    {
        log.Add("sounds removed" + Text(rows));
    }
    void SoundLibrarySoundChanged(SoundLibraryBase*, const Rows& rows) override
    {
        log.Add("sounds changed" + Text(rows));
    }
    void SoundLibraryDeleted(SoundLibraryBase*) override { log.Add("library deleted"); }

private:
    ClientTest::EventLog& log;
};

// Serves a collection table with one usable entry, a second entry for the same UUID and one with
// an id of 15 bytes. Only "Known", with preload on, should end up in the proxy's table.
class RemoteSoundLibraryTest : public SoundLibraryTest::SoundLibraryFixture
{
protected:
    void SetUp() override
    {
        SoundLibraryFixture::SetUp();
        Messages::GetAllSampleCollectionInfoResponse collections;
        auto* first = collections.add_collection_info();
        first->set_name("Known");
        first->set_uuid(BytesOf(kKnown));
        first->set_preload(true);
        auto* repeated = collections.add_collection_info(); // the first entry of a UUID stays
        repeated->set_name("Known again");
        repeated->set_uuid(BytesOf(kKnown));
        repeated->set_preload(false);
        auto* shortId = collections.add_collection_info(); // not 16 bytes: skipped
        shortId->set_name("Short");
        shortId->set_uuid(BytesOf(kUnknown).substr(0, 15));
        shortId->set_preload(true);
        // Must come before Connect, because the client reads the collection table while connecting
        // and does not ask for it again by itself.
        service.SetCollections(collections);
        Connect();
        // The proxy exists only once the client is connected, so the listener cannot be added
        // earlier.
        library->listeners.Add(&listener);
    }

    void TearDown() override
    {
        // The proxy is null if the test has closed the client. Otherwise the listener is taken out
        // of the list first, since it is destroyed with the fixture.
        if(client.GetSoundLibrary() != nullptr)
            client.GetSoundLibrary()->listeners.Remove(&listener);
        SoundLibraryFixture::TearDown();
    }

    void PublishOnLibrary(Messages::ServerPublishMessage message)
    {
        // Notices for the library are published under object id 1, the id the mixer feedback also
        // listens to.
        TestInstrument::SoundLibraryService::Publish(instrument, 1, std::move(message));
    }

    RecordingLibraryListener listener{log};
};

// The callback is a plain function without a context argument, so its results have to be kept at
// namespace scope. They outlast a single test and must be cleared before use.
std::mutex remapMutex;
std::condition_variable remapDone;
std::vector<std::string> remapCalls; // guarded by remapMutex

// Copies the text behind the pointer at the time of the call, so the string handed to the
// asynchronous request must live until then.
void RecordRemap(bool success, std::string* log)
{
    std::lock_guard<std::mutex> lock(remapMutex);
    remapCalls.push_back(std::string(success ? "ok " : "failed ") + *log + " " + ClientTest::CurrentThreadName());
    remapDone.notify_all();
}
} // namespace

// The collection table is read once per connect: once in SetUp and a second time when the client
// connects again. The listener hears of the old proxy's deletion exactly once.
TEST_F(RemoteSoundLibraryTest, ConnectReadsTheCollectionTableOnceAndCloseDeletesTheProxy)
{
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "GetAllSampleCollectionInfo"), 1);
    EXPECT_TRUE(library->GetSampleCollectionPreload(kKnown));
    EXPECT_FALSE(library->GetSampleCollectionPreload(kUnknown));

    client.Close();
    EXPECT_EQ(client.GetSoundLibrary(), nullptr);
    // A close while the thread "Client" runs keeps the proxy until the next connect or the client's end.
    ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Orvane::Client::Connected);
    EXPECT_EQ(log.Count("library deleted"), 1);
    EXPECT_NE(client.GetSoundLibrary(), nullptr);
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "GetAllSampleCollectionInfo"), 2);
}

// A set of rows is sent as a flat list of boundaries: {3, 5} and {9, 10} become 3, 5, 9, 10. A
// UUID is sent as 16 bytes and not as text.
TEST_F(RemoteSoundLibraryTest, RowSetsTravelAsPairsAndUuidsAsTheirBytes)
{
    EXPECT_TRUE(library->DeleteSounds(RowsOf({{3, 5}, {9, 10}})));
    EXPECT_TRUE(library->AddTag(RowsOf({{7, 8}}), {"warm", "dark"}));
    Messages::SoundDatabase::Record record;
    EXPECT_TRUE(library->ReadRecord(kKnown, record));
    // Starts at 1 so that the 0 checked at the end shows the output was written.
    uint64_t total = 1;
    EXPECT_TRUE(library->GetStorageSize(RowsOf({{1, 4}}), &total));

    const auto deletes = LibraryRequests<Messages::DeleteSoundRequest>(instrument, "DeleteSound");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(ValuesOf(deletes[0].id_range()), (std::vector<int64_t>{3, 5, 9, 10}));
    const auto tags = LibraryRequests<Messages::AddTagRequest>(instrument, "AddTag");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(ValuesOf(tags[0].id_range()), (std::vector<int64_t>{7, 8}));
    EXPECT_EQ(tags[0].tag(1), "dark");
    const auto reads = LibraryRequests<Messages::ReadRecordRequest>(instrument, "ReadRecord");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].uuid(), BytesOf(kKnown));
    EXPECT_EQ(total, 0u); // the stand-in answers no size
}

// Every scripted reply comes after 500 ms. That is past the RPC deadline of 150 ms, so the delete
// and the tag fail, but within the 3000 ms for long operations, so the import succeeds. The remap
// table gets at least the 2500 ms set as its minimum.
TEST_F(RemoteSoundLibraryTest, OperationsUseTheDeadlineOfTheirKind)
{
    client.SetRpcDeadlines(150, 3000);
    library->SetRemapTableMinimumDeadlineMs(2500);
    for(const char* method : {"ImportFromBuffer", "DeleteSound", "GetMultiSampleRemapTable", "AddTag"})
        instrument.ScriptFault("SoundLibraryService", method, Instrument::Fault{Instrument::FaultKind::Delay, 500, 1});

    SoundLibraryBase::ImportResult result;
    EXPECT_TRUE(library->ImportFromBuffers({"a"}, {}, result, 1)); // long
    EXPECT_FALSE(library->DeleteSounds(RowsOf({{1, 2}})));         // RPC
    EXPECT_FALSE(library->AddTag(RowsOf({{1, 2}}), {"x"}));        // RPC
    std::map<Poco::UUID, Poco::UUID> table;
    EXPECT_TRUE(library->GetMultiSampleRemapTable({{kKnown, "A"}}, {"Bank"}, &table, nullptr)); // floor
}

// Five buffers in batches of two need three requests, and the caller sees one merged result of
// five records in the original order.
TEST_F(RemoteSoundLibraryTest, BatchesSplitMergeAndStopAtTheFirstFailure)
{
    const std::vector<std::string> buffers = {"1", "2", "3", "4", "5"};
    SoundLibraryBase::ImportResult result;
    EXPECT_TRUE(library->ImportFromBuffers(buffers, {}, result, 2));
    auto imports = LibraryRequests<Messages::ImportFromBufferRequest>(instrument, "ImportFromBuffer");
    ASSERT_EQ(imports.size(), 3u);
    EXPECT_EQ(imports[0].buffer_size(), 2);
    EXPECT_EQ(imports[1].buffer_size(), 2);
    EXPECT_EQ(imports[2].buffer(0), "5");
    EXPECT_EQ(result.num_records_imported, 5);
    ASSERT_EQ(result.imported_records.size(), 5u);
    EXPECT_EQ(result.imported_records[4].name, "5");

    // The second batch fails, so the third is never sent: three requests from before plus two make
    // five. The first batch's records "1" and "2" stay in the result, which tells the caller how
    // far the import got.
    service.ScriptResults("ImportFromBuffer", {Messages::RESULT_OK, Messages::RESULT_GENERIC_FAILURE});
    SoundLibraryBase::ImportResult partial;
    EXPECT_FALSE(library->ImportFromBuffers(buffers, {}, partial, 2));
    EXPECT_EQ(LibraryRequests<Messages::ImportFromBufferRequest>(instrument, "ImportFromBuffer").size(), 5u);
    ASSERT_EQ(partial.imported_records.size(), 2u);
    EXPECT_EQ(partial.imported_records[1].name, "2");
    EXPECT_EQ(partial.num_records_imported, 2);

    // Batches count single rows, not ranges. The first three ids 5, 6, 7 join into the range 5 to
    // 8, and 20 is left for a second request as 20 to 21.
    EXPECT_TRUE(library->DeleteSounds(std::vector<int64_t>{5, 6, 7, 20}, 3));
    const auto deletes = LibraryRequests<Messages::DeleteSoundRequest>(instrument, "DeleteSound");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(ValuesOf(deletes[0].id_range()), (std::vector<int64_t>{5, 8}));
    EXPECT_EQ(ValuesOf(deletes[1].id_range()), (std::vector<int64_t>{20, 21}));

    // Old contents of the output are dropped once, before the first batch. The two batches, 4 and
    // 5, then 6, are put one after the other.
    std::vector<std::string> exported = {"stale"};
    EXPECT_TRUE(library->ExportToBuffers({4, 5, 6}, &exported, false, 2));
    EXPECT_EQ(exported, (std::vector<std::string>{"sound 4", "sound 5", "sound 6"}));
}

// Empty input succeeds without a request. The import result keeps the caller's 9, while the export
// list is still emptied, so it never shows texts from an earlier call.
TEST_F(RemoteSoundLibraryTest, NothingToDoSendsNothing)
{
    const int before = (int) instrument.Requests().size();
    SoundLibraryBase::ImportResult result;
    result.num_records_imported = 9;
    EXPECT_TRUE(library->ImportFromBuffers({}, {}, result, 2));
    EXPECT_EQ(result.num_records_imported, 9);
    EXPECT_TRUE(library->DeleteSounds(std::vector<int64_t>{}, 2));
    std::vector<std::string> exported = {"stale"};
    EXPECT_TRUE(library->ExportToBuffers({}, &exported, false, 2));
    EXPECT_TRUE(exported.empty());
    SoundLibraryBase::DuplicateResult duplicates;
    EXPECT_TRUE(library->DuplicateSounds({}, {}, duplicates, 2));
    Rows rows;
    EXPECT_TRUE(library->UpdateObjectInfos({}, rows, 2));
    EXPECT_EQ((int) instrument.Requests().size(), before);
}

// A reply can be OK and still not fit the request. A wrong number of entries makes the call fail,
// whereas an id that is not 16 bytes long only makes that entry's UUID null.
TEST_F(RemoteSoundLibraryTest, RepliesThatDoNotMatchTheRequestFail)
{
    instrument.SetTypedHandler<Messages::ImportFromBufferRequest, Messages::ImportFromBufferResponse>(
        "SoundLibraryService", "ImportFromBuffer",
        [](const Messages::ImportFromBufferRequest&)
        {
            Messages::ImportFromBufferResponse response; // one record for two buffers
            response.add_imported_record()->set_uuid("short");
            return response;
        });
    SoundLibraryBase::ImportResult result;
    // The handler answers one record whatever it is asked. Two buffers therefore fail, while the
    // single buffer on the next line matches and succeeds.
    EXPECT_FALSE(library->ImportFromBuffers({"a", "b"}, {}, result, 2));
    EXPECT_TRUE(library->ImportFromBuffer("a", {}, result));
    ASSERT_EQ(result.imported_records.size(), 1u);
    EXPECT_TRUE(result.imported_records[0].uuid.isNull()); // not 16 bytes

    instrument.SetTypedHandler<Messages::DuplicateSoundRequest, Messages::DuplicateSoundResponse>(
        "SoundLibraryService", "DuplicateSound",
        [](const Messages::DuplicateSoundRequest&)
        {
            Messages::DuplicateSoundResponse response;
            response.add_result_id(30);
            response.add_result_uuid("bad");
            response.add_result_id(31);
            response.add_result_uuid(BytesOf(kKnown));
            return response;
        });
    // Both ids have a UUID beside them, so the counts match and the call succeeds. The unusable
    // "bad" leaves a null UUID in its place, which keeps the second one at its own position.
    SoundLibraryBase::DuplicateResult duplicates;
    EXPECT_TRUE(library->DuplicateSounds({1, 2}, {}, duplicates, 2));
    ASSERT_EQ(duplicates.result_uuid.size(), 2u);
    EXPECT_TRUE(duplicates.result_uuid[0].isNull());
    EXPECT_EQ(duplicates.result_uuid[1], kKnown);

    // Only the first read meets the malformed payload. The second fails for another reason: its
    // reply parses and is OK, but holds no records for rows 1 and 2.
    instrument.ScriptFault("SoundLibraryService", "ReadMultipleRecords",
                           Instrument::Fault{Instrument::FaultKind::MalformedPayload, 0, 1});
    google::protobuf::RepeatedPtrField<Messages::SoundDatabase::Record> records;
    EXPECT_FALSE(library->ReadRecords(RowsOf({{1, 3}}), records));
    EXPECT_FALSE(library->ReadRecords(RowsOf({{1, 3}}), records)); // an OK reply without the two records
    std::vector<int64_t> rows;
    EXPECT_FALSE(library->GetRowIdsForUuids({kKnown}, rows));
}

// A collection missing from the table counts as off, so switching it off sends nothing, just like
// switching on one that is already on.
TEST_F(RemoteSoundLibraryTest, PreloadRequestsOnlyWhatWouldChange)
{
    EXPECT_TRUE(library->SetSampleCollectionPreload(kUnknown, false));
    EXPECT_TRUE(library->SetSampleCollectionPreload(kKnown, true)); // already on
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "SetSampleCollectionPreload"), 0);

    EXPECT_TRUE(library->SetSampleCollectionPreload(kUnknown, true));
    const auto sent =
        LibraryRequests<Messages::SetSampleCollectionPreloadRequest>(instrument, "SetSampleCollectionPreload");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].collection_uuid(), BytesOf(kUnknown));
    EXPECT_TRUE(sent[0].preload());
    EXPECT_FALSE(library->GetSampleCollectionPreload(kUnknown)); // only the instrument's notice changes the table
}

// The synchronous call returns the number of changed references and the log text even though the
// result says failure, so a partly done remap is not reported as none.
TEST_F(RemoteSoundLibraryTest, RemapCountsAndTheAsynchronousCallback)
{
    instrument
        .SetTypedHandler<Messages::RemapMultiSampleReferencesRequest, Messages::RemapMultiSampleReferencesResponse>(
            "SoundLibraryService", "RemapMultiSampleReferences",
            [](const Messages::RemapMultiSampleReferencesRequest&)
            {
                Messages::RemapMultiSampleReferencesResponse response;
                response.set_result(Messages::RESULT_GENERIC_FAILURE);
                response.set_num_multi_sample_references_changed(7);
                response.set_result_log("partly");
                return response;
            });
    std::string text;
    EXPECT_EQ(library->RemapAllMultiSampleReferences({{kKnown, "A"}}, {"B", "A"}, &text), 7);
    EXPECT_EQ(text, "partly");
    const auto sent =
        LibraryRequests<Messages::RemapMultiSampleReferencesRequest>(instrument, "RemapMultiSampleReferences");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].source_uuid_name(0).uuid(), BytesOf(kKnown));
    // The banks were given as B, A and arrive with A first, so the order in the request is not the
    // order in the call.
    EXPECT_EQ(sent[0].target_bank_name(0), "A");

    {
        std::lock_guard<std::mutex> lock(remapMutex);
        remapCalls.clear();
    }
    // The request is answered after the call has returned, so this string has to stay alive until
    // the callback has run. The 100 ms delay makes the call return well before the answer.
    std::string asyncLog = "before";
    instrument.ScriptFault("SoundLibraryService", "RemapMultiSampleReferences",
                           Instrument::Fault{Instrument::FaultKind::Delay, 100, 1});
    EXPECT_EQ(library->RemapAllMultiSampleReferencesAsync({{kKnown, "A"}}, {"B"}, &asyncLog, &RecordRemap), 0);
    std::unique_lock<std::mutex> lock(remapMutex);
    ASSERT_TRUE(remapDone.wait_for(lock, std::chrono::seconds(5), [] { return !remapCalls.empty(); }));
    // RecordRemap needs the mutex. It is free during the Sync so that a second, unwanted callback
    // could still record itself before the size is compared with 1.
    lock.unlock();
    Sync();
    lock.lock();
    ASSERT_EQ(remapCalls.size(), 1u);
    // A failed result leaves the log; the call ran on a worker of the RPC layer, neither here nor on "Client".
    EXPECT_EQ(remapCalls[0].rfind("failed before ", 0), 0u) << remapCalls[0];
    EXPECT_NE(remapCalls[0], "failed before Client");
    EXPECT_NE(remapCalls[0], "failed before " + ClientTest::CurrentThreadName());
}

// Added and removed collections carry their UUIDs as text, the preload notice as 16 raw bytes.
// Each notice changes the table first and is then reported to the listener.
TEST_F(RemoteSoundLibraryTest, PublishedCollectionChangesFollowTheTable)
{
    // One name without a UUID: the lists do not pair up, so the whole notice is ignored and no
    // line "added A" appears.
    Messages::ServerPublishMessage uneven;
    uneven.mutable_sound_library_sample_collection_added()->add_name("A");
    PublishOnLibrary(uneven);

    // Three pairs, one of them with a text that is no UUID. Only that pair is left out, and the
    // other two are reported together, ordered by UUID.
    Messages::ServerPublishMessage added;
    auto* adding = added.mutable_sound_library_sample_collection_added();
    for(const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{
            {"New", kUnknown.toString()}, {"Known renamed", kKnown.toString()}, {"Bad", "not a uuid"}})
    {
        adding->add_name(name);
        adding->add_uuid(id);
    }
    PublishOnLibrary(added);
    Sync();
    EXPECT_EQ(log.Count("added A"), 0);
    EXPECT_EQ(log.Count("added Known renamed New"), 1);
    EXPECT_TRUE(library->GetSampleCollectionPreload(kKnown)); // a known UUID keeps its entry
    EXPECT_FALSE(library->GetSampleCollectionPreload(kUnknown));

    Messages::ServerPublishMessage preload;
    preload.mutable_sound_library_sample_collection_preload_changed()->set_uuid(BytesOf(kUnknown));
    preload.mutable_sound_library_sample_collection_preload_changed()->set_preload(true);
    PublishOnLibrary(preload);
    // This id has 15 characters, one short of a UUID, so the notice changes nothing and adds no
    // line.
    Messages::ServerPublishMessage shortPreload;
    shortPreload.mutable_sound_library_sample_collection_preload_changed()->set_uuid("0123456789abcde");
    shortPreload.mutable_sound_library_sample_collection_preload_changed()->set_preload(true);
    PublishOnLibrary(shortPreload);
    Sync();
    EXPECT_TRUE(library->GetSampleCollectionPreload(kUnknown));
    EXPECT_EQ(log.Count("preload " + kUnknown.toString() + " on"), 1);

    // Removing the collection also drops its preload state, so a collection that was on reads as
    // off afterwards.
    Messages::ServerPublishMessage removed;
    removed.mutable_sound_library_sample_collection_removed()->add_name("Known");
    removed.mutable_sound_library_sample_collection_removed()->add_uuid(kKnown.toString());
    PublishOnLibrary(removed);
    Sync();
    EXPECT_EQ(log.Count("removed Known"), 1);
    EXPECT_FALSE(library->GetSampleCollectionPreload(kKnown));
}

// The library and the mixer feedback both receive what is published for object 1, and each must
// react only to its own kinds of message. The total number of log lines proves that neither
// answered a message meant for the other.
TEST_F(RemoteSoundLibraryTest, SoundCasesTellTheListenersAndObjectOneIsShared)
{
    struct FeedbackListener : Orvane::RemotePerformanceMixerFeedback::Listener
    {
        explicit FeedbackListener(ClientTest::EventLog& log) : log(log) {}
        void MixerFeedbackReceived(const std::vector<int64_t>&) override { log.Add("feedback"); }
        ClientTest::EventLog& log;
    } feedbackListener(log);
    Orvane::RemotePerformanceMixerFeedback feedback(&client);
    feedback.AddListener(&feedbackListener);

    Messages::ServerPublishMessage empty;
    empty.mutable_sound_library_sound_added()->add_id_range(4); // fewer than two entries: the empty set
    PublishOnLibrary(empty);
    // The list is read in pairs: 10 to 12 and 11 to 15 overlap and become 10 to 15, and the 30 has
    // no partner.
    Messages::ServerPublishMessage removed;
    for(int64_t v : {10, 12, 11, 15, 30}) // overlapping pairs merge, the odd entry is ignored
        removed.mutable_sound_library_sound_removed()->add_id_range(v);
    PublishOnLibrary(removed);
    Messages::ServerPublishMessage mixer;
    mixer.mutable_performance_mixer_feedback()->add_feedback_object_id(3);
    PublishOnLibrary(mixer);
    Sync();

    EXPECT_EQ(log.Count("sounds added Client"), 1);
    EXPECT_EQ(log.Count("sounds removed 10-15"), 1);
    EXPECT_EQ(log.Count("feedback"), 1); // the library's cases do not reach the feedback, and 400 not the library
    EXPECT_EQ(log.Lines().size(), 4u);   // the three above and the sync marker
    feedback.RemoveListener(&feedbackListener);
}

using Orvane::RemoteSoundDatabaseView;
using Orvane::SoundDatabaseViewBase;
using TestInstrument::SoundLibraryService;
namespace Messages = VelkProtocolMessage;

namespace
{
class ViewLogListener : public SoundDatabaseViewBase::Listener
{
public:
    explicit ViewLogListener(ClientTest::EventLog& log) : log(log) {}
    void SoundDatabaseViewUpdated(SoundDatabaseViewBase*) override
    {
        log.Add("view updated " + ClientTest::CurrentThreadName());
    }

private:
    ClientTest::EventLog& log;
};

// The served view holds rows 40, 41, 42 and 90 at indexes 0 to 3. The gap before 90 lets the tests
// tell row ids and indexes apart and gives results with more than one range.
class RemoteSoundDatabaseViewTest : public SoundLibraryTest::SoundLibraryFixture
{
protected:
    void SetUp() override
    {
        SoundLibraryFixture::SetUp();
        service.SetViewRows({40, 41, 42, 90});
        Connect();
    }

    void PublishViewUpdated(int64_t viewId)
    {
        Messages::ServerPublishMessage message;
        // Calling the mutable accessor is enough to select this kind of message. It has no
        // contents to fill in; the view is named by the id the notice is published under.
        message.mutable_sound_database_view_updated();
        SoundLibraryService::Publish(instrument, viewId, message);
    }

    ViewLogListener listener{log};
};
} // namespace

// Follows one view from creation to deletion: the query goes out in CreateView, the returned id is
// used for the sort request, for matching notices and for the final DeleteView.
TEST_F(RemoteSoundDatabaseViewTest, CreateViewCarriesTheQueryAndRegistersUnderTheReturnedId)
{
    google::protobuf::RepeatedField<int> columns;
    columns.Add(Messages::SoundDatabase::Column(3));
    columns.Add(Messages::SoundDatabase::Column(1));
    Messages::SoundDatabase::SortCondition sort;
    sort.add_sort_key_order()->set_order(Messages::SoundDatabase::SortCondition::ORDER_DESCENDING);
    Messages::SoundDatabase::SearchCondition search;
    search.set_keyword("pad");
    auto view = library->CreateView(columns, sort, search);
    ASSERT_NE(view, nullptr);
    view->listeners.Add(&listener);
    EXPECT_EQ(view->GetSoundLibrary(), library);
    EXPECT_EQ(view->GetAssociatedSoundList(), nullptr);

    const auto created = LibraryRequests<Messages::CreateViewRequest>(instrument, "CreateView");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(ValuesOf(created[0].read_column()), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(created[0].sort_condition().sort_key_order(0).order(),
              Messages::SoundDatabase::SortCondition::ORDER_DESCENDING);
    EXPECT_EQ(created[0].search_condition().keyword(), "pad");
    EXPECT_EQ(created[0].sound_list_object_id(), 0);
    EXPECT_EQ(dynamic_cast<RemoteSoundDatabaseView&>(*view).GetViewId(), SoundLibraryService::kFirstViewId);

    // A changed sort condition is sent; only the instrument's notice tells the listeners, on "Client".
    view->sortCondition.mutable_sort_key_order(0)->set_order(Messages::SoundDatabase::SortCondition::ORDER_ASCENDING);
    // Changing sortCondition alone sends nothing. The view passes on the new condition when this
    // is called, and the request is in the log when the call returns.
    view->SortConditionChanged();
    const auto sorts = LibraryRequests<Messages::SetSortConditionRequest>(instrument, "SetSortCondition");
    ASSERT_EQ(sorts.size(), 1u);
    EXPECT_EQ(sorts[0].view_id(), SoundLibraryService::kFirstViewId);
    EXPECT_EQ(sorts[0].sort_condition().sort_key_order(0).order(),
              Messages::SoundDatabase::SortCondition::ORDER_ASCENDING);
    Sync();
    EXPECT_EQ(log.Count("view updated Client"), 0);

    // A notice for the next id must not reach this view, so after both notices the log holds one
    // line and not two.
    PublishViewUpdated(SoundLibraryService::kFirstViewId + 1); // another view's notice
    PublishViewUpdated(SoundLibraryService::kFirstViewId);
    Sync();
    EXPECT_EQ(log.Count("view updated Client"), 1);
    view->listeners.Remove(&listener);

    // Destroying the proxy is what asks the instrument to delete its view. The request is already
    // logged when reset returns.
    view.reset();
    const auto deleted = LibraryRequests<Messages::DeleteViewRequest>(instrument, "DeleteView");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].view_id(), SoundLibraryService::kFirstViewId);
}

TEST_F(RemoteSoundDatabaseViewTest, AViewDeletedByItsOwnListenerCallsNoListenerAfterIt)
{
    // The first listener deletes the view inside the notification, on the thread "Client": the listener after it
    // is not called, and nothing walks the freed view's list.
    class Deleter : public SoundDatabaseViewBase::Listener
    {
    public:
        explicit Deleter(std::atomic<SoundDatabaseViewBase*>& owned) : owned(owned) {}
        // The pointer is taken out before the view is deleted, so the test sees null only from
        // then on, and a second call would delete a null pointer, which does nothing.
        void SoundDatabaseViewUpdated(SoundDatabaseViewBase*) override { delete owned.exchange(nullptr); }

    private:
        std::atomic<SoundDatabaseViewBase*>& owned;
    };
    // Ownership leaves the unique_ptr because the listener does the deleting. The pointer is
    // atomic since the client's thread clears it while the test's thread reads it.
    std::atomic<SoundDatabaseViewBase*> owned{library->CreateView().release()};
    ASSERT_NE(owned.load(), nullptr);
    // Read now, because the view is gone by the time the second notice is published under its id.
    const int64_t id = dynamic_cast<RemoteSoundDatabaseView&>(*owned.load()).GetViewId();
    Deleter deleter(owned);
    ViewLogListener after(log);
    owned.load()->listeners.Add(&deleter);
    owned.load()->listeners.Add(&after);

    PublishViewUpdated(id);
    PublishViewUpdated(id); // reaches no view any more
    Sync();
    EXPECT_EQ(owned.load(), nullptr);
    EXPECT_EQ(log.Count("view updated Client"), 0);
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "DeleteView"), 1);
}

// A row that is not in the view has index -1, and an index past the end gives row 0. Single
// lookups travel as ranges of one, so 42 is sent as 42 to 43.
TEST_F(RemoteSoundDatabaseViewTest, RowsAndIndexesComeFromTheInstrumentsView)
{
    auto view = library->CreateView();
    EXPECT_EQ(view->CountResults(), 4);
    EXPECT_EQ(view->GetIndexOfRowID(42), 2);
    EXPECT_EQ(view->GetIndexOfRowID(43), -1);
    EXPECT_EQ(view->GetRowIDOfIndex(3), 90);
    EXPECT_EQ(view->GetRowIDOfIndex(4), 0);
    const auto asked = LibraryRequests<Messages::GetIndexOfRowIDRequest>(instrument, "GetIndexOfRowID");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(ValuesOf(asked[0].row_id()), (std::vector<int64_t>{42, 43}));

    // Rows 41 and 42 are at indexes 1 and 2, and 90 is at 3, which joins into 1 to 4. Rows 91 to
    // 94 are not in the view and are passed over.
    SparseSet<int64_t> rows;
    rows.AddRange({41, 43});
    rows.AddRange({90, 95});
    SparseSet<int32_t> indexes;
    indexes.AddRange({7, 8}); // replaced by the answer
    view->GetIndexOfRowID(rows, indexes);
    EXPECT_EQ(indexes.GetBoundaries(), (std::vector<int32_t>{1, 4}));

    // The ranges are added in reverse, but a set has no memory of that: indexes 0 and 3 are
    // answered in ascending order as 40 and 90.
    SparseSet<int32_t> wanted;
    wanted.AddRange({3, 4});
    wanted.AddRange({0, 1});
    std::vector<int64_t> inOrder;
    view->GetRowIDOfIndex(wanted, inOrder);
    EXPECT_EQ(inOrder, (std::vector<int64_t>{40, 90}));

    google::protobuf::RepeatedPtrField<Messages::SoundDatabase::Record> records;
    // Asks for two records from index 1 on, which are rows 41 and 42. The second record therefore
    // has the id 42.
    view->ReadRecords(records, 2, 1);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].id(), 42);

    SparseSet<int64_t> all;
    view->GetAllRowIDs(all);
    EXPECT_EQ(all.GetBoundaries(), (std::vector<int64_t>{40, 43, 90, 91}));
}

// Reading all rows takes two requests, the count and then the rows for indexes 0 to count. With a
// count of 0 the second is still sent, with an empty index list, and the result is an empty set.
TEST_F(RemoteSoundDatabaseViewTest, AnEmptyViewAsksForTheEmptyIndexSet)
{
    service.SetViewRows({});
    auto view = library->CreateView();
    const int before = (int) instrument.Requests().size();
    SparseSet<int64_t> rows;
    view->GetAllRowIDs(rows);
    EXPECT_TRUE(rows.IsEmpty());
    const auto requests = instrument.Requests();
    ASSERT_EQ((int) requests.size(), before + 2);
    EXPECT_EQ(requests[before].method, "CountResults");
    EXPECT_EQ(requests[before + 1].method, "GetRowIDOfIndex");
    Messages::GetRowIDOfIndexRequest asked;
    ASSERT_TRUE(asked.ParseFromString(requests[before + 1].payload));
    EXPECT_EQ(asked.index_size(), 0);
}

// A failed read must not look like a view without rows. Three kinds of failure are tried on four
// reads, and each must leave the agreed return value or the caller's list, a stored failure and a
// message on stderr.
TEST_F(RemoteSoundDatabaseViewTest, AFailedOrLateReadIsSaidAsAFailureWithItsResultAndReasonNeverAsAnEmptyView)
{
    instrument.ScriptFault("SoundLibraryService", "CreateView",
                           Instrument::Fault{Instrument::FaultKind::ErrorHeader, 0, 1});
    // Creation fails, yet a view object is returned, with id 0. It can be asked and destroyed like
    // any other.
    auto view = library->CreateView();
    auto& remote = dynamic_cast<RemoteSoundDatabaseView&>(*view);
    EXPECT_EQ(remote.GetViewId(), 0);
    client.SetRpcDeadlines(200, 200); // a dropped reply fails at the deadline

    struct FailureCase
    {
        const char* name;
        std::function<void(const std::string& method)> script;
        bool answered;
        Messages::QueryResult result;
        const char* said;
    };
    const auto fault = [&](Instrument::FaultKind kind)
    {
        // kind is captured by value, because the parameter is gone by the time the returned
        // function is called. The instrument is captured by reference and outlives it.
        return [&, kind](const std::string& method)
        { instrument.ScriptFault("SoundLibraryService", method, Instrument::Fault{kind, 0, 1}); };
    };
    const FailureCase failures[] = {
        {"an error reply", fault(Instrument::FaultKind::ErrorHeader), false, Messages::RESULT_GENERIC_FAILURE,
         "had no answer"},
        {"no reply within the deadline", fault(Instrument::FaultKind::Drop), false, Messages::RESULT_GENERIC_FAILURE,
         "had no answer"},
        {"a failure answered", [&](const std::string& method) { service.ScriptResults(method, {Messages::RESULT_GENERIC_FAILURE}); },
         true, Messages::RESULT_GENERIC_FAILURE, "was answered RESULT_GENERIC_FAILURE"},
    };
    // Each read, and what it leaves when it fails: -1 for a count or an index, the caller's list as it was.
    struct ReadCase
    {
        const char* method;
        std::function<bool()> failedAsSaid;
    };
    const ReadCase reads[] = {
        {"CountResults", [&] { return view->CountResults() == -1; }},
        {"GetIndexOfRowID", [&] { return view->GetIndexOfRowID(40) == -1; }},
        {"ReadRecords",
         [&]
         {
             google::protobuf::RepeatedPtrField<Messages::SoundDatabase::Record> records;
             records.Add()->set_id(7);
             view->ReadRecords(records, 2, 0);
             return records.size() == 1 && records[0].id() == 7;
         }},
        {"GetRowIDOfIndex",
         [&]
         {
             SparseSet<int32_t> indexes;
             indexes.AddRange({0, 1});
             SparseSet<int64_t> rows;
             rows.AddRange({5, 6});
             view->GetRowIDOfIndex(indexes, rows);
             return rows.GetBoundaries() == std::vector<int64_t>{5, 6};
         }},
    };
    for(const FailureCase& failure : failures)
        for(const ReadCase& read : reads)
        {
            SCOPED_TRACE(std::string(failure.name) + ", " + read.method);
            failure.script(read.method);
            // Capturing covers a single read, so the text found belongs to that failure and not to
            // one before it.
            testing::internal::CaptureStderr();
            EXPECT_TRUE(read.failedAsSaid());
            const std::string said = testing::internal::GetCapturedStderr();
            // Fetching the failure also clears it. Without that, the next combination could pass
            // on a failure left over from this one.
            const auto taken = remote.TakeReadFailure();
            ASSERT_TRUE(taken.has_value());
            EXPECT_EQ(taken->method, read.method);
            EXPECT_EQ(taken->answered, failure.answered);
            EXPECT_EQ(taken->result, failure.result);
            EXPECT_NE(taken->reason.find(failure.said), std::string::npos) << taken->reason;
            EXPECT_NE(said.find(taken->reason), std::string::npos) << said;
            EXPECT_FALSE(remote.TakeReadFailure().has_value()) << "a failure is taken once";
        }

    // Ordinary deadlines again, so the last read is not disturbed by the short ones. A successful
    // read leaves no failure behind.
    client.SetRpcDeadlines(1000, 4000);
    EXPECT_EQ(view->CountResults(), 4); // requests still go, for view 0
    EXPECT_FALSE(remote.TakeReadFailure().has_value());

    view.reset();
    const auto deleted = LibraryRequests<Messages::DeleteViewRequest>(instrument, "DeleteView");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].view_id(), 0);
}

// The destructor sends DeleteView and waits for the reply, but only for its own short limit. The
// reply is dropped here, so with the ordinary deadline the reset would take a hundred times as
// long.
TEST_F(RemoteSoundDatabaseViewTest, DestroyingAViewOfASilentInstrumentReturnsWithinItsWait)
{
    // The ordinary deadline is a hundred times the view's own wait: only a delete that waited for it (not a busy
    // machine) comes near it.
    constexpr int ordinaryDeadlineMs = 100 * RemoteSoundDatabaseView::kDeleteViewDeadlineMs;
    client.SetRpcDeadlines(ordinaryDeadlineMs, 2 * ordinaryDeadlineMs);
    auto view = library->CreateView();
    instrument.ScriptFault("SoundLibraryService", "DeleteView", Instrument::Fault{Instrument::FaultKind::Drop, 0, 1});
    const auto start = std::chrono::steady_clock::now();
    view.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(ordinaryDeadlineMs)) << "the delete waited for the ordinary deadline";
    // Giving up on the reply does not mean giving up on the request: the instrument did receive
    // it.
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "DeleteView"), 1);
}

namespace Messages = VelkProtocolMessage;

// The stand-in's scripted library, asked through the client's own stub.
TEST(SoundLibraryServiceHandlers, AnswerFromTheScriptAndTakeScriptedResultsInOrder)
{
    Instrument instrument{Orvane::API::GetZeroMQContext()};
    SoundLibraryService service(instrument);
    service.SetViewRows({40, 41, 42, 90});
    // One scripted result is used up by one call. The first count is answered as a failure and the
    // second as OK, and the figure 4 is sent along with the failure as well.
    service.ScriptResults("CountResults", {Messages::RESULT_GENERIC_FAILURE});
    Client client;
    ClientTest::UseShortTiming(client);
    ASSERT_EQ(ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
    Messages::SoundLibraryService_Stub* const stub = client.GetSoundLibraryService();
    ASSERT_NE(stub, nullptr);

    Messages::CreateViewResponse created;
    stub->CreateView(Messages::CreateViewRequest(), &created, 1000);
    EXPECT_EQ(created.view_id(), SoundLibraryService::kFirstViewId);

    Messages::CountResultsResponse counted;
    stub->CountResults(Messages::CountResultsRequest(), &counted, 1000);
    EXPECT_EQ(counted.result(), Messages::RESULT_GENERIC_FAILURE);
    EXPECT_EQ(counted.count(), 4);
    stub->CountResults(Messages::CountResultsRequest(), &counted, 1000);
    EXPECT_EQ(counted.result(), Messages::RESULT_OK);

    // The request holds boundaries, so 1 and 4 mean three indexes. Their rows 41, 42 and 90 come
    // back as the boundaries 41, 43, 90, 91.
    Messages::GetRowIDOfIndexRequest rowsOf;
    for(int index : {1, 4}) // indexes 1, 2, 3 (3 holds row 90)
        rowsOf.add_index(index);
    Messages::GetRowIDOfIndexResponse rows;
    stub->GetRowIDOfIndex(rowsOf, &rows, 1000);
    EXPECT_EQ(std::vector<int64_t>(rows.row_id().begin(), rows.row_id().end()), (std::vector<int64_t>{41, 43, 90, 91}));

    Messages::ImportFromBufferRequest import;
    import.add_buffer("a");
    import.add_buffer("b");
    Messages::ImportFromBufferResponse imported;
    stub->ImportFromBuffer(import, &imported, 1000);
    ASSERT_EQ(imported.imported_record_size(), 2);
    EXPECT_EQ(imported.imported_record(1).uuid().size(), 16u);

    Messages::DeleteSoundResponse deleted; // a method without a model answers OK
    // Set to another result beforehand, so the RESULT_OK checked below can only come from the
    // reply.
    deleted.set_result(Messages::RESULT_NO_OBJECT);
    stub->DeleteSound(Messages::DeleteSoundRequest(), &deleted, 1000);
    EXPECT_EQ(deleted.result(), Messages::RESULT_OK);
    EXPECT_EQ(instrument.CountRequests("SoundLibraryService", "DeleteSound"), 1);
}
