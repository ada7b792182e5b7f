/*
 * Tests random access to single items of collection files by way of an index that holds the byte
 * offset of each item. The helpers build such files in memory, and the tests write them to a
 * temporary folder. The index is checked by itself first, then through StoredText, whose reads go
 * through the process-wide cache manager and give an object together with the record that belongs
 * to it. The last tests cover the manager: which files it drops once the item limit is passed, and
 * that a changed file is indexed anew.
 */
#include "Storage/CollectionFileCache.h"
#include "Storage/CollectionFileCacheManager.h"
#include "Storage/StorableObjectBase.h"

#include "StorableTestSupport.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::StorageTest;

namespace
{
// Describes one object entry. The item count is not a field: it comes from the number of texts, so
// entry and items cannot disagree.
struct Group
{
    std::string type;
    int version;
    std::vector<std::string> texts; // one item and one record per text
};

/** A collection file: per group an entry of object items followed by an "ObjectInfo" entry of their records. */
std::string Collection(const std::vector<Group>& groups)
{
    // Entries and items are gathered in the same order, because an item carries no mark of its
    // entry and is found by position alone. One group with texts "a" and "b" gives two entries of
    // count 2 and the items a, b, record of a, record of b.
    std::vector<Entry> entries;
    std::vector<std::string> items;
    for(const Group& group : groups)
    {
        const int count = static_cast<int>(group.texts.size());
        entries.emplace_back(group.type, group.version, count);
        // Each group takes two payload indexes, so the objects of group g are at payload 2 * g and
        // their records at 2 * g + 1. A group without texts still takes both.
        entries.emplace_back(objectInfo, 0, count);
        for(const std::string& text : group.texts)
            items.push_back(TextItem(text));
        // The records need a loop of their own: all items of the object entry have to come before
        // the first item of the record entry.
        for(const std::string& text : group.texts)
            items.push_back(MakeInfo("record of " + text).SerializeAsString());
    }
    return Container(entries, items);
}

/** A collection of count empty items under one entry. */
std::string EmptyItems(int count)
{
    // An empty string still counts as an item, so a file can reach a large item count with little
    // data.
    return Container({{"StringParameter", 0, count}}, std::vector<std::string>(static_cast<size_t>(count)));
}
} // namespace

TEST(CollectionFileCache, RecordsTheOffsetOfEveryDeclaredItem)
{
    TempFolder folder;
    const std::string path = folder.File("collection");
    // The texts differ in length, one of them empty, so offsets computed with a fixed step would
    // not match.
    const Group group{"StringParameter", 0, {"a", "longer text", ""}};
    const std::string bytes = Collection({group});
    WriteWholeFile(path, bytes);

    CollectionFileCache cache;
    ASSERT_TRUE(cache.ReadCollectionFileInfo(path));
    // Three objects and three records: the total runs over both entries.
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
            // The length prefix is little-endian, and its two low bytes are enough for items below
            // 65536 bytes. The shift binds tighter than the bitwise or: bytes 05 01 give 5 | 1 <<
            // 8 = 261. The casts keep bytes of 0x80 and above from turning negative.
            const uint32_t length = static_cast<uint8_t>(bytes[expected]) | static_cast<uint8_t>(bytes[expected + 1])
                                                                                << 8;
            expected += 4 + length;
        }
    }
    // After six items the walk has to end exactly at the end of the file, so no byte is left
    // unexplained.
    EXPECT_EQ(expected, bytes.size());

    // A header without entries is a valid file with an empty index, not an error.
    WriteWholeFile(path, Container({}, {}));
    CollectionFileCache empty;
    EXPECT_TRUE(empty.ReadCollectionFileInfo(path));
    EXPECT_EQ(empty.GetNumItems(), 0);
}

