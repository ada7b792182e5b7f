#include "StorableTestSupport.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ReplacingFileWriter.h"
#include "StorageTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

using namespace Orvane;
using namespace Orvane::StorageTest;

namespace
{
struct SizedReadCase
{
    const char* name;
    std::string bytes;
    bool messageRead; // ReadSizedMessage into a FileInfo
    bool bytesRead;   // ReadSizedMessage into a string
    bool skipped;     // SkipSizedMessage
};

const std::string versionOne("\x08\x01", 2); // FileInfo with velk_file_version 1

const SizedReadCase sizedReadCases[] = {
    {"no bytes", "", false, false, false},
    {"one byte", std::string("\x02", 1), false, false, false},
    {"three bytes", std::string("\x02\x00\x00", 3), false, false, false},
    {"exact item", SizedItem(versionOne), true, true, true},
    {"zero length", SizedItem(""), true, true, true},
    {"length one past the end", SizedItem(3, versionOne), true, false, false},
    {"length 2^31 - 16 past the end", SizedItem(0x7FFFFFF0u, versionOne), true, false, false},
    {"length 2^32 - 1 past the end", SizedItem(0xFFFFFFFFu, versionOne), true, false, false},
    {"length past the end over a cut message", SizedItem(100, "\x08"), false, false, false},
    {"item that is not a message", SizedItem("\x08"), false, true, true},
    {"message that stops at a zero tag inside its item", SizedItem(std::string("\x08\x01\x00\x00", 4)), false, true,
     true},
};
} // namespace

TEST(CodedStreamInput, SizedReadsRefuseShortInputAndLengthsPastTheEnd)
{
    TempFolder folder;
    for(const Source source : allSources)
        for(const SizedReadCase& c : sizedReadCases)
        {
            SCOPED_TRACE(std::string(SourceName(source)) + ": " + c.name);
            const bool hasLength = c.bytes.size() >= 4;
            uint32_t length = 0; // the prefix as written, little-endian
            for(size_t i = 0; hasLength && i < 4; ++i)
                length |= static_cast<uint32_t>(static_cast<unsigned char>(c.bytes[i])) << (8 * i);
            {
                InputOver over(c.bytes, source, folder);
                ASSERT_TRUE(over.opened);
                VelkProtocolMessage::FileInfo message;
                message.add_payload_info(); // cleared by a read
                unsigned size = 12345;
                EXPECT_EQ(over.input.ReadSizedMessage(&message, &size), c.messageRead);
                EXPECT_EQ(size, hasLength ? length : 12345u);
                if(c.messageRead)
                {
                    EXPECT_EQ(message.payload_info_size(), 0);
                    EXPECT_EQ(message.velk_file_version(), c.bytes.size() > 4 ? 1 : 0);
                }
            }
            {
                InputOver over(c.bytes, source, folder);
                std::string bytes;
                unsigned size = 12345;
                EXPECT_EQ(over.input.ReadSizedMessage(&bytes, &size), c.bytesRead);
                EXPECT_EQ(size, hasLength ? length : 12345u);
                // Nothing is sized from a length that the input cannot hold.
                EXPECT_LE(bytes.capacity(), 4096u);
            }
            {
                InputOver over(c.bytes, source, folder);
                std::string scratch;
                std::string_view view;
                unsigned size = 12345;
                EXPECT_EQ(over.input.ReadSizedView(&view, &scratch, &size), c.bytesRead);
                EXPECT_EQ(size, hasLength ? length : 12345u);
                EXPECT_LE(scratch.capacity(), 4096u);
                if(c.bytesRead)
                {
                    EXPECT_EQ(view, c.bytes.substr(4));
                }
            }
            {
                InputOver over(c.bytes, source, folder);
                unsigned size = 12345;
                EXPECT_EQ(over.input.SkipSizedMessage(&size), c.skipped);
                EXPECT_EQ(size, hasLength ? length : 12345u);
            }
        }
}

