#include "API/Client/RemoteFileSystem.h"
#include "API/Client/RemoteFileWriter.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "ClientTestSupport.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/ResultAnswers.h"
#include "core/File/FileTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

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
// 128 KiB. The 3 MiB of the large file test divide evenly by it: 3145728 / 131072 = 24, which
// leaves its extra 1000 bytes for a short last chunk.
constexpr size_t kChunk = 131072;

// The generator's sequence is fixed by the seed, so a failure repeats with the same bytes.
// Patternless contents make a swapped, repeated or shifted chunk show up in a plain comparison.
std::string RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for(char& byte : bytes)
        byte = (char) (generator() & 0xFF);
    return bytes;
}

// The Unix style is named outright, so parsing does not depend on the host's native style. Without
// a trailing slash Poco takes the last component as a file name, even for a folder, and so the
// text sent carries no slash either.
Poco::Path UnixPath(const fs::path& path)
{
    return Poco::Path(path.string(), Poco::Path::PATH_UNIX);
}

// Gives the logged requests of one method, in the order of the log. The caller must name the
// message type that belongs to the method: the payload holds bare protobuf bytes, and nothing in
// them tells the type.
template <class Message>
std::vector<Message> LoggedRequests(const Instrument& instrument, const std::string& method)
{
    std::vector<Message> found;
    for(const auto& request : instrument.Requests())
        if(request.service == "FileSystemService" && request.method == method)
        {
            Message message;
            // EXPECT and not ASSERT, as ASSERT needs a function returning void. A request that
            // does not parse is still added, so counts and indices keep matching the log.
            EXPECT_TRUE(message.ParseFromString(request.payload));
            found.push_back(message);
        }
    return found;
}

class RemoteFileSystemTest : public ::testing::Test
{
public: // the failure cases below reach the fixture through a reference
    // A failed ASSERT in here keeps the test body from running, so the tests may use fileSystem
    // without checking it for null.
    void SetUp() override
    {
        TestInstrument::InstallFileSystemService(instrument, sandbox.root);
        ClientTest::UseShortTiming(client);
        ASSERT_EQ(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
        // The cast gives null if the client hands out some other implementation, so the assertion
        // below checks the type as well as the presence.
        fileSystem = dynamic_cast<RemoteFileSystem*>(client.GetFileSystem());
        ASSERT_NE(fileSystem, nullptr);
    }

    // Every later answer of every method carries this result; the size queries also carry the figure 77.
    void AnswerEverythingWith(Messages::QueryResult result)
    {
        // The request type serves only as a way to the schema's file descriptor, where the service
        // is found by name. This call comes before the loop because it covers the size queries too
        // and would otherwise replace their special handlers.
        TestInstrument::AnswerEveryMethodWithResult(
            instrument, *Messages::GetRootPathRequest::descriptor()->file()->FindServiceByName("FileSystemService"),
            result);
        for(const char* method : {"GetAvailableUserStorageSpace", "GetFolderSize", "GetFileSize"})
            instrument.SetHandler("FileSystemService", method,
                                  [result](const std::string&)
                                  {
                                      // The three size responses share their layout: result 1, the figure 2.
                                      Messages::GetFolderSizeResponse response;
                                      response.set_result(result);
                                      // A figure other than 0 beside a refusal: a client that
                                      // copied it without looking at the result would report 77
                                      // where the tests expect 0.
                                      response.set_used_bytes(77);
                                      return Instrument::Reply::Ok(response);
                                  });
    }

    // The next request of every method the client uses meets the fault.
    void ScriptEverywhere(FaultKind kind)
    {
        for(const char* method :
            {"GetRootPath", "GetFileList", "Synchronize", "WriteGlobalSettings", "WriteFile", "ReadFile", "DeleteFile",
             "GetAvailableUserStorageSpace", "GetFolderSize", "GetFileSize"})
            instrument.ScriptFault("FileSystemService", method, Fault{kind, 0, 1});
    }

    // Members are destroyed in reverse order: the client goes before the instrument it is
    // connected to, and the sandbox folder outlives both.
    Sandbox sandbox;
    Instrument instrument{Orvane::API::GetZeroMQContext()};
    Client client;
    // Borrowed from the client, which keeps ownership; valid no longer than the client is.
    RemoteFileSystem* fileSystem = nullptr;
};
} // namespace

