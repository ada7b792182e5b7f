/*
 * Checks that the sound library refuses a stored file whose length, declared sizes or kind of file
 * is wrong, and that the refusal changes nothing. The fixture writes a program's file and adds its
 * row; a test then damages or replaces that file and goes through the library's reads, exports,
 * edits and duplicates. Each test looks at the answer, at the message on standard error, and
 * mostly at the row and the path afterwards. The library and its file system are singletons, so
 * they must be closed before a child process opens a library of its own.
 */
#include "Database/LibraryFile.h"
#include "Bank/Program.pb.h"
#include "Database/DatabaseObject.h"
#include "File/BinaryFileRead.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/MemoryCappedChild.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::StorableObjectBase;
using Orvane::DatabaseTest::FileBytes;
namespace boundsFs = std::filesystem;
namespace BoundsDb = VelkProtocolMessage::SoundDatabase;

// Below 4294967295, so it fits the four bytes of a stored length and the casts to uint32_t lose
// nothing.
constexpr unsigned long long boundsClaim = 2000000000;

// Wraps a single row as the set that the tag and metadata calls take.
SoundLibraryBase::Rows BoundsRows(int64_t row)
{
    SoundLibraryBase::Rows rows;
    rows.AddRange({row, row + 1});
    return rows;
}

// The offset of the first item of a stored file: past its tag, its header's length and its header.
size_t BoundsFirstItem(const std::string& bytes)
{
    // Bytes 0 to 3 are the tag and bytes 4 to 7 the header's length. A header of 20 bytes thus
    // puts the first item at offset 28. The bytes must hold at least those eight.
    uint32_t headerLength = 0;
    std::memcpy(&headerLength, bytes.data() + 4, 4);
    return 8 + headerLength;
}

// Overwrites four bytes in place without growing the string, so at + 4 must not pass its end.
void BoundsPutLength(std::string& bytes, size_t at, uint32_t length)
{
    std::memcpy(&bytes[at], &length, 4); // little-endian, as the file is
}

// A length of 0 keeps the file as long as its bytes. Another length sets the size of the file
// after the stream has closed, and what is added reads as zeros.
void BoundsWrite(const std::string& path, const std::string& bytes, unsigned long long length = 0)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    if(length != 0)
        boundsFs::resize_file(path, length); // sparse: costs no disk
}

// A stored program with its object information, its rows and files as the library writes them.
class LibraryFileTest : public Orvane::DatabaseTest::SoundLibraryFixture
{
protected:
    // Writes the file first and then the row, both with the same object information, and returns
    // the row's id. The single tag Old matters: later checks take exactly one tag as the sign that
    // an edit did nothing.
    int64_t AddProgram(const Poco::UUID& uuid, const std::string& name)
    {
        BoundsDb::Record record;
        record.set_data_type(BoundsDb::DATA_TYPE_PROGRAM);
        VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
        info.set_uuid(BytesOf(uuid));
        info.set_name(name);
        info.add_tag("Old");
        VelkProtocolMessage::Program program;
        program.set_name(name);
        EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(uuid), program, "Program", 2, &info, true));
        return AddRecord(record);
    }

    std::string FileOf(const Poco::UUID& uuid) const { return library->GetFilePathForUuid(uuid).toString(); }

    // Deletes both singletons, so that a child process opens a library of its own.
    void CloseLibrary()
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        // The fixture's pointers would otherwise go on pointing at deleted objects.
        library = nullptr;
        database = nullptr;
    }
    SoundLibrary* OpenLibrary()
    {
        // The root comes first, so that the library sets itself up in the test's own folder and
        // not in a default one.
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root.path.string() + "/"));
        library = SoundLibrary::GetInstance();
        // The member is set even when the setup fails; only the returned pointer tells the caller
        // about the failure.
        return library->SetUp() ? library : nullptr;
    }

    const Poco::UUID first{"b0b0b0b0-0000-4000-8000-000000000001"};
    const Poco::UUID second{"b0b0b0b0-0000-4000-8000-000000000002"};
    const Poco::UUID third{"b0b0b0b0-0000-4000-8000-000000000003"};
};