TEST(CodedStreamInput, SizeArgumentMayBeNull)
{
    const std::string bytes = SizedItem(versionOne) + SizedItem(versionOne) + SizedItem(versionOne);
    CodedStreamInput input;
    ASSERT_TRUE(input.OpenBuffer(AsBytes(bytes), static_cast<int>(bytes.size())));
    VelkProtocolMessage::FileInfo message;
    std::string raw;
    EXPECT_TRUE(input.ReadSizedMessage(&message, nullptr));
    EXPECT_TRUE(input.ReadSizedMessage(&raw, nullptr));
    EXPECT_TRUE(input.SkipSizedMessage(nullptr));
    EXPECT_EQ(raw, versionOne);
}

TEST(CodedStreamInput, SkipStopsAtTheEndOfTheFileBehindTheOffset)
{
    TempFolder folder;
    const std::string path = folder.File("data");
    WriteWholeFile(path, std::string(100, 'a'));

    CodedStreamInput input;
    ASSERT_TRUE(input.Open(path, 30));
    EXPECT_FALSE(input.Skip(-1));
    EXPECT_TRUE(input.Skip(50));
    EXPECT_EQ(input.GetCodedStream()->CurrentPosition(), 50);
    EXPECT_FALSE(input.Skip(21));

    CodedStreamInput exact;
    ASSERT_TRUE(exact.Open(path, 30));
    EXPECT_TRUE(exact.Skip(70));
    EXPECT_TRUE(exact.Skip(0));
    EXPECT_FALSE(exact.Skip(1));
}

TEST(CodedStreamInput, ItemsOfAFileCutShortAfterOpeningFailWhetherTheyFitTheBlockOrNot)
{
    struct Case
    {
        const char* name;
        size_t itemBytes;
    };
    // Three items in a file larger than one block, cut in the middle of the third.
    const Case cases[] = {{"within the block", 600000}, {"larger than the block", (1u << 20) + 300000}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("data");
        const std::string item(c.itemBytes, 'i');
        WriteWholeFile(path, SizedItem(item) + SizedItem(item) + SizedItem(item));

        CodedStreamInput input, inPlace;
        ASSERT_TRUE(input.Open(path, 0));
        ASSERT_TRUE(inPlace.Open(path, 0));
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(3 * 4 + 2 * c.itemBytes + c.itemBytes / 2)), 0);
        std::string read, scratch;
        std::string_view view;
        for(int complete = 0; complete < 2; ++complete)
        {
            EXPECT_TRUE(input.ReadSizedMessage(&read, nullptr));
            EXPECT_TRUE(read == item);
            EXPECT_TRUE(inPlace.ReadSizedView(&view, &scratch, nullptr));
            EXPECT_TRUE(view == item);
        }
        EXPECT_FALSE(input.ReadSizedMessage(&read, nullptr));
        EXPECT_FALSE(inPlace.ReadSizedView(&view, &scratch, nullptr));
    }
}

