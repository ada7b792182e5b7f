/*
 * Tests the container format from its bytes up: the tag "Velk", a four-byte length, a header
 * message that lists typed entries, then length-prefixed items in the order of those entries.
 * Helpers build containers byte by byte, so writers are compared with known bytes and readers are
 * fed good, cut and mismatched input. The tests go from the header and the coded streams to
 * collection files read by index, then to whole stored objects with an optional "ObjectInfo"
 * record. Failing calls are checked for what they leave behind too: outputs, objects and files
 * have to stay as they were. Tests that touch the disk use their own TempFolder, while reads by
 * index share the one CollectionFileCacheManager of the process.
 */
#include "StorableTestSupport.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/CollectionFileCache.h"
#include "Storage/CollectionFileCacheManager.h"
#include "Storage/FileHeader.h"
#include "Storage/StorableObjectBase.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <vector>

using namespace Orvane;
using namespace Orvane::StorageTest;

namespace
{
// Returns the bytes a header writes, without an item behind them. The check on Close is an EXPECT
// because ASSERT returns without a value and would not compile in a function that returns a
// string.
std::string Written(const FileHeader& header)
{
    // The stream is declared outside the inner block so that it outlives the output writing to it,
    // and its bytes are taken after the output is closed and gone.
    std::stringstream stream;
    {
        CodedStreamOutput output;
        output.Open(&stream);
        header.Write(output);
        EXPECT_TRUE(output.Close());
    }
    return stream.str();
}

// Fills the message directly instead of going through FileHeader, which starts at version 1, so
// that headers of version 0 or 2 can be made as well. The one entry keeps the rest of the header
// plausible, leaving the version as the difference between the cases.
std::string HeaderBytesWithVersion(int version)
{
    VelkProtocolMessage::FileInfo info;
    info.set_velk_file_version(version);
    VelkProtocolMessage::PayloadInfo* payload = info.add_payload_info();
    payload->set_type("A");
    payload->set_num_items(1);
    return "Velk" + SizedItem(info.SerializeAsString());
}

// Takes the string by value, so the caller's good bytes stay intact for the next case. The index
// is unchecked and has to lie inside the string.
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

    // Four tag bytes, four length bytes and nine message bytes make 17. The length is stored low
    // byte first, as 09 00 00 00. The explicit 17 is needed because the literal contains zero
    // bytes, at which a plain C string would end.
    const std::string expectedHeader("Velk\x09\x00\x00\x00\x08\x01\x12\x05\x0A\x01\x41\x18\x01", 17);
    // ByteSize counts the tag and the length prefix along with the message, so it doubles as the
    // offset of the first item in a file that starts with this header.
    EXPECT_EQ(header.ByteSize(), 17);
    EXPECT_EQ(stream.str(), expectedHeader + SizedItem("item")); // the first item's length prefix at offset 17
}

TEST(FileHeader, EmptyHeaderIsTagLengthAndVersionAndReadsBack)
{
    FileHeader header;
    const std::string bytes = Written(header);
    // The message is just the version, two bytes, so the whole header is 4 + 4 + 2 = 10 bytes.
    EXPECT_EQ(bytes, std::string("Velk\x02\x00\x00\x00\x08\x01", 10));
    EXPECT_EQ(header.ByteSize(), 10);

    CodedStreamInput input;
    ASSERT_TRUE(input.OpenBuffer(AsBytes(bytes), static_cast<int>(bytes.size())));
    FileHeader readBack;
    // An entry that is already there has to be gone after the read: Read replaces the header's
    // content and does not merge into it. Merging would leave one entry instead of none.
    readBack.AddPayload("stale", 1, 1);
    EXPECT_TRUE(readBack.Read(input));
    EXPECT_EQ(readBack.GetFileInfo().payload_info_size(), 0);
}

TEST(FileHeader, ReadAcceptsOnlyTheTagAndVersionOne)
{
    const std::string good = HeaderBytesWithVersion(1);
    // One input and whether Read takes it. The name goes into the trace, so a failure tells which
    // input and which source it came from.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    // The tag cases change one byte of a good header, so a check that compares fewer than four
    // bytes would be caught. The two cases with a length of 1000 differ in what is really there:
    // 08 01 is a complete field and is accepted although the data ends early, while a lone 08 is a
    // field without its value and does not parse.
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
    for(const Source source : allSources)
        for(const Case& c : cases)
        {
            SCOPED_TRACE(std::string(SourceName(source)) + ": " + c.name);
            InputOver over(c.bytes, source, folder);
            // Opening succeeds even for the empty input, so the refusals in the table come from
            // Read and not from the opening.
            ASSERT_TRUE(over.opened);
            FileHeader header;
            EXPECT_EQ(header.Read(over.input), c.accepted);
        }
}

// Items have no marker of their own, so a reader finds the first one just by where the header read
// stops. One byte too many or too few would turn item data into a length prefix.
TEST(FileHeader, ReadLeavesTheStreamAtTheFirstItem)
{
    FileHeader header;
    header.AddPayload("First", 2, 1);
    header.AddPayload("ObjectInfo", 0, 1);
    const std::string bytes = Written(header) + SizedItem("payload");

    CodedStreamInput input;
    ASSERT_TRUE(input.OpenBuffer(AsBytes(bytes), static_cast<int>(bytes.size())));
    FileHeader readBack;
    ASSERT_TRUE(readBack.Read(input));
    // The stream position counts from the start of the buffer, so it equals the full header size,
    // tag and length included.
    EXPECT_EQ(input.GetCodedStream()->CurrentPosition(), header.ByteSize());
    ASSERT_EQ(readBack.GetFileInfo().payload_info_size(), 2);
    EXPECT_EQ(readBack.GetFileInfo().payload_info(0).type(), "First");
    EXPECT_EQ(readBack.GetFileInfo().payload_info(0).version(), 2);
    EXPECT_EQ(readBack.GetFileInfo().payload_info(1).type(), "ObjectInfo");

    std::string item;
    // Reading the item proves the position from the other side: its prefix is found exactly there.
    // The size output is optional and may be null.
    EXPECT_TRUE(input.ReadSizedMessage(&item, nullptr));
    EXPECT_EQ(item, "payload");
}

TEST(FileHeader, ReadOnAnUnopenedInputFails)
{
    // Without an Open there is no coded stream to read from; Read has to report that as a failure.
    CodedStreamInput input;
    FileHeader header;
    EXPECT_FALSE(header.Read(input));
}

// A namespace of their own for these helpers: other test files of the program have a Record and a Sample of their own.
namespace ContainerRoundTripTest
{
namespace
{
// A PayloadInfo serves here as a handy message to store as an item. It does not describe an entry
// of the header it is written behind.
VelkProtocolMessage::PayloadInfo Record(const std::string& type, int version, int numItems)
{
    VelkProtocolMessage::PayloadInfo record;
    record.set_type(type);
    record.set_version(version);
    record.set_num_items(numItems);
    return record;
}

// A repeatable pattern that depends on position and seed: with seed 1 it starts 1, 8, 15. As 7 is
// odd, the values run through all 256 bytes before they repeat, zero included, so no byte value
// goes untested in the large items.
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
    // The counts in the header have to match what Write puts out: 2 records, 7 blobs and 1
    // catalogue. Changing any of this content also changes the reference size and fingerprint in
    // WrittenFilesKeepTheirReferenceBytes.
    Sample()
    {
        header.AddPayload("PayloadInfo", 3, 2);
        header.AddPayload("Blob", 0, 7);
        header.AddPayload("ObjectInfo", 0, 1);

        // The negative version takes protobuf's longest varint, ten bytes. The second type has a
        // zero byte inside, and the explicit length 9 keeps what stands behind it.
        records = {Record("first", -7, 1), Record(std::string("with\0zero", 9), 0, 0)};
        large = Bytes(70000, 0);
        constexpr size_t block = 1 << 20;
        // Sizes are 0, 3, 70000, 1048575, 1048577, 3145735 and 100 bytes. The empty blob is
        // nothing but its length prefix, and the small one at the end shows that the stream is
        // still in step after the multi-block item before it.
        blobs = {std::string(),       std::string("\x00\xff\x01", 3), large,        Bytes(block - 1, 1),
                 Bytes(block + 1, 2), Bytes(3 * block + 7, 3),        Bytes(100, 4)};
        catalogue = Record("catalogue", 0, 0);
    }

