#include "Parameter/ParameterValue.h"

#include "Parameter/Value.pb.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using Orvane::ParameterValue;
using Type = ParameterValue::Type;
using ValueMessage = VelkProtocolMessage::Value;

namespace
{
const Poco::UUID kId("01234567-89ab-cdef-0123-456789abcdef");
const std::string kIdBytes("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
const std::string kLongText(80, 'x');
} // namespace

TEST(ParameterValue, DefaultAndSharedNullValuesAreNull)
{
    EXPECT_EQ(ParameterValue().GetType(), Type::Null);
    EXPECT_EQ(ParameterValue::Null.GetType(), Type::Null);
    EXPECT_EQ(ParameterValue(), ParameterValue::Null);
}

TEST(ParameterValue, TextKindFollowsTheLength)
{
    const std::string shortest(55, 's');
    const std::string longest(56, 'l');
    ParameterValue value = ParameterValue::String(shortest);
    EXPECT_EQ(value.GetType(), Type::ShortString);
    EXPECT_EQ(value.ToString(), shortest);

    value.Set(longest);
    EXPECT_EQ(value.GetType(), Type::LongString);
    EXPECT_EQ(value.ToString(), longest);

    // Replacing a heap text with a short one, a number or another heap text frees it (checked under ASan).
    value.Set(std::string("short"));
    EXPECT_EQ(value.GetType(), Type::ShortString);
    EXPECT_STREQ(value.GetString(), "short");
    value.Set(kLongText);
    value.SetInt32(3);
    EXPECT_EQ(value.GetType(), Type::Int32);
    value.Set(kLongText);
    value.Set(longest);
    EXPECT_EQ(value.ToString(), longest);

    // Only the characters before the first zero byte count.
    value.Set(std::string(10, 'a') + std::string(1, '\0') + std::string(60, 'b'));
    EXPECT_EQ(value.GetType(), Type::ShortString);
    EXPECT_STREQ(value.GetString(), "aaaaaaaaaa");
}

TEST(ParameterValue, CopiesAreDeep)
{
    ParameterValue original = ParameterValue::String(kLongText);
    ParameterValue copy(original);
    ParameterValue assigned;
    assigned = original;
    original.Set(std::string(70, 'y'));
    EXPECT_EQ(copy.ToString(), kLongText);
    EXPECT_EQ(assigned.ToString(), kLongText);
    EXPECT_EQ(copy.GetType(), Type::LongString);

    ParameterValue moved(std::move(copy));
    EXPECT_EQ(moved.ToString(), kLongText);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.ToString(), kLongText);

    ParameterValue& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.ToString(), kLongText);
}

TEST(ParameterValue, AccessorsDoNotConvert)
{
    const ParameterValue text = ParameterValue::String(kId.toString());
    EXPECT_EQ(text.GetInt32(), 0);
    EXPECT_EQ(text.GetInt64(), 0);
    EXPECT_EQ(text.GetFloat(), 0.0f);
    EXPECT_TRUE(text.GetUuid().isNull());
    EXPECT_EQ(text.ToUuid(), kId);

    const ParameterValue number = ParameterValue::Int64(7);
    EXPECT_EQ(number.GetInt32(), 0);
    EXPECT_EQ(number.GetInt64(), 7);
    EXPECT_STREQ(number.GetString(), "");

    EXPECT_EQ(ParameterValue::Int32(-5).GetInt32(), -5);
    EXPECT_EQ(ParameterValue::Float(2.5f).GetFloat(), 2.5f);
    EXPECT_EQ(ParameterValue::Uuid(kId).GetUuid(), kId);
}