TEST_F(LibraryFileTest, TheLengthOfAStoredFileIsCheckedAgainstWhatItsHeaderDeclaresAndTheLimitOfASound)
{
    AddProgram(first, "Checked");
    const std::string stored = FileBytes(FileOf(first));
    // The item's length stands at this offset, and the header's length at offset 4. Overwriting
    // one of them gives the two files whose claims are far larger than their bytes.
    const size_t item = BoundsFirstItem(stored);
    const std::string size = std::to_string(stored.size());
    std::string claimsItem = stored, claimsHeader = stored;
    BoundsPutLength(claimsItem, item, (uint32_t) boundsClaim);
    BoundsPutLength(claimsHeader, 4, (uint32_t) boundsClaim);
    // Bytes that form no header, from a fixed seed, so each run tests the same ones. With nothing
    // declared to compare against, only the limit of a sound applies to them.
    std::string noHeader(4000, '\0');
    std::mt19937 random(3);
    for(char& byte : noHeader)
        byte = char(random());
    // Twenty items of 1 MiB each, every one within the limit of a message, all of them over that of a sound.
    Orvane::FileHeader header;
    header.AddPayload("Program", 2, 20);
    std::string many;
    {
        std::stringstream stream;
        Orvane::CodedStreamOutput output;
        output.Open(&stream);
        header.Write(output);
        output.Close();
        // Read only after the close, when the coded stream has handed all its bytes to the string
        // stream.
        many = stream.str();
    }
    const size_t manyHeader = many.size();
    // Each item takes 4 + 1048576 bytes, so twenty take 20971600, over the 16777216 allowed for a
    // sound although no single item is over its own limit. The ull keeps the product in 64 bits.
    const unsigned long long manyLength = manyHeader + 20ull * (4 + SoundLibrary::MaxStoredMessageBytes);

    // The refusal is matched in two parts where a number in its middle depends on the size of the
    // header.
    struct Case
    {
        const char* name;
        std::string bytes;
        unsigned long long length; // 0: the bytes' own
        bool accepted;
        std::string said; // part of the refusal
        std::string alsoSaid = std::string();
    };
    // For the overclaiming item the declared size is its offset plus 8 plus the claim: four bytes
    // for the item's own length and four more counted beyond it. For the twenty items the walk
    // passes the limit at the sixteenth, since 16 times 1048580 is 16777280. The header's size is
    // added to that, so only the leading digits 1677 are compared.
    const Case cases[] = {
        {"as written", stored, 0, true, ""},
        {"a byte past what it declares", stored + "x", 0, false,
         "it is " + std::to_string(stored.size() + 1) + " bytes long, and its header declares " + size + " bytes"},
        {"2 GB past what it declares", stored, stored.size() + boundsClaim, false,
         "it is " + std::to_string(stored.size() + boundsClaim) + " bytes long, and its header declares " + size +
             " bytes"},
        {"cut short", stored.substr(0, stored.size() - 3), 0, false,
         "it is " + std::to_string(stored.size() - 3) + " bytes long, and its header declares " + size + " bytes"},
        {"its program's item claims 2,000,000,000 bytes", claimsItem, 0, false,
         "it is " + size + " bytes long, and its header declares at least " + std::to_string(item + 8 + boundsClaim) +
             " bytes, with an item of 2000000000 bytes, over the limit of 1048576 bytes for a stored message"},
        {"its header claims 2,000,000,000 bytes", claimsHeader, 0, false,
         "it is " + size + " bytes long, and its header declares a header of 2000000000 bytes, over the limit"},
        {"no header, within the limit", noHeader, 0, true, ""},
        {"no header, over the limit", noHeader, Orvane::LibraryFile::MaxSoundFileBytes + 1, false,
         "it is 16777217 bytes long, over the limit of 16777216 bytes for one sound"},
        // The walk ends where a sound's limit is passed: the items past it are not read.
        {"items over the limit of a sound", many, manyLength, false,
         "it is " + std::to_string(manyLength) + " bytes long, and its header declares at least 1677",
         " bytes, over the limit of 16777216 bytes for one sound"},
        {"empty", "", 0, true, ""},
    };
    // All cases share this path; BoundsWrite truncates it, so nothing of an earlier, longer case
    // remains.
    const std::string path = root.File("checked");
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BoundsWrite(path, c.bytes, c.length);
        if(c.bytes == many)
        {
            // Each item's length prefix at its place, in the sparse file.
            std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
            // Steps from one length prefix to the next. Without the prefixes the zeros of the
            // sparse file would read as items of length 0. The stream is opened for reading as
            // well as writing, which keeps the header already there.
            for(unsigned long long at = manyHeader; at < manyLength; at += 4 + SoundLibrary::MaxStoredMessageBytes)
            {
                std::string prefix(4, '\0');
                BoundsPutLength(prefix, 0, SoundLibrary::MaxStoredMessageBytes);
                file.seekp((std::streamoff) at);
                file.write(prefix.data(), 4);
            }
        }
        Orvane::BinaryFileRead file;
        std::string problem;
        int error = -1;
        // Each case is a regular file and must open; judging its length is left to CheckLength,
        // which works on the file already open.
        ASSERT_TRUE(Orvane::LibraryFile::OpenRegular(path, file, problem, error)) << problem;
        EXPECT_EQ(Orvane::LibraryFile::CheckLength(file, problem), c.accepted) << problem;
        EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.alsoSaid), std::string::npos) << problem;
        // A message is left exactly when the file is refused, so callers can report it as it is.
        EXPECT_EQ(problem.empty(), c.accepted) << problem;
    }
}