    // The order is header, records, blobs, catalogue. ExpectReadBack and the skipping test walk
    // the items in this same order, so a change here has to be made there too. The output is left
    // open; closing it is up to the caller.
    void Write(CodedStreamOutput& output) const
    {
        header.Write(output);
        for(const auto& record : records)
            output.WriteSizedMessage(record);
        for(const auto& blob : blobs)
            output.WriteSizedMessage(blob);
        output.WriteSizedMessage(catalogue);
    }

    // Reads a whole sample and checks it item by item. An ASSERT in here leaves just this method,
    // not the calling test, so the caller's next source is still tried after a failure.
    void ExpectReadBack(CodedStreamInput& input) const
    {
        FileHeader readHeader;
        ASSERT_TRUE(readHeader.Read(input));
        // Compares the serialized messages, which covers types, versions and counts of the entries
        // in one step.
        EXPECT_EQ(readHeader.GetFileInfo().SerializeAsString(), header.GetFileInfo().SerializeAsString());

        for(const auto& record : records)
        {
            VelkProtocolMessage::PayloadInfo read;
            unsigned size = 0;
            ASSERT_TRUE(input.ReadSizedMessage(&read, &size));
            EXPECT_EQ(read.SerializeAsString(), record.SerializeAsString());
            // The reported size is that of the item's content; the four bytes of its prefix are
            // not part of it.
            EXPECT_EQ(size, record.ByteSizeLong());
        }
        for(const auto& blob : blobs)
        {
            SCOPED_TRACE(blob.size());
            // Taken before the read, so the check below compares a distance. It holds whatever
            // position the stream starts from, also for a file opened at an offset.
            const int position = input.GetCodedStream()->CurrentPosition();
            // Old content shows that a read replaces the string. For the empty blob nothing is
            // copied, and "stale" would remain if the string were not cleared.
            std::string read = "stale";
            unsigned size = 0;
            ASSERT_TRUE(input.ReadSizedMessage(&read, &size));
            // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both strings on a
            // mismatch, up to 3 MiB each.
            EXPECT_TRUE(read == blob);
            EXPECT_EQ(size, blob.size());
            // Prefix and content are consumed together: the empty blob moves the stream by 4, the
            // 100-byte one by 104.
            EXPECT_EQ(input.GetCodedStream()->CurrentPosition(), position + 4 + static_cast<int>(blob.size()));
        }
        VelkProtocolMessage::PayloadInfo read;
        ASSERT_TRUE(input.ReadSizedMessage(&read, nullptr));
        EXPECT_EQ(read.type(), "catalogue");

        // Nothing is left behind the last item.
        unsigned size = 0;
        // Skipping needs a further length prefix. Its failure shows that the stream stands at the
        // very end, so neither the writer nor the reader left bytes over.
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
    // One sample goes through three writers and three readers. The string stream's bytes are the
    // common measure: the plain file has to equal them, the embedded file has to equal them behind
    // its leading bytes, and the buffer is read from them.
    const Sample sample;
    TempFolder folder;

    const std::string path = folder.File("sub/folder/container.velk");
    {
        CodedStreamOutput output;
        // The folders sub/folder do not exist yet, so this open has to create them before it can
        // create the file.
        ASSERT_TRUE(output.DoOpen(path, 0, true, true));
        sample.Write(output);
        EXPECT_TRUE(output.Close());
    }

    // Declared before the block so that it outlives the output. The bytes are read after the
    // block, because a CodedStreamOutput holds data back until it is closed or destroyed.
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
    // The file has to exist with its 37 bytes before it is opened at offset 37, since the output
    // keeps what is already there and adds nothing in front of the offset.
    WriteWholeFile(embeddedPath, leading);
    {
        CodedStreamOutput output;
        ASSERT_TRUE(output.DoOpen(embeddedPath, static_cast<int>(leading.size()), false, false));
        sample.Write(output);
        EXPECT_TRUE(output.Close());
    }
    // Checks both halves at once: the leading bytes survive, and the container does not depend on
    // where in a file it stands.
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
        // The offset has to be the one used for writing. At 0 the reader would meet the filler
        // bytes instead of the tag.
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

namespace
{
// FNV-1a, 64 bits: a fingerprint of bytes too many to keep in the test.
uint64_t Fingerprint(const std::string& bytes)
{
    // The hash is taken xor first, then multiplied, and the product wraps at 64 bits as unsigned
    // arithmetic does. The cast to unsigned char matters where char is signed: byte 0xff would
    // otherwise widen to all ones and change the upper bits of the hash.
    uint64_t hash = 0xcbf29ce484222325u;
    for(const char byte : bytes)
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3u;
    return hash;
}

// Two lower-case digits per byte, high half first, so 'V' (0x56) becomes "56". Without the casts a
// byte above 0x7f could give a negative index into the digits.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for(const char byte : bytes)
    {
        hex.push_back(digits[static_cast<unsigned char>(byte) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(byte) & 15]);
    }
    return hex;
}
} // namespace

// Reference bytes of files the writers produced: a change to the streams leaves every written byte as it was.
TEST(Container, WrittenFilesKeepTheirReferenceBytes)
{
    TempFolder folder;
    const std::string samplePath = folder.File("sample");
    {
        CodedStreamOutput output;
        ASSERT_TRUE(output.DoOpen(samplePath, 0, true, false));
        Sample().Write(output);
        ASSERT_TRUE(output.Close());
    }
    const std::string sample = ReadWholeFile(samplePath);
    // The size adds up from the sample: 55 bytes of header, 42 bytes in the three messages,
    // 5312990 bytes in the blobs, and 10 prefixes of 4 bytes make 5313127. A wrong size points to
    // framing or lost data; a right size with a wrong fingerprint points to changed content.
    EXPECT_EQ(sample.size(), 5313127u);
    EXPECT_EQ(Fingerprint(sample), 4721796397904166405u);

    const std::string objectPath = folder.File("object");
    const VelkProtocolMessage::ObjectInfo info = MakeInfo("Pad", "warm");
    // Stored with version 3 and a record, so the reference covers an entry version that is not
    // zero, the object's item and the record's item in one short file.
    ASSERT_TRUE(StoredText("a stored text", 3).WriteToFile(objectPath, &info));
    EXPECT_EQ(
        Hex(ReadWholeFile(objectPath)),
        "56656c6b29000000080112150a0f537472696e67506172616d6574657210031801120e0a0a4f626a656374496e666f18010f0000"
        "000a0d612073746f7265642074657874280000000a1056656c6b020000000006010007000000120350616472066272696768747804"
        "aa01047761726d");
}

// Skipping relies on the length prefixes alone, so messages and raw byte strings are passed in the
// same way.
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
    // The running position starts behind the header and grows by 4 plus the reported size per
    // item, which ties the size that SkipSizedMessage returns to the distance it moves.
    int expectedPosition = header.ByteSize();
    unsigned size = 0;
    for(size_t item = 0; item < sample.records.size() + sample.blobs.size(); ++item)
    {
        ASSERT_TRUE(input.SkipSizedMessage(&size));
        expectedPosition += 4 + static_cast<int>(size);
        EXPECT_EQ(input.GetCodedStream()->CurrentPosition(), expectedPosition);
    }
    // After nine skips the last size is that of the last blob, 100. That the catalogue then parses
    // shows the stream stopped on an item boundary.
    EXPECT_EQ(size, sample.blobs.back().size());
    VelkProtocolMessage::PayloadInfo catalogue;
    ASSERT_TRUE(input.ReadSizedMessage(&catalogue, nullptr));
    EXPECT_EQ(catalogue.type(), "catalogue");
}
} // namespace ContainerRoundTripTest