TEST(ParameterValue, ConvertsBetweenKinds)
{
    struct Case
    {
        const char* name;
        ParameterValue value;
        int32_t int32;
        int64_t int64;
        float real;
        Poco::UUID id;
    };
    const Poco::UUID null = Poco::UUID::null();
    const Case cases[] = {
        {"null", ParameterValue(), 0, 0, 0.0f, null},
        {"int32", ParameterValue::Int32(-7), -7, -7, -7.0f, null},
        {"int32 to nearest float", ParameterValue::Int32(16777217), 16777217, 16777217, 16777216.0f, null},
        {"int64 low 32 bits", ParameterValue::Int64(4294967297LL), 1, 4294967297LL, 4294967297.0f, null},
        {"negative int64", ParameterValue::Int64(-2), -2, -2, -2.0f, null},
        {"float truncates toward zero", ParameterValue::Float(-2.9f), -2, -2, -2.9f, null},
        {"positive float", ParameterValue::Float(2.9f), 2, 2, 2.9f, null},
        {"float beyond int32 saturates", ParameterValue::Float(1e10f), 2147483647, 10000000000LL, 1e10f, null},
        {"text with thousands separator", ParameterValue::String("1,234"), 1234, 1234, 1234.0f, null},
        {"text with blanks and sign", ParameterValue::String("  -42"), -42, -42, -42.0f, null},
        {"decimal text", ParameterValue::String("2.75"), 0, 0, 2.75f, null},
        {"letters", ParameterValue::String("abc"), 0, 0, 0.0f, null},
        {"number then letters", ParameterValue::String("12ab"), 0, 0, 0.0f, null},
        {"64-bit text", ParameterValue::String("4294967297"), 0, 4294967297LL, 4294967297.0f, null},
        {"uuid text", ParameterValue::String(kId.toString()), 0, 0, 0.0f, kId},
        {"uuid text in capitals", ParameterValue::String("01234567-89AB-CDEF-0123-456789ABCDEF"), 0, 0, 0.0f, kId},
        {"uuid text without hyphens", ParameterValue::String("0123456789abcdef0123456789abcdef"), 0, 0, 0.0f, null},
        {"uuid text with a tail", ParameterValue::String(kId.toString() + "x"), 0, 0, 0.0f, null},
        {"long text", ParameterValue::String(kLongText), 0, 0, 0.0f, null},
        {"uuid", ParameterValue::Uuid(kId), 0, 0, 0.0f, kId},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.ToInt32(), c.int32);
        EXPECT_EQ(c.value.ToInt64(), c.int64);
        EXPECT_EQ(c.value.ToFloat(), c.real);
        EXPECT_EQ(c.value.ToUuid(), c.id);
    }
    EXPECT_EQ(ParameterValue::Float(std::numeric_limits<float>::quiet_NaN()).ToInt32(), 0);
    EXPECT_EQ(ParameterValue::Float(-1e30f).ToInt64(), std::numeric_limits<int64_t>::min());
}

TEST(ParameterValue, PrintsEachKind)
{
    struct Case
    {
        ParameterValue value;
        std::string text;
    };
    const Case cases[] = {
        {ParameterValue(), "<null>"},
        {ParameterValue::Int32(-12), "-12"},
        {ParameterValue::Int64(-9000000000LL), "-9000000000"},
        {ParameterValue::Float(0.5f), "0.500000"},
        {ParameterValue::Float(-1234.25f), "-1234.250000"},
        {ParameterValue::Float(3.4e38f), "339999995214436424907732413799364296704.000000"},
        {ParameterValue::String("some text"), "some text"},
        {ParameterValue::String(kLongText), kLongText},
        {ParameterValue::Uuid(kId), "01234567-89ab-cdef-0123-456789abcdef"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.ToString(), c.text);
    }
}

TEST(ParameterValue, WritesTheMessageMemberOfItsKind)
{
    struct Case
    {
        const char* name;
        ParameterValue value;
        ValueMessage::ValueTypeCase member;
    };
    const Case cases[] = {
        {"null", ParameterValue(), ValueMessage::kNullValue},
        {"int32", ParameterValue::Int32(-3), ValueMessage::kIntValue},
        {"int64", ParameterValue::Int64(1LL << 40), ValueMessage::kInt64Value},
        {"float", ParameterValue::Float(-0.25f), ValueMessage::kFloatValue},
        {"short text", ParameterValue::String("short"), ValueMessage::kStringValue},
        {"long text", ParameterValue::String(kLongText), ValueMessage::kStringValue},
        {"uuid", ParameterValue::Uuid(kId), ValueMessage::kUuidValue},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ValueMessage message;
        message.set_string_value("left over");
        c.value.ToMessageValue(&message);
        EXPECT_EQ(message.value_type_case(), c.member);

        // Through the wire form and back, the value is unchanged.
        ValueMessage received;
        ASSERT_TRUE(received.ParseFromString(message.SerializeAsString()));
        ParameterValue back = ParameterValue::String("previous");
        back.FromMessageValue(received);
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(back.GetType(), c.value.GetType());
    }

    ValueMessage message;
    ParameterValue().ToMessageValue(&message);
    EXPECT_EQ(message.null_value(), 0);
    ParameterValue::Uuid(kId).ToMessageValue(&message);
    EXPECT_EQ(message.uuid_value(), kIdBytes);
    ParameterValue::Int64(-5).ToMessageValue(&message);
    EXPECT_EQ(message.int_64_value(), -5);
}