// A valid stored program followed by 2 GB, and one whose program's item claims 2,000,000,000 bytes (its file as long
// as the claim, both sparse), through every read and write of a library file: each refuses before reading, naming
// the path and both sizes, in a child whose address space may grow by 100 MB; a write leaves row and file as they were.
TEST_F(LibraryFileTest, ALongOrOverclaimingFileIsRefusedByEveryReadAndWriteBeforeItIsRead)
{
    const int64_t longRow = AddProgram(first, "Long");
    const int64_t claimRow = AddProgram(second, "Claim");
    const std::string longPath = FileOf(first), claimPath = FileOf(second);
    // Copied before the file is enlarged: its size is what the header declares, and the refusal
    // must name it next to the real length.
    const std::string stored = FileBytes(longPath);
    BoundsWrite(longPath, stored, stored.size() + boundsClaim);
    std::string claims = FileBytes(claimPath);
    const size_t item = BoundsFirstItem(claims);
    BoundsPutLength(claims, item, (uint32_t) boundsClaim);
    // Keeps the bytes up to and including the item's length, then extends the file by the claim.
    // The item would fit the file exactly, so comparing the claim with the file's length is not
    // enough to refuse it; the limit of a message is.
    BoundsWrite(claimPath, claims.substr(0, item + 4), item + 4 + boundsClaim);
    struct Bad
    {
        const char* name;
        int64_t row;
        std::string path;
        std::string said; // the sizes the refusal names
        std::string rowName;
    };
    const Bad bads[] = {
        {"long", longRow, longPath,
         "it is " + std::to_string(stored.size() + boundsClaim) + " bytes long, and its header declares " +
             std::to_string(stored.size()) + " bytes",
         "Long"},
        {"claim", claimRow, claimPath,
         "it is " + std::to_string(item + 4 + boundsClaim) + " bytes long, and its header declares at least " +
             std::to_string(item + 8 + boundsClaim) + " bytes, with an item of 2000000000 bytes",
         "Claim"},
    };
    // Inode and size from before the calls. A write that replaced the file by renaming a new one
    // over it would show as another inode.
    struct stat before[2]{};
    for(int k = 0; k < 2; ++k)
        ASSERT_EQ(::stat(bads[k].path.c_str(), &before[k]), 0);
    CloseLibrary();

    // Each call's answer on a line of the report, and a mark before it on standard error.
    const std::vector<std::string> calls = {"read",
                                            "export",
                                            "export without rating",
                                            "exports",
                                            "exports without rating",
                                            "object's read",
                                            "tag",
                                            "untag",
                                            "rename",
                                            "duplicate"};
    // The cap is 104857600 bytes, about a nineteenth of the claimed size, so a call that took
    // memory for the claim or for the whole file would fail here.
    const Orvane::DatabaseTest::CappedChildOutcome outcome = Orvane::DatabaseTest::RunUnderMemoryCap(
        100ull << 20,
        [&]
        {
            std::string report;
            SoundLibrary* child = OpenLibrary();
            // Failures travel to the parent in the returned text. This one matches no expected
            // report, so the comparison there fails and shows it.
            if(child == nullptr)
                return std::string("not set up");
            for(const Bad& bad : bads)
                for(const std::string& call : calls)
                {
                    // The parent cuts the messages apart at these marks, so each must be written
                    // before its call.
                    std::cerr << "\n@" << bad.name << " " << call << "\n";
                    const SoundLibraryBase::Rows rows = BoundsRows(bad.row);
                    // Both start as the opposite of what a refused read must leave: the read has
                    // to clear the flag and the bytes, while an export must leave the bytes alone.
                    bool answer = false, fileFound = true;
                    std::string bytes = "kept";
                    std::vector<std::string> buffers = {"kept"};
                    BoundsDb::Record record;
                    // Answer becomes true when the call refuses in its own way. The two reads
                    // still succeed, with the row but without its file; exports and edits return
                    // false; a duplicate lists the row as failed.
                    if(call == "read")
                        answer =
                            child->ReadRecordWithFile(bad.row, record, bytes, fileFound) && !fileFound && bytes.empty();
                    else if(call == "object's read")
                        answer = Orvane::DatabaseObjectSupport::ReadRecordWithFile(bad.row, record, bytes, fileFound) &&
                                 !fileFound && bytes.empty();
                    else if(call == "export" || call == "export without rating")
                        answer = !child->ExportToBuffer(bad.row, &bytes, call != "export") && bytes == "kept";
                    else if(call == "exports" || call == "exports without rating")
                        answer = !child->ExportToBuffers({bad.row}, &buffers, call != "exports", 1);
                    else if(call == "tag")
                        answer = !child->AddTag(rows, {"New"});
                    else if(call == "untag")
                        answer = !child->RemoveTag(rows, {"Old"});
                    else if(call == "rename")
                    {
                        BoundsDb::Record example;
                        example.mutable_info()->set_name("Renamed");
                        // The column list names what is taken from the example, here the name
                        // alone.
                        answer = !child->UpdateMetadata(rows, {BoundsDb::COLUMN_NAME}, example);
                    }
                    else if(call == "duplicate")
                    {
                        SoundLibraryBase::DuplicateResult result;
                        // A refused row is reported in the result and not by the call: it is
                        // listed as failed, and its new id is 0.
                        child->DuplicateSounds({bad.row}, {}, result, 1);
                        answer = result.failed_id == std::vector<int64_t>{bad.row} &&
                                 result.result_id == std::vector<int64_t>{0};
                    }
                    // The row as it was: its name and its one tag.
                    BoundsDb::Record row;
                    // Checked after each call, so the first call that changes the row is the first
                    // one named in the report.
                    const bool kept = child->ReadRecord(bad.row, row) && row.info().name() == bad.rowName &&
                                      row.info().tag_size() == 1 && row.info().tag(0) == "Old";
                    report += std::string(bad.name) + " " + call + ": " + (answer ? "refused" : "answered") +
                              (kept ? "" : ", its row changed") + "\n";
                }
            SoundLibraryBase::Rows all;
            child->GetIdsMatchingDataTypes({BoundsDb::DATA_TYPE_PROGRAM}, all);
            // Two programs went in, so any other number means that a duplicate added a row in
            // spite of its refusal.
            report += "rows " + std::to_string(all.Size()) + "\n";
            return report;
        });
    ASSERT_TRUE(outcome.ended) << outcome.messages;

    // Two files times ten calls make twenty lines, in the order in which the child runs them.
    std::string expected;
    for(const Bad& bad : bads)
        for(const std::string& call : calls)
            expected += std::string(bad.name) + " " + call + ": refused\n";
    EXPECT_EQ(outcome.report, expected + "rows 2\n") << outcome.messages;
    for(const Bad& bad : bads)
        for(const std::string& call : calls)
        {
            SCOPED_TRACE(std::string(bad.name) + " " + call);
            const std::string mark = "\n@" + std::string(bad.name) + " " + call + "\n";
            const size_t start = outcome.messages.find(mark);
            ASSERT_NE(start, std::string::npos);
            // Runs from the end of this call's mark to the start of the next. After the last call
            // the search finds nothing, and substr cuts the resulting huge count down to the end
            // of the text. The search starts one past this mark so that it does not find the mark
            // itself.
            const std::string said = outcome.messages.substr(
                start + mark.size(), outcome.messages.find("\n@", start + 1) - start - mark.size());
            EXPECT_NE(said.find("'" + bad.path + "'"), std::string::npos) << said;
            EXPECT_NE(said.find(bad.said), std::string::npos) << said;
        }
    for(int k = 0; k < 2; ++k)
    {
        struct stat after
        {
        };
        ASSERT_EQ(::stat(bads[k].path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before[k].st_ino) << bads[k].name << ": the file is the one it was";
        EXPECT_EQ(after.st_size, before[k].st_size) << bads[k].name;
    }
    // The same folder must still open as a library after all the refused calls in the child.
    ASSERT_NE(OpenLibrary(), nullptr);
}

// Whatever stands at a library path that is no regular file (nothing there is followed or waited on) is answered by
// reads, exports, tags and duplicates as a file that cannot be read, with what it is.
TEST_F(LibraryFileTest, AnythingButARegularFileAtALibraryPathCannotBeReadAndSaysWhatItIs)
{
    // Make puts the thing at the path and tells whether it could; cause is the text that the
    // read's and the export's messages must carry in brackets.
    struct Kind
    {
        const char* name;
        // A std::function and not a plain pointer, because one maker captures the fixture to ask
        // for the third sound's path.
        std::function<bool(const std::string&)> make;
        const char* cause;
    };
    // A plain open of a FIFO for reading waits for a writer, and /dev/zero has no end, so a
    // library that opened or followed these would hang or read without end.
    const Kind kinds[] = {
        {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; },
         "it is a FIFO, not a regular file"},
        {"a device node",
         [](const std::string& path)
         { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, // as /dev/null
         "it is a character device, not a regular file"},
        {"a link to /dev/zero", [](const std::string& path) { return ::symlink("/dev/zero", path.c_str()) == 0; },
         "it is a symbolic link, which the library does not follow"},
        {"a link to a stored file",
         [&](const std::string& path) { return ::symlink(FileOf(third).c_str(), path.c_str()) == 0; },
         "it is a symbolic link, which the library does not follow"},
        {"a folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; },
         "it is a folder, not a regular file"},
    };
    // A whole, valid sound for the link to point at, so that the refusal can come only from the
    // link.
    AddProgram(third, "Third");
    int number = 0;
    for(const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        // The number fills the last digit of the UUID, so each kind gets its own row and path. One
        // digit is enough for up to nine kinds.
        const Poco::UUID uuid("c0c0c0c0-0000-4000-8000-00000000000" + std::to_string(++number));
        const int64_t row = AddProgram(uuid, "Odd");
        const std::string path = FileOf(uuid);
        // The stored file must go first: mkfifo, mknod, symlink and mkdir all fail on a path that
        // exists.
        ASSERT_TRUE(boundsFs::remove(path));
        if(!kind.make(path))
        {
            if(::geteuid() != 0 && std::string(kind.name) == "a device node")
                continue; // only root makes device nodes
            FAIL() << "cannot make " << kind.name << ": " << std::strerror(errno);
        }

        // Each call gets a capture of its own, so a message can be matched only to the call that
        // wrote it.
        testing::internal::CaptureStderr();
        BoundsDb::Record record;
        std::string bytes = "kept";
        bool fileFound = true;
        // The row is still read and the call succeeds; only fileFound tells that the file could
        // not be.
        EXPECT_TRUE(library->ReadRecordWithFile(row, record, bytes, fileFound));
        EXPECT_FALSE(fileFound);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("The file of the sound '" + path + "' cannot be read: its file cannot be opened (" +
                            kind.cause + ")"),
                  std::string::npos)
            << said;

        testing::internal::CaptureStderr();
        // Filled again because the read above was given the same string; the export must leave it
        // untouched.
        bytes = "kept";
        EXPECT_FALSE(library->ExportToBuffer(row, &bytes, false));
        EXPECT_EQ(bytes, "kept");
        said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("The sound '" + path + "' is not exported: its file cannot be opened (" + kind.cause + ")"),
                  std::string::npos)
            << said;

        testing::internal::CaptureStderr();
        EXPECT_FALSE(library->AddTag(BoundsRows(row), {"New"}));
        said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("The sound library's edit was not done: the file '" + path + "' cannot be read ("),
                  std::string::npos)
            << said;
        // An edit concerns both the file and the row, so a file that cannot be read must stop the
        // change to the row as well.
        BoundsDb::Record kept;
        ASSERT_TRUE(library->ReadRecord(row, kept));
        EXPECT_EQ(kept.info().tag_size(), 1) << "the row keeps its tags";

        testing::internal::CaptureStderr();
        SoundLibraryBase::DuplicateResult result;
        library->DuplicateSounds({row}, {}, result, 1);
        // The duplicate reports its failure through the list of failed rows.
        EXPECT_EQ(result.failed_id, std::vector<int64_t>{row});
        said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("was not duplicated: the file '" + path + "' cannot be read ("), std::string::npos)
            << said;

        struct stat status
        {
        };
        // Must be lstat: stat would follow the link to the stored file and report a regular one.
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_FALSE(S_ISREG(status.st_mode)) << "what stands there stays";
    }
}

