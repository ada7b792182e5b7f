/*
 * Checks how objects are saved as container files and read back: a header listing entries by type,
 * version and item count, then the length-prefixed items in the same order. The object's own entry
 * comes first, entries added by a subclass follow, and an optional record describing the object
 * comes last. A read checks the header against the expected type and version before it parses
 * items, and a refused read has to leave the text, the recall count and the caller's record as
 * they were. Files are therefore read into objects filled with marker values such as "untouched"
 * and "kept". Input bytes are built with Container and TextItem, and written files are taken apart
 * with EntriesOf.
 */
#include "Storage/StorableObjectBase.h"

#include "StorableTestSupport.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::StorageTest;

namespace
{
// The generated messages have no equality operator, so their serialized bytes are compared, which
// covers all fields at once.
bool SameInfo(const VelkProtocolMessage::ObjectInfo& a, const VelkProtocolMessage::ObjectInfo& b)
{
    return a.SerializeAsString() == b.SerializeAsString();
}
} // namespace

TEST(StorableObjectBase, BaseStoresNothingAndIsNamedUnknown)
{
    StorableObjectBase base;
    // Filled beforehand, so that a refused write that still cleared the buffer would be noticed.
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
        // The refused names differ from the accepted one only in the case of a letter or a missing
        // last letter, so the comparison has to be exact and over the whole name.
        const std::string bytes = Container({{type, 0, 1}}, {""});
        CodedStreamInput input;
        FileHeader header;
        ASSERT_TRUE(input.OpenBuffer(AsBytes(bytes), static_cast<int>(bytes.size())));
        EXPECT_EQ(base.ReadHeaderAndConfirmValidFile(input, header, false), accepted);
    }
}

TEST(TypedStorableObjectBase, StoresThroughItsMessageNamedWithoutThePackage)
{
    StoredText stored("hello");
    EXPECT_STREQ(stored.GetStorageTypeName(), "StringParameter");
    EXPECT_TRUE(stored.IsStorable());
    EXPECT_NE(stored.DebugString().find("hello"), std::string::npos);

    std::string buffer;
    ASSERT_TRUE(stored.WriteToBuffer(&buffer));
    // A buffer holds the bare serialized message, with neither the header nor the length prefix
    // that a file has.
    EXPECT_EQ(buffer, TextItem("hello"));
    EXPECT_FALSE(stored.WriteToBuffer(nullptr));

    StoredText read("old");
    ASSERT_TRUE(read.ReadFromBuffer(buffer));
    EXPECT_EQ(read.text, "hello");
    EXPECT_EQ(read.recalls, 1);

    // A buffer that does not parse is not recalled.
    EXPECT_FALSE(read.ReadFromBuffer(std::string("\x0a\x09short", 7)));
    // The bytes above announce a text of 9 characters and supply 5, so parsing fails before Recall
    // could run.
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
    EXPECT_EQ(EntriesOf(bytes), (std::vector<Entry>{{"StringParameter", 3, 1}, {objectInfo, 0, 1}}));

    // Both ways of reading get the same bytes and have to give the same result.
    for(const bool fromFile : {true, false})
    {
        SCOPED_TRACE(fromFile ? "file" : "buffer");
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
    // The object's entry is valid here. The read fails only because a record is asked for and the
    // file has none, and it has to fail before Recall.
    EXPECT_FALSE(read.ReadFromFile(path, &info));
    EXPECT_EQ(read.text, "untouched");
    EXPECT_EQ(read.recalls, 0);
    EXPECT_TRUE(SameInfo(info, MakeInfo("kept")));

    ASSERT_TRUE(read.ReadFromFile(path, nullptr));
    EXPECT_EQ(read.text, "plain");
}

TEST(StorableObjectBase, HeaderOfAnotherTypeOrVersionIsRefusedBeforeParsing)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool withRecord;
    };
    const std::string item = TextItem("foreign");
    // A well-formed record, so that in the case where its entry is named "Other" only the entry's
    // type can cause the refusal.
    const std::string record = MakeInfo("x").SerializeAsString();
    // The reader below expects "StringParameter" at version 2. Cases with an item use the same
    // valid one, so the refusal has to come from the header. The wrong tag case replaces just the
    // first four bytes of an otherwise matching file.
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
    // The record is the last item: a 4-byte length and then its message. In a file of 200 bytes
    // with a record of 90, the object's item would end at 200 - 4 - 90 = 106.
    const size_t objectEnd = bytes.size() - 4 - info.ByteSizeLong();

    // Covers each proper prefix, from the empty buffer to the file short of its last byte.
    for(size_t length = 0; length < bytes.size(); ++length)
    {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        const std::string cut = bytes.substr(0, length);

        StoredText read("untouched");
        VelkProtocolMessage::ObjectInfo readInfo = MakeInfo("kept");
        // For cuts inside the record the object's own item is already complete, yet the object
        // must stay untouched. A read therefore cannot recall the object until the record has been
        // read as well.
        EXPECT_FALSE(read.ReadFromFileBuffer(cut, &readInfo));
        EXPECT_EQ(read.recalls, 0);
        EXPECT_EQ(read.text, "untouched");
        EXPECT_TRUE(SameInfo(readInfo, MakeInfo("kept")));

        // Without a record only the object's item has to be whole.
        StoredText withoutRecord("untouched");
        // With an object end of 106, a cut to 105 bytes fails, while 106 and longer succeed with
        // one recall, even though the header still lists a record.
        EXPECT_EQ(withoutRecord.ReadFromFileBuffer(cut, nullptr), length >= objectEnd);
        EXPECT_EQ(withoutRecord.recalls, length >= objectEnd ? 1 : 0);
    }

    // The same through a real file cut short.
    WriteWholeFile(path, bytes.substr(0, bytes.size() - 3));
    StoredText read("untouched");
    VelkProtocolMessage::ObjectInfo readInfo;
    // Three bytes are missing from the end, so the damage lies in the record and the object's item
    // is whole.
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

    // The item count has to match what WriteExtraPayloadsToCodedStream writes, here one message,
    // because the record's item follows directly after it.
    void AddExtraFilePayloadsToFileHeader(FileHeader& header) const override { header.AddPayload("Extra", 5, 1); }
    // The index is the entry's position in the header. Each call is noted so that the test can see
    // which entries were offered for confirmation.
    bool ConfirmExtraPayloadInFileHeader(const FileHeader& header, int index) const override
    {
        confirmedIndexes.push_back(index);
        return acceptExtra && header.GetFileInfo().payload_info(index).type() == "Extra";
    }
    // The version comes from the entry in the file, not from this object, so a reader can tell
    // which layout it is about to read.
    bool ReadExtraPayloadFromCodedStream(CodedStreamInput& input,
                                         const VelkProtocolMessage::PayloadInfo& payload) override
    {
        readExtraVersion = payload.version();
        return input.ReadSizedMessage(&extra, nullptr);
    }
    void WriteExtraPayloadsToCodedStream(CodedStreamOutput& output) const override { output.WriteSizedMessage(extra); }

    std::string extra;
    bool acceptExtra = true;
    // Mutable because the confirming method is const.
    mutable std::vector<int> confirmedIndexes;
    // Stays -1 until an extra entry has been read.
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
    // Only the middle entry is offered: index 0 is the object's own and index 2 is the record.
    EXPECT_EQ(read.confirmedIndexes, std::vector<int>{1});
    EXPECT_TRUE(SameInfo(readInfo, info));

    StoredTextWithExtra refusing("untouched");
    refusing.acceptExtra = false;
    // The object's own entry matches, so the refusal comes from the extra entry alone. It has to
    // come before the object is recalled or the extra item is read.
    EXPECT_FALSE(refusing.ReadFromFile(path, nullptr));
    EXPECT_EQ(refusing.recalls, 0);
    EXPECT_EQ(refusing.extra, "");
}

