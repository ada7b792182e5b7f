/*
 * Checks CodedStreamInput against files and memory buffers whose contents are known byte for byte,
 * mostly items made of a four-byte little-endian length followed by that many bytes. The first
 * test drives a shared table through message read, string read and skip over each source, with a
 * new input per call because a read moves the position. The other tests cover null size arguments,
 * skipping, a file cut after opening, failed or repeated opens, and the upper limit on a large
 * file. Inputs on disk live in a TempFolder local to the test.
 */
#include "Storage/CodedStreamInput.h"
#include "Storage/FileInfo.pb.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Orvane;
using namespace Orvane::StorageTest;

namespace
{
// The three flags are the return values expected from the same bytes. They can differ: a message
// read may succeed on the bytes that are there, while a string read or a skip needs the full
// stated length.
struct SizedReadCase
{
    const char* name;
    std::string bytes;
    bool messageRead; // ReadSizedMessage into a FileInfo
    bool bytesRead;   // ReadSizedMessage into a string
    bool skipped;     // SkipSizedMessage
};

// Must stay above sizedReadCases, whose initializers use it; objects in one source file are
// constructed in order of definition.
const std::string versionOne("\x08\x01", 2); // FileInfo with velk_file_version 1

// With prefix 3 over the two bytes 08 01, the message parses up to the end of input, but the
// string read and the skip come up one byte short. The zero-tag row is the reverse: all four bytes
// exist, so they can be copied or skipped, but the parse ends before using them up. Zero bytes
// inside a literal need the explicit length, or the string would end at the first one.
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
            // Testing hasLength in the condition keeps short inputs from being indexed. The cast
            // to unsigned char prevents sign extension: F0 FF FF 7F gives 0x7FFFFFF0.
            for(size_t i = 0; hasLength && i < 4; ++i)
                length |= static_cast<uint32_t>(static_cast<unsigned char>(c.bytes[i])) << (8 * i);
            {
                InputOver over(c.bytes, source, folder);
                ASSERT_TRUE(over.opened);
                VelkProtocolMessage::FileInfo message;
                message.add_payload_info(); // cleared by a read
                unsigned size = 12345;
                EXPECT_EQ(over.input.ReadSizedMessage(&message, &size), c.messageRead);
                // The length is reported even when the read fails, once all four prefix bytes
                // exist; with fewer, the caller's 12345 stays untouched.
                EXPECT_EQ(size, hasLength ? length : 12345u);
                if(c.messageRead)
                {
                    EXPECT_EQ(message.payload_info_size(), 0);
                    // A zero-length item is just its four prefix bytes and leaves the default 0;
                    // all other rows with messageRead set carry versionOne.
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
    // Holds only if the message read consumed exactly the first six-byte item, leaving the string
    // read at the second prefix.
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
    // The position counts from the opening offset, not from the start of the file, and the refused
    // negative skip did not move it. Of the 70 bytes behind offset 30, 20 remain, so skipping 21
    // fails.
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

        CodedStreamInput input;
        ASSERT_TRUE(input.Open(path, 0));
        // Cutting after Open means the third item still fitted the file's size at that moment. For
        // 600000-byte items the file shrinks from 1800012 to 1500012 bytes: two whole items, then
        // a prefix with half its payload.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(3 * 4 + 2 * c.itemBytes + c.itemBytes / 2)), 0);
        std::string read;
        for(int complete = 0; complete < 2; ++complete)
        {
            EXPECT_TRUE(input.ReadSizedMessage(&read, nullptr));
            // Comparing inside EXPECT_TRUE keeps a failure from printing both huge strings.
            EXPECT_TRUE(read == item);
        }
        EXPECT_FALSE(input.ReadSizedMessage(&read, nullptr));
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
    // Even an empty skip fails without an open input, unlike on an input opened past the end.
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
    // The shift is done in off_t because 1 << 31 overflows a 32-bit int.
    const off_t fileSize = (off_t(1) << 31) + 64;
    {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(descriptor, 0);
        // The result is kept so that the descriptor is closed before GTEST_SKIP returns from the
        // test.
        const bool sized = ::ftruncate(descriptor, fileSize) == 0; // sparse: takes no disk space
        ::close(descriptor);
        if(!sized)
            GTEST_SKIP() << "the temporary folder cannot hold a sparse file of 2 GiB";
    }

    CodedStreamInput input;
    ASSERT_TRUE(input.Open(path, 16));
    // Behind offset 16 lie 2147483696 bytes. This skip takes 2^31 - 2 of them, and the next byte
    // is refused although 50 remain in the file.
    EXPECT_TRUE(input.Skip(2147483646));
    EXPECT_FALSE(input.Skip(1));
}
