/*
 * Pins down the 16-byte layout of VelkUuid, its text as a Poco UUID, and the lookups between codes
 * and names. BytesOf gives the layout tests a plain list of numbers to compare.
 */
#include "Util/VelkUuid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Orvane::VelkUuid;

namespace
{
std::vector<int> BytesOf(const VelkUuid& id)
{
    return std::vector<int>(id.GetBytes(), id.GetBytes() + 16);
}
} // namespace

TEST(VelkUuid, FieldsSitAtTheirBytesLittleEndian)
{
    const VelkUuid id(2, 1, 0x0A1B, 0x12345678);
    // The four tag letters come first, the vendor 2 is at byte 4 and the type 1 at byte 9. The
    // number 0x0A1B follows as 1B 0A, then the index as 78 56 34 12.
    const std::vector<int> expected = {'V', 'e', 'l', 'k', 2, 0, 0, 0, 0, 1, 0x1B, 0x0A, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(BytesOf(id), expected);
    EXPECT_EQ(id.GetVendor(), 2);
    EXPECT_EQ(id.GetCollectionType(), 1);
    EXPECT_EQ(id.GetCollectionNumber(), 0x0A1B);
    EXPECT_EQ(id.GetIndex(), 0x12345678u);

    const std::vector<int> tagOnly = {'V', 'e', 'l', 'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(BytesOf(VelkUuid()), tagOnly);
}

TEST(VelkUuid, ConvertsToAUuidWhoseTextShowsTheBytesInOrder)
{
    const Poco::UUID uuid = VelkUuid(2, 1, 0x0A1B, 0xFFFFFFFF);
    // The text follows byte order, not field values: the number 0x0A1B reads as 1b0a. Reading the
    // bytes as native integers would swap such groups.
    EXPECT_EQ(uuid.toString(), "56656c6b-0200-0000-0001-1b0affffffff");
}

TEST(VelkUuid, VoiceModelAndEffectDifferOnlyInTheCollectionType)
{
    const VelkUuid voiceModel = VelkUuid::VoiceModel(5);
    const VelkUuid effect = VelkUuid::Effect(5);
    std::vector<int> expected = {'V', 'e', 'l', 'k', 0, 0, 0, 0, 0, 7, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(BytesOf(voiceModel), expected);
    expected[9] = 8;
    EXPECT_EQ(BytesOf(effect), expected);
}

TEST(VelkUuid, VendorNamesAndIdentifiers)
{
    struct Case
    {
        int code;
        const char* name;
    };
    const Case names[] = {{0, "Velk"}, {1, "ZUMO"}, {2, "User"}, {3, "Unknown"}, {-1, "Unknown"}, {255, "Unknown"}};
    for(const Case& c : names)
    {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(VelkUuid::GetVendorName(c.code), c.name);
    }

    // Only the exact spelling is found: "user" and "VELK" differ in case and "Users" in length, so
    // all give 255. "Unknown" does not map back to 3 either.
    const Case identifiers[] = {{0, "Velk"},   {1, "ZUMO"}, {2, "User"},    {255, "user"},
                                {255, "VELK"}, {255, ""},   {255, "Users"}, {255, "Unknown"}};
    for(const Case& c : identifiers)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VelkUuid::GetVendorIdentifier(c.name), c.code);
    }
    EXPECT_EQ(VelkUuid::GetVendorIdentifier(nullptr), 255);
}

TEST(VelkUuid, CollectionTypeNames)
{
    const char* expected[] = {"Unknown",     "Sample",  "Sample",     "Sample", "Sample",
                              "Performance", "Program", "VoiceModel", "Effect", "Unknown"};
    for(int type = 0; type < 10; ++type)
    {
        SCOPED_TRACE(type);
        EXPECT_STREQ(VelkUuid::GetCollectionTypeName(type), expected[type]);
    }
    EXPECT_STREQ(VelkUuid::GetCollectionTypeName(255), "Unknown");
    EXPECT_STREQ(VelkUuid::GetCollectionTypeName(-1), "Unknown");
}