namespace
{
// Describes one run of objects for Collection, which turns it into two header entries: one for the
// objects and one for their records.
struct Group
{
    std::string type;
    int version;
    std::vector<std::string> texts; // one item and one record per text
};

/** A collection file: per group an entry of object items followed by an "ObjectInfo" entry of their records. */
std::string Collection(const std::vector<Group>& groups)
{
    // Group g takes entry 2g for its objects and 2g + 1 for its records, so the third group's
    // objects are at payload index 4. The tests below use such indexes as bare numbers.
    std::vector<Entry> entries;
    std::vector<std::string> items;
    for(const Group& group : groups)
    {
        const int count = static_cast<int>(group.texts.size());
        entries.emplace_back(group.type, group.version, count);
        entries.emplace_back(objectInfo, 0, count);
        // All objects of the group come first and all records after them, hence two loops. Writing
        // them in pairs would no longer match the two entries, which each declare a run of count
        // items.
        for(const std::string& text : group.texts)
            items.push_back(TextItem(text));
        for(const std::string& text : group.texts)
            items.push_back(MakeInfo("record of " + text).SerializeAsString());
    }
    return Container(entries, items);
}

/** A collection of count empty items under one entry. */
std::string EmptyItems(int count)
{
    // Each item is empty and takes just the four bytes of its prefix, so files with 100000 items
    // stay below half a megabyte.
    return Container({{"StringParameter", 0, count}}, std::vector<std::string>(static_cast<size_t>(count)));
}
} // namespace

// Builds the expected offsets from the raw bytes instead of the stream classes, so an error shared
// by writer and index would still show up.
TEST(CollectionFileCache, RecordsTheOffsetOfEveryDeclaredItem)
{
    TempFolder folder;
    const std::string path = folder.File("collection");
    const Group group{"StringParameter", 0, {"a", "longer text", ""}};
    const std::string bytes = Collection({group});
    WriteWholeFile(path, bytes);

    CollectionFileCache cache;
    ASSERT_TRUE(cache.ReadCollectionFileInfo(path));
    // Three texts give three objects and three records, and the total counts both.
    EXPECT_EQ(cache.GetNumItems(), 6);
    ASSERT_EQ(cache.GetFileHeader().GetFileInfo().payload_info_size(), 2);

    // Offsets follow from the sizes of the items before them, starting right after the header.
    uint32_t expected = static_cast<uint32_t>(cache.GetFileHeader().ByteSize());
    for(int payload = 0; payload < 2; ++payload)
    {
        const std::vector<uint32_t>& offsets = cache.GetItemOffsets(payload);
        ASSERT_EQ(offsets.size(), 3u);
        for(int item = 0; item < 3; ++item)
        {
            EXPECT_EQ(offsets[item], expected);
            // Reads just the low two bytes of the prefix, which is enough as the items here are
            // far shorter than 65536 bytes.
            const uint32_t length = static_cast<uint8_t>(bytes[expected]) | static_cast<uint8_t>(bytes[expected + 1])
                                                                                << 8;
            // The offset recorded for an item is that of its length prefix, so the next item lies
            // 4 plus the length further on.
            expected += 4 + length;
        }
    }
    // The sum ending at the file size confirms that the six items fill the file to its last byte.
    EXPECT_EQ(expected, bytes.size());

    // A collection without entries is valid: reading it succeeds with no items and is not taken
    // for a failure.
    WriteWholeFile(path, Container({}, {}));
    CollectionFileCache empty;
    EXPECT_TRUE(empty.ReadCollectionFileInfo(path));
    EXPECT_EQ(empty.GetNumItems(), 0);
}

// An index is built for the whole file or not at all. A partly walked file would yield offsets for
// some items and none for others that its header declares.
TEST(CollectionFileCache, FileThatCannotBeWalkedCompletelyIsRefused)
{
    const std::string whole = Collection({{"StringParameter", 0, {"a", "b"}}});
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The cases fail at different points of the walk: one byte missing from the last item, a third
    // item that is not there, a count of -1, a count of 2147483647 with a single item behind it, a
    // prefix of 1000 with five bytes behind it, and a header that stops after its tag.
    const Case cases[] = {
        {"last item cut short", whole.substr(0, whole.size() - 1)},
        {"fewer items than declared", Container({{"StringParameter", 0, 3}}, {TextItem("a"), TextItem("b")})},
        {"negative item count", Container({{"StringParameter", 0, -1}}, {})},
        {"huge item count", Container({{"StringParameter", 0, 0x7fffffff}}, {TextItem("a")})},
        {"length prefix past the end", Container({{"StringParameter", 0, 1}}, {}) + SizedItem(1000, "short")},
        {"bad header", "Velk"},
    };
    TempFolder folder;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteWholeFile(folder.File("collection"), c.bytes);
        CollectionFileCache cache;
        EXPECT_FALSE(cache.ReadCollectionFileInfo(folder.File("collection")));

        // The manager has to return null and stay empty. A cached failure would be handed out on
        // the next lookup and would distort the item total that eviction works with.
        CollectionFileCacheManager manager;
        EXPECT_EQ(manager.FindOrCreateCollectionFileCache(folder.File("collection")), nullptr);
        EXPECT_EQ(manager.GetNumCaches(), 0);
    }
    CollectionFileCache cache;
    EXPECT_FALSE(cache.ReadCollectionFileInfo(folder.File("missing")));
}

// An object's record is found by position: item i of the entry right after the object's own. The
// names "record of ..." make a wrong pairing visible.
TEST(CollectionFile, ItemsAreReadByIndexWithTheirRecords)
{
    TempFolder folder;
    const std::string path = folder.File("collection");
    WriteWholeFile(path, Collection({{"StringParameter", 0, {"zero", "one", "two"}},
                                     {"Other", 1, {"other"}},
                                     {"StringParameter", 0, {"second group"}}}));

    // Payload 4 is the third group, since each group takes two entries. Its type equals that of
    // payload 0, so the read has to go by index and not by the first matching type.
    for(const auto& [payload, item, text] : {std::tuple<int, int, std::string>{0, 0, "zero"},
                                             {0, 2, "two"},
                                             {0, 1, "one"}, // backwards in the file
                                             {4, 0, "second group"}})
    {
        SCOPED_TRACE(text);
        StoredText read;
        VelkProtocolMessage::ObjectInfo info;
        ASSERT_TRUE(read.ReadFromCollectionFile(path, payload, item, &info));
        EXPECT_EQ(read.text, text);
        EXPECT_EQ(info.name(), "record of " + text);

        // A null record pointer reads the object alone, from the same position as before.
        StoredText withoutRecord;
        ASSERT_TRUE(withoutRecord.ReadFromCollectionFile(path, payload, item, nullptr));
        EXPECT_EQ(withoutRecord.text, text);
    }
    // The reads above went through the manager shared by the process, which therefore holds this
    // file now.
    EXPECT_TRUE(CollectionFileCacheManager::GetInstance()->IsCached(path));
    EXPECT_EQ(CollectionFileCacheManager::GetInstance(), CollectionFileCacheManager::GetInstance());
}

