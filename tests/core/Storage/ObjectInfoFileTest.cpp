/*
 * Tests how the record that describes a stored object is read, rewritten inside its file, and
 * replaced while a container is copied in memory. Reading looks for the first "ObjectInfo" entry
 * behind the first entry. Rewriting a file is stricter and demands that the record is the last
 * item, since the file is changed from there to its end. The buffer copy works with records at
 * other places and also with files that have none. In each case a failure must leave the target as
 * it was.
 */
#include "Storage/StorableObjectBase.h"

#include "StorableTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Orvane;
using namespace Orvane::StorageTest;

namespace
{
// The count must not exceed the size: the subtraction is unsigned and would wrap, and substr would
// then return the whole string.
std::string WithoutLastBytes(const std::string& bytes, size_t count)
{
    return bytes.substr(0, bytes.size() - count);
}

std::string Serialized(const VelkProtocolMessage::ObjectInfo& info)
{
    return info.SerializeAsString();
}
} // namespace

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
    // The first entry always counts as the object, even when its type is "ObjectInfo". The items
    // before the record have to be there to be skipped: in the row with the gap, one item is used
    // up for "Program" and none is left for "Gap". In the row without a record the second item
    // would parse as one, but its entry has another type.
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
        // The file and the buffer reader get the same bytes and have to agree on each row.
        for(const bool fromFile : {true, false})
        {
            // Filled beforehand, so a failed read that clears or partly fills the outputs is
            // noticed.
            VelkProtocolMessage::ObjectInfo info = MakeInfo("kept");
            std::string type = "kept";
            const bool read = fromFile ? StorableObjectBase::ReadObjectInfoFromFile(folder.File("file"), &info, &type)
                                       : StorableObjectBase::ReadObjectInfoFromBuffer(c.bytes, &info, &type);
            ASSERT_EQ(read, c.expectedName != nullptr);
            if(read)
            {
                EXPECT_EQ(info.name(), c.expectedName);
                // The type returned is that of the first entry, the object, and not that of the
                // record.
                EXPECT_EQ(type, EntriesOf(c.bytes).size() ? std::get<0>(EntriesOf(c.bytes)[0]) : "");
            }
            else
            {
                EXPECT_EQ(Serialized(info), Serialized(MakeInfo("kept")));
                EXPECT_EQ(type, "kept");
            }
        }
    }

    VelkProtocolMessage::ObjectInfo info;
    EXPECT_TRUE(StorableObjectBase::ReadObjectInfoFromBuffer(cases[0].bytes, &info)); // first type not asked for
    EXPECT_FALSE(StorableObjectBase::ReadObjectInfoFromFile(folder.File("missing"), &info, nullptr));
}

TEST(ObjectInfoFile, RewrittenRecordKeepsTheFileValidWhetherItShrinksOrGrows)
{
    TempFolder folder;
    const std::string path = folder.File("sound");
    const VelkProtocolMessage::ObjectInfo original = MakeInfo("Original", std::string(200, 'o'));
    ASSERT_TRUE(StoredText("the sound").WriteToFile(path, &original));
    const std::string before = ReadWholeFile(path);
    // The record is the last item, so its length prefix starts four bytes before the serialized
    // record: a record of 210 bytes in a file of 300 starts at 300 - 4 - 210 = 86.
    const size_t recordOffset = before.size() - 4 - original.ByteSizeLong();

    // The rewrites build on each other: the note goes from the original 200 bytes to 0, then grows
    // to 5, 200 and 5000. The first step is the one that would leave old bytes at the end if the
    // file were not shortened.
    for(const size_t noteLength : {size_t(0), size_t(5), size_t(200), size_t(5000)})
    {
        SCOPED_TRACE("note of " + std::to_string(noteLength) + " bytes");
        const VelkProtocolMessage::ObjectInfo replacement = MakeInfo("Renamed", std::string(noteLength, 'n'));
        ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToFile(path, replacement));

        const std::string after = ReadWholeFile(path);
        EXPECT_EQ(after.size(), recordOffset + 4 + replacement.ByteSizeLong()); // no tail of a longer record
        // The header is part of what stays the same. It holds item counts and no sizes, so a
        // record of another length needs no change there.
        EXPECT_EQ(after.substr(0, recordOffset), before.substr(0, recordOffset));

        StoredText read;
        VelkProtocolMessage::ObjectInfo readInfo;
        ASSERT_TRUE(read.ReadFromFile(path, &readInfo));
        EXPECT_EQ(read.text, "the sound");
        EXPECT_EQ(Serialized(readInfo), Serialized(replacement));
    }
    // Just the file itself may be in the folder, with no temporary file left over from the
    // rewrites.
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
    // Writing from the record to the end would destroy data if something else came after it, so
    // such files are refused. In the collection row the item behind the first object is the second
    // object, not a record. The last rows cannot be walked up to a record at all.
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
        EXPECT_EQ(ReadWholeFile(path), c.bytes);
        EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"file"});
    }

    EXPECT_FALSE(StorableObjectBase::WriteObjectInfoToFile(folder.File("missing"), MakeInfo("new")));
    // A file that does not exist is not created by the attempt.
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
}

