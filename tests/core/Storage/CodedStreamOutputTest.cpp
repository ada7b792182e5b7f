#include "Storage/CodedStreamOutput.h"
#include "Storage/FileInfo.pb.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane;
using namespace Orvane::StorageTest;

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