// Two accounts share a library: one replaces a sound's library file with a link to the other's private file. The
// other's export, read and tag of that row refuse it, and say why; nothing of the private file enters the library.
TEST_F(LibraryFileTest, ALinkToAnotherAccountsPrivateFileIsNotFollowedOutOfTheLibrary)
{
    // Only root can take on the ids of another account, which the child below does.
    if(::geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as a second, unprivileged account (uid 65534)";
    const int64_t row = AddProgram(first, "Shared");
    const std::string path = FileOf(first);
    // The private file: a stored program of its own, readable by its owner alone.
    const std::string secret = root.File("private");
    VelkProtocolMessage::Program program;
    program.set_name("Private");
    // Written as a valid program, so its content would be accepted if the link were followed. A
    // file of random bytes could be refused for another reason.
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(secret, program, "Program", 2, nullptr, false));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string secretBytes = FileBytes(secret);
    // A library both may write: its folders open to every account.
    for(boundsFs::path folder = boundsFs::path(path).parent_path(); folder != root.path.parent_path();
        folder = folder.parent_path())
        boundsFs::permissions(folder, boundsFs::perms::all);

    // The child acts as the other account and leaves only through _exit, so it runs none of the
    // test's destructors, which belong to the parent.
    const pid_t other = ::fork();
    if(other == 0)
    {
        // The group goes first: once the user id is given up, the process no longer has the right
        // to change its group.
        if(::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        // The open has to fail; otherwise the file is not private and the test would prove
        // nothing.
        if(::open(secret.c_str(), O_RDONLY) >= 0)
            ::_exit(4); // the file must be private to the other account
        ::_exit(::unlink(path.c_str()) == 0 && ::symlink(secret.c_str(), path.c_str()) == 0 ? 0 : 5);
    }
    int status = 0;
    // A failed fork gives -1, which waitpid would take as a request to wait for any child.
    ASSERT_GT(other, 0);
    ::waitpid(other, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "3: rights not dropped, 4: the private file is readable, 5: the link not made";
    struct stat link
    {
    };
    ASSERT_EQ(::lstat(path.c_str(), &link), 0);
    ASSERT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(link.st_uid, 65534u) << "the link is the other account's";

    for(const bool excludeRating : {false, true})
    {
        SCOPED_TRACE(excludeRating ? "without rating" : "with rating");
        testing::internal::CaptureStderr();
        std::string buffer = "untouched";
        // This process still runs as root, which the mode 0600 does not hold back. The refusal
        // therefore has to come from the check of the path and not from the file's permissions.
        EXPECT_FALSE(library->ExportToBuffer(row, &buffer, excludeRating));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(buffer, "untouched") << "the export never holds the private file";
        EXPECT_NE(said.find("The sound '" + path +
                            "' is not exported: its file cannot be opened (it is a symbolic link, which the library "
                            "does not follow)"),
                  std::string::npos)
            << said;
    }
    BoundsDb::Record record;
    std::string bytes;
    bool fileFound = true;
    testing::internal::CaptureStderr();
    // The read and the tag share one capture; the text looked for below is that of the refused
    // edit.
    EXPECT_TRUE(library->ReadRecordWithFile(row, record, bytes, fileFound));
    EXPECT_FALSE(library->AddTag(BoundsRows(row), {"New"}));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fileFound);
    EXPECT_TRUE(bytes.empty());
    EXPECT_NE(said.find("The sound library's edit was not done: the file '" + path +
                        "' cannot be read (it is a symbolic link"),
              std::string::npos)
        << said;
    // An edit that read through the link and then replaced the path would leave a regular file
    // here, with the private content in it.
    ASSERT_EQ(::lstat(path.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the tag put no copy of the private file at the library path";
    // An edit that wrote through the link would have changed the private file itself.
    EXPECT_EQ(FileBytes(secret), secretBytes);
}
} // namespace
