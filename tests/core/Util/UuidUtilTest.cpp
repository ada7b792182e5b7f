/*
 * Pins down how UuidUtil maps ids to hash folders, collection folders and raw bytes, and how it
 * reads ids back from file names and byte strings. UuidOfBytes and BytesOf convert between a Poco
 * id and a 16-character string, which lets a test change single bytes of an id. The tests share
 * only the constant kSample, so they can run in any order.
 */
#include "Util/UuidUtil.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::UuidUtil;
using Orvane::VelkUuid;

namespace
{
// copyFrom takes a bare pointer and reads 16 bytes, so the string must hold at least that many.
Poco::UUID UuidOfBytes(const std::string& bytes)
{
    Poco::UUID id;
    id.copyFrom(bytes.data());
    return id;
}

std::string BytesOf(const Poco::UUID& id)
{
    std::string bytes(16, '\0');
    id.copyTo(bytes.data());
    return bytes;
}

const Poco::UUID kSample("01234567-89ab-cdef-0123-456789abcdef");
} // namespace

TEST(UuidUtil, HashStringIsTheByteSumModulo256InUppercaseHex)
{
    struct Case
    {
        // A std::string keeps the zero bytes that would end a C string. The hash call receives
        // only a pointer, so each case must supply 16 bytes; the 0F case is built as 15 + 1.
        std::string bytes;
        const char* hash;
    };
    const Case cases[] = {
        {std::string(16, '\xAB'), "B0"}, // 16 * 0xAB = 2736 = 10 * 256 + 0xB0
        {std::string(16, '\0'), "00"},   {std::string(15, '\0') + "\x0F", "0F"},
        {std::string(16, '\x10'), "00"}, // 256 wraps to zero
        {std::string(16, '\xFF'), "F0"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.hash);
        EXPECT_EQ(UuidUtil::GetUuid8BitHashString(c.bytes.data()), c.hash);
    }
}

TEST(UuidUtil, FilePathWithHashPutsTheUuidTextInItsHashFolder)
{
    const Poco::UUID id = UuidOfBytes(std::string(16, '\xAB'));
    // Poco parses "/sounds" as a file name and "/sounds/" as a directory; both must lead to the
    // same result.
    for(const char* base : {"/sounds", "/sounds/"})
    {
        SCOPED_TRACE(base);
        const Poco::Path path = UuidUtil::GetFilePathWithHashForUuid(Poco::Path(base), id);
        EXPECT_EQ(path.toString(Poco::Path::PATH_UNIX), "/sounds/B0/abababab-abab-abab-abab-abababababab");
    }
}