TEST(CollectionFile, ReadsOutOfRangeOrOfAnotherKindFailAndChangeNothing)
{
    TempFolder folder;
    const std::string path = folder.File("collection");
    WriteWholeFile(path, Collection({{"StringParameter", 0, {"zero", "one"}}, {"Other", 0, {"other"}}}));
    // Object entries whose record entry is missing, short, or holds an item that does not parse.
    const std::string unpaired = folder.File("unpaired");
    // Entry 0 holds "a" and "b" but entry 1 has a record just for "a". Entry 2 holds "c" and an
    // item that announces nine bytes of text and has five, and no record entry follows it.
    WriteWholeFile(unpaired, Container({{"StringParameter", 0, 2}, {objectInfo, 0, 1}, {"StringParameter", 0, 2}},
                                       {TextItem("a"), TextItem("b"), MakeInfo("a").SerializeAsString(), TextItem("c"),
                                        std::string("\x0a\x09short", 7)}));

    struct Case
    {
        const char* name;
        std::string path;
        int payload;
        int item;
        bool withRecord;
        int version;
    };
    // The collection has four entries, so 4 is the first index past the end and 1 is a record
    // entry. The object's version is a column of its own because a type that fits is not enough:
    // the file's entry has version 0 and an object of version 1 refuses it.
    const Case cases[] = {
        {"negative payload index", path, -1, 0, false, 0},
        {"payload index past the end", path, 4, 0, false, 0},
        {"negative item index", path, 0, -1, false, 0},
        {"item index past the entry", path, 0, 2, false, 0},
        {"entry of another type", path, 2, 0, false, 0},
        {"record entry as the object", path, 1, 0, false, 0},
        {"other version", path, 0, 0, false, 1},
        {"record entry holds fewer items", unpaired, 0, 1, true, 0},
        {"no record entry after the last", unpaired, 2, 0, true, 0},
        {"item that does not parse", unpaired, 2, 1, false, 0},
        {"missing file", folder.File("missing"), 0, 0, false, 0},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoredText read("untouched", c.version);
        VelkProtocolMessage::ObjectInfo info = MakeInfo("kept");
        EXPECT_FALSE(read.ReadFromCollectionFile(c.path, c.payload, c.item, c.withRecord ? &info : nullptr));
        EXPECT_EQ(read.text, "untouched");
        // The counter stays 0 because a failed read must not hand its message to the object, even
        // where the object item itself could be read and just its record was missing.
        EXPECT_EQ(read.recalls, 0);
        EXPECT_EQ(info.name(), "kept");
    }

    // The same items can be read where they are complete.
    StoredText read;
    VelkProtocolMessage::ObjectInfo info;
    EXPECT_TRUE(read.ReadFromCollectionFile(unpaired, 0, 0, &info));
    EXPECT_TRUE(read.ReadFromCollectionFile(unpaired, 0, 1, nullptr));
    EXPECT_TRUE(read.ReadFromCollectionFile(unpaired, 2, 0, nullptr));
}

TEST(CollectionFileCacheManager, EvictsTheOldestAddedFilesBeyondTheItemLimit)
{
    TempFolder folder;
    const std::string a = folder.File("a"), b = folder.File("b"), c = folder.File("c"), d = folder.File("d"),
                      e = folder.File("e");
    WriteWholeFile(a, EmptyItems(60000));
    WriteWholeFile(b, EmptyItems(30000));
    WriteWholeFile(c, EmptyItems(10000));
    WriteWholeFile(d, EmptyItems(100001));
    WriteWholeFile(e, EmptyItems(1));

    // A manager of its own starts empty. The shared one may already hold files from other tests,
    // which would upset the exact counts below.
    CollectionFileCacheManager manager;
    // Kept to show by address that the second lookup returns the same index. It is not used any
    // more once A has been evicted.
    const CollectionFileCache* cachedA = manager.FindOrCreateCollectionFileCache(a);
    ASSERT_NE(cachedA, nullptr);
    ASSERT_NE(manager.FindOrCreateCollectionFileCache(b), nullptr);
    ASSERT_NE(manager.FindOrCreateCollectionFileCache(c), nullptr);
    // 60000 + 30000 + 10000 is exactly 100000. The limit is on indexed items, not on files, and a
    // total that equals it is allowed.
    EXPECT_EQ(manager.GetTotalNumItems(), 100000); // exactly at the limit: nothing evicted
    EXPECT_EQ(manager.GetNumCaches(), 3);

    // A lookup returns the cached index and does not renew it: one more item evicts A, the oldest added.
    EXPECT_EQ(manager.FindOrCreateCollectionFileCache(a), cachedA);
    ASSERT_NE(manager.FindOrCreateCollectionFileCache(e), nullptr);
    EXPECT_FALSE(manager.IsCached(a));
    EXPECT_TRUE(manager.IsCached(b));
    // With E the total would be 100001, so A goes and 30000 + 10000 + 1 remain. Had the lookup
    // renewed A, B would have been evicted instead.
    EXPECT_EQ(manager.GetTotalNumItems(), 40001);

    // An evicted file is read again, evicting only as many of the oldest as it needs.
    const CollectionFileCache* again = manager.FindOrCreateCollectionFileCache(a);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetNumItems(), 60000);
    EXPECT_FALSE(manager.IsCached(b));
    EXPECT_TRUE(manager.IsCached(c));
    // Adding A's 60000 to 40001 gives 100001, one too many. Dropping B, now the oldest, is enough
    // and leaves 70001 in C, E and A.
    EXPECT_EQ(manager.GetTotalNumItems(), 70001);
    EXPECT_EQ(manager.GetNumCaches(), 3);

    // A file larger than the limit is kept alone.
    ASSERT_NE(manager.FindOrCreateCollectionFileCache(d), nullptr);
    EXPECT_EQ(manager.GetNumCaches(), 1);
    // No eviction can bring 100001 items under the limit. All the others go and D stays, so that
    // reading from such a file still works.
    EXPECT_EQ(manager.GetTotalNumItems(), 100001);
}

// The cache goes by path, so it must notice that the file behind a path has changed. Here the
// second file has longer items and one more of them, which moves the offsets of objects and
// records alike.
TEST(CollectionFileCacheManager, ChangedFileIsIndexedAgain)
{
    TempFolder folder;
    const std::string path = folder.File("collection");
    WriteWholeFile(path, Collection({{"StringParameter", 0, {"a", "b"}}}));
    StoredText read;
    ASSERT_TRUE(read.ReadFromCollectionFile(path, 0, 1, nullptr));
    EXPECT_EQ(read.text, "b");

    // Stale offsets would point into the middle of other items.
    WriteWholeFile(path, Collection({{"StringParameter", 0, {"a much longer first text", "new b", "c"}}}));
    VelkProtocolMessage::ObjectInfo info;
    // Asking for the record too checks the second entry's offsets, which shift with the sizes and
    // the number of the objects in front of it.
    ASSERT_TRUE(read.ReadFromCollectionFile(path, 0, 1, &info));
    EXPECT_EQ(read.text, "new b");
    EXPECT_EQ(info.name(), "record of new b");
    // Item 2 exists just in the new file; an index kept from the old one would refuse it as out of
    // range.
    ASSERT_TRUE(read.ReadFromCollectionFile(path, 0, 2, nullptr));
    EXPECT_EQ(read.text, "c");
}

namespace
{
// The count must not exceed the size. Otherwise the unsigned subtraction wraps to a huge length
// and substr returns the string uncut.
std::string WithoutLastBytes(const std::string& bytes, size_t count)
{
    return bytes.substr(0, bytes.size() - count);
}

// Serves two purposes: the item bytes of a record for Container, and a value to compare, as
// protobuf messages have no == of their own.
std::string Serialized(const VelkProtocolMessage::ObjectInfo& info)
{
    return info.SerializeAsString();
}
} // namespace