TEST(ObjectInfoFile, FailedRewriteLeavesTheFileAndARewriteKeepsItsPermissions)
{
    TempFolder folder;
    const std::string path = folder.File("sound");
    const VelkProtocolMessage::ObjectInfo original = MakeInfo("Original");
    // The text of 3000 bytes makes the file larger than the limit set below, so the rewrite is
    // bound to fail on the way.
    ASSERT_TRUE(StoredText(std::string(3000, 's')).WriteToFile(path, &original));
    // A mode that new files do not usually get, so a rewrite that loses the permissions is
    // noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string before = ReadWholeFile(path);

    {
        // Holds for this block; the rewrite after it has to succeed again.
        FileSizeLimit limit(1024);
        EXPECT_FALSE(StorableObjectBase::WriteObjectInfoToFile(path, MakeInfo("Lost")));
    }
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"sound"});

    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToFile(path, MakeInfo("Kept mode")));
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the bits for the file type and keeps the permissions together with the set-id
    // and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // Through a symbolic link the link stays and the file it names is rewritten.
    const std::string link = folder.File("link");
    std::filesystem::create_symlink("sound", link);
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToFile(link, MakeInfo("Through the link")));
    // Putting a new file at the given path would turn the link into a plain file, so the rewrite
    // has to work on the file behind the link.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    VelkProtocolMessage::ObjectInfo info;
    // Read by its own path, to show that the named file was the one that changed.
    ASSERT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(path, &info, nullptr));
    EXPECT_EQ(info.name(), "Through the link");
}

TEST(ObjectInfoFile, BufferCopyReplacesEveryRecordItem)
{
    const std::string oldRecord = Serialized(MakeInfo("old"));
    // Longer than the old record, so a copy that kept the old length prefix would not match.
    const VelkProtocolMessage::ObjectInfo info = MakeInfo("new", "longer than the old one");
    const std::string newRecord = Serialized(info);

    const std::string withRecord = Container({{"Program", 1, 1}, {objectInfo, 0, 1}}, {TextItem("p"), oldRecord});
    std::string out;
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToBuffer(out, withRecord, info));
    EXPECT_EQ(out, Container({{"Program", 1, 1}, {objectInfo, 0, 1}}, {TextItem("p"), newRecord}));

    // The application's files declare no items for an entry that still has one.
    const std::string declaredZero =
        Container({{"ExtendedFileInfo", 0, 0}, {"Bank", 0, 1}, {objectInfo, 0, 1}}, {"ext", TextItem("b"), oldRecord});
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToBuffer(out, declaredZero, info));
    EXPECT_EQ(out, Container({{"ExtendedFileInfo", 0, 0}, {"Bank", 0, 1}, {objectInfo, 0, 1}},
                             {"ext", TextItem("b"), newRecord}));

    // Without a record entry the copy is byte for byte.
    const std::string withoutRecord = Container({{"Program", 1, 1}, {"Other", 2, 1}}, {TextItem("p"), "other"});
    // A missing record entry counts as success here, while rewriting such a file in place is
    // refused.
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToBuffer(out, withoutRecord, info));
    EXPECT_EQ(out, withoutRecord);

    // The source may be the output itself.
    std::string same = withRecord;
    // Source and output are the same string, so the output must not be cleared or written before
    // the source has been read to its end.
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToBuffer(same, same, info));
    EXPECT_EQ(same, Container({{"Program", 1, 1}, {objectInfo, 0, 1}}, {TextItem("p"), newRecord}));

    // One byte missing, a tag without a header, bytes behind the last item and an empty source: a
    // copy is made only of a container that can be read through to its exact end.
    for(const std::string& bad : {withRecord.substr(0, withRecord.size() - 1), std::string("Velk"),
                                  withRecord + "trailing bytes", std::string()})
    {
        out = "kept";
        EXPECT_FALSE(StorableObjectBase::WriteObjectInfoToBuffer(out, bad, info));
        EXPECT_EQ(out, "kept");
    }
}