namespace
{
struct ItemRunCase
{
    const char* name;
    std::vector<size_t> itemBytes;
};

std::vector<size_t> Repeated(size_t count, size_t bytes)
{
    return std::vector<size_t>(count, bytes);
}

std::vector<size_t> Joined(std::initializer_list<std::vector<size_t>> parts)
{
    std::vector<size_t> all;
    for(const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
} // namespace

// Items placed against the ends of the file stream's block (the first one starts where the input starts), and runs
// of items large enough to be read past the block, mixed with small ones; every way of reading walks them alike.
TEST(CodedStreamInput, ItemsAcrossBlockEndsAndPastTheBlockReadTheSameInEveryForm)
{
    constexpr size_t block = 1 << 20;
    const ItemRunCase cases[] = {
        {"item ending at the block's end", {block - 4, 100, 7}},
        {"length prefix cut by the block's end", {block - 4 - 2, 100, 7}},
        {"item cut by the block's end", {block - 4 - 50, 100, 7}},
        {"many small items", Repeated(25000, 100)},
        {"large items, then small, then large again",
         Joined({Repeated(5, 300000), Repeated(100, 100), {2 * block + 3, 0, 100}, Repeated(20, 70000)})},
        {"items larger than the block", {block + 1, 3 * block + 7, 10}},
    };
    TempFolder folder;
    for(const ItemRunCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> items;
        std::string bytes;
        for(size_t i = 0; i < c.itemBytes.size(); ++i)
        {
            items.push_back(std::string(c.itemBytes[i], static_cast<char>('a' + i % 26)));
            if(!items.back().empty())
                items.back().front() = static_cast<char>(i);
            bytes += SizedItem(items.back());
        }
        for(const Source source : allSources)
        {
            SCOPED_TRACE(SourceName(source));
            // 0: byte strings, 1: in place, 2: in place, a byte string and a skip in turn.
            for(int form = 0; form < 3; ++form)
            {
                SCOPED_TRACE(form);
                InputOver over(bytes, source, folder);
                ASSERT_TRUE(over.opened);
                std::string read, scratch;
                std::string_view view;
                int position = 0;
                for(size_t i = 0; i < items.size(); ++i)
                {
                    unsigned size = 0;
                    const int kind = form < 2 ? form : static_cast<int>(i % 3);
                    if(kind == 0)
                    {
                        ASSERT_TRUE(over.input.ReadSizedMessage(&read, &size)) << i;
                        ASSERT_TRUE(read == items[i]) << i;
                    }
                    else if(kind == 1)
                    {
                        ASSERT_TRUE(over.input.ReadSizedView(&view, &scratch, &size)) << i;
                        ASSERT_TRUE(view == items[i]) << i;
                        if(source == Source::Buffer && !view.empty())
                        {
                            EXPECT_EQ(view.data(), over.storage.data() + position + 4); // read in place
                        }
                    }
                    else
                        ASSERT_TRUE(over.input.SkipSizedMessage(&size)) << i;
                    EXPECT_EQ(size, items[i].size());
                    position += 4 + static_cast<int>(items[i].size());
                    ASSERT_EQ(over.input.GetCodedStream()->CurrentPosition(), position);
                }
                EXPECT_FALSE(over.input.ReadSizedView(&view, &scratch, nullptr));
                EXPECT_FALSE(over.input.ReadSizedMessage(&read, nullptr));
            }
        }
    }
}

TEST(CodedStreamInput, OpenFailsOnMissingFileOrNegativeOffsetAndReadsNothingPastTheEnd)
{
    TempFolder folder;
    const std::string path = folder.File("data");
    WriteWholeFile(path, SizedItem(versionOne));

    CodedStreamInput missing;
    EXPECT_FALSE(missing.Open(folder.File("missing"), 0));
    std::string bytes;
    EXPECT_FALSE(missing.ReadSizedMessage(&bytes, nullptr));
    EXPECT_FALSE(missing.SkipSizedMessage(nullptr));
    EXPECT_FALSE(missing.Skip(0));

    CodedStreamInput negative;
    EXPECT_FALSE(negative.Open(path, -1));

    // An offset beyond the end opens, with nothing to read.
    CodedStreamInput beyond;
    ASSERT_TRUE(beyond.Open(path, 1000));
    EXPECT_TRUE(beyond.Skip(0));
    EXPECT_FALSE(beyond.Skip(1));
    EXPECT_FALSE(beyond.ReadSizedMessage(&bytes, nullptr));

    CodedStreamInput twice;
    ASSERT_TRUE(twice.Open(path, 0));
    EXPECT_FALSE(twice.Open(path, 0));
    EXPECT_FALSE(twice.OpenBuffer(AsBytes(bytes), 0));
}

TEST(CodedStreamInput, LargeFileIsReadableOnlyUpToTheCap)
{
    TempFolder folder;
    const std::string path = folder.File("sparse");
    const off_t fileSize = (off_t(1) << 31) + 64;
    {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(descriptor, 0);
        const bool sized = ::ftruncate(descriptor, fileSize) == 0; // sparse: takes no disk space
        ::close(descriptor);
        if(!sized)
            GTEST_SKIP() << "the temporary folder cannot hold a sparse file of 2 GiB";
    }

    CodedStreamInput input;
    ASSERT_TRUE(input.Open(path, 16));
    EXPECT_TRUE(input.Skip(2147483646));
    EXPECT_FALSE(input.Skip(1));
}

TEST(CodedStreamOutput, DoOpenCreatesMissingFoldersOnlyWhenAsked)
{
    TempFolder folder;
    const std::string path = folder.File("a/b/c/file");

    CodedStreamOutput withoutFolders;
    EXPECT_FALSE(withoutFolders.DoOpen(path, 0, true, false));
    EXPECT_FALSE(std::filesystem::exists(folder.path / "a"));
    EXPECT_FALSE(withoutFolders.Close());

    CodedStreamOutput withFolders;
    ASSERT_TRUE(withFolders.DoOpen(path, 0, true, true));
    withFolders.WriteRaw("abc", 3);
    EXPECT_TRUE(withFolders.Close());
    EXPECT_EQ(ReadWholeFile(path), "abc");

    // A file where a folder should be cannot be passed.
    CodedStreamOutput underFile;
    EXPECT_FALSE(underFile.DoOpen(folder.File("a/b/c/file/inner"), 0, true, true));
}

TEST(CodedStreamOutput, NewFileIsReadableAndWritableByAllLessTheMask)
{
    TempFolder folder;
    const std::string path = folder.File("file");
    const mode_t mask = ::umask(022);
    {
        CodedStreamOutput output;
        ASSERT_TRUE(output.DoOpen(path, 0, true, false));
    }
    ::umask(mask);
    struct stat status = {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST(CodedStreamOutput, TruncatesOnlyAtOffsetZeroWhenAsked)
{
    struct Case
    {
        const char* name;
        int offset;
        bool truncate;
        std::string expected;
    };
    const Case cases[] = {
        {"offset 0, truncate", 0, true, "ab"},
        {"offset 0, no truncate", 0, false, "ab23456789"},
        {"offset 4, truncate", 4, true, "0123ab6789"},
        {"offset 8, no truncate", 8, false, "01234567ab"},
        {"offset past the end", 12, false, std::string("0123456789\0\0ab", 14)},
    };
    TempFolder folder;
    const std::string path = folder.File("file");
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteWholeFile(path, "0123456789");
        {
            CodedStreamOutput output;
            ASSERT_TRUE(output.DoOpen(path, c.offset, c.truncate, false));
            output.WriteRaw("ab", 2);
        }
        EXPECT_EQ(ReadWholeFile(path), c.expected);
    }

    CodedStreamOutput negative;
    EXPECT_FALSE(negative.DoOpen(folder.File("never"), -1, true, true));
    EXPECT_FALSE(std::filesystem::exists(folder.File("never")));
}

TEST(CodedStreamOutput, TruncateActsAtOnceAndBufferedBytesLandAtTheirPositions)
{
    TempFolder folder;
    const std::string path = folder.File("file");
    WriteWholeFile(path, "0123456789");

    CodedStreamOutput output;
    ASSERT_TRUE(output.DoOpen(path, 4, false, false));
    output.WriteSizedMessage(std::string("xy"));
    EXPECT_TRUE(output.Truncate(10));
    EXPECT_EQ(std::filesystem::file_size(path), 10u);
    EXPECT_TRUE(output.Truncate(7));
    EXPECT_EQ(std::filesystem::file_size(path), 7u);
    EXPECT_FALSE(output.Truncate(-1));
    EXPECT_TRUE(output.Close());
    EXPECT_EQ(ReadWholeFile(path), "0123" + SizedItem("xy"));

    std::stringstream stream;
    CodedStreamOutput toString;
    toString.Open(&stream);
    EXPECT_FALSE(toString.Truncate(0));
}

TEST(CodedStreamOutput, FlushDeliversBufferedBytesAndWritingContinuesAfterIt)
{
    TempFolder folder;
    const std::string path = folder.File("file");
    CodedStreamOutput toFile;
    ASSERT_TRUE(toFile.DoOpen(path, 0, true, false));
    toFile.WriteSizedMessage(std::string("first"));
    EXPECT_TRUE(toFile.Flush());
    EXPECT_EQ(ReadWholeFile(path), SizedItem("first"));
    toFile.WriteLittleEndian32(0x04030201);
    EXPECT_TRUE(toFile.Close());
    EXPECT_TRUE(toFile.Close()); // repeats the result
    EXPECT_EQ(ReadWholeFile(path), SizedItem("first") + "\x01\x02\x03\x04");

    std::stringstream stream;
    CodedStreamOutput toString;
    toString.Open(&stream);
    VelkProtocolMessage::FileInfo info;
    info.set_velk_file_version(1);
    toString.WriteSizedMessage(info);
    EXPECT_TRUE(toString.Flush());
    EXPECT_EQ(stream.str(), SizedItem("\x08\x01"));
    toString.WriteSizedMessage(std::string("second"));
    EXPECT_TRUE(toString.Flush());
    EXPECT_EQ(stream.str(), SizedItem("\x08\x01") + SizedItem("second"));
}

TEST(CodedStreamOutput, FlushAndCloseReportWritesIntoAFullDevice)
{
    if(!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";

    {
        SCOPED_TRACE("small item, still buffered");
        CodedStreamOutput output;
        ASSERT_TRUE(output.DoOpen("/dev/full", 0, false, false));
        output.WriteSizedMessage(std::string("lost"));
        EXPECT_FALSE(output.Flush());
        EXPECT_FALSE(output.Close());
    }
    {
        SCOPED_TRACE("large item, written while buffering");
        CodedStreamOutput output;
        ASSERT_TRUE(output.DoOpen("/dev/full", 0, false, false));
        output.WriteSizedMessage(std::string(1 << 20, 'x'));
        output.WriteSizedMessage(std::string("after the failure"));
        EXPECT_FALSE(output.Close());
    }
    {
        SCOPED_TRACE("item larger than the block, written past it");
        CodedStreamOutput output;
        ASSERT_TRUE(output.DoOpen("/dev/full", 0, false, false));
        output.WriteSizedMessage(std::string((1 << 20) + 1, 'x'));
        EXPECT_FALSE(output.Flush());
        EXPECT_FALSE(output.Close());
    }
    {
        SCOPED_TRACE("destroyed without Close");
        CodedStreamOutput output;
        ASSERT_TRUE(output.DoOpen("/dev/full", 0, false, false));
        output.WriteSizedMessage(std::string("lost"));
    }
}

TEST(CodedStreamOutput, WritesAfterAFailedOpenAreRefusedAndReported)
{
    TempFolder folder;
    CodedStreamOutput output;
    ASSERT_FALSE(output.DoOpen(folder.File("missing/file"), 0, true, false));
    output.WriteSizedMessage(std::string("ignored"));
    output.WriteSizedMessage(VelkProtocolMessage::FileInfo());
    output.WriteRaw("x", 1);
    EXPECT_FALSE(output.Flush());
    EXPECT_FALSE(output.Close());

    // A read-only file does not open for writing (a privileged user may write it anyway).
    const std::string readOnlyPath = folder.File("read-only");
    WriteWholeFile(readOnlyPath, "kept");
    std::filesystem::permissions(readOnlyPath, std::filesystem::perms::owner_read);
    if(::geteuid() != 0)
    {
        CodedStreamOutput readOnly;
        EXPECT_FALSE(readOnly.DoOpen(readOnlyPath, 0, true, false));
        EXPECT_FALSE(readOnly.Close());
        EXPECT_EQ(ReadWholeFile(readOnlyPath), "kept");
    }
}

namespace
{
mode_t ModeOf(const std::string& path)
{
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}
} // namespace

TEST(ReplacingFileWriter, CommitReplacesTheFileAndKeepsItsPermissions)
{
    TempFolder folder;
    const std::string path = folder.File("target");
    WriteWholeFile(path, "old contents that are longer");
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);

    ReplacingFileWriter writer(path);
    ASSERT_TRUE(writer.Open(false));
    writer.GetOutput().WriteRaw("new", 3);
    EXPECT_EQ(ReadWholeFile(path), "old contents that are longer"); // untouched until the commit
    ASSERT_TRUE(writer.Commit());

    EXPECT_EQ(ReadWholeFile(path), "new");
    EXPECT_EQ(ModeOf(path), 0604u);
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"target"});
}

TEST(ReplacingFileWriter, NewFileGetsTheUsualPermissionsAndFoldersOnlyWhenAsked)
{
    TempFolder folder;
    const std::string path = folder.File("a/b/new");
    ReplacingFileWriter withoutFolders(path);
    EXPECT_FALSE(withoutFolders.Open(false));
    EXPECT_FALSE(withoutFolders.Commit());
    EXPECT_FALSE(std::filesystem::exists(folder.File("a")));

    const mode_t mask = ::umask(027);
    {
        ReplacingFileWriter writer(path);
        ASSERT_TRUE(writer.Open(true));
        writer.GetOutput().WriteRaw("x", 1);
        EXPECT_TRUE(writer.Commit());
    }
    ::umask(mask);
    EXPECT_EQ(ReadWholeFile(path), "x");
    EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(ReplacingFileWriter, AbandonedOrFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    TempFolder folder;
    const std::string path = folder.File("target");
    WriteWholeFile(path, "old");
    {
        ReplacingFileWriter abandoned(path);
        ASSERT_TRUE(abandoned.Open(false));
        abandoned.GetOutput().WriteRaw("never committed", 15);
        EXPECT_EQ(FolderEntries(folder.path).size(), 2u); // the target and the temporary file
    }
    EXPECT_EQ(ReadWholeFile(path), "old");
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"target"});