// The first entry is the object itself, so the search for a record starts at the second one and
// stops at the first "ObjectInfo" it meets.
TEST(ObjectInfoFile, RecordIsReadFromTheFirstObjectInfoEntryAfterTheFirst)
{
    const std::string first = Serialized(MakeInfo("first item"));
    const std::string second = Serialized(MakeInfo("second item"));
    const std::string third = Serialized(MakeInfo("third item"));
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* expectedName; // null: no record found
    };
    // Reaching the record means skipping one item for each entry before it. That is why a "Gap"
    // entry without its item fails: the stream ends before the record's place is reached. The case
    // with "ObjectInfo" at index 0 and 1 has to give the second, even though the first would parse
    // just as well.
    const Case cases[] = {
        {"object file", Container({{"Program", 2, 1}, {objectInfo, 0, 1}}, {TextItem("p"), second}), "second item"},
        {"record at index 0 is not taken", Container({{objectInfo, 0, 1}, {objectInfo, 0, 1}}, {first, second}),
         "second item"},
        {"first of two records",
         Container({{"A", 0, 1}, {objectInfo, 0, 1}, {objectInfo, 0, 1}}, {first, second, third}), "second item"},
        {"only at index 0", Container({{objectInfo, 0, 1}}, {first}), nullptr},
        {"no record", Container({{"Program", 2, 1}, {"Other", 0, 1}}, {TextItem("p"), second}), nullptr},
        {"record cut short",
         WithoutLastBytes(Container({{"Program", 2, 1}, {objectInfo, 0, 1}}, {TextItem("p"), second}), 2), nullptr},
        {"item before the record missing", Container({{"Program", 2, 1}, {"Gap", 0, 1}, {objectInfo, 0, 1}}, {first}),
         nullptr},
        {"no header", "Velk", nullptr},
    };

    TempFolder folder;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteWholeFile(folder.File("file"), c.bytes);
        for(const bool fromFile : {true, false})
        {
            VelkProtocolMessage::ObjectInfo info = MakeInfo("kept");
            std::string type = "kept";
            const bool read = fromFile ? StorableObjectBase::ReadObjectInfoFromFile(folder.File("file"), &info, &type)
                                       : StorableObjectBase::ReadObjectInfoFromBuffer(c.bytes, &info, &type);
            // The file and the buffer variant have to agree, as both are held to the same expected
            // result.
            ASSERT_EQ(read, c.expectedName != nullptr);
            if(read)
            {
                EXPECT_EQ(info.name(), c.expectedName);
                // The type reported is that of the first entry, not of the record's entry. For the
                // object file it is "Program".
                EXPECT_EQ(type, EntriesOf(c.bytes).size() ? std::get<0>(EntriesOf(c.bytes)[0]) : "");
            }
            else
            {
                // A failed read must touch neither output, also when it fails late, as with the
                // record that is cut by two bytes.
                EXPECT_EQ(Serialized(info), Serialized(MakeInfo("kept")));
                EXPECT_EQ(type, "kept");
            }
        }
    }

    VelkProtocolMessage::ObjectInfo info;
    EXPECT_TRUE(StorableObjectBase::ReadObjectInfoFromBuffer(cases[0].bytes, &info)); // first type not asked for
    EXPECT_FALSE(StorableObjectBase::ReadObjectInfoFromFile(folder.File("missing"), &info, nullptr));
}

// The record is the last item of an object file, so its length can change without moving anything
// else. What has to hold is that the part in front stays the same and that the file ends where the
// new record ends.
TEST(ObjectInfoFile, RewrittenRecordKeepsTheFileValidWhetherItShrinksOrGrows)
{
    TempFolder folder;
    const std::string path = folder.File("sound");
    const VelkProtocolMessage::ObjectInfo original = MakeInfo("Original", std::string(200, 'o'));
    ASSERT_TRUE(StoredText("the sound").WriteToFile(path, &original));
    const std::string before = ReadWholeFile(path);
    // Start of the record's length prefix: the file size less the record and the four bytes before
    // it.
    const size_t recordOffset = before.size() - 4 - original.ByteSizeLong();

    // The passes build on each other. The first shrinks the record from its 200-byte note to none,
    // and the later ones grow it again, the last far beyond the original length.
    for(const size_t noteLength : {size_t(0), size_t(5), size_t(200), size_t(5000)})
    {
        SCOPED_TRACE("note of " + std::to_string(noteLength) + " bytes");
        const VelkProtocolMessage::ObjectInfo replacement = MakeInfo("Renamed", std::string(noteLength, 'n'));
        ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToFile(path, replacement));

        const std::string after = ReadWholeFile(path);
        EXPECT_EQ(after.size(), recordOffset + 4 + replacement.ByteSizeLong()); // no tail of a longer record
        EXPECT_EQ(after.substr(0, recordOffset), before.substr(0, recordOffset));

        StoredText read;
        VelkProtocolMessage::ObjectInfo readInfo;
        ASSERT_TRUE(read.ReadFromFile(path, &readInfo));
        EXPECT_EQ(read.text, "the sound");
        EXPECT_EQ(Serialized(readInfo), Serialized(replacement));
    }
    // Checked after all four rewrites: none of them may leave a helper file beside the target.
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"sound"});
}

TEST(ObjectInfoFile, RecordIsNotRewrittenIntoAFileThatDoesNotEndWithOne)
{
    const std::string record = Serialized(MakeInfo("old"));
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // Replacing the record in place of the file's end is possible if one record item is the last
    // thing in the file. The cases break that in turn: no record, an entry after it, several
    // records, a cut record, a skipped item that is not there, header bytes that do not parse, and
    // no bytes at all.
    const Case cases[] = {
        {"no record entry", Container({{"Program", 0, 1}}, {TextItem("p")})},
        {"record entry not last",
         Container({{"Program", 0, 1}, {objectInfo, 0, 1}, {"After", 0, 1}}, {TextItem("p"), record, TextItem("a")})},
        {"collection: items follow the record's place",
         Container({{"Program", 0, 2}, {objectInfo, 0, 2}}, {TextItem("p0"), TextItem("p1"), record, record})},
        {"record cut short",
         WithoutLastBytes(Container({{"Program", 0, 1}, {objectInfo, 0, 1}}, {TextItem("p"), record}), 2)},
        {"item before the record missing", Container({{"Program", 0, 1}, {"Gap", 0, 1}, {objectInfo, 0, 1}}, {record})},
        {"bad header", std::string("Velk\x03\0\0\0abc", 11)},
        {"empty", ""},
    };

    TempFolder folder;
    const std::string path = folder.File("file");
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteWholeFile(path, c.bytes);
        EXPECT_FALSE(StorableObjectBase::WriteObjectInfoToFile(path, MakeInfo("new")));
        // A refusal has to come before the file is altered. The file is compared byte for byte,
        // and the folder must hold nothing but it.
        EXPECT_EQ(ReadWholeFile(path), c.bytes);
        EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"file"});
    }

    // A rewrite needs an existing file and must not create one, as a record alone would not make
    // an object file.
    EXPECT_FALSE(StorableObjectBase::WriteObjectInfoToFile(folder.File("missing"), MakeInfo("new")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
}

TEST(ObjectInfoFile, FailedRewriteLeavesTheFileAndARewriteKeepsItsPermissions)
{
    TempFolder folder;
    const std::string path = folder.File("sound");
    const VelkProtocolMessage::ObjectInfo original = MakeInfo("Original");
    ASSERT_TRUE(StoredText(std::string(3000, 's')).WriteToFile(path, &original));
    // 0640 differs from the 0644 or 0600 that a newly created file commonly gets, so a replacement
    // that forgets the old mode would show.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string before = ReadWholeFile(path);

    {
        // The file is more than 3000 bytes long, so writing it anew runs into the limit of 1024.
        // The block ends the limit before the next rewrite, which has to succeed.
        FileSizeLimit limit(1024);
        EXPECT_FALSE(StorableObjectBase::WriteObjectInfoToFile(path, MakeInfo("Lost")));
    }
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"sound"});

    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToFile(path, MakeInfo("Kept mode")));
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits of st_mode and keeps the permission bits, including
    // set-user-id, set-group-id and sticky.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // Through a symbolic link the link stays and the file it names is rewritten.
    const std::string link = folder.File("link");
    // The link's target is relative and counts from the folder of the link, not from the working
    // directory of the test. A rewrite that resolves it any other way would not find the file.
    std::filesystem::create_symlink("sound", link);
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToFile(link, MakeInfo("Through the link")));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    VelkProtocolMessage::ObjectInfo info;
    // Read through the real path, so a rewrite that had put a new file in the link's place would
    // leave the old record here and be noticed.
    ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(path, &info, nullptr));
    EXPECT_EQ(info.name(), "Through the link");
}