TEST(StorableObjectBase, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    TempFolder folder;
    const std::string path = folder.File("object");
    const VelkProtocolMessage::ObjectInfo info = MakeInfo("Old");
    ASSERT_TRUE(StoredText("old text").WriteToFile(path, &info));
    // The whole file is kept for comparison, so a change to the header or record would show as
    // well as one to the text.
    const std::string old = ReadWholeFile(path);
    VelkProtocolMessage::StringParameter message;
    message.set_value(std::string(4096, 'n'));

    {
        // The text of 4096 bytes cannot fit under this cap, so both ways of writing fail partway.
        // The cap ends with the block, before the later writes that have to succeed.
        FileSizeLimit limit(1024);
        EXPECT_FALSE(StoredText(std::string(4096, 'n')).WriteToFile(path, &info));
        EXPECT_FALSE(StorableObjectBase::WriteToFileStatic(path, message, "StringParameter", 0, &info, false));
    }
    EXPECT_EQ(ReadWholeFile(path), old);
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"object"});

    // A folder in the target's place cannot be replaced.
    std::filesystem::create_directory(folder.File("folder"));
    EXPECT_FALSE(StoredText("x").WriteToFile(folder.File("folder"), nullptr));
    // The folder is still there and no temporary file stands beside it.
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

    // With false as the last argument a missing folder makes the write fail and is not created,
    // unlike WriteToFile on an object, which creates folders.
    EXPECT_FALSE(
        StorableObjectBase::WriteToFileStatic(folder.File("missing/simple"), message, "Bare", 7, &info, false));
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(path, message, "Bare", 7, &info, false));
    // The entry carries the type and version given by the caller, not the name of the message's
    // own type.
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
    // Each case misses in one respect: version 6 instead of 7, a name that is only the beginning
    // of "Bare", or a null type, which is refused and does not stand for any type.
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
    // Two bytes less cut only the record. The message's item is whole, so the message has to be
    // held back until the record has been read.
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
    CodedStreamOutput output;
    output.Open(&stream);
    ASSERT_TRUE(StorableObjectBase::WriteToStreamStatic(output, message, "Bare", 0, nullptr));
    // The output is still open here, so the write has to have passed all its bytes on to the
    // stream before it returned.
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
    // The name is returned as it stands in the first entry, whichever type that is, and the empty
    // item behind the header does not matter.
    ASSERT_TRUE(StorableObjectBase::ReadFirstPayloadTypeFromBuffer(Container({{"Program", 3, 1}}, {""}), &type));
    EXPECT_EQ(type, "Program");

    type = "kept";
    // A header without entries, a buffer that ends after four bytes and a missing file all fail
    // without changing the caller's string.
    EXPECT_FALSE(StorableObjectBase::ReadFirstPayloadTypeFromBuffer(Container({}, {}), &type));
    EXPECT_FALSE(StorableObjectBase::ReadFirstPayloadTypeFromBuffer("Velk", &type));
    EXPECT_FALSE(StorableObjectBase::ReadFirstPayloadTypeFromFile(folder.File("missing"), &type));
    EXPECT_EQ(type, "kept");
}