TEST_F(RemoteFileSystemTest, ALargeFileArrivesWholeInChunksAtIncreasingOffsets)
{
    const std::string contents = RandomBytes(3 * 1024 * 1024 + 1000, 7);
    const Poco::Path target = Poco::Path(fileSystem->GetCollectionsPath())
                                  .pushDirectory("Sample")
                                  .pushDirectory("02-0000")
                                  .setFileName("big.bin");

    // substr stops at the end of the contents, so the 25th round, at offset 3145728, sends the
    // remaining 1000 bytes. ASSERT ends the test at the first refused chunk and prints its offset.
    for(size_t offset = 0; offset < contents.size(); offset += kChunk)
        ASSERT_TRUE(fileSystem->DoWriteFile(target, offset, contents.substr(offset, kChunk), false)) << offset;

    // The test itself creates none of the folders on this path; the writes have to succeed without
    // that.
    const fs::path written = sandbox.root / "Internal/Collections/Sample/02-0000/big.bin";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing three megabytes of random bytes.
    EXPECT_TRUE(Sandbox::Read(written) == contents) << "the file on the instrument differs";

    // The log keeps each request without its chunk, and the chunk's size.
    const auto writes = LoggedRequests<Messages::WriteFileRequest>(instrument, "WriteFile");
    std::vector<uint64_t> chunkSizes;
    // The size stands in the log record and not in the logged message, so the records are walked a
    // second time.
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
        // Only the last request may be short: for i = 24, i + 1 equals the count and 1000 is
        // expected, for i = 0 to 23 a whole chunk.
        EXPECT_EQ(chunkSizes[i], i + 1 < writes.size() ? kChunk : 1000u);
        EXPECT_TRUE(writes[i].override_path_safety_checks().empty());
    }

    // And the same bytes come back through a read at an offset.
    std::string back;
    // The 20 bytes start 10 before the boundary at 393216, so they take the end of the third chunk
    // and the start of the fourth. A gap or overlap between two writes would show here.
    ASSERT_TRUE(fileSystem->ReadFile(target, 3 * kChunk - 10, 20, back));
    EXPECT_EQ(back, contents.substr(3 * kChunk - 10, 20));
}

// The writer sends without waiting until its depth is reached; after that, each further chunk
// needs the oldest answer taken first. With 10 chunks and depth 3, the first three go out at once,
// the other seven each take one answer, and three stay open for the loop at the end.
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
        if(writer.IsFull())
        {
            // Starts at 0 so that the size expected below can only come from the writer, which
            // reports how many bytes the answered request carried.
            size_t bytes = 0;
            ASSERT_TRUE(writer.TakeOldestAnswer(&bytes));
            EXPECT_EQ(bytes, chunk);
            answered += bytes;
        }
        std::string& next = writer.NextChunk();
        // assign reuses the string's storage when it is large enough. As the chunks are equally
        // long, the address noted on the next line stays the same each time a buffer comes round
        // again.
        next.assign(contents, offset, chunk);
        buffers.push_back(next.data());
        ASSERT_TRUE(writer.Send(offset));
    }
    EXPECT_EQ(writer.GetRequestsUnderWay(), 3);
    // Without these last three answers the sum would be 7000 and not 10000. The ASSERT also leaves
    // the loop if an answer fails, so it cannot spin on a count that no longer falls.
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
    // Three buffers take turns: chunk 3 must lie where chunk 0 lay, and chunk 9 where chunk 6 lay.
    // Reuse is only possible once the answer to the earlier chunk has been taken.
    for(size_t i = 3; i < buffers.size(); ++i)
        EXPECT_EQ(buffers[i], buffers[i - 3]) << "chunk " << i << " has a buffer of its own";

    // Whatever the 9 asked for, the writer must be full after maxDepth sends. One Send more
    // returns false. No answer is taken here, so the writer is destroyed with requests still under
    // way.
    RemoteFileWriter deepest(*fileSystem, 9);
    deepest.SetPath(UnixPath(written));
    for(int i = 0; i < RemoteFileWriter::maxDepth; ++i)
    {
        deepest.NextChunk() = "x";
        ASSERT_TRUE(deepest.Send(0));
    }
    EXPECT_TRUE(deepest.IsFull());
    EXPECT_FALSE(deepest.Send(0));
}

TEST_F(RemoteFileSystemTest, RootAndTheFoldersBelowItComeFromTheInstrument)
{
    // The instrument answers with the resolved path, so links in the sandbox's own location must
    // be resolved before comparing.
    const std::string root = fs::canonical(sandbox.root).string();
    // The root comes back as sent, without a slash at the end, while the two derived folders end
    // in one.
    EXPECT_EQ(fileSystem->GetRootPath().toString(Poco::Path::PATH_UNIX), root);
    EXPECT_EQ(fileSystem->GetInternalRootPath().toString(Poco::Path::PATH_UNIX), root + "/Internal/");
    EXPECT_EQ(fileSystem->GetCollectionsPath().toString(Poco::Path::PATH_UNIX), root + "/Internal/Collections/");
    // Each derived folder costs one request of its own.
    EXPECT_EQ(instrument.CountRequests("FileSystemService", "GetRootPath"), 3);
}