TEST(ObjectInfoFile, BufferCopyReplacesEveryRecordItem)
{
    const std::string oldRecord = Serialized(MakeInfo("old"));
    const VelkProtocolMessage::ObjectInfo info = MakeInfo("new", "longer than the old one");
    const std::string newRecord = Serialized(info);

    // Old and new record differ in length, so the copy has to write a new length prefix as well as
    // new content.
    const std::string withRecord = Container({{"Program", 1, 1}, {objectInfo, 0, 1}}, {TextItem("p"), oldRecord});
    std::string out;
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToBuffer(out, withRecord, info));
    EXPECT_EQ(out, Container({{"Program", 1, 1}, {objectInfo, 0, 1}}, {TextItem("p"), newRecord}));

    // The application's files declare no items for an entry that still has one.
    const std::string declaredZero =
        Container({{"ExtendedFileInfo", 0, 0}, {"Bank", 0, 1}, {objectInfo, 0, 1}}, {"ext", TextItem("b"), oldRecord});
    // The entry says 0 items but has "ext" behind it. The copy goes by one item per entry here;
    // trusting the count would take "ext" for the bank's item and put the record in the wrong
    // place.
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToBuffer(out, declaredZero, info));
    EXPECT_EQ(out, Container({{"ExtendedFileInfo", 0, 0}, {"Bank", 0, 1}, {objectInfo, 0, 1}},
                             {"ext", TextItem("b"), newRecord}));

    // Without a record entry the copy is byte for byte.
    const std::string withoutRecord = Container({{"Program", 1, 1}, {"Other", 2, 1}}, {TextItem("p"), "other"});
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToBuffer(out, withoutRecord, info));
    EXPECT_EQ(out, withoutRecord);

    // The source may be the output itself.
    std::string same = withRecord;
    // Source and output are the same string, so the function must not clear or fill the output
    // while it is still reading the source.
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToBuffer(same, same, info));
    EXPECT_EQ(same, Container({{"Program", 1, 1}, {objectInfo, 0, 1}}, {TextItem("p"), newRecord}));

    // One byte short, a tag alone, bytes behind the last item, and nothing at all. The trailing
    // bytes count as damage too, since a copy that dropped them silently would lose data.
    for(const std::string& bad : {withRecord.substr(0, withRecord.size() - 1), std::string("Velk"),
                                  withRecord + "trailing bytes", std::string()})
    {
        out = "kept";
        EXPECT_FALSE(StorableObjectBase::WriteObjectInfoToBuffer(out, bad, info));
        EXPECT_EQ(out, "kept");
    }
}

namespace
{
// Compares serialized bytes, as protobuf messages have no == of their own.
bool SameInfo(const VelkProtocolMessage::ObjectInfo& a, const VelkProtocolMessage::ObjectInfo& b)
{
    return a.SerializeAsString() == b.SerializeAsString();
}
} // namespace

// The base class gives the answers for a type that stores nothing: reads and writes fail and leave
// the caller's buffer alone, and the default settings report failure.
TEST(StorableObjectBase, BaseStoresNothingAndIsNamedUnknown)
{
    StorableObjectBase base;
    std::string buffer = "kept";
    EXPECT_STREQ(base.GetStorageTypeName(), "Unknown");
    EXPECT_EQ(base.GetStorageVersion(), 0);
    EXPECT_EQ(base.GetObjectInfo(), nullptr);
    EXPECT_FALSE(base.IsStorable());
    EXPECT_FALSE(base.ReadFromBuffer("anything"));
    EXPECT_FALSE(base.WriteToBuffer(&buffer));
    EXPECT_EQ(buffer, "kept");
    EXPECT_EQ(base.DebugString(), "");
    EXPECT_FALSE(base.HasDefaultSettings());
    EXPECT_FALSE(base.WriteAsDefaults());
    EXPECT_FALSE(base.RecallDefaultSettings());

    // Only a first entry named "Unknown" passes its header check.
    for(const auto& [type, accepted] :
        {std::pair<std::string, bool>{"Unknown", true}, {"unknown", false}, {"Unknow", false}})
    {
        SCOPED_TRACE(type);
        const std::string bytes = Container({{type, 0, 1}}, {""});
        CodedStreamInput input;
        FileHeader header;
        ASSERT_TRUE(input.OpenBuffer(AsBytes(bytes), static_cast<int>(bytes.size())));
        // The name has to match exactly: another case or a mere prefix is refused. The last
        // argument is false here, as the file has no record entry.
        EXPECT_EQ(base.ReadHeaderAndConfirmValidFile(input, header, false), accepted);
    }
}

TEST(TypedStorableObjectBase, StoresThroughItsMessageNamedWithoutThePackage)
{
    StoredText stored("hello");
    // The name is that of the message type without its package VelkProtocolMessage. It is also
    // what the header of a stored file holds, so renaming the message would make existing files
    // unreadable.
    EXPECT_STREQ(stored.GetStorageTypeName(), "StringParameter");
    EXPECT_TRUE(stored.IsStorable());
    EXPECT_NE(stored.DebugString().find("hello"), std::string::npos);

    std::string buffer;
    ASSERT_TRUE(stored.WriteToBuffer(&buffer));
    // WriteToBuffer gives the bare message, with neither header nor length prefix. It is read back
    // with ReadFromBuffer, while ReadFromFileBuffer expects the bytes of a whole file.
    EXPECT_EQ(buffer, TextItem("hello"));
    EXPECT_FALSE(stored.WriteToBuffer(nullptr));

    StoredText read("old");
    ASSERT_TRUE(read.ReadFromBuffer(buffer));
    EXPECT_EQ(read.text, "hello");
    EXPECT_EQ(read.recalls, 1);

    // A buffer that does not parse is not recalled.
    EXPECT_FALSE(read.ReadFromBuffer(std::string("\x0a\x09short", 7)));
    EXPECT_EQ(read.text, "hello");
    EXPECT_EQ(read.recalls, 1);
}

TEST(StorableObjectBase, ObjectFileWithRecordRoundTripsThroughFileAndBuffer)
{
    TempFolder folder;
    const std::string path = folder.File("sounds/bright/pad.stored");
    const StoredText written("a stored text", 3);
    const VelkProtocolMessage::ObjectInfo info = MakeInfo("Pad", "warm");

    ASSERT_TRUE(written.WriteToFile(path, &info)); // folders are created
    const std::string bytes = ReadWholeFile(path);
    // The object's entry carries the object's version, 3, while the record's entry has version 0.
    // Both hold one item.
    EXPECT_EQ(EntriesOf(bytes), (std::vector<Entry>{{"StringParameter", 3, 1}, {objectInfo, 0, 1}}));

    for(const bool fromFile : {true, false})
    {
        SCOPED_TRACE(fromFile ? "file" : "buffer");
        // The reading object needs version 3 like the file; with another version the header check
        // would refuse it.
        StoredText read("", 3);
        VelkProtocolMessage::ObjectInfo readInfo;
        ASSERT_TRUE(fromFile ? read.ReadFromFile(path, &readInfo) : read.ReadFromFileBuffer(bytes, &readInfo));
        EXPECT_EQ(read.text, "a stored text");
        EXPECT_EQ(read.recalls, 1);
        EXPECT_TRUE(SameInfo(readInfo, info));

        // Without a request the record is ignored.
        StoredText withoutRecord("", 3);
        ASSERT_TRUE(fromFile ? withoutRecord.ReadFromFile(path, nullptr)
                             : withoutRecord.ReadFromFileBuffer(bytes, nullptr));
        EXPECT_EQ(withoutRecord.text, "a stored text");
    }
}