TEST(CollectionFileCache, FileThatCannotBeWalkedCompletelyIsRefused)
{
    const std::string whole = Collection({{"StringParameter", 0, {"a", "b"}}});
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // Each row stops the walk over the items in another way. The declared counts are wrong in both
    // directions, and one length prefix announces 1000 bytes where only five follow. The last row
    // has the tag but nothing of the header behind it.
    const Case cases[] = {
        {"last item cut short", whole.substr(0, whole.size() - 1)},
        {"fewer items than declared", Container({{"StringParameter", 0, 3}}, {TextItem("a"), TextItem("b")})},
        {"negative item count", Container({{"StringParameter", 0, -1}}, {})},
        {"huge item count", Container({{"StringParameter", 0, 0x7fffffff}}, {TextItem("a")})},
        {"length prefix past the end", Container({{"StringParameter", 0, 1}}, {}) + SizedItem(1000, "short")},
        {"bad header", "Velk"},
    };
    TempFolder folder;
    // Each row overwrites the same path, so the cache and the manager are made anew inside the
    // loop and no earlier result can answer for the row.
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteWholeFile(folder.File("collection"), c.bytes);
        CollectionFileCache cache;
        EXPECT_FALSE(cache.ReadCollectionFileInfo(folder.File("collection")));

        CollectionFileCacheManager manager;
        // A refused file gives a null pointer and leaves no entry in the manager, so a later call
        // is not answered from a half-built index.
        EXPECT_EQ(manager.FindOrCreateCollectionFileCache(folder.File("collection")), nullptr);
        EXPECT_EQ(manager.GetNumCaches(), 0);
    }
    CollectionFileCache cache;
    EXPECT_FALSE(cache.ReadCollectionFileInfo(folder.File("missing")));
}