TEST(UuidUtil, CollectionFolderAndFileOfAMakerId)
{
    const VelkUuid id(2, 1, 0x0A1B, 7);
    const Poco::Path base("/collections");
    EXPECT_EQ(UuidUtil::GetFolderPathForCollectionUuid(base, id).toString(Poco::Path::PATH_UNIX),
              "/collections/Sample/02-0A1B/");
    EXPECT_EQ(UuidUtil::GetFilePathForCollectionUuid(base, id).toString(Poco::Path::PATH_UNIX),
              "/collections/Sample/02-0A1B/" + Poco::UUID(id).toString());

    struct Case
    {
        VelkUuid id;
        const char* folder;
    };
    // The second argument picks the folder name: 1 and 4 give Sample, 5 Performance, 0 Unknown.
    // The first and third become two and four uppercase hex digits, padded with zeros, while the
    // last leaves no trace in the folder.
    const Case cases[] = {
        {VelkUuid(0, 4, 0, 0), "/collections/Sample/00-0000/"},
        {VelkUuid(0xFF, 5, 0xFFFF, 0), "/collections/Performance/FF-FFFF/"},
        {VelkUuid::VoiceModel(3), "/collections/VoiceModel/00-0000/"},
        {VelkUuid(1, 0, 0x00C0, 0), "/collections/Unknown/01-00C0/"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(UuidUtil::GetFolderPathForCollectionUuid(base, c.id).toString(Poco::Path::PATH_UNIX), c.folder);
    }
}

TEST(UuidUtil, MakerIdsNeedTheTagAndZeroBytesSixAndSeven)
{
    std::string bytes = BytesOf(VelkUuid(2, 1, 0x0A1B, 0xFFFFFFFF));
    EXPECT_TRUE(UuidUtil::IsVelkUuid(UuidOfBytes(bytes)));

    struct Case
    {
        int byte;
        char value;
        bool isMakers;
    };
    // Each case overwrites one byte of an accepted id, so a rejection comes from that byte alone.
    // Bytes 5 and 8 may vary.
    const Case cases[] = {
        {5, '\x01', true}, {8, '\x01', true}, {6, '\x01', false}, {7, '\x80', false}, {0, 'v', false}, {3, 'K', false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.byte);
        std::string changed = bytes;
        changed[c.byte] = c.value;
        EXPECT_EQ(UuidUtil::IsVelkUuid(UuidOfBytes(changed)), c.isMakers);
    }
    EXPECT_FALSE(UuidUtil::IsVelkUuid(Poco::UUID::null()));
}

TEST(UuidUtil, UuidFromFilePathReadsTheStartOfTheFileName)
{
    struct Case
    {
        const char* path;
        Poco::UUID expected;
    };
    // Both the 36-character form and 32 bare hex digits are read, in either letter case and with
    // an extension after them. A name that doesn't parse yields the null id.
    const Case cases[] = {
        {"/a/B0/01234567-89ab-cdef-0123-456789abcdef", kSample},
        {"/a/01234567-89AB-CDEF-0123-456789ABCDEF.velkmultisample", kSample},
        {"0123456789abcdef0123456789abcdef", kSample},
        {"/a/0123456789abcdef0123456789abcdef.bin", kSample},
        {"/a/0123456789abcdef0123456789abcde", Poco::UUID::null()}, // 31 digits
        {"/a/0123456789abcdef0123456789abcdeg", Poco::UUID::null()},
        {"/a/01234567-89ab-cdef-0123-456789abcdeX", Poco::UUID::null()},
        {"/a/01234567-89ab-cdef-0123-456789abcde", Poco::UUID::null()}, // 35 characters
        {"/01234567-89ab-cdef-0123-456789abcdef/", Poco::UUID::null()}, // a folder has no file name
        {"", Poco::UUID::null()},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(UuidUtil::GetUuidFromFilePath(Poco::Path(c.path, Poco::Path::PATH_UNIX)), c.expected);
    }
}

TEST(UuidUtil, CopyFromBytesAcceptsExactlySixteenBytes)
{
    const std::string sixteen = BytesOf(kSample);
    for(const std::string& bytes : {std::string(), sixteen.substr(0, 15), sixteen + "x", sixteen + sixteen})
    {
        SCOPED_TRACE(bytes.size());
        // Starting from a filled id proves that a wrong length clears the target and doesn't
        // merely leave it alone.
        Poco::UUID uuid = kSample;
        EXPECT_FALSE(UuidUtil::CopyFromBytes(bytes, uuid));
        EXPECT_TRUE(uuid.isNull());

        VelkUuid velk(2, 1, 3, 4);
        EXPECT_FALSE(UuidUtil::CopyFromBytes(bytes, velk));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(velk.GetBytes()), 16), std::string(16, '\0'));
    }

    Poco::UUID uuid;
    EXPECT_TRUE(UuidUtil::CopyFromBytes(sixteen, uuid));
    EXPECT_EQ(uuid, kSample);

    const std::string makerBytes = BytesOf(VelkUuid(2, 1, 3, 4));
    VelkUuid velk;
    EXPECT_TRUE(UuidUtil::CopyFromBytes(makerBytes, velk));
    EXPECT_EQ(velk, VelkUuid(2, 1, 3, 4));
}

TEST(UuidUtil, CopyToBytesGivesTheSixteenBytesInOrder)
{
    // This text has 17 characters, one more than an id, so a leftover of the old contents would
    // show.
    std::string bytes = "previous contents";
    UuidUtil::CopyToBytes(kSample, bytes);
    EXPECT_EQ(bytes, "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef");

    bytes = "previous contents";
    EXPECT_TRUE(UuidUtil::CopyToBytesIfNotNull(kSample, bytes));
    EXPECT_EQ(bytes, BytesOf(kSample));

    // The string still holds kSample's bytes here, so the empty result shows that a null id clears
    // the output.
    EXPECT_FALSE(UuidUtil::CopyToBytesIfNotNull(Poco::UUID::null(), bytes));
    EXPECT_TRUE(bytes.empty());
}