TEST_F(RemoteFileSystemTest, ListsEntriesWithSizesAndChildrenAfterWhatIsThere)
{
    Sandbox::Write(sandbox.root / "bank/a.bin", "abc");
    Sandbox::Write(sandbox.root / "bank/sub/b.bin", "12345");
    fs::create_directories(sandbox.root / "bank/sub/empty");
    const Poco::Path folder = UnixPath(sandbox.root / "bank");

    // The list starts with one entry, to show that GetFileList appends to it and does not clear
    // it: one kept and two found make three.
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
    // The folder does hold b.bin and empty; without recursion its children are simply not filled
    // in, so an empty list does not mean an empty folder.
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
    // One request for each call: the deep listing arrives whole in a single answer, not through
    // one request per subfolder.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].folder_path(), (sandbox.root / "bank").string());
    EXPECT_FALSE(requests[0].recurse_directories());
    EXPECT_TRUE(requests[1].recurse_directories());

    // A missing folder and an empty one both leave the list empty; only the return value tells
    // them apart.
    std::vector<FileNode> none;
    EXPECT_FALSE(fileSystem->GetFileList(UnixPath(sandbox.root / "missing"), none, true));
    EXPECT_TRUE(none.empty());
    fs::create_directories(sandbox.root / "hollow");
    EXPECT_TRUE(fileSystem->GetFileList(UnixPath(sandbox.root / "hollow"), none, true));
    EXPECT_TRUE(none.empty());
}

TEST_F(RemoteFileSystemTest, ReportsSizesAndFreeSpace)
{
    Sandbox::Write(sandbox.root / "bank/a.bin", std::string(1000, 'a'));
    Sandbox::Write(sandbox.root / "bank/sub/b.bin", std::string(24, 'b'));
    // Starts at a figure that none of the queries should give, so a call that returned true
    // without writing its result would be noticed.
    unsigned long long bytes = 1;

    EXPECT_TRUE(fileSystem->GetFileSize(UnixPath(sandbox.root / "bank/a.bin"), &bytes));
    EXPECT_EQ(bytes, 1000u);
    // Without recursion only a.bin counts, 1000 bytes. With it the 24 bytes of sub/b.bin are
    // added, which makes 1024.
    EXPECT_TRUE(fileSystem->GetFolderSize(UnixPath(sandbox.root / "bank"), false, &bytes));
    EXPECT_EQ(bytes, 1000u);
    EXPECT_TRUE(fileSystem->GetFolderSize(UnixPath(sandbox.root / "bank"), true, &bytes));
    EXPECT_EQ(bytes, 1024u);
    EXPECT_TRUE(fileSystem->GetAvailableUserStorageSpace(&bytes, 3));
    EXPECT_EQ(bytes, TestInstrument::kDefaultAvailableUserStorage);
    // The second argument, 3, must arrive as the device index. If no request was logged, at(0)
    // throws and the test fails.
    EXPECT_EQ(LoggedRequests<Messages::GetAvailableUserStorageSpaceRequest>(instrument, "GetAvailableUserStorageSpace")
                  .at(0)
                  .device_index(),
              3);

    // A missing file is a refusal: false and 0.
    bytes = 5;
    EXPECT_FALSE(fileSystem->GetFileSize(UnixPath(sandbox.root / "bank/none.bin"), &bytes));
    EXPECT_EQ(bytes, 0u);
}

TEST_F(RemoteFileSystemTest, DeletesFilesAndFoldersOnlyAsAsked)
{
    Sandbox::Write(sandbox.root / "bank/a.bin", "a");
    Sandbox::Write(sandbox.root / "bank/sub/b.bin", "b");

    EXPECT_TRUE(fileSystem->DeleteFile(UnixPath(sandbox.root / "bank/a.bin"), false));
    EXPECT_FALSE(fs::exists(sandbox.root / "bank/a.bin"));
    // The refusal must be complete: b.bin, further down, is still there after it. Only the
    // recursive flag makes the same call succeed.
    EXPECT_FALSE(fileSystem->DeleteFile(UnixPath(sandbox.root / "bank"), false)) << "a folder that is not empty";
    EXPECT_TRUE(fs::exists(sandbox.root / "bank/sub/b.bin"));
    EXPECT_TRUE(fileSystem->DeleteFile(UnixPath(sandbox.root / "bank"), true));
    EXPECT_FALSE(fs::exists(sandbox.root / "bank"));
    EXPECT_FALSE(fileSystem->DeleteFile(UnixPath(sandbox.root / "bank"), true)) << "already gone";

    const auto deletes = LoggedRequests<Messages::DeleteFileRequest>(instrument, "DeleteFile");
    // Refused deletions are logged as well, so all four calls count. Entries 1 and 2 are the two
    // attempts on the same folder, which differ only in the flag.
    ASSERT_EQ(deletes.size(), 4u);
    EXPECT_FALSE(deletes[1].recursive());
    EXPECT_TRUE(deletes[2].recursive());
}