TEST(StorableObjectBase, ObjectFileWithoutRecordHasOneEntryAndRefusesARecordRequest)
{
    TempFolder folder;
    const std::string path = folder.File("plain");
    ASSERT_TRUE(StoredText("plain").WriteToFile(path, nullptr));
    EXPECT_EQ(EntriesOf(ReadWholeFile(path)), (std::vector<Entry>{{"StringParameter", 0, 1}}));

    StoredText read("untouched");
    VelkProtocolMessage::ObjectInfo info = MakeInfo("kept");
    // A record that was asked for and is not there fails the whole read, and it does so before the
    // object is changed. The caller does not end up with a new object beside an old record.
    EXPECT_FALSE(read.ReadFromFile(path, &info));
    EXPECT_EQ(read.text, "untouched");
    EXPECT_EQ(read.recalls, 0);
    EXPECT_TRUE(SameInfo(info, MakeInfo("kept")));

    ASSERT_TRUE(read.ReadFromFile(path, nullptr));
    EXPECT_EQ(read.text, "plain");
}

// The items in these files would parse, so the header alone has to stop the read. A message of
// another type or version might parse without an error and give wrong values.
TEST(StorableObjectBase, HeaderOfAnotherTypeOrVersionIsRefusedBeforeParsing)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool withRecord;
    };
    const std::string item = TextItem("foreign");
    const std::string record = MakeInfo("x").SerializeAsString();
    // The reading object is "StringParameter" in version 2. The type cases cover a longer name,
    // another case and a prefix, so the comparison has to be exact. The case with "Other" holds a
    // real record under the wrong name and is refused for the name.
    const Case cases[] = {
        {"other version", Container({{"StringParameter", 1, 1}}, {item}), false},
        {"suffixed type", Container({{"StringParameterX", 2, 1}}, {item}), false},
        {"type in other case", Container({{"stringparameter", 2, 1}}, {item}), false},
        {"prefix of the type", Container({{"String", 2, 1}}, {item}), false},
        {"no entries", Container({}, {}), false},
        {"record requested, last entry is not one",
         Container({{"StringParameter", 2, 1}, {"Other", 0, 1}}, {item, record}), true},
        {"record requested, only one entry", Container({{"StringParameter", 2, 1}}, {item}), true},
        {"wrong tag", "Velx" + Container({{"StringParameter", 2, 1}}, {item}).substr(4), false},
        {"not a container", "just some text", false},
        {"empty", "", false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoredText read("untouched", 2);
        VelkProtocolMessage::ObjectInfo info = MakeInfo("kept");
        EXPECT_FALSE(read.ReadFromFileBuffer(c.bytes, c.withRecord ? &info : nullptr));
        EXPECT_EQ(read.text, "untouched");
        EXPECT_EQ(read.recalls, 0);
        EXPECT_TRUE(SameInfo(info, MakeInfo("kept")));
    }

    // The same file is read by the type and version it names.
    StoredText matching("", 2);
    // Counter-check: the same item under a fitting header is read, so the refusals above were not
    // caused by the item.
    EXPECT_TRUE(matching.ReadFromFileBuffer(Container({{"StringParameter", 2, 1}}, {item}), nullptr));
    EXPECT_EQ(matching.text, "foreign");
}

TEST(StorableObjectBase, TruncatedFileChangesNeitherObjectNorRecord)
{
    TempFolder folder;
    const std::string path = folder.File("whole");
    const VelkProtocolMessage::ObjectInfo info = MakeInfo("Whole", "a note long enough to be cut in many places");
    ASSERT_TRUE(StoredText("the object's own text").WriteToFile(path, &info));
    const std::string bytes = ReadWholeFile(path);
    // The object's item ends where the record's length prefix starts. With a cut at or behind this
    // point the object is whole and just the record is damaged.
    const size_t objectEnd = bytes.size() - 4 - info.ByteSizeLong();

    // Tries each length from 0 to one byte short of the file, so the cut falls once into the
    // header, the prefixes and the contents at each possible place.
    for(size_t length = 0; length < bytes.size(); ++length)
    {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        const std::string cut = bytes.substr(0, length);

        StoredText read("untouched");
        VelkProtocolMessage::ObjectInfo readInfo = MakeInfo("kept");
        // This must fail even when the object's item is whole, which means the object may take
        // over its message just after the record has been read too.
        EXPECT_FALSE(read.ReadFromFileBuffer(cut, &readInfo));
        EXPECT_EQ(read.recalls, 0);
        EXPECT_EQ(read.text, "untouched");
        EXPECT_TRUE(SameInfo(readInfo, MakeInfo("kept")));

        // Without a record only the object's item has to be whole.
        StoredText withoutRecord("untouched");
        // The header still names the record entry in a file cut behind the object. That does not
        // matter as long as no record is asked for.
        EXPECT_EQ(withoutRecord.ReadFromFileBuffer(cut, nullptr), length >= objectEnd);
        EXPECT_EQ(withoutRecord.recalls, length >= objectEnd ? 1 : 0);
    }

    // The same through a real file cut short.
    WriteWholeFile(path, bytes.substr(0, bytes.size() - 3));
    StoredText read("untouched");
    VelkProtocolMessage::ObjectInfo readInfo;
    EXPECT_FALSE(read.ReadFromFile(path, &readInfo));
    EXPECT_EQ(read.text, "untouched");
    EXPECT_FALSE(read.ReadFromFile(folder.File("missing"), nullptr));
}

namespace
{
/** An object whose file carries one further entry between its own and the record. */
class StoredTextWithExtra : public StoredText
{
public:
    using StoredText::StoredText;

    // Announces one item, so WriteExtraPayloadsToCodedStream has to write exactly one. The two
    // have to be changed together.
    void AddExtraFilePayloadsToFileHeader(FileHeader& header) const override { header.AddPayload("Extra", 5, 1); }
    bool ConfirmExtraPayloadInFileHeader(const FileHeader& header, int index) const override
    {
        // Notes the index so that a test can tell which entries were put to the object. The list
        // is mutable because this method is const.
        confirmedIndexes.push_back(index);
        return acceptExtra && header.GetFileInfo().payload_info(index).type() == "Extra";
    }
    bool ReadExtraPayloadFromCodedStream(CodedStreamInput& input,
                                         const VelkProtocolMessage::PayloadInfo& payload) override
    {
        // The version is taken from the file's entry, which lets an object read extra data written
        // in an older form.
        readExtraVersion = payload.version();
        // Has to consume the one item completely, because the record is read from wherever this
        // leaves the stream.
        return input.ReadSizedMessage(&extra, nullptr);
    }
    void WriteExtraPayloadsToCodedStream(CodedStreamOutput& output) const override { output.WriteSizedMessage(extra); }

    std::string extra;
    // Set to false, it makes the object turn down the extra entry and with it the file.
    bool acceptExtra = true;
    mutable std::vector<int> confirmedIndexes;
    // -1 means that no extra entry has been read.
    int readExtraVersion = -1;
};
} // namespace

