/*
 * Checks the text helpers that SQL statements are built from: quoted literals, id lists, ORDER BY
 * and LIKE clauses, random identifiers, and the Base64 form in which a UUID is stored in a column.
 * No database is opened; the results are compared as strings. The UUID tests start from one fixed
 * array of 16 bytes and damage or shorten its encoded text to pin down what decodes and what falls
 * back to the null UUID.
 */
#include "Database/SQLiteUtil.h"
#include "Util/StringUtil.h"

#include <gtest/gtest.h>

#include <Poco/UUID.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace Orvane;

namespace
{
// copyFrom reads 16 bytes without being told a length, so the vector must hold at least that many.
Poco::UUID uuidOfBytes(const std::vector<unsigned char>& bytes)
{
    Poco::UUID id;
    id.copyFrom(reinterpret_cast<const char*>(bytes.data()));
    return id;
}

// Includes bytes with the top bit set, such as 0xFF and 0x80, so treating them as signed
// characters would change the encoded text.
const std::vector<unsigned char> sampleUuidBytes = {0x56, 0x65, 0x6C, 0x6B, 0x02, 0x00, 0x00, 0x00,
                                                    0x00, 0x02, 0x01, 0x1A, 0xFF, 0xFE, 0x80, 0x7F};
} // namespace