// Tells two kinds of failure apart. When the instrument answers with a refusal, sizes are set to
// 0; when no usable answer comes, the caller's variables keep their values. The return value is
// false in both, so a caller can only see the difference in the size.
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
    // In the last case every call waits its deadline out, so short deadlines keep the whole loop
    // quick.
    client.SetRpcDeadlines(100, 100);
    const Poco::Path file = UnixPath(sandbox.root / "a.bin");
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Undoes the previous case: its handlers are replaced by the working ones and leftover
        // faults are dropped. Both must happen before prepare, or they would wipe out what it sets
        // up.
        TestInstrument::InstallFileSystemService(instrument, sandbox.root);
        instrument.ClearFaults();
        c.prepare(*this);

        // ScriptEverywhere spoils just one request of each method, so the checks below call each
        // of the ten methods exactly once. A second call to one of them would reach the working
        // handler and succeed.
        const unsigned long long untouched = 123;
        unsigned long long free = untouched, folder = untouched, size = untouched;
        EXPECT_FALSE(fileSystem->GetAvailableUserStorageSpace(&free, 0));
        EXPECT_FALSE(fileSystem->GetFolderSize(UnixPath(sandbox.root), true, &folder));
        EXPECT_FALSE(fileSystem->GetFileSize(file, &size));
        EXPECT_EQ(free, c.answered ? 0u : untouched);
        EXPECT_EQ(folder, c.answered ? 0u : untouched);
        EXPECT_EQ(size, c.answered ? 0u : untouched);

        // This call has no flag to return; an empty path is its sign of failure.
        EXPECT_TRUE(fileSystem->GetRootPath().toString().empty());
        std::vector<FileNode> nodes;
        EXPECT_FALSE(fileSystem->GetFileList(UnixPath(sandbox.root), nodes, false));
        EXPECT_TRUE(nodes.empty());
        EXPECT_FALSE(fileSystem->Synchronize());
        EXPECT_FALSE(fileSystem->WriteGlobalSettings());
        EXPECT_FALSE(fileSystem->WriteFile(file, 0, "xyz"));
        std::string bytes = "before";
        EXPECT_FALSE(fileSystem->ReadFile(file, 0, 3, bytes));
        // A failed read leaves the caller's string alone, and does so for refusals too, unlike the
        // sizes.
        EXPECT_EQ(bytes, "before");
        EXPECT_FALSE(fileSystem->DeleteFile(file, false));
    }

    // Without a root every folder below it is empty as well.
    instrument.ScriptFault("FileSystemService", "GetRootPath", Fault{FaultKind::Drop, 0, 2});
    EXPECT_TRUE(fileSystem->GetInternalRootPath().toString().empty());
    EXPECT_TRUE(fileSystem->GetCollectionsPath().toString().empty());
}

// The text goes out only if the call asks for it and a text has been set. WriteFile and DeleteFile
// never ask, so they send none even after SetPathSafetyOverrideText. The expected lists at the end
// follow the order of the calls.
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
    // The deletion just before removed the file; without writing it again the last DeleteFile
    // would be refused.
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

TEST_F(RemoteFileSystemTest, WriteSendsTheOffsetWholeAndAnEmptyBufferAsEmpty)
{
    // Cut to 32 bits this offset would become 5, so the check on the log shows that the full 64
    // bits travel.
    const unsigned long long farOffset = (1ull << 40) + 5;
    // The return value is left aside: the request is logged even when refused, and its offset is
    // what matters here.
    fileSystem->WriteFile(UnixPath(sandbox.root / "far.bin"), farOffset, "x"); // the instrument refuses so far out
    EXPECT_TRUE(fileSystem->WriteFile(UnixPath(sandbox.root / "empty.bin"), 0, std::string()));

    const auto writes = LoggedRequests<Messages::WriteFileRequest>(instrument, "WriteFile");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].file_offset_bytes(), farOffset);
    EXPECT_TRUE(writes[1].buffer().empty());
    // Writing no bytes still creates the file.
    EXPECT_TRUE(fs::is_regular_file(sandbox.root / "empty.bin"));
}