TEST(ParameterValue, ReadsEveryMessageMember)
{
    ValueMessage message;
    ParameterValue value = ParameterValue::String(kLongText);
    value.FromMessageValue(message); // no member set
    EXPECT_EQ(value.GetType(), Type::Null);

    message.set_uuid_value(kIdBytes);
    value.FromMessageValue(message);
    EXPECT_EQ(value.GetType(), Type::Uuid);
    EXPECT_EQ(value.GetUuid(), kId);

    for(const std::string& bytes : {kIdBytes.substr(0, 15), kIdBytes + "x", std::string()})
    {
        SCOPED_TRACE(bytes.size());
        message.set_uuid_value(bytes);
        value.FromMessageValue(message);
        EXPECT_EQ(value.GetType(), Type::Uuid);
        EXPECT_TRUE(value.GetUuid().isNull());
    }

    message.set_string_value(std::string(56, 'z'));
    value.FromMessageValue(message);
    EXPECT_EQ(value.GetType(), Type::LongString);

    message.set_null_value(0);
    value.FromMessageValue(message);
    EXPECT_EQ(value.GetType(), Type::Null);
}

TEST(ParameterValue, MessageIsReadInTheRequestedKind)
{
    ValueMessage intMessage;
    intMessage.set_int_value(12);
    ValueMessage floatMessage;
    floatMessage.set_float_value(-3.75f);
    ValueMessage textMessage;
    textMessage.set_string_value(kId.toString());
    ValueMessage emptyMessage;

    struct Case
    {
        const char* name;
        const ValueMessage& message;
        Type requested;
        ParameterValue expected;
    };
    const Case cases[] = {
        {"int as float", intMessage, Type::Float, ParameterValue::Float(12.0f)},
        {"int as int64", intMessage, Type::Int64, ParameterValue::Int64(12)},
        {"int as text", intMessage, Type::LongString, ParameterValue::String("12")},
        {"int as null", intMessage, Type::Null, ParameterValue()},
        {"int as uuid", intMessage, Type::Uuid, ParameterValue::Uuid(Poco::UUID::null())},
        {"float as int", floatMessage, Type::Int32, ParameterValue::Int32(-3)},
        {"float as text", floatMessage, Type::ShortString, ParameterValue::String("-3.750000")},
        {"text as uuid", textMessage, Type::Uuid, ParameterValue::Uuid(kId)},
        {"nothing as int", emptyMessage, Type::Int32, ParameterValue::Int32(0)},
        {"nothing as text", emptyMessage, Type::ShortString, ParameterValue::String("<null>")},
        {"nothing as null", emptyMessage, Type::Null, ParameterValue()},
        {"unknown kind", intMessage, Type(42), ParameterValue()},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ParameterValue value(c.message, c.requested);
        EXPECT_EQ(value, c.expected);
    }
}

TEST(ParameterValue, EqualityComparesKindThenBytes)
{
    struct Case
    {
        const char* name;
        ParameterValue a;
        ParameterValue b;
        bool equal;
    };
    const Case cases[] = {
        {"two nulls", ParameterValue(), ParameterValue(), true},
        {"int 0 and float 0", ParameterValue::Int32(0), ParameterValue::Float(0.0f), false},
        {"int 1 and float 1", ParameterValue::Int32(1), ParameterValue::Float(1.0f), false},
        {"int32 and int64", ParameterValue::Int32(1), ParameterValue::Int64(1), false},
        {"same ints", ParameterValue::Int32(-9), ParameterValue::Int32(-9), true},
        {"different ints", ParameterValue::Int32(9), ParameterValue::Int32(-9), false},
        {"same int64", ParameterValue::Int64(1LL << 40), ParameterValue::Int64(1LL << 40), true},
        {"int64 differing above 32 bits", ParameterValue::Int64(1), ParameterValue::Int64(1 + (1LL << 32)), false},
        {"float zero signs differ in bits", ParameterValue::Float(0.0f), ParameterValue::Float(-0.0f), false},
        {"same NaN bits", ParameterValue::Float(std::numeric_limits<float>::quiet_NaN()),
         ParameterValue::Float(std::numeric_limits<float>::quiet_NaN()), true},
        {"same texts", ParameterValue::String("abc"), ParameterValue::String("abc"), true},
        {"prefix text", ParameterValue::String("abc"), ParameterValue::String("abcd"), false},
        {"same long texts", ParameterValue::String(kLongText), ParameterValue::String(kLongText), true},
        {"different long texts", ParameterValue::String(kLongText), ParameterValue::String(kLongText + "x"), false},
        {"same uuids", ParameterValue::Uuid(kId), ParameterValue::Uuid(kId), true},
        {"uuid and null uuid", ParameterValue::Uuid(kId), ParameterValue::Uuid(Poco::UUID::null()), false},
        {"uuid and its text", ParameterValue::Uuid(kId), ParameterValue::String(kId.toString()), false},
        {"null and int 0", ParameterValue(), ParameterValue::Int32(0), false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}