    {
        FileSizeLimit limit(100);
        ReplacingFileWriter failing(path);
        ASSERT_TRUE(failing.Open(false));
        failing.GetOutput().WriteRaw(std::string(1000, 'x').data(), 1000);
        EXPECT_FALSE(failing.Commit());
    }
    EXPECT_EQ(ReadWholeFile(path), "old");
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"target"});
}

TEST(ReplacingFileWriter, CommitAllPutsFinishedFilesInPlaceOnlyAfterTheirSyncAndStopsAtAFailedRename)
{
    TempFolder folder;
    WriteWholeFile(folder.File("a"), "old a");
    WriteWholeFile(folder.File("c"), "old c");
    // A folder holding a file cannot be renamed over: the second target fails.
    std::filesystem::create_directory(folder.File("b"));
    WriteWholeFile(folder.File("b/inside"), "x");

    struct Case
    {
        const char* name;
        std::vector<std::string> targets;
        size_t placed;
    };
    const Case cases[] = {{"all placed", {"a", "c", "d"}, 3}, {"a rename fails", {"a", "b", "c"}, 1}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ReplacingFileWriter>> writers;
        std::vector<ReplacingFileWriter*> pointers;
        for(const auto& target : c.targets)
        {
            writers.push_back(std::make_unique<ReplacingFileWriter>(folder.File(target)));
            ASSERT_TRUE(writers.back()->Open(false));
            writers.back()->GetOutput().WriteRaw(c.name, static_cast<int>(std::string(c.name).size()));
            ASSERT_TRUE(writers.back()->Finish());
            pointers.push_back(writers.back().get());
        }
        // Finished but not committed: the targets are as they were.
        EXPECT_EQ(ReadWholeFile(folder.File("a")), c.placed == 3 ? "old a" : "all placed");
        EXPECT_EQ(ReplacingFileWriter::CommitAll(pointers), c.placed);
        for(size_t i = 0; i < c.targets.size(); ++i)
            if(i < c.placed)
            {
                EXPECT_EQ(ReadWholeFile(folder.File(c.targets[i])), c.name) << c.targets[i];
            }
        writers.clear();
        EXPECT_EQ(FolderEntries(folder.path), (std::vector<std::string>{"a", "b", "c", "d"}));
    }
    // After the failed rename the last file is still the one the first case wrote.
    EXPECT_EQ(ReadWholeFile(folder.File("c")), "all placed");
    EXPECT_EQ(ReadWholeFile(folder.File("b/inside")), "x");
}