// The stand-in keeps every request inside its folder: what lies beside it survives.
TEST_F(RemoteFileSystemTest, TheInstrumentRefusesPathsOutsideItsFolder)
{
    // Taken over the base, which holds both the root and the folder beside it, so a change on
    // either side would show.
    const auto before = Sandbox::Snapshot(sandbox.base);
    const Poco::Path outsideFile = UnixPath(sandbox.outside / "keep.txt");
    // The link's own path lies inside the root while its target does not. A check on the text of
    // the path alone would let link/keep.txt through.
    fs::create_symlink(sandbox.outside, sandbox.root / "link");

    EXPECT_FALSE(fileSystem->DeleteFile(outsideFile, false));
    EXPECT_FALSE(fileSystem->DeleteFile(UnixPath(sandbox.root / "link/keep.txt"), false));
    EXPECT_FALSE(fileSystem->WriteFile(UnixPath(sandbox.outside / "new.txt"), 0, "x"));
    EXPECT_FALSE(fileSystem->DeleteFile(UnixPath(sandbox.root), true)) << "the root itself";
    unsigned long long size = 0;
    EXPECT_FALSE(fileSystem->GetFileSize(outsideFile, &size));

    // Removes the link itself, not its target. The test added it after the first snapshot, so the
    // two could not match while it exists.
    fs::remove(sandbox.root / "link");
    EXPECT_EQ(Sandbox::Snapshot(sandbox.base), before);
}

TEST(RemoteFileSystemPaths, ResolveInsideRootAcceptsOnlyPlacesInsideTheRoot)
{
    Sandbox sandbox;
    // The expected paths are built from the resolved root, so that they equal the resolved
    // results.
    const fs::path root = fs::canonical(sandbox.root);
    fs::create_symlink(sandbox.outside, root / "link");
    struct Case
    {
        const char* name;
        std::string path;
        // nullopt stands for a refused path.
        std::optional<fs::path> expected;
    };
    // A parent step is refused even where the result would lie inside, as in a/../b. The root's
    // name followed by 2 begins with the same characters yet is another folder, so whole
    // components must be compared. A file need not exist to be accepted: a/b.bin is never created
    // here.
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
    // The handler is called with raw bytes and no connection, so malformed requests can be given
    // to it that the client would not send.
    const auto handler = TestInstrument::MakeWriteFileHandler(root);
    Messages::WriteFileRequest request;
    request.set_file_path("file.bin");
    // Writing 5 bytes at offset 2 into a new file leaves two zero bytes in front, 7 bytes in all.
    // That is why the accepted cases expect two zeros before the chunk.
    request.set_file_offset_bytes(2);
    request.set_buffer("chunk");
    const std::string bytes = request.SerializeAsString();
    // Serialized protobuf messages may be joined: the parser merges them, and for a single field
    // the later value wins. Put in front of the request, this gives one with two values for the
    // chunk.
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
    // In the last case a complete chunk precedes the bad length. A handler that wrote the chunk as
    // soon as it found it would leave a file behind, while the empty string expected here demands
    // that nothing is written.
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
        // Without this a file from the case before could pass for the result of this one. Removing
        // a file that does not exist is no error.
        fs::remove(root / "file.bin");
        const Instrument::Reply reply = handler(c.bytes);
        Messages::WriteFileResponse response;
        // A refusal may show in the status, in the payload or in the result; the request counts as
        // accepted only if all three are good.
        EXPECT_EQ(reply.header.status() == rpcz::rpc_response_header::OK && response.ParseFromString(reply.payload) &&
                      response.result() == Messages::RESULT_OK,
                  c.parses);
        EXPECT_EQ(Sandbox::Read(root / "file.bin"), c.written);

        uint64_t dataBytes = 0;
        // Called for the malformed requests as well, though what it returns for them is not
        // checked.
        const std::string logged = TestInstrument::WriteFileLogForm(c.bytes, &dataBytes);
        if(!c.parses)
            continue;
        Messages::WriteFileRequest kept;
        ASSERT_TRUE(kept.ParseFromString(logged));
        EXPECT_EQ(kept.file_path(), "file.bin");
        EXPECT_EQ(kept.file_offset_bytes(), 2u);
        EXPECT_TRUE(kept.buffer().empty());
        // The length of "chunk", also where the field occurs twice: the earlier value must not be
        // counted.
        EXPECT_EQ(dataBytes, 5u);
    }
}

// A client has a file system object from the start, so callers may fetch it before connecting.
// Each call then fails in the usual way, with false or an empty path, and leaves 9 and "kept" as
// they were.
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