TEST(CollectionFile, ItemsAreReadByIndexWithTheirRecords)
{
    TempFolder folder;
    const std::string path = folder.File("collection");
    WriteWholeFile(path, Collection({{"StringParameter", 0, {"zero", "one", "two"}},
                                     {"Other", 1, {"other"}},
                                     {"StringParameter", 0, {"second group"}}}));

    // Payload indexes count record entries too: the three groups take indexes 0 to 5, which puts
    // the second StringParameter group at 4. Only the first element names the tuple type, since
    // plain braces have no type to deduce the list from; the others are converted to it.
    for(const auto& [payload, item, text] : {std::tuple<int, int, std::string>{0, 0, "zero"},
                                             {0, 2, "two"},
                                             {0, 1, "one"}, // backwards in the file
                                             {4, 0, "second group"}})
    {
        SCOPED_TRACE(text);
        StoredText read;
        VelkProtocolMessage::ObjectInfo info;
        // The record is taken from the entry after the object's entry, at the same item index:
        // payload 0, item 2 has its record at payload 1, item 2.
        ASSERT_TRUE(read.ReadFromCollectionFile(path, payload, item, &info));
        EXPECT_EQ(read.text, text);
        EXPECT_EQ(info.name(), "record of " + text);

        StoredText withoutRecord;
        ASSERT_TRUE(withoutRecord.ReadFromCollectionFile(path, payload, item, nullptr));
        EXPECT_EQ(withoutRecord.text, text);
    }
    // The reads above were given no manager, so this shows that they use the process-wide one. It
    // outlives the test and with it the entry for this path.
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
    // Payload 0 has two objects but payload 1 only one record, and payload 2 is the last entry,
    // with no record entry behind it. The final item is seven bytes long: its field announces nine
    // bytes of text and only five follow, so parsing fails.
    WriteWholeFile(unpaired, Container({{"StringParameter", 0, 2}, {objectInfo, 0, 1}, {"StringParameter", 0, 2}},
                                       {TextItem("a"), TextItem("b"), MakeInfo("a").SerializeAsString(), TextItem("c"),
                                        std::string("\x0a\x09short", 7)}));

    struct Case
    {
        const char* name;
        std::string path;
        int payload;
        int item;
        // False passes a null record pointer, so the failure has to come from the object itself.
        bool withRecord;
        // The version given to the reading object, which has to equal the one in the entry.
        int version;
    };
    // The first file has payloads 0 to 3 and two items in payload 0, so -1, 4 and item 2 lie just
    // outside the valid ranges. The type and version rows name items that do exist and fail only
    // on the comparison with the entry.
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
        // Nothing may change even when only the record is at fault: item 1 of payload 0 in the
        // unpaired file is a good object, yet asking for its missing record must leave the object
        // alone too.
        EXPECT_EQ(read.text, "untouched");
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
    // The counts are chosen around the limit of 100000 items: a, b and c add up to exactly that, e
    // adds the one item too many, and d is above the limit by itself.
    WriteWholeFile(a, EmptyItems(60000));
    WriteWholeFile(b, EmptyItems(30000));
    WriteWholeFile(c, EmptyItems(10000));
    WriteWholeFile(d, EmptyItems(100001));
    WriteWholeFile(e, EmptyItems(1));

    // A manager of its own starts at zero, so files cached by other tests through the process-wide
    // one do not enter the sums.
    CollectionFileCacheManager manager;
    const CollectionFileCache* cachedA = manager.FindOrCreateCollectionFileCache(a);
    ASSERT_NE(cachedA, nullptr);
    ASSERT_NE(manager.FindOrCreateCollectionFileCache(b), nullptr);
    ASSERT_NE(manager.FindOrCreateCollectionFileCache(c), nullptr);
    EXPECT_EQ(manager.GetTotalNumItems(), 100000); // exactly at the limit: nothing evicted
    EXPECT_EQ(manager.GetNumCaches(), 3);

    // A lookup returns the cached index and does not renew it: one more item evicts A, the oldest added.
    EXPECT_EQ(manager.FindOrCreateCollectionFileCache(a), cachedA);
    // The total would become 100001, so A goes and 30000 + 10000 + 1 = 40001 items stay. The
    // pointer cachedA is not used after this call.
    ASSERT_NE(manager.FindOrCreateCollectionFileCache(e), nullptr);
    EXPECT_FALSE(manager.IsCached(a));
    EXPECT_TRUE(manager.IsCached(b));
    EXPECT_EQ(manager.GetTotalNumItems(), 40001);

    // An evicted file is read again, evicting only as many of the oldest as it needs.
    const CollectionFileCache* again = manager.FindOrCreateCollectionFileCache(a);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetNumItems(), 60000);
    EXPECT_FALSE(manager.IsCached(b));
    EXPECT_TRUE(manager.IsCached(c));
    EXPECT_EQ(manager.GetTotalNumItems(), 70001);
    EXPECT_EQ(manager.GetNumCaches(), 3);

    // A file larger than the limit is kept alone.
    ASSERT_NE(manager.FindOrCreateCollectionFileCache(d), nullptr);
    EXPECT_EQ(manager.GetNumCaches(), 1);
    EXPECT_EQ(manager.GetTotalNumItems(), 100001);
}

TEST(CollectionFileCacheManager, ChangedFileIsIndexedAgain)
{
    TempFolder folder;
    const std::string path = folder.File("collection");
    WriteWholeFile(path, Collection({{"StringParameter", 0, {"a", "b"}}}));
    StoredText read;
    // This read puts the index of the first content into the process-wide manager; without it the
    // second half would not test a stale entry.
    ASSERT_TRUE(read.ReadFromCollectionFile(path, 0, 1, nullptr));
    EXPECT_EQ(read.text, "b");

    // Stale offsets would point into the middle of other items.
    WriteWholeFile(path, Collection({{"StringParameter", 0, {"a much longer first text", "new b", "c"}}}));
    VelkProtocolMessage::ObjectInfo info;
    ASSERT_TRUE(read.ReadFromCollectionFile(path, 0, 1, &info));
    EXPECT_EQ(read.text, "new b");
    EXPECT_EQ(info.name(), "record of new b");
    // The old index had only items 0 and 1 here, so this read also shows that the item counts were
    // refreshed, not just the offsets.
    ASSERT_TRUE(read.ReadFromCollectionFile(path, 0, 2, nullptr));
    EXPECT_EQ(read.text, "c");
}