TEST(SQLiteUtil, LiteralsListsAndExpressions)
{
    struct Case
    {
        const char* name;
        std::string built;
        std::string expected;
    };
    const std::vector<int64_t> ids = {-5, 0, 7, 5000000000LL};
    const std::vector<int64_t> none;
    std::string list = "IN(";
    // The helper appends the ids and commas alone; the caller writes the opening and closing
    // parentheses. For an empty range it appends nothing.
    SQLiteUtil::AppendLiteralList(ids.begin(), ids.end(), list);
    std::string emptyList;
    SQLiteUtil::AppendLiteralList(none.begin(), none.end(), emptyList);
    std::string descending = "SELECT a FROM t";
    // One direction applies to the whole list but is written after every column, because in SQL a
    // DESC belongs to a single column.
    SQLiteUtil::AppendOrder(descending, {"Name", "Rating"}, false);
    std::string ascending;
    SQLiteUtil::AppendOrder(ascending, {"Collection"}, true);
    std::string noOrder = "x";
    SQLiteUtil::AppendOrder(noOrder, {}, true);
    std::string numbers = "n=";
    StringUtil::Append(numbers, -42);
    numbers += ",";
    StringUtil::Append(numbers, INT64_MIN);

    // A NUL byte would end the SQL text early, so such a string is written as hexadecimal bytes:
    // a, NUL and an apostrophe become 61, 00 and 27. The list case ends without a parenthesis
    // because the helper does not close it.
    const Case cases[] = {
        {"plain literal", SQLiteUtil::MakeStringLiteral("Piano"), "'Piano'"},
        {"apostrophes doubled", SQLiteUtil::MakeStringLiteral("it's 'a'"), "'it''s ''a'''"},
        {"empty literal", SQLiteUtil::MakeStringLiteral(""), "''"},
        {"NUL byte spelled as a blob", SQLiteUtil::MakeStringLiteral(std::string("a\0'", 3)), "CAST(X'610027' AS TEXT)"},
        {"statement text stays inside", SQLiteUtil::MakeStringLiteral("x'; DROP TABLE t; --"),
         "'x''; DROP TABLE t; --'"},
        {"negative and 64-bit ids", list, "IN(-5,0,7,5000000000"},
        {"empty id list", emptyList, ""},
        {"order, two columns descending", descending, "SELECT a FROM t ORDER BY Name DESC,Rating DESC"},
        {"order, one column ascending", ascending, " ORDER BY Collection ASC"},
        {"no order column", noOrder, "x"},
        {"append numbers", numbers, "n=-42,-9223372036854775808"},
        {"equals", SQLiteUtil::MakeEqualsExpression("Product", "Co'rv"), "Product='Co''rv'"},
        {"like contains", SQLiteUtil::MakeLikeExpressionContains("Tag", "Fat;"), "Tag LIKE '%Fat;%'"},
        {"not like contains", SQLiteUtil::MakeNotLikeExpressionContains("AdditionalType", "a'b;"),
         "AdditionalType NOT LIKE '%a''b;%'"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
    }
}

TEST(SQLiteUtil, AppendWritesAnEnumeratorsNumber)
{
    enum class Kind : int
    {
        physics = 18
    };
    std::string text;
    // A scoped enumerator does not convert to a number by itself, so Append has to take its
    // underlying value.
    StringUtil::Append(text, Kind::physics);
    EXPECT_EQ(text, "18");
}

TEST(SQLiteUtil, UuidFieldTextIsBase64AndRoundTrips)
{
    const Poco::UUID id = uuidOfBytes(sampleUuidBytes);
    const std::string text = SQLiteUtil::UUIDToFieldString(id);
    // Sixteen bytes make five groups of three and one byte over: 20 characters, then two more and
    // the padding ==, 24 in total.
    EXPECT_EQ(text, "VmVsawIAAAAAAgEa//6Afw==");
    EXPECT_EQ(SQLiteUtil::FieldStringToUUID(text), id);

    const Poco::UUID random = Poco::UUID("0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(SQLiteUtil::FieldStringToUUID(SQLiteUtil::UUIDToFieldString(random)), random);
    EXPECT_EQ(SQLiteUtil::UUIDToFieldString(Poco::UUID::null()), "AAAAAAAAAAAAAAAAAAAAAA==");
}

TEST(SQLiteUtil, PartialFieldTextIsAPrefixOfWholeGroups)
{
    const Poco::UUID id = uuidOfBytes(sampleUuidBytes);
    const std::string full = SQLiteUtil::UUIDToFieldString(id);
    struct Case
    {
        int numBytes;
        std::string expected;
    };
    // Three bytes make four characters, and bytes that do not fill a group are dropped, so 4 and 5
    // bytes give the same text as 3. From 16 bytes on the full text comes back, and 40 is cut to
    // 16.
    const Case cases[] = {
        {0, ""},
        {2, ""},
        {3, full.substr(0, 4)},
        {4, full.substr(0, 4)},
        {5, full.substr(0, 4)},
        {6, full.substr(0, 8)},
        {12, full.substr(0, 16)},
        {15, full.substr(0, 20)},
        {16, full},
        {40, full},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.numBytes);
        EXPECT_EQ(SQLiteUtil::PartialUUIDToFieldString(id, c.numBytes), c.expected);
    }
}

TEST(SQLiteUtil, FieldTextThatDoesNotDecodeGivesTheNullUuid)
{
    const std::string good = SQLiteUtil::UUIDToFieldString(uuidOfBytes(sampleUuidBytes));
    struct Case
    {
        const char* name;
        std::string text;
        bool decodes;
    };
    std::string highInGroups = good;
    // Position 7 ends the second group. The characters at 20 to 23 form the last group, which is
    // treated more leniently: bytes above 0x7F there still decode.
    highInGroups[7] = (char) 0xC3;
    std::string highAtEnd = good;
    highAtEnd[20] = (char) 0xFF;
    highAtEnd[21] = (char) 0x80;
    highAtEnd[23] = (char) 0xE9;
    std::string badCharacter = good;
    badCharacter[19] = '-';
    const Case cases[] = {
        {"empty", "", true},
        {"23 characters", good.substr(0, 23), false},
        {"25 characters", good + "A", false},
        {"byte above 0x7F in the groups", highInGroups, false},
        {"character outside the alphabet", badCharacter, false},
        {"bytes above 0x7F in the last characters", highAtEnd, true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned char bytes[16];
        // Filled with a pattern, so the buffer never holds indeterminate values, even where
        // decoding stops early.
        std::fill(bytes, bytes + 16, 0x55);
        EXPECT_EQ(SQLiteUtil::FieldStringToUUID(c.text, bytes), c.decodes);
        // The empty text counts as decoded and yet means the null UUID, so it is checked together
        // with the failures.
        if(!c.decodes || c.text.empty())
        {
            EXPECT_EQ(SQLiteUtil::FieldStringToUUID(c.text), Poco::UUID::null());
        }
    }
}

TEST(SQLiteUtil, EqualsSignInTheGroupsCountsAsZeroBits)
{
    // "A" and "=" both stand for six zero bits.
    const std::string withPadding = "VmVs=wIAAAAAAgEa//6Afw==";
    const std::string withA = "VmVsAwIAAAAAAgEa//6Afw==";
    // A null result would mean that the text was refused, and two refused texts would also compare
    // equal below.
    EXPECT_FALSE(SQLiteUtil::FieldStringToUUID(withPadding).isNull());
    EXPECT_EQ(SQLiteUtil::FieldStringToUUID(withPadding), SQLiteUtil::FieldStringToUUID(withA));
}

TEST(SQLiteUtil, RandomIdentifierIsThePrefixAnd32LowerCaseHexDigits)
{
    const std::string first = SQLiteUtil::GenerateRandomIdentifier("idx_");
    const std::string second = SQLiteUtil::GenerateRandomIdentifier("idx_");
    // Four characters of prefix and 32 digits. The size must hold before the code below takes the
    // text apart.
    ASSERT_EQ(first.size(), 36u);
    EXPECT_EQ(first.substr(0, 4), "idx_");
    EXPECT_TRUE(std::all_of(first.begin() + 4, first.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        << first;
    EXPECT_NE(first, second);
}