TEST(StorableObjectBase, ExtraPayloadsStandBetweenTheObjectAndTheRecord)
{
    TempFolder folder;
    const std::string path = folder.File("extra");
    StoredTextWithExtra written("object");
    written.extra = "extra bytes";
    const VelkProtocolMessage::ObjectInfo info = MakeInfo("With extra");
    ASSERT_TRUE(written.WriteToFile(path, &info));
    EXPECT_EQ(EntriesOf(ReadWholeFile(path)),
              (std::vector<Entry>{{"StringParameter", 0, 1}, {"Extra", 5, 1}, {objectInfo, 0, 1}}));

    StoredTextWithExtra read;
    VelkProtocolMessage::ObjectInfo readInfo;
    ASSERT_TRUE(read.ReadFromFile(path, &readInfo));
    EXPECT_EQ(read.text, "object");
    EXPECT_EQ(read.extra, "extra bytes");
    EXPECT_EQ(read.readExtraVersion, 5);
    // The hook is asked once, for entry 1. The object's own entry and the record at the end are
    // checked without it.
    EXPECT_EQ(read.confirmedIndexes, std::vector<int>{1});
    EXPECT_TRUE(SameInfo(readInfo, info));

    StoredTextWithExtra refusing("untouched");
    refusing.acceptExtra = false;
    EXPECT_FALSE(refusing.ReadFromFile(path, nullptr));
    EXPECT_EQ(refusing.recalls, 0);
    // Still empty, so the refusal came from the header check, before the extra item was read.
    EXPECT_EQ(refusing.extra, "");
}

TEST(StorableObjectBase, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    TempFolder folder;
    const std::string path = folder.File("object");
    const VelkProtocolMessage::ObjectInfo info = MakeInfo("Old");
    ASSERT_TRUE(StoredText("old text").WriteToFile(path, &info));
    const std::string old = ReadWholeFile(path);
    VelkProtocolMessage::StringParameter message;
    // 4096 bytes of text, well above the limit of 1024 set below, so the static write fails for
    // the same reason as the member one.
    message.set_value(std::string(4096, 'n'));

    {
        FileSizeLimit limit(1024);
        EXPECT_FALSE(StoredText(std::string(4096, 'n')).WriteToFile(path, &info));
        EXPECT_FALSE(StorableObjectBase::WriteToFileStatic(path, message, "StringParameter", 0, &info, false));
    }
    // Both failed writes have to leave the old bytes in place, and no half-written file beside
    // them. That rules out writing straight into the target.
    EXPECT_EQ(ReadWholeFile(path), old);
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"object"});

    // A folder in the target's place cannot be replaced.
    std::filesystem::create_directory(folder.File("folder"));
    // Here the content can be written and the last step fails instead, as a folder stands under
    // the target's name. That path has to clean up as well.
    EXPECT_FALSE(StoredText("x").WriteToFile(folder.File("folder"), nullptr));
    EXPECT_EQ(FolderEntries(folder.path), (std::vector<std::string>{"folder", "object"}));

    // A good write replaces the file.
    ASSERT_TRUE(StoredText("new text").WriteToFile(path, nullptr));
    StoredText read;
    ASSERT_TRUE(read.ReadFromFile(path, nullptr));
    EXPECT_EQ(read.text, "new text");
}

TEST(StorableObjectBase, SimpleFilesOfBareMessagesRoundTrip)
{
    TempFolder folder;
    const std::string path = folder.File("simple");
    VelkProtocolMessage::StringParameter message;
    message.set_value("bare");
    const VelkProtocolMessage::ObjectInfo info = MakeInfo("Bare");

    // Unlike WriteToFile in the round trip test above, this call does not create a missing folder;
    // it fails and leaves the disk as it was.
    EXPECT_FALSE(
        StorableObjectBase::WriteToFileStatic(folder.File("missing/simple"), message, "Bare", 7, &info, false));
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
    // The type name is free to choose: the header says "Bare" although the message is a
    // StringParameter. A reader has to pass the same name and version.
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(path, message, "Bare", 7, &info, false));
    EXPECT_EQ(EntriesOf(ReadWholeFile(path)), (std::vector<Entry>{{"Bare", 7, 1}, {objectInfo, 0, 1}}));

    VelkProtocolMessage::StringParameter read;
    VelkProtocolMessage::ObjectInfo readInfo;
    ASSERT_TRUE(StorableObjectBase::ReadFromFileStatic(path, read, "Bare", 7, &readInfo));
    EXPECT_EQ(read.value(), "bare");
    EXPECT_TRUE(SameInfo(readInfo, info));

    struct Case
    {
        const char* name;
        const char* type;
        int version;
    };
    // A prefix of the stored name is not enough, and a null name is refused instead of standing
    // for any type.
    for(const Case& c : {Case{"other version", "Bare", 6}, Case{"other type", "Bar", 7}, Case{"no type", nullptr, 7}})
    {
        SCOPED_TRACE(c.name);
        VelkProtocolMessage::StringParameter untouched;
        untouched.set_value("untouched");
        EXPECT_FALSE(StorableObjectBase::ReadFromFileStatic(path, untouched, c.type, c.version, nullptr));
        EXPECT_EQ(untouched.value(), "untouched");
    }

    // A cut record leaves both the message and the record as they were.
    const std::string bytes = ReadWholeFile(path);
    // Two bytes are taken from the record at the end, so the message in front is whole. It still
    // must not reach the caller, which means both are parsed before either is handed over.
    const std::string cut = bytes.substr(0, bytes.size() - 2);
    CodedStreamInput input;
    ASSERT_TRUE(input.OpenBuffer(AsBytes(cut), static_cast<int>(cut.size())));
    VelkProtocolMessage::StringParameter untouched;
    untouched.set_value("untouched");
    VelkProtocolMessage::ObjectInfo keptInfo = MakeInfo("kept");
    EXPECT_FALSE(StorableObjectBase::ReadFromStreamStatic(input, untouched, "Bare", 7, &keptInfo));
    EXPECT_EQ(untouched.value(), "untouched");
    EXPECT_TRUE(SameInfo(keptInfo, MakeInfo("kept")));

    // Without a record: one entry, the message only.
    std::stringstream stream;
    // Declared after the stream, so it is destroyed first and can still write to it.
    CodedStreamOutput output;
    output.Open(&stream);
    ASSERT_TRUE(StorableObjectBase::WriteToStreamStatic(output, message, "Bare", 0, nullptr));
    // The output has not been closed here, so WriteToStreamStatic must have passed its bytes on to
    // the stream by the time it returns.
    EXPECT_EQ(stream.str(), Container({{"Bare", 0, 1}}, {message.SerializeAsString()}));
}

TEST(StorableObjectBase, FirstPayloadTypeIsReadFromFileOrBuffer)
{
    TempFolder folder;
    const std::string path = folder.File("typed");
    ASSERT_TRUE(StoredText("x").WriteToFile(path, nullptr));

    std::string type;
    ASSERT_TRUE(StorableObjectBase::ReadFirstPayloadTypeFromFile(path, &type));
    EXPECT_EQ(type, "StringParameter");
    // The item behind the header is empty, as the type comes from the header alone.
    ASSERT_TRUE(StorableObjectBase::ReadFirstPayloadTypeFromBuffer(Container({{"Program", 3, 1}}, {""}), &type));
    EXPECT_EQ(type, "Program");

    type = "kept";
    // A valid header without entries has no first type, so this is a failure and not an empty
    // name. The string keeps its value through all three failures.
    EXPECT_FALSE(StorableObjectBase::ReadFirstPayloadTypeFromBuffer(Container({}, {}), &type));
    EXPECT_FALSE(StorableObjectBase::ReadFirstPayloadTypeFromBuffer("Velk", &type));
    EXPECT_FALSE(StorableObjectBase::ReadFirstPayloadTypeFromFile(folder.File("missing"), &type));
    EXPECT_EQ(type, "kept");
}