TEST(ReplacingFileWriter, FinishReportsAFailedWriteAndCommitAllSkipsUnfinishedWriters)
{
    TempFolder folder;
    WriteWholeFile(folder.File("target"), "old");
    {
        FileSizeLimit limit(100);
        ReplacingFileWriter failing(folder.File("target"));
        ASSERT_TRUE(failing.Open(false));
        failing.GetOutput().WriteRaw(std::string(1000, 'x').data(), 1000);
        EXPECT_FALSE(failing.Finish());
        EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"target"});
        EXPECT_EQ(ReplacingFileWriter::CommitAll({&failing}), 0u);
    }
    ReplacingFileWriter unfinished(folder.File("target"));
    ASSERT_TRUE(unfinished.Open(false));
    unfinished.GetOutput().WriteRaw("new", 3);
    EXPECT_EQ(ReplacingFileWriter::CommitAll({&unfinished}), 0u);
    EXPECT_EQ(ReadWholeFile(folder.File("target")), "old");
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"target"});
}

TEST(ReplacingFileWriter, SymbolicLinkStaysAndItsFileIsReplaced)
{
    TempFolder folder;
    std::filesystem::create_directory(folder.File("real"));
    const std::string file = folder.File("real/file");
    WriteWholeFile(file, "old");
    const std::string link = folder.File("link");
    std::filesystem::create_symlink("real/file", link);

    ReplacingFileWriter writer(link);
    ASSERT_TRUE(writer.Open(false));
    writer.GetOutput().WriteRaw("new", 3);
    ASSERT_TRUE(writer.Commit());

    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(file), "new");
    EXPECT_EQ(FolderEntries(folder.File("real")), std::vector<std::string>{"file"});
}

