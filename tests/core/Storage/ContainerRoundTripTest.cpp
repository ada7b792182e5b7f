/*
 * Checks that a container of messages and byte strings survives writing and reading unchanged,
 * whether it goes to a file, into an existing file at an offset, or to a string stream. One Sample
 * holds the header and the items, and its Write and ExpectReadBack must go through them in the
 * same order, since a stored item does not say what type it has. The second test moves over the
 * items by their length prefixes alone and parses just the last one.
 */
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace Orvane;
using namespace Orvane::StorageTest;

namespace
{
// The header's own entry message serves here as an ordinary item, which gives a small message with
// a string and numbers in it.
VelkProtocolMessage::PayloadInfo Record(const std::string& type, int version, int numItems)
{
    VelkProtocolMessage::PayloadInfo record;
    record.set_type(type);
    record.set_version(version);
    record.set_num_items(numItems);
    return record;
}

// Byte i is (i * 7 + seed) modulo 256, so seed 1 gives 1, 8, 15 and so on. Neighbouring bytes
// differ and each seed starts elsewhere, so shifted or swapped blocks show up in a comparison.
std::string Bytes(size_t count, int seed)
{
    std::string bytes;
    bytes.reserve(count);
    for(size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(i * 7 + static_cast<size_t>(seed)));
    return bytes;
}

/** A container of message items and byte-string items. The large ones span many stream buffers; those around
    the file streams' block of 1 MiB fit it, pass by it, or straddle two blocks. */
struct Sample
{
    Sample()
    {
        // These counts are written by hand and have to match the items below: two records, seven
        // blobs and one catalogue.
        header.AddPayload("PayloadInfo", 3, 2);
        header.AddPayload("Blob", 0, 7);
        header.AddPayload("ObjectInfo", 0, 1);

        // A negative version and a zero byte inside the text. The length of 9 is needed because a
        // string made from the literal alone would end at the zero.
        records = {Record("first", -7, 1), Record(std::string("with\0zero", 9), 0, 0)};
        large = Bytes(70000, 0);
        constexpr size_t block = 1 << 20;
        // The empty blob is a prefix with nothing behind it. The 100 bytes after the large blobs
        // show whether the streams are still in step once an item has spanned several blocks.
        blobs = {std::string(),       std::string("\x00\xff\x01", 3), large,        Bytes(block - 1, 1),
                 Bytes(block + 1, 2), Bytes(3 * block + 7, 3),        Bytes(100, 4)};
        catalogue = Record("catalogue", 0, 0);
    }

    // Leaves the output open: the bytes are complete only after the caller closes or destroys it.
    void Write(CodedStreamOutput& output) const
    {
        header.Write(output);
        for(const auto& record : records)
            output.WriteSizedMessage(record);
        for(const auto& blob : blobs)
            output.WriteSizedMessage(blob);
        output.WriteSizedMessage(catalogue);
    }

    // The input has to stand at the start of the container. A failed ASSERT leaves just this
    // function, not the calling test.
    void ExpectReadBack(CodedStreamInput& input) const
    {
        FileHeader readHeader;
        ASSERT_TRUE(readHeader.Read(input));
        // Generated protobuf messages have no equality operator, so their serialized bytes are
        // compared.
        EXPECT_EQ(readHeader.GetFileInfo().SerializeAsString(), header.GetFileInfo().SerializeAsString());

        for(const auto& record : records)
        {
            VelkProtocolMessage::PayloadInfo read;
            unsigned size = 0;
            ASSERT_TRUE(input.ReadSizedMessage(&read, &size));
            EXPECT_EQ(read.SerializeAsString(), record.SerializeAsString());
            EXPECT_EQ(size, record.ByteSizeLong());
        }
        for(const auto& blob : blobs)
        {
            SCOPED_TRACE(blob.size());
            // Positions are compared relative to the start of the item, so the check holds
            // wherever in the file the container begins.
            const int position = input.GetCodedStream()->CurrentPosition();
            // Filled beforehand to show that a read replaces the string instead of appending to
            // it, even when the item is empty.
            std::string read = "stale";
            unsigned size = 0;
            ASSERT_TRUE(input.ReadSizedMessage(&read, &size));
            // A plain truth check keeps a mismatch from printing megabytes of binary data.
            EXPECT_TRUE(read == blob);
            EXPECT_EQ(size, blob.size());
            EXPECT_EQ(input.GetCodedStream()->CurrentPosition(), position + 4 + static_cast<int>(blob.size()));
        }
        VelkProtocolMessage::PayloadInfo read;
        ASSERT_TRUE(input.ReadSizedMessage(&read, nullptr));
        EXPECT_EQ(read.type(), "catalogue");

        // Nothing is left behind the last item.
        unsigned size = 0;
        EXPECT_FALSE(input.SkipSizedMessage(&size));
    }

