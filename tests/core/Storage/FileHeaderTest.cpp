/*
 * Tests the header at the start of a container: the four-byte tag "Velk", a four-byte length, and
 * a message with the file version and one entry per payload. Small helpers produce headers both
 * through the class and by hand, so the exact bytes, the refusal of altered ones and the stream
 * position after reading can be checked separately. The items come right behind the header, so its
 * size is also the offset of the first item.
 */
#include "Storage/FileHeader.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Orvane;
using namespace Orvane::StorageTest;

namespace
{
std::string Written(const FileHeader& header)
{
    std::stringstream stream;
    {
        CodedStreamOutput output;
        output.Open(&stream);
        header.Write(output);
        // The text is taken after closing, when the output holds nothing back.
        EXPECT_TRUE(output.Close());
    }
    return stream.str();
}

// Builds the bytes by hand, since a new FileHeader starts with version 1 and the tests need others
// too.
std::string HeaderBytesWithVersion(int version)
{
    VelkProtocolMessage::FileInfo info;
    info.set_velk_file_version(version);
    VelkProtocolMessage::PayloadInfo* payload = info.add_payload_info();
    payload->set_type("A");
    payload->set_num_items(1);
    return "Velk" + SizedItem(info.SerializeAsString());
}

// Takes the string by value, so the caller's good header stays intact. The index has to be below
// the size.
std::string WithByte(std::string bytes, size_t index, char value)
{
    bytes[index] = value;
    return bytes;
}
} // namespace

TEST(FileHeader, NewHeaderHasVersionOneAndNoEntries)
{
    FileHeader header;
    EXPECT_EQ(header.GetFileInfo().velk_file_version(), 1);
    EXPECT_EQ(header.GetFileInfo().payload_info_size(), 0);
}

TEST(FileHeader, SingleEntryHeaderIsWrittenByteForByte)
{
    FileHeader header;
    header.AddPayload("A", 0, 1);

    std::stringstream stream;
    {
        CodedStreamOutput output;
        output.Open(&stream);
        header.Write(output);
        output.WriteSizedMessage(std::string("item"));
    }

    // After the tag come the length 9 in little-endian order, 08 01 for file version 1, and 12 05
    // for an entry of five bytes: 0A 01 41 is the type "A" and 18 01 the item count 1. The entry's
    // version 0 does not appear. That makes 4 + 4 + 9 = 17 bytes, given explicitly because of the
    // zeros inside.
    const std::string expectedHeader("Velk\x09\x00\x00\x00\x08\x01\x12\x05\x0A\x01\x41\x18\x01", 17);
    EXPECT_EQ(header.ByteSize(), 17);
    EXPECT_EQ(stream.str(), expectedHeader + SizedItem("item")); // the first item's length prefix at offset 17
}

TEST(FileHeader, EmptyHeaderIsTagLengthAndVersionAndReadsBack)
{
    FileHeader header;
    const std::string bytes = Written(header);
    // Just the file version is left in the message: 4 + 4 + 2 = 10 bytes.
    EXPECT_EQ(bytes, std::string("Velk\x02\x00\x00\x00\x08\x01", 10));
    EXPECT_EQ(header.ByteSize(), 10);

    CodedStreamInput input;
    ASSERT_TRUE(input.OpenBuffer(AsBytes(bytes), static_cast<int>(bytes.size())));
    FileHeader readBack;
    // An entry from before must be gone after reading, so Read replaces the contents and does not
    // merge into them.
    readBack.AddPayload("stale", 1, 1);
    EXPECT_TRUE(readBack.Read(input));
    EXPECT_EQ(readBack.GetFileInfo().payload_info_size(), 0);
}

TEST(FileHeader, ReadAcceptsOnlyTheTagAndVersionOne)
{
    const std::string good = HeaderBytesWithVersion(1);
    struct Case
    {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    // The last two rows both announce 1000 bytes. The first is accepted because the two bytes that
    // are there form a whole message; the second ends after a field tag without its value and
    // fails. An announced length past the end is therefore no reason for refusal by itself.
    const Case cases[] = {
        {"good header", good, true},
        {"good header with an item behind it", good + SizedItem("x"), true},
        {"wrong first tag byte", WithByte(good, 0, 'v'), false},
        {"wrong second tag byte", WithByte(good, 1, 'E'), false},
        {"wrong third tag byte", WithByte(good, 2, 'L'), false},
        {"wrong fourth tag byte", WithByte(good, 3, 'K'), false},
        {"empty file", "", false},
        {"three bytes", "Vel", false},
        {"tag only", "Velk", false},
        {"tag and short length", std::string("Velk\x02\x00", 6), false},
        {"version 0", HeaderBytesWithVersion(0), false},
        {"version 2", HeaderBytesWithVersion(2), false},
        {"header that does not parse", "Velk" + SizedItem(std::string("\x08", 1)), false},
        {"header length past the end", "Velk" + SizedItem(1000, "\x08\x01"), true},
        {"header length past the end, cut varint", "Velk" + SizedItem(1000, "\x08"), false},
    };

    TempFolder folder;
    // Each row runs over every kind of source, so the answer cannot depend on where the bytes come
    // from.
    for(const Source source : allSources)
        for(const Case& c : cases)
        {
            SCOPED_TRACE(std::string(SourceName(source)) + ": " + c.name);
            InputOver over(c.bytes, source, folder);
            // Opening has to succeed even for the empty and broken rows, so that the refusal is
            // known to come from Read.
            ASSERT_TRUE(over.opened);
            FileHeader header;
            EXPECT_EQ(header.Read(over.input), c.accepted);
        }
}

TEST(FileHeader, ReadLeavesTheStreamAtTheFirstItem)
{
    FileHeader header;
    header.AddPayload("First", 2, 1);
    header.AddPayload("ObjectInfo", 0, 1);
    // Two items are declared and only one follows: reading the header does not look at the items,
    // so this is no error here.
    const std::string bytes = Written(header) + SizedItem("payload");

    CodedStreamInput input;
    ASSERT_TRUE(input.OpenBuffer(AsBytes(bytes), static_cast<int>(bytes.size())));
    FileHeader readBack;
    ASSERT_TRUE(readBack.Read(input));
    // The position equals the size computed by the header that was written, which is what makes
    // ByteSize usable as the offset of the first item.
    EXPECT_EQ(input.GetCodedStream()->CurrentPosition(), header.ByteSize());
    ASSERT_EQ(readBack.GetFileInfo().payload_info_size(), 2);
    EXPECT_EQ(readBack.GetFileInfo().payload_info(0).type(), "First");
    EXPECT_EQ(readBack.GetFileInfo().payload_info(0).version(), 2);
    EXPECT_EQ(readBack.GetFileInfo().payload_info(1).type(), "ObjectInfo");

    std::string item;
    EXPECT_TRUE(input.ReadSizedMessage(&item, nullptr));
    EXPECT_EQ(item, "payload");
}

TEST(FileHeader, ReadOnAnUnopenedInputFails)
{
    CodedStreamInput input;
    FileHeader header;
    // An input that was never opened gives false, just as a bad header does.
    EXPECT_FALSE(header.Read(input));
}