TEST(ReplacingFileWriter, ASaveRemovesOnlyItsOwnStaleTemporaryFiles)
{
    TempFolder folder;
    const std::string path = folder.File("My Bank.velkbank");
    WriteWholeFile(path, "old");
    const auto make = [&](const std::string& name, int ageSeconds)
    {
        const std::string file = folder.File(name);
        WriteWholeFile(file, "left by a killed save");
        const timespec times[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        return file;
    };
    const std::string stale = make(".My Bank.velkbank.tmp-4242-0-123456", 7200);
    const std::string fresh = make(".My Bank.velkbank.tmp-4242-1-654321", 60);
    const std::string otherTarget = make(".My Bank.velkbank.tmp-1.tmp-4242-2-1", 7200); // of "My Bank.velkbank.tmp-1"
    const std::string notOurs = make(".My Bank.velkbank.tmp-old", 7200);
    const std::string otherUser = make(".My Bank.velkbank.tmp-4242-3-99", 7200);
    const bool canChangeOwner = ::chown(otherUser.c_str(), 65534, 65534) == 0; // as root only

    ReplacingFileWriter writer(path);
    ASSERT_TRUE(writer.Open(false));
    writer.GetOutput().WriteRaw("new", 3);
    ASSERT_TRUE(writer.Commit());

    EXPECT_EQ(ReadWholeFile(path), "new");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh)); // perhaps a save still under way
    EXPECT_TRUE(std::filesystem::exists(otherTarget));
    EXPECT_TRUE(std::filesystem::exists(notOurs));
    EXPECT_EQ(std::filesystem::exists(otherUser), canChangeOwner);
}