    FileHeader header;
    std::vector<VelkProtocolMessage::PayloadInfo> records;
    std::string large;
    std::vector<std::string> blobs;
    VelkProtocolMessage::PayloadInfo catalogue;
};
} // namespace

TEST(Container, FileAndStringStreamHoldTheSameBytesAndReadBackFromFileOffsetAndBuffer)
{
    const Sample sample;
    TempFolder folder;

    const std::string path = folder.File("sub/folder/container.velk");
    {
        CodedStreamOutput output;
        ASSERT_TRUE(output.DoOpen(path, 0, true, true));
        sample.Write(output);
        EXPECT_TRUE(output.Close());
    }

    // Declared outside the block because the output writes to it until its own destruction, and
    // the text may be taken only after that.
    std::stringstream stream;
    {
        CodedStreamOutput output;
        output.Open(&stream);
        sample.Write(output);
    } // flushed by destruction
    const std::string bytes = stream.str();
    EXPECT_EQ(ReadWholeFile(path), bytes);

    // Behind other bytes in an existing file, written in place at an offset.
    const std::string leading(37, 'x');
    const std::string embeddedPath = folder.File("embedded");
    WriteWholeFile(embeddedPath, leading);
    {
        CodedStreamOutput output;
        // With both flags false the 37 bytes already in the file have to survive; the comparison
        // below would show them cut off or overwritten.
        ASSERT_TRUE(output.DoOpen(embeddedPath, static_cast<int>(leading.size()), false, false));
        sample.Write(output);
        EXPECT_TRUE(output.Close());
    }
    EXPECT_EQ(ReadWholeFile(embeddedPath), leading + bytes);

    {
        SCOPED_TRACE("file");
        CodedStreamInput input;
        ASSERT_TRUE(input.Open(path, 0));
        sample.ExpectReadBack(input);
    }
    {
        SCOPED_TRACE("file at offset");
        CodedStreamInput input;
        ASSERT_TRUE(input.Open(embeddedPath, static_cast<int>(leading.size())));
        sample.ExpectReadBack(input);
    }
    {
        SCOPED_TRACE("buffer");
        CodedStreamInput input;
        ASSERT_TRUE(input.OpenBuffer(AsBytes(bytes), static_cast<int>(bytes.size())));
        sample.ExpectReadBack(input);
    }
}

TEST(Container, SkippingWalksItemsWithoutParsing)
{
    const Sample sample;
    std::stringstream stream;
    {
        CodedStreamOutput output;
        output.Open(&stream);
        sample.Write(output);
    }
    const std::string bytes = stream.str();

    CodedStreamInput input;
    ASSERT_TRUE(input.OpenBuffer(AsBytes(bytes), static_cast<int>(bytes.size())));
    FileHeader header;
    ASSERT_TRUE(header.Read(input));
    int expectedPosition = header.ByteSize();
    unsigned size = 0;
    // Two records and seven blobs are skipped, nine items in all, which leaves the catalogue as
    // the next one.
    for(size_t item = 0; item < sample.records.size() + sample.blobs.size(); ++item)
    {
        ASSERT_TRUE(input.SkipSizedMessage(&size));
        expectedPosition += 4 + static_cast<int>(size);
        EXPECT_EQ(input.GetCodedStream()->CurrentPosition(), expectedPosition);
    }
    // The size still belongs to the last skipped item, the blob of 100 bytes.
    EXPECT_EQ(size, sample.blobs.back().size());
    VelkProtocolMessage::PayloadInfo catalogue;
    // Parsing works again straight after skipping, so a skip ends exactly at the next length
    // prefix.
    ASSERT_TRUE(input.ReadSizedMessage(&catalogue, nullptr));
    EXPECT_EQ(catalogue.type(), "catalogue");
}
