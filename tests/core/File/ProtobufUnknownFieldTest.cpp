/*
 * Checks the search for unknown fields in a parsed protobuf message: the predicate picks which
 * field numbers count, the first accepted one is returned, and -1 means none, also for a null
 * predicate.
 */
#include "File/ProtobufUnknownField.h"

#include "Storage/FileInfo.pb.h"

#include <gtest/gtest.h>

namespace Orvane
{
namespace
{
TEST(ProtobufUnknownField, FindsTheFirstAcceptedUnknownFieldInStoredOrder)
{
    VelkProtocolMessage::PayloadInfo known;
    known.set_type("Scale");
    EXPECT_EQ(ProtobufUnknownField::FindFirstUnknownFieldNumber(known, [](int) { return true; }), -1);

    // Known field 2, then unknown varint fields 9 and 5 in that order.
    const std::string bytes("\x10\x01\x48\x02\x28\x03", 6);
    // A tag byte is the field number times 8 plus wire type 0: 0x48 is 9 * 8, 0x28 is 5 * 8.
    VelkProtocolMessage::PayloadInfo parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(ProtobufUnknownField::FindFirstUnknownFieldNumber(parsed, [](int) { return true; }), 9);
    EXPECT_EQ(ProtobufUnknownField::FindFirstUnknownFieldNumber(parsed, [](int number) { return number < 8; }), 5);
    // Field 2 is known, so the predicate finds no match.
    EXPECT_EQ(ProtobufUnknownField::FindFirstUnknownFieldNumber(parsed, [](int number) { return number == 2; }), -1);
    EXPECT_EQ(ProtobufUnknownField::FindFirstUnknownFieldNumber(parsed, nullptr), -1);
}
} // namespace
} // namespace Orvane
