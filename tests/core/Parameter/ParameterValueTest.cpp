/*
 * Checks parameter values and the classes built on them, from the inside out. The first tests
 * cover the tagged value itself: its kinds, conversions, text, equality and messages. Then come
 * integer parameters with modulation routings as child objects, indexes that follow the children
 * of a group, linked bounds with fades, and curves between control positions and values. The tests
 * with object trees build the tree first, change one part of it by an edit, a child operation or a
 * recalled message, and read the effect from another part. Objects that others point to are
 * declared first, so that they are destroyed last.
 */
#include "Parameter/ParameterValue.h"
#include "Object/UndoManager.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ControlTaper.pb.h"
#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "Parameter/Descriptors/ObjectIdParameterDescriptor.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/DiscreteRange.pb.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/ObjectIndex.h"
#include "Parameter/ParameterValue.pb.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "Parameter/SlopedDiscreteRange.h"
#include "Parameter/Value.pb.h"
#include "Parameter/ValueParameters.h"
#include "SubRate/Modulation/Modulation.h"
#include "Util/LiteralNumberStrings.h"
#include "core/Object/ChildNames.h"
#include "core/Object/ServerObjectTestSupport.h"
#include "core/SubRate/Modulation/ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using Orvane::ParameterValue;
using Type = ParameterValue::Type;
using ValueMessage = VelkProtocolMessage::Value;

namespace
{
const Poco::UUID kId("01234567-89ab-cdef-0123-456789abcdef");
// The bytes of kId in the order of its text, as a message holds them. The length is passed so that
// the count of 16 doesn't rest on a terminator.
const std::string kIdBytes("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
// At 80 characters this is well over the 55 that a short text can hold, so values made from it are
// of kind LongString.
const std::string kLongText(80, 'x');
} // namespace

TEST(ParameterValue, DefaultAndSharedNullValuesAreNull)
{
    EXPECT_EQ(ParameterValue().GetType(), Type::Null);
    EXPECT_EQ(ParameterValue::Null.GetType(), Type::Null);
    EXPECT_EQ(ParameterValue(), ParameterValue::Null);
}

// A text of 55 characters is the longest that stays a ShortString; 56 make it a LongString. The
// kind is chosen anew with every Set here, so one value object passes back and forth between the
// two and must release its heap text when it leaves the long kind.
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
    // The string passed in has 71 characters, but the kind goes by the 10 before the zero byte, so
    // the result is short.
    EXPECT_EQ(value.GetType(), Type::ShortString);
    EXPECT_STREQ(value.GetString(), "aaaaaaaaaa");
}

// The text is a long one because that kind lives on the heap. Copies that shared the pointer would
// show the new text, or freed memory, once the original is set to something else.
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

    // The objects moved from are not read again; the test relies on the content of the target
    // alone.
    ParameterValue moved(std::move(copy));
    EXPECT_EQ(moved.ToString(), kLongText);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.ToString(), kLongText);

    // Self-assignment: an operator that freed its own text before copying from the source would
    // read freed memory here. The reference makes source and target the same object without naming
    // it twice in one statement.
    ParameterValue& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.ToString(), kLongText);
}

// The Get calls return the stored content for their own kind and otherwise a zero, an empty text
// or a null uuid. The To calls convert. The same uuid text thus gives a null id from GetUuid and
// kId from ToUuid. Even between the integer kinds nothing is converted: Int64 7 reads as 0 through
// GetInt32, so a caller must know the kind or use a To call.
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

// Each row lists one value with its result from all four conversions. Input that can't be
// converted gives 0 or the null uuid, with no other sign of failure, so a result of 0 doesn't tell
// a caller that the value was a number.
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
    // Some rows sit at limits. 16777217 is 2^24 + 1, which a float can't hold, so it becomes
    // 16777216. 4294967297 is 2^32 + 1: as an Int64 its low 32 bits give 1, but as text it is out
    // of range for ToInt32 and gives 0. The text "2.75" is read by ToFloat, yet as it isn't a
    // whole number the integer conversions give 0 and not 2.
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
        // Exact comparison works because the expected literals are rounded to float as well:
        // 4294967297.0f is itself 4294967296.
        EXPECT_EQ(c.value.ToFloat(), c.real);
        EXPECT_EQ(c.value.ToUuid(), c.id);
    }
    // NaN has no integer value and gives 0, while numbers beyond the range stop at the nearest
    // limit. Both need a check ahead of the cast, since casting such a float to an integer is
    // undefined behaviour in C++.
    EXPECT_EQ(ParameterValue::Float(std::numeric_limits<float>::quiet_NaN()).ToInt32(), 0);
    EXPECT_EQ(ParameterValue::Float(-1e30f).ToInt64(), std::numeric_limits<int64_t>::min());
}

// Floats are printed with six decimals and no exponent, so the length varies widely: 3.4e38 takes
// 39 digits before the point, and a buffer sized for everyday values would cut it off. Its digits
// are those of the nearest float, which is why they aren't 34 followed by zeros.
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

// The value is written into a message that already holds a text, sent through the wire form and
// read into a value that also holds a text. Nothing of either earlier content may survive. Both
// text kinds share the one string member, so the reading side has to find the kind again from the
// length.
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

// One message and one value serve the whole test, so each step also has to replace what the step
// before it left behind. A message with no member set and one with an explicit null both read as
// Null.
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

    // A uuid needs exactly 16 bytes. With 15, 17 or none the value still becomes kind Uuid but
    // holds the null id, so a caller has to look for a null id and not for a different kind.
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

// The requested kind wins over the member found in the message, and the content is converted the
// way the To calls do it: -3.75 asked for as an integer gives -3. An empty message asked for as
// text gives the printed form "<null>" and not an empty text, and an unknown kind gives Null.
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
        // A reference and not a copy, so the messages above must outlive the table of cases.
        const ValueMessage& message;
        Type requested;
        ParameterValue expected;
    };
    // The two text kinds are one and the same as a request. Asking for LongString with the integer
    // 12 gives a short text, because the length still picks the kind; the comparison with
    // String("12") would fail if the kinds differed.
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

// Numbers are not compared as numbers. 0.0 and -0.0 differ in their sign bit and are unequal,
// while two NaN values with the same bits are equal, both the reverse of what == gives for floats.
// Code that detects a change with this operator thus sees a new sign on zero, and doesn't take an
// unchanged NaN for a change.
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
        // A comparison over the length of one operand would accept "abc" against "abcd" in one
        // order and refuse it in the other, so both orders are tried.
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

namespace ParameterObjectsTest
{
using namespace ModulationTest;

using TestSupport::ChildNames;

// Builds a message with the value 5 and the given number of routings. Routing i has intensity i,
// so a test can tell from the intensity which of them were kept and in what order.
VelkProtocolMessage::IntParameter MessageWithModulations(int count)
{
    VelkProtocolMessage::IntParameter message;
    message.set_value(5);
    for(int i = 0; i < count; ++i)
    {
        VelkProtocolMessage::Modulation* modulation = message.mutable_modulation_list()->add_modulation();
        modulation->mutable_source()->set_type(1); // unipolar controller 1
        modulation->mutable_intensity()->set_int_value(i);
    }
    return message;
}

// Counts the notices of a replaced descriptor, so that a test can tell one notice from none or
// from several.
class DescriptorListener : public Object::Listener
{
public:
    void ObjectValueDescriptorReassigned(Object*) override { ++reassigned; }
    int reassigned = 0;
};

// Entry and number agree up to 2999, the last one tested by index. For 3000 the lookup function
// returns a fixed text in place of reading past the table, so code with an unbounded number should
// call the function and not index the array.
TEST(LiteralNumberStrings, NamesPositionsUpTo2999)
{
    EXPECT_STREQ(LiteralNumberStrings::sNumberStrings[0], "0");
    EXPECT_STREQ(LiteralNumberStrings::sNumberStrings[2999], "2999");
    EXPECT_STREQ(LiteralNumberStrings::GetNumberString(407), "407");
    EXPECT_STREQ(LiteralNumberStrings::GetNumberString(3000), ">2999");
}

// With this descriptor the parameter takes no routings: creating one returns 0, and a recalled
// list of two is ignored while the value 5 beside it is still taken. Storing writes the list all
// the same, only empty, so the presence of a list in a message doesn't mean that the parameter can
// be modulated.
TEST(ParameterObjects, ParameterThatCannotModulateHasNoModulations)
{
    ModulationTree tree;
    // Declared after the tree and so destroyed before it, while the object it is registered with
    // still exists.
    IntParameter plain;
    tree.patch.RegisterParameter(plain, "Plain", &PlainLevelDescriptor(), ParameterValue::Int32(3),
                                 ServerObject::Enabled);

    EXPECT_FALSE(plain.CanCreateChild());
    EXPECT_EQ(plain.CreateChildObjectsAt(-1, 1, Object::Internal), 0);

    VelkProtocolMessage::IntParameter stored;
    plain.StoreParameter(&stored);
    EXPECT_EQ(stored.value(), 3);
    EXPECT_TRUE(stored.has_modulation_list());
    EXPECT_EQ(stored.modulation_list().modulation_size(), 0);

    plain.RecallParameter(MessageWithModulations(2));
    EXPECT_EQ(plain.GetRawValue(), 5);
    EXPECT_EQ(plain.GetNumChildObjects(), 0);
}

// Of the 40 stored routings the first 31 are kept in their order: the last child is named "30" and
// has intensity 30, which MessageWithModulations gave to the 31st. The surplus is dropped while
// the recall as a whole goes through. The same limit then refuses a child created directly.
TEST(ParameterObjects, RecallKeepsAtMost31ModulationsAndRefusesA32nd)
{
    ModulationTree tree;
    tree.level.RecallParameter(MessageWithModulations(40));

    ASSERT_EQ(tree.level.GetNumChildObjects(), 31);
    EXPECT_STREQ(tree.level.GetMutableChildObject(30)->GetName(), "30");
    EXPECT_EQ(dynamic_cast<Modulation&>(*tree.level.GetMutableChildObject(30)).GetIntensity().GetRawValue(), 30);
    EXPECT_FALSE(tree.level.CanCreateChild());
    EXPECT_EQ(tree.level.CreateChildObjectsAt(-1, 1, Object::Internal), 0);
    EXPECT_EQ(tree.level.GetNumChildObjects(), 31);
}

// A name is a position and not an identity. The child first called "2" becomes "1" when its
// neighbour is deleted and "2" again when another is inserted at the front, while the object stays
// the same one. Code that has to follow a particular routing can't go by its name.
TEST(ParameterObjects, ModulationsAreNamedByPosition)
{
    ModulationTree tree;
    ASSERT_EQ(tree.level.CreateChildObjectsAt(-1, 3, Object::Internal), 3);
    EXPECT_EQ(ChildNames(tree.level), (std::vector<std::string>{"0", "1", "2"}));

    Object* last = tree.level.GetMutableChildObject(2);
    ASSERT_TRUE(tree.level.DeleteChildObjects(1, 1, Object::Internal));
    EXPECT_EQ(ChildNames(tree.level), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(tree.level.GetMutableChildObject(1), last);

    ASSERT_EQ(tree.level.CreateChildObjectsAt(0, 1, Object::Internal), 1);
    EXPECT_EQ(ChildNames(tree.level), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(tree.level.GetMutableChildObject(2), last);
}

// A half goes toward plus infinity for both signs: 2.5 gives 3 and -2.5 gives -2, not -3. The
// level counts 128 as 1.0, so 5/128 × 0.5 × 128 is 2.5. The factors are exact in binary, which
// keeps a rounding error from tipping the result either way.
TEST(ParameterObjects, ModulatedIntegerRoundsHalvesUp)
{
    // Normalised value 0, source 5/128, intensity ±64 (±0.5): the modulated value is ±2.5 exactly.
    TestSource source("Test", 5.0f / 128.0f, ModulationSourceCategoryOther); // outlives the routings
    ModulationTree tree;
    tree.modulationContext.sources[315] = &source;
    TestSourceData data;

    Modulation& routing = tree.AddRouting(315, 64);
    EXPECT_EQ(tree.level.GetValueWithModulationsInteger(&data)[0], 3);
    routing.GetIntensity().SetValue(ParameterValue::Int32(-64), Object::Internal);
    EXPECT_EQ(tree.level.GetValueWithModulationsInteger(&data)[3], -2);
    // Without source data no routing is applied, and the plain value 0 comes back.
    EXPECT_EQ(tree.level.GetValueWithModulationsInteger(nullptr)[0], 0);
}

// Worked through by lane: the first routing adds 0.25 everywhere, and the velocity routing adds 0,
// -0.25 and -0.5 for velocities 0, 64 and 127. The sums are 0.25, 0 and -0.25. On top of the
// level's 0.5 that makes 0.75, 0.5 and 0.25, which are 96, 64 and 32 on the scale where 128 is
// 1.0.
TEST(ParameterObjects, ModulatedValuesFollowTheRoutings)
{
    // Level 64 (0.5); a routing of 0.25 × intensity 128 (1.0); lanes differ through the velocity.
    TestSource source("Test", 0.25f, ModulationSourceCategoryOther); // outlives the routings
    ModulationTree tree;
    tree.modulationContext.sources[315] = &source;
    tree.level.SetValue(ParameterValue::Int32(64), Object::Internal);
    TestSourceData data;
    data.velocities = IntVectorBase(0, 64, 127, 0);

    EXPECT_EQ(tree.level.GetValueWithModulationsInteger(&data)[0], 64); // no routing yet
    tree.AddRouting(315, 128);
    tree.AddRouting(253, -64); // velocity: c(64) = 0.5, × -0.5

    const FloatVectorBase sum = tree.level.GetModulationsSumNormalized(&data);
    EXPECT_FLOAT_EQ(sum[0], 0.25f);
    EXPECT_FLOAT_EQ(sum[1], 0.0f);
    EXPECT_NEAR(sum[2], -0.25f, 1e-6);

    const IntVectorBase integer = tree.level.GetValueWithModulationsInteger(&data);
    EXPECT_EQ(integer[0], 96);
    EXPECT_EQ(integer[1], 64);
    EXPECT_EQ(integer[2], 32);

    // The factor scales the sum of the routings and leaves the level alone: 0.5 + 0.5 × 0.25 =
    // 0.625.
    const FloatVectorBase halfDepth = tree.level.GetValueWithModulationsNormalized(&data, FloatVectorBase(0.5f));
    EXPECT_FLOAT_EQ(halfDepth[0], 0.625f);
    EXPECT_FLOAT_EQ(tree.level.GetValueWithModulationsNormalized(nullptr, FloatVectorBase(1.0f))[0], 0.5f);

    // Relative adjustment: halfway toward the top (0.75), then the sum; clamped at 1.
    const FloatVectorBase relative = tree.level.GetRelativeAdjustedValueWithModulationsNormalized(&data, 0.5f);
    // Lane 0 is 0.75 + 0.25 = 1, just at the limit. Lane 1 has a sum of 0 and shows the adjusted
    // level by itself.
    EXPECT_FLOAT_EQ(relative[0], 1.0f);
    EXPECT_FLOAT_EQ(relative[1], 0.75f);
    // Halfway toward the bottom: 0.5 - 0.5 × 1.5 = -0.25.
    EXPECT_FLOAT_EQ(tree.level.GetRelativeAdjustedValueWithModulationsNormalized(&data, -0.5f)[1], -0.25f);

    // The descriptor's control position of the modulated value.
    EXPECT_FLOAT_EQ(BinaryLevelDescriptor().GetValueWithModulationsAsControlPosition(tree.level, &data, 0),
                    BinaryLevelDescriptor().TransformValueToControlPosition(ParameterValue::Int32(96)));
}

// A null descriptor is replaced by the shared dummy one on registration, so code that asks a
// registered parameter for its descriptor gets an object even in this case. Registration also sets
// the name, the parent and the enabled state.
TEST(ParameterObjects, ParameterWithoutDescriptorHoldsTheDummyOne)
{
    ModulationTree tree;
    IntParameter bare;
    tree.patch.RegisterParameter(bare, "Bare", nullptr, ParameterValue::Int32(7), ServerObject::Disabled);
    EXPECT_EQ(bare.GetParameterDescriptor(), &DummyParameterDescriptor::sInstance);
    EXPECT_FALSE(bare.IsEnabled());
    EXPECT_STREQ(bare.GetName(), "Bare");
    EXPECT_EQ(bare.GetParentObject(), &tree.patch);
}

// Runs three pairs of parameter and message: an integer, a flag, and an integer parameter kept in
// a float message. In each the routings have to travel with the value, and recalling must bring
// the number of child objects into line with the stored list.
TEST(ParameterObjects, MessagesRoundTripWithModulations)
{
    ModulationTree tree;
    tree.level.SetValue(ParameterValue::Int32(-12), Object::Internal);
    tree.AddRouting(253, 40);
    tree.AddRouting(5, -7);

    VelkProtocolMessage::IntParameter stored;
    tree.level.StoreParameter(&stored);
    EXPECT_EQ(stored.value(), -12);
    ASSERT_EQ(stored.modulation_list().modulation_size(), 2);
    // Source numbers are translated on storing: 253 in memory is 267 in the message, so the two
    // must not be compared directly.
    EXPECT_EQ(stored.modulation_list().modulation(0).source().type(), 267); // VELOCITY
    EXPECT_EQ(stored.switch_modulation_mode(), VelkProtocolMessage::SWITCH_MODULATION_MODE_MOMENTARY);

    ModulationTree other;
    stored.set_switch_modulation_mode(VelkProtocolMessage::SWITCH_MODULATION_MODE_TOGGLE);
    other.level.RecallParameter(stored);
    VelkProtocolMessage::IntParameter again;
    other.level.StoreParameter(&again);
    // The parameter doesn't keep the recalled mode: after reading TOGGLE it stores MOMENTARY
    // again. The expected message is therefore set back before the bytes are compared.
    stored.set_switch_modulation_mode(VelkProtocolMessage::SWITCH_MODULATION_MODE_MOMENTARY);
    EXPECT_EQ(again.SerializeAsString(), stored.SerializeAsString());

    // A flag holds just 0 or 1, whatever the range of its descriptor: the initial 9 becomes 1.
    BoolParameter flag;
    tree.patch.RegisterParameter(flag, "Flag", &ModulatableLevelDescriptor(), ParameterValue::Int32(9),
                                 ServerObject::Enabled);
    EXPECT_EQ(flag.GetRawValue(), 1);
    flag.CreateChildObjectsAt(-1, 1, Object::Internal);
    VelkProtocolMessage::BoolParameter storedFlag;
    flag.StoreParameter(&storedFlag);
    EXPECT_TRUE(storedFlag.value());
    EXPECT_EQ(storedFlag.modulation_list().modulation_size(), 1);
    storedFlag.set_value(false);
    flag.RecallParameter(storedFlag);
    EXPECT_EQ(flag.GetRawValue(), 0);
    EXPECT_EQ(flag.GetNumChildObjects(), 1);

    IntParameter percent;
    tree.patch.RegisterParameter(percent, "Percent", &PercentParameterDescriptor::SignedInstance,
                                 ParameterValue::Int32(55), ServerObject::Enabled);
    percent.CreateChildObjectsAt(-1, 2, Object::Internal);
    // An integer parameter can also write itself to a float message and read it back: 55 is stored
    // as 55.0, and -20.0 returns as -20.
    VelkProtocolMessage::FloatParameter storedPercent;
    percent.StoreParameter(&storedPercent);
    EXPECT_FLOAT_EQ(storedPercent.value(), 55.0f);
    storedPercent.set_value(-20.0f);
    // The parameter still has two routings when it recalls a list of one, so the surplus child has
    // to be deleted and not merely left as it was.
    storedPercent.mutable_modulation_list()->mutable_modulation()->RemoveLast();
    percent.RecallParameter(storedPercent);
    EXPECT_EQ(percent.GetRawValue(), -20);
    EXPECT_EQ(percent.GetNumChildObjects(), 1);
}

// Value and intensity both exceed the new limits: the value falls from 500 to 100 and the
// intensity from 1500 to 200. The normalised intensity is relative to the range, so it goes from
// 1.5 to 200 / 100 = 2.0 although the raw number became smaller. A figure kept from the old range
// would leave the routing with the wrong depth.
TEST(ParameterObjects, NewDescriptorClipsNotifiesAndRenormalisesModulations)
{
    ModulationTree tree;
    IntParameter wide;
    tree.patch.RegisterParameter(wide, "Wide", &WideLevelDescriptor(), ParameterValue::Int32(500),
                                 ServerObject::Enabled);
    wide.CreateChildObjectsAt(-1, 1, Object::Internal);
    auto& routing = dynamic_cast<Modulation&>(*wide.GetMutableChildObject(0));
    routing.GetIntensity().SetValue(ParameterValue::Int32(1500), Object::Internal);
    EXPECT_FLOAT_EQ(routing.GetNormalizedIntensity(), 1.5f);
    DescriptorListener listener;
    wide.AddListener(&listener);

    wide.SetParameterDescriptor(&ModulatableLevelDescriptor());

    EXPECT_EQ(listener.reassigned, 1);
    EXPECT_EQ(wide.GetRawValue(), 100);
    EXPECT_FLOAT_EQ(wide.GetNormalizedValue(), 1.0f);
    EXPECT_EQ(routing.GetIntensity().GetRawValue(), 200);
    EXPECT_FLOAT_EQ(routing.GetNormalizedIntensity(), 2.0f);

    // Setting the descriptor that is already in use sends no second notice.
    wide.SetParameterDescriptor(&ModulatableLevelDescriptor());
    EXPECT_EQ(listener.reassigned, 1);
    // The listener was declared after the parameter and is destroyed before it, so it has to be
    // taken off the list first.
    wide.RemoveListener(&listener);
}

// The target begins with three routings of its own, one more than the source, so the transfer has
// to delete as well as overwrite. The second routing is checked for both its source and its
// intensity, since a routing with only one of them copied would still pass a count.
TEST(ParameterObjects, TransferCopiesValueAndModulations)
{
    ModulationTree tree;
    tree.level.SetValue(ParameterValue::Int32(33), Object::Internal);
    tree.AddRouting(253, 11);
    tree.AddRouting(6, -22);

    IntParameter copy;
    tree.patch.RegisterParameter(copy, "Copy", &BinaryLevelDescriptor(), ParameterValue::Int32(0),
                                 ServerObject::Enabled);
    copy.CreateChildObjectsAt(-1, 3, Object::Internal);
    copy.TransferParameterValuesWithModulations(&tree.level);

    EXPECT_EQ(copy.GetRawValue(), 33);
    ASSERT_EQ(copy.GetNumChildObjects(), 2);
    auto& second = dynamic_cast<Modulation&>(*copy.GetMutableChildObject(1));
    EXPECT_EQ(second.GetSourceSelector().GetSourceId(), 6);
    EXPECT_EQ(second.GetIntensity().GetRawValue(), -22);
}

// An initial value of another kind is not converted as the To calls would do it: Float 3.0 leaves
// an integer parameter at 0, and Int32 1 leaves a text empty. A flag accepts an Int32 and reduces
// it to 0 or 1, so -4 becomes 1. An object id keeps the full 64 bits, which 1234567890123 needs.
TEST(ParameterObjects, ValueParametersStoreTheirKindOnly)
{
    ReadOnlyIntParameter readOnly;
    readOnly.InitializeValue("RO", nullptr, ParameterValue::Float(3.0f), ServerObject::Enabled);
    EXPECT_EQ(readOnly.GetValue(), ParameterValue::Int32(0));
    ReadOnlyBoolParameter readOnlyFlag;
    readOnlyFlag.InitializeValue("ROB", nullptr, ParameterValue::Int32(-4), ServerObject::Enabled);
    EXPECT_EQ(readOnlyFlag.GetValue(), ParameterValue::Int32(1));
    EXPECT_FALSE(readOnlyFlag.IsValueEditable());
    StringParameter text;
    text.InitializeValue("Text", nullptr, ParameterValue::Int32(1), ServerObject::Enabled);
    EXPECT_EQ(text.GetRawValue(), "");
    ObjectIdParameter id;
    id.InitializeValue("Id", nullptr, ParameterValue::Int64(1234567890123LL), ServerObject::Enabled);
    EXPECT_EQ(id.GetValue(), ParameterValue::Int64(1234567890123LL));
}
} // namespace ParameterObjectsTest

namespace ObjectIndexTest
{
using namespace ServerObjectTest;
using Orvane::DynamicallyNullableObjectIndex;
using Orvane::NullableObjectIndex;
using Orvane::ObjectIndex;

// A group of children under a root, for an index to select from.
struct IndexGroup
{
    // With a count of 0 the group stays empty. It is attached to the root first, so the children
    // are created in a group that is already part of a tree.
    explicit IndexGroup(int children)
    {
        // AddChildObjects takes an array of pointers and a count; the address of this local serves
        // as an array of one.
        Object* child = &group;
        root.AddChildObjects(&child, 1, -1);
        if(children > 0)
            group.CreateChildObjectsAt(0, children, Object::Internal);
    }

    // The order of these members matters. The root takes the address of the context, and
    // destruction runs in reverse, so the group goes first and the context last.
    Context context;
    TestRoot root{&context};
    ValueObject group{"group"};
};

// GetInt32 doesn't convert, so an index holding any kind other than Int32 would show up here as 0.
int ValueOf(const ObjectIndex& index)
{
    return index.GetValue().GetInt32();
}

// The index follows the object and not the number: two children inserted in front push child 2 to
// position 4, and the index goes with it. The upper limit moves as well, to 6 for seven children.
TEST(ObjectIndex, FollowsTheSelectedChildWhenChildrenAreInsertedBeforeIt)
{
    IndexGroup g(5);
    ObjectIndex index("Index", &g.group);
    index.SetValue(ParameterValue::Int32(2), Object::Internal);
    Object* selected = g.group.GetMutableChildObject(2);

    g.group.CreateChildObjectsAt(0, 2, Object::Internal);
    EXPECT_EQ(ValueOf(index), 4);
    EXPECT_EQ(g.group.GetMutableChildObject(4), selected);
    EXPECT_EQ(index.GetMaxValue(), 6);
}

// Traced with five children, 0 to 4. Removing the selected child 2 keeps the number 2, which now
// means the former child 3. Removing the selected last child leaves four, so 4 is clipped to 3.
// Removing two children before index 3 shifts it to 1, and removing children behind it changes
// nothing.
TEST(ObjectIndex, RemovalKeepsShiftsOrClipsTheIndex)
{
    struct Case
    {
        const char* name;
        int value;
        int removeAt;
        int count;
        int expected;
    };
    const Case cases[] = {
        {"selected child removed: the next one", 2, 2, 1, 2},
        {"last child removed: the new last", 4, 4, 1, 3},
        {"children before it removed", 3, 0, 2, 1},
        {"children after it removed", 1, 3, 2, 1},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IndexGroup g(5);
        ObjectIndex index("Index", &g.group);
        index.SetValue(ParameterValue::Int32(c.value), Object::Internal);
        g.group.DeleteChildObjects(c.removeAt, c.count, Object::Internal);
        EXPECT_EQ(ValueOf(index), c.expected);
    }
}

// Entry i of the list is the new position of the child that was at i: {2, 0, 1} sends child 0,
// selected at the start, to position 2. An index of -1 selects no child, so there is nothing to
// follow and it must stay as it is instead of being looked up in the list.
TEST(ObjectIndex, RearrangingMovesTheIndexToTheChildsNewPosition)
{
    IndexGroup g(3);
    ObjectIndex index("Index", &g.group);
    NullableObjectIndex none("None", &g.group);
    ASSERT_EQ(ValueOf(none), -1);

    g.group.RearrangeChildObjects({2, 0, 1}, Object::Internal);
    EXPECT_EQ(ValueOf(index), 2);
    EXPECT_EQ(ValueOf(none), -1);
}

// An empty group leaves a plain index with the range 0 to 0, the same as a group of one child or
// no group at all, so a maximum of 0 doesn't prove that there is a child to select. The nullable
// index tells the cases apart: with nothing to select its range is -1 to -1.
TEST(ObjectIndex, RangeFollowsTheGroup)
{
    IndexGroup empty(0);
    ObjectIndex index("Index", &empty.group);
    NullableObjectIndex nullable("Nullable", &empty.group);
    ObjectIndex ungrouped("Ungrouped", nullptr);
    EXPECT_EQ(index.GetMinValue(), 0);
    EXPECT_EQ(index.GetMaxValue(), 0);
    EXPECT_EQ(nullable.GetMinValue(), -1);
    EXPECT_EQ(nullable.GetMaxValue(), -1);
    EXPECT_EQ(ungrouped.GetMaxValue(), 0);

    // A new group: the range follows it, and the old one is no longer heard.
    IndexGroup other(4);
    index.SetGroupObject(&other.group);
    EXPECT_EQ(index.GetMaxValue(), 3);
    // Nine more children in the former group would raise the maximum to 8 if the index still
    // listened to it.
    empty.group.CreateChildObjectsAt(0, 9, Object::Internal);
    EXPECT_EQ(index.GetMaxValue(), 3);
}

// The lower limit depends on the group: it is 0 as long as there are children, and an empty group
// puts the index at -1, shown as "None". Deleting the only child therefore moves the index to -1,
// and the first child created afterwards is selected at once, without a call from outside.
TEST(DynamicallyNullableObjectIndex, EmptyGroupGivesNoneAndAFirstChildIsSelected)
{
    IndexGroup g(1);
    DynamicallyNullableObjectIndex index("Index", &g.group);
    EXPECT_EQ(ValueOf(index), 0);
    EXPECT_EQ(index.GetMinValue(), 0);

    g.group.DeleteChildObjects(0, 1, Object::Internal);
    EXPECT_EQ(ValueOf(index), -1);
    EXPECT_EQ(index.ValueToString(false), "None");

    g.group.CreateChildObjectsAt(0, 1, Object::Internal);
    EXPECT_EQ(ValueOf(index), 0);
    EXPECT_EQ(index.GetMinValue(), 0);

    IndexGroup empty(0);
    DynamicallyNullableObjectIndex startsEmpty("Empty", &empty.group);
    EXPECT_EQ(ValueOf(startsEmpty), -1);
}

// The text is not held against the number of children: with three of them "1,000" still gives
// 1000, so the result can lie outside the range. Text that is no number gives the minimum, which
// is child 0 for a plain index and no child (-1) for a nullable one.
TEST(ObjectIndex, TextIsADecimalNumberOrTheMinimum)
{
    IndexGroup g(3);
    ObjectIndex index("Index", &g.group);
    NullableObjectIndex nullable("Nullable", &g.group);
    struct Case
    {
        const char* text;
        int expected;
        int expectedNullable;
    };
    const Case cases[] = {{"1,000", 1000, 1000}, {"2", 2, 2}, {"abc", 0, -1}, {"", 0, -1}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(index.ConvertTextToValue(c.text), ParameterValue::Int32(c.expected));
        EXPECT_EQ(nullable.ConvertTextToValue(c.text), ParameterValue::Int32(c.expectedNullable));
    }
    // The index is both an object and a parameter descriptor; the cast calls the conversion
    // through its object side.
    EXPECT_EQ(static_cast<const Object&>(nullable).ConvertValueToText(ParameterValue::Int32(1)), "1");
}

// Counts the notices a descriptor sends about its own content, as opposed to DescriptorListener
// above, which counts an object being given another descriptor.
struct CountingDescriptorListener : Orvane::ParameterDescriptor::Listener
{
    void ParameterDescriptorChanged(const Orvane::ParameterDescriptor*) override { ++changes; }
    int changes = 0;
};

// The normalised intensity follows the size of the group. With two children the range is 0 to 1
// and an intensity of 1 is all of it; with four the range is 0 to 3 and the same intensity is a
// third. Each of the three group changes sends one descriptor notice, including the rearrangement,
// which leaves the range alone but changes what the numbers refer to.
TEST(ObjectIndex, ChangesOfTheGroupReachDescriptorListenersAndModulations)
{
    IndexGroup g(2);
    ObjectIndex index("Index", &g.group);
    EXPECT_FALSE(index.CanModulate());
    index.EnableModulation();
    ASSERT_TRUE(index.CanModulate());

    // Range 0 ... 1: intensity 1 is the whole range.
    ASSERT_EQ(index.CreateChildObjectsAt(-1, 1, Object::Internal), 1);
    auto& routing = dynamic_cast<Orvane::Modulation&>(*index.GetMutableChildObject(0));
    routing.GetIntensity().SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_FLOAT_EQ(routing.GetNormalizedIntensity(), 1.0f);

    CountingDescriptorListener listener;
    // The index has listeners as an object as well as a descriptor, so the call spells out which
    // of the two it means.
    index.Orvane::ParameterDescriptor::AddListener(&listener);
    g.group.CreateChildObjectsAt(-1, 2, Object::Internal); // range 0 ... 3
    EXPECT_EQ(listener.changes, 1);
    EXPECT_FLOAT_EQ(routing.GetNormalizedIntensity(), 1.0f / 3.0f);
    g.group.RearrangeChildObjects({3, 2, 1, 0}, Object::Internal);
    g.group.DeleteChildObjects(0, 1, Object::Internal);
    EXPECT_EQ(listener.changes, 3);
    index.Orvane::ParameterDescriptor::RemoveListener(&listener);

    // A second EnableModulation replaces the intensity descriptor under the routings too.
    index.EnableModulation();
    EXPECT_EQ(routing.GetIntensity().GetParameterDescriptor(), index.GetModulationIntensityDescriptor());
}

// The group is destroyed while the index still refers to it. The index has to hear of this and
// drop its pointer, or GetMaxValue would count the children of a freed object. Afterwards it has
// the same range as an index created without a group.
TEST(ObjectIndex, GroupDeletedFirstLeavesTheIndexWithoutGroup)
{
    auto group = std::make_unique<ValueObject>("group");
    group->CreateChildObjectsAt(0, 3, Object::Internal);
    ObjectIndex index("Index", group.get());
    group.reset();
    EXPECT_EQ(index.GetGroupObject(), nullptr);
    EXPECT_EQ(index.GetMaxValue(), 0);
}

// Ids appear in upper-case hexadecimal without leading zeros. A negative id shows its 64-bit
// pattern, so -1 fills the whole text limit of 16 characters. Reading accepts both cases. Bad
// digits, an empty text and 17 digits, one more than 64 bits can hold, give 0, which is also the
// result for a plain "0".
TEST(ObjectIdParameterDescriptor, ShowsAndReadsHexadecimalIds)
{
    const auto& descriptor = Orvane::ObjectIdParameterDescriptor::sInstance;
    EXPECT_EQ(descriptor.GetParameterType(), Orvane::ParameterDescriptor::ObjectAlias);
    EXPECT_EQ(descriptor.GetMaxTextLength(), 16);
    const std::pair<int64_t, const char*> shown[] = {{255, "FF"}, {0, "0"}, {0x10, "10"}, {-1, "FFFFFFFFFFFFFFFF"}};
    for(const auto& [id, text] : shown)
        EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int64(id)), text);
    // An Int32 isn't widened to an id; it counts as 0 and so doesn't appear as FF.
    EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int32(255)), "0");

    const std::pair<const char*, int64_t> read[] = {{"ff", 255}, {"FF", 255}, {"0", 0},
                                                    {"zz", 0},   {"", 0},     {"12345678901234567", 0}};
    for(const auto& [text, id] : read)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(descriptor.ConvertTextToValue(text), ParameterValue::Int64(id));
    }
}
} // namespace ObjectIndexTest

namespace DiscreteRangeTest
{
using namespace ServerObjectTest;
using Orvane::DiscreteRange;
using Orvane::LinkedValueGroup;
using Orvane::LinkedValueObject;
using Orvane::SlopedDiscreteRange;

// The static is built on the first call and stays until the program ends, so the parameters can go
// on pointing to it for as long as a test runs.
const Orvane::BasicParameterDescriptor& KeyRangeDescriptor()
{
    static const Orvane::BasicParameterDescriptor descriptor(
        "Test Key", 0, 127, nullptr, Orvane::ParameterDescriptor::NumericInt, nullptr, true, false);
    return descriptor;
}

/** A sounding root with an undo manager that keeps history. */
class UndoRoot : public TestRoot
{
public:
    explicit UndoRoot(Context* rootContext) : TestRoot(rootContext) { sounding = true; }
    Orvane::UndoManagerBase* GetUndoManager() const override { return &undoManager; }
    // Mutable because the getter is const but hands out a pointer through which the history is
    // changed.
    mutable Orvane::UndoManager undoManager{30000, 30};
};

/** Three linked values: after "a" changed, "b" and "c" follow as a + 1 and a + 2. Counts the group's hooks. */
class FollowingGroup : public LinkedValueGroup
{
public:
    // The base constructor runs before a, b and c exist, so they can only be registered here in
    // the body.
    FollowingGroup() : LinkedValueGroup("group")
    {
        for(auto [value, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}, std::pair{&c, "c"}})
            RegisterParameter(*value, name, &KeyRangeDescriptor(), ParameterValue::Int32(0), Enabled);
    }
    // Called here while a, b and c still exist; by the time the base destructor runs they have
    // been destroyed.
    ~FollowingGroup() override { HandleObjectDestruction(); }

    void HandleChildLinkedValueAboutToChange(Object*, ParameterValue&) override { ++hooks; }
    void HandleChildLinkedValueChanged(Object* child, ChangeType) override
    {
        ++hooks;
        // Setting b and c below can bring their own changes back to this hook. Reacting to a alone
        // keeps the group from setting off itself again.
        if(child != &a)
            return;
        b.SetValue(ParameterValue::Int32(a.GetRawValue() + 1), Internal);
        c.SetValue(ParameterValue::Int32(a.GetRawValue() + 2), Internal);
    }

    LinkedValueObject a, b, c;
    int hooks = 0;
};

// A FollowingGroup under a root with an undo history. The constructor makes the root known to the
// context, and the destructor takes it back in its body, ahead of the members' destruction, so the
// context isn't left pointing to a root that is gone.
struct LinkedTree
{
    LinkedTree()
    {
        context.SetRootObject(&root);
        Object* child = &group;
        root.AddChildObjects(&child, 1, -1);
    }
    ~LinkedTree() { context.SetRootObject(nullptr); }

    std::vector<int> Values() const { return {group.a.GetRawValue(), group.b.GetRawValue(), group.c.GetRawValue()}; }

    Context context;
    UndoRoot root{&context};
    FollowingGroup group;
};

// Undo has to restore the three values directly, with the linking switched off meanwhile and on
// again afterwards. With the hooks active, setting a back to 0 would once more set b to 1 and c to
// 2, not the 0 they had before. The hook counter is cleared after the edit so that it shows what
// undo alone sets off.
TEST(LinkedValue, AnEditThatMovedSiblingsIsUndoneInOneStepWithoutTheGroup)
{
    LinkedTree t;
    t.group.a.SetValue(ParameterValue::Int32(10), Object::UserEdit);
    ASSERT_EQ(t.Values(), (std::vector<int>{10, 11, 12}));

    t.group.hooks = 0;
    ASSERT_TRUE(t.root.undoManager.Undo());
    EXPECT_EQ(t.Values(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(t.group.hooks, 0);
    EXPECT_TRUE(t.group.IsLinkingEnabled());

    ASSERT_TRUE(t.root.undoManager.Redo());
    EXPECT_EQ(t.Values(), (std::vector<int>{10, 11, 12}));
}

// Coalescing returns null even for two changes of the same value, so each edit keeps an action of
// its own. Undoing the transaction goes back through both: from 6, 7, 8 by way of 5, 6, 7 to the
// zeros at the start.
TEST(LinkedValue, ActionsNeverMerge)
{
    LinkedTree t;
    // The created actions belong to the caller, hence the unique pointers.
    std::unique_ptr<Orvane::UndoableAction> first(t.group.a.CreateValueChangeAction(ParameterValue::Int32(5)));
    std::unique_ptr<Orvane::UndoableAction> second(t.group.a.CreateValueChangeAction(ParameterValue::Int32(6)));
    EXPECT_EQ(first->CreateCoalescedAction(second.get()), nullptr);

    // Two edits in one transaction are undone together, each restoring the values from before it.
    t.group.a.SetValue(ParameterValue::Int32(5), Object::UserEdit);
    t.group.a.SetValue(ParameterValue::Int32(6), Object::UserEdit);
    ASSERT_TRUE(t.root.undoManager.Undo());
    EXPECT_EQ(t.Values(), (std::vector<int>{0, 0, 0}));
}

// Renaming the group is enough to make the action fail although the object still exists, so the
// action finds its target by name and not by pointer. After the failure the values stay as edited,
// and neither undo nor redo is available: a rename outside the history costs the user the steps
// recorded before it.
TEST(LinkedValue, AnActionWhoseObjectIsGoneFailsAndTheHistoryIsDiscarded)
{
    LinkedTree t;
    t.group.a.SetValue(ParameterValue::Int32(10), Object::UserEdit);
    t.group.SetName("renamed");
    t.root.undoManager.Undo();
    EXPECT_EQ(t.Values(), (std::vector<int>{10, 11, 12}));
    EXPECT_FALSE(t.root.undoManager.CanUndo());
    EXPECT_FALSE(t.root.undoManager.CanRedo());
}

// A range over 0 to 127 below a root without undo history. The range is declared last and thus
// destroyed first, while the root that lists it as a child still exists.
struct RangeTree
{
    RangeTree()
    {
        Object* child = &range;
        root.AddChildObjects(&child, 1, -1);
        range.Initialize("Low", "High", &KeyRangeDescriptor());
    }

    Context context;
    TestRoot root{&context};
    DiscreteRange range{"range"};
};

// Set on its own, a bound is clipped at the other one: with the maximum at 20 a minimum of 30
// becomes 20, and with the minimum at 5 a maximum of 2 becomes 5. Recall suspends this link, since
// otherwise the result would depend on which bound is set first. A stored pair of 100 and 50 is
// therefore kept as it is, and code that reads a recalled range can meet a minimum above its
// maximum.
TEST(DiscreteRange, ABoundStopsAtTheOtherExceptDuringResetAndRecall)
{
    RangeTree t;
    EXPECT_EQ(t.range.GetMinimumValue(), 0);
    EXPECT_EQ(t.range.GetMaximumValue(), 127);

    t.range.GetMaximum().SetValue(ParameterValue::Int32(20), Object::Internal);
    t.range.GetMinimum().SetValue(ParameterValue::Int32(30), Object::Internal);
    EXPECT_EQ(t.range.GetMinimumValue(), 20);
    t.range.GetMinimum().SetValue(ParameterValue::Int32(5), Object::Internal);
    t.range.GetMaximum().SetValue(ParameterValue::Int32(2), Object::Internal);
    EXPECT_EQ(t.range.GetMaximumValue(), 5);

    VelkProtocolMessage::DiscreteRange message;
    message.mutable_min()->set_value(100);
    message.mutable_max()->set_value(50);
    t.range.Recall(message);
    EXPECT_EQ(t.range.GetMinimumValue(), 100);
    EXPECT_EQ(t.range.GetMaximumValue(), 50);
    // The link must be on again by now, or later edits could move the bounds past each other.
    EXPECT_TRUE(t.range.IsLinkingEnabled());

    t.range.Reset();
    EXPECT_EQ(t.range.GetMinimumValue(), 0);
    EXPECT_EQ(t.range.GetMaximumValue(), 127);
}

// A message describes the whole range, so a bound missing from it isn't left alone: it goes to its
// limit and its routings are deleted. Here the minimum falls from 40 to 0 while the maximum takes
// the stored 90. Keeping the old routings would go on modulating a bound for which the message has
// none.
TEST(DiscreteRange, AMissingBoundTakesTheLimitAndLosesItsModulations)
{
    RangeTree t;
    t.range.GetMinimum().SetValue(ParameterValue::Int32(40), Object::Internal);
    ASSERT_EQ(t.range.GetMinimum().CreateChildObjectsAt(-1, 1, Object::Internal), 1);
    ASSERT_EQ(t.range.GetMaximum().CreateChildObjectsAt(-1, 1, Object::Internal), 1);

    VelkProtocolMessage::DiscreteRange message;
    message.mutable_max()->set_value(90);
    t.range.Recall(message);
    EXPECT_EQ(t.range.GetMinimumValue(), 0);
    EXPECT_EQ(t.range.GetMinimum().GetNumChildObjects(), 0);
    EXPECT_EQ(t.range.GetMaximumValue(), 90);

    // The default message has neither bound.
    t.range.GetMaximum().CreateChildObjectsAt(-1, 1, Object::Internal);
    t.range.Recall(VelkProtocolMessage::DiscreteRange::default_instance());
    EXPECT_EQ(t.range.GetMaximumValue(), 127);
    EXPECT_EQ(t.range.GetMaximum().GetNumChildObjects(), 0);

    VelkProtocolMessage::DiscreteRange stored;
    t.range.GetMinimum().SetValue(ParameterValue::Int32(12), Object::Internal);
    t.range.Store(stored);
    // This range belongs to no tree, which shows that Initialize and Recall work without a root or
    // a context.
    DiscreteRange copy("copy");
    copy.Initialize("Low", "High", &KeyRangeDescriptor());
    copy.Recall(stored);
    EXPECT_EQ(copy.GetMinimumValue(), 12);
    EXPECT_EQ(copy.GetMaximumValue(), 127);
}

// A range with a fade at either end. The flag decides whether the fade starts are values of their
// own or are derived from the bounds and the fade widths.
struct SlopedTree
{
    explicit SlopedTree(bool independent)
    {
        Object* child = &range;
        root.AddChildObjects(&child, 1, -1);
        range.Initialize("Low", "High", &KeyRangeDescriptor(), "Low Fade", "High Fade", "Low Start", "High Start",
                         "Low Curve", "High Curve", &KeyRangeDescriptor(), independent, &KeyRangeDescriptor());
    }
    void Set(LinkedValueObject& value, int v) { value.SetValue(ParameterValue::Int32(v), Object::Internal); }
    // The minimum is set first, against the maximum still in place. The calls in these tests start
    // from a range that holds the new one, so neither bound runs into the other on the way.
    void SetRange(int lo, int hi)
    {
        Set(range.GetMinimum(), lo);
        Set(range.GetMaximum(), hi);
    }

    Context context;
    TestRoot root{&context};
    SlopedDiscreteRange range{"range"};
};

// A fade of width w rises in w + 1 equal steps, the first of them at the bound itself. With
// minimum 10 and width 4 the weight at p is (p - 10 + 1) / 5: 0.2 at 10 and 1 at 14. The bound
// thus still has some weight, and 0 is reached only outside the range, at 9. The upper end has no
// fade yet and drops from 1 at 20 to 0 at 21.
TEST(SlopedDiscreteRange, WeightsRiseInEqualStepsAcrossTheLowerFade)
{
    SlopedTree t(false);
    t.SetRange(10, 20);
    t.Set(t.range.GetMinSlope(), 4);
    // In this mode the fade start is derived from bound and width, so it is switched off as an
    // input.
    EXPECT_FALSE(t.range.GetMinSlopeStart().IsEnabled());
    const std::pair<int, float> weights[] = {{9, 0.0f},  {10, 0.2f}, {11, 0.4f}, {12, 0.6f}, {13, 0.8f},
                                             {14, 1.0f}, {15, 1.0f}, {20, 1.0f}, {21, 0.0f}};
    for(const auto& [position, weight] : weights)
    {
        SCOPED_TRACE(position);
        EXPECT_FLOAT_EQ(t.range.GetMultiplier(position), weight);
    }

    t.range.GetMinCurveType().SetValue(ParameterValue::Int32(SlopedDiscreteRange::Exponential), Object::Internal);
    // Exponential bends the weight along a sine: the linear 0.6 becomes the sine of 0.6 of a
    // quarter turn, about 0.81. The ends 0 and 1 stay where they were.
    EXPECT_FLOAT_EQ(t.range.GetMultiplier(12), std::sin(0.5f * 3.14159274f * 0.6f));

    // The upper fade: 18 ... 20 fall in steps of a third.
    t.Set(t.range.GetMaxSlope(), 2);
    // Counted back from the maximum, the weight is (20 - p + 1) / 3, which is 1 at 18, 2/3 at 19
    // and 1/3 at 20.
    EXPECT_FLOAT_EQ(t.range.GetMultiplier(17), 1.0f);
    EXPECT_FLOAT_EQ(t.range.GetMultiplier(19), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(t.range.GetMultiplier(20), 1.0f / 3.0f);
}

// Together the two widths may take no more than the span of 20 - 10 = 10. The width set last wins
// and the other gives way: after 4 and then 8, the lower one is left with 2. A lower width of 15
// is itself cut to 10 and pushes the upper one to 0. The fade starts follow as minimum + lower
// width and maximum - upper width, so 10 + 2 and 20 - 8 both give 12.
TEST(SlopedDiscreteRange, FadeWidthsFitTheRangeAndTheSlopeStartsFollow)
{
    SlopedTree t(false);
    t.SetRange(10, 20);
    t.Set(t.range.GetMinSlope(), 4);
    t.Set(t.range.GetMaxSlope(), 8);
    EXPECT_EQ(t.range.GetMaxSlope().GetRawValue(), 8);
    EXPECT_EQ(t.range.GetMinSlope().GetRawValue(), 2);
    EXPECT_EQ(t.range.GetMinSlopeStart().GetRawValue(), 12);
    EXPECT_EQ(t.range.GetMaxSlopeStart().GetRawValue(), 12);

    t.Set(t.range.GetMinSlope(), 15);
    EXPECT_EQ(t.range.GetMinSlope().GetRawValue(), 10);
    EXPECT_EQ(t.range.GetMaxSlope().GetRawValue(), 0);

    // Narrowing the range shrinks the fades.
    t.Set(t.range.GetMaximum(), 16);
    // The span is now 6, so the lower width of 10 is cut to 6. The upper one is still 0, which
    // puts its start at the maximum, 16.
    EXPECT_EQ(t.range.GetMinSlope().GetRawValue(), 6);
    EXPECT_EQ(t.range.GetMaxSlopeStart().GetRawValue(), 16);
}

// Here the weights count from the fade starts and not from the bounds. The lower fade reaches 1 at
// its start of 20 after a width of 4, so 16 has 1/5 and 15 has 0, although 15 lies within the
// bounds. The upper one leaves 1 at 80 and has a width of 9, so 89 has 1/10 and 90 has 0.
TEST(SlopedDiscreteRange, IndependentSlopeStartsLeaveTheWidthsUnconstrained)
{
    SlopedTree t(true);
    t.SetRange(0, 100);
    t.Set(t.range.GetMinSlope(), 4);
    t.Set(t.range.GetMinSlopeStart(), 20);
    t.Set(t.range.GetMaxSlope(), 9);
    t.Set(t.range.GetMaxSlopeStart(), 80);
    EXPECT_TRUE(t.range.GetMinSlopeStart().IsEnabled());
    const std::pair<int, float> weights[] = {{15, 0.0f}, {16, 0.2f}, {20, 1.0f}, {50, 1.0f},
                                             {80, 1.0f}, {89, 0.1f}, {90, 0.0f}};
    for(const auto& [position, weight] : weights)
    {
        SCOPED_TRACE(position);
        EXPECT_FLOAT_EQ(t.range.GetMultiplier(position), weight);
    }

    // Width 15 is wider than the span of 10, and the fade start of 20 lies beyond the maximum.
    // Both stay, because in this mode nothing fits them to the bounds.
    t.SetRange(0, 10);
    t.Set(t.range.GetMinSlope(), 15);
    EXPECT_EQ(t.range.GetMinSlope().GetRawValue(), 15);
    EXPECT_EQ(t.range.GetMinSlopeStart().GetRawValue(), 20);
}

// A plain range message holds no fades, so widths, starts and curve types all go to 0. That
// includes the starts, which otherwise follow the bounds: with minimum 30 and width 0 the start
// reads 0 here and not 30. The maximum is missing from the message and takes its limit of 127.
TEST(SlopedDiscreteRange, RecallFromADiscreteRangeClearsTheFades)
{
    SlopedTree t(false);
    t.SetRange(10, 20);
    t.Set(t.range.GetMinSlope(), 3);
    t.range.GetMaxCurveType().SetValue(ParameterValue::Int32(1), Object::Internal);

    VelkProtocolMessage::DiscreteRange message;
    message.mutable_min()->set_value(30);
    t.range.Recall(message);
    EXPECT_EQ(t.range.GetMinimumValue(), 30);
    EXPECT_EQ(t.range.GetMaximumValue(), 127);
    // Widths and starts are linked values while the curve types are plain integer parameters; the
    // casts give the list one common pointer type.
    for(Orvane::IntParameter* value : {static_cast<Orvane::IntParameter*>(&t.range.GetMinSlope()),
                                       static_cast<Orvane::IntParameter*>(&t.range.GetMaxSlope()),
                                       static_cast<Orvane::IntParameter*>(&t.range.GetMinSlopeStart()),
                                       static_cast<Orvane::IntParameter*>(&t.range.GetMaxSlopeStart()),
                                       &t.range.GetMinCurveType(), &t.range.GetMaxCurveType()})
        EXPECT_EQ(value->GetRawValue(), 0) << value->GetName();

    // The curve type descriptor stores the schema's numbers.
    const auto& curve = SlopedDiscreteRange::sParamDescCurveType;
    EXPECT_EQ(curve.ConvertValueToText(ParameterValue::Int32(1)), "Exponential");
    EXPECT_EQ(curve.ConvertValueToStorage(ParameterValue::Int32(1)),
              ParameterValue::Int32(VelkProtocolMessage::SlopedDiscreteRange::CURVE_EXPONENTIAL));
}
} // namespace DiscreteRangeTest

namespace BreakPointTaperTest
{
using Orvane::ParameterControlTaper;
using Orvane::PiecewiseLinearParameterControlTaper;
using Detail = ParameterControlTaper::TransformDetail;

namespace
{
struct Point
{
    float position;
    int value;
    float detent;
};

PiecewiseLinearParameterControlTaper MakeBreakPointTaper(const std::vector<Point>& points)
{
    PiecewiseLinearParameterControlTaper taper;
    for(const Point& point : points)
        taper.AddBreakPoint(point.position, ParameterValue::Int32(point.value), point.detent);
    return taper;
}

// The kind is checked before the number is read, because GetInt32 turns any other kind into 0,
// which many of these tests would take for a correct result.
int ValueAt(const ParameterControlTaper& taper, float position, float scale = 1.0f)
{
    const ParameterValue value = taper.TransformControlPositionToValue(position, scale, nullptr);
    EXPECT_EQ(value.GetType(), ParameterValue::Type::Int32);
    return value.GetInt32();
}

// Compares the segment that a transform reports, that is, the two ends between which it
// interpolated. Values have to match exactly in kind and number, positions only to float
// precision.
void ExpectSegment(const Detail& segment, int startValue, float startPosition, int endValue, float endPosition)
{
    EXPECT_EQ(segment.startValue, ParameterValue::Int32(startValue));
    EXPECT_FLOAT_EQ(segment.startPosition, startPosition);
    EXPECT_EQ(segment.endValue, ParameterValue::Int32(endValue));
    EXPECT_FLOAT_EQ(segment.endPosition, endPosition);
}

// A bipolar taper with a flat zone of 0.1 around the centre.
PiecewiseLinearParameterControlTaper CentredTaper()
{
    return MakeBreakPointTaper({{0.0f, -100, 0.0f}, {0.5f, 0, 0.1f}, {1.0f, 100, 0.0f}});
}
} // namespace

// Values are rounded and not cut off: 0.556 gives 55.6 and so 56, 0.554 gives 55.4 and so 55. The
// way back from a value to a position has no rounding to do, and 25 gives 0.25.
TEST(PiecewiseLinearParameterControlTaper, InterpolatesBetweenTwoBreakPoints)
{
    const auto taper = MakeBreakPointTaper({{0.0f, 0, 0.0f}, {1.0f, 100, 0.0f}});
    struct Case
    {
        float position;
        int value;
    };
    const Case cases[] = {{0.0f, 0}, {0.5f, 50}, {0.556f, 56}, {0.554f, 55}, {1.0f, 100}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(ValueAt(taper, c.position), c.value);
    }
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(25)), 0.25f);
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(100)), 1.0f);

    Detail segment;
    taper.TransformControlPositionToValue(0.3f, 1.0f, &segment);
    ExpectSegment(segment, 0, 0.0f, 100, 1.0f);
}

// Position 0.25 lies at -1 + 0.25 × 2 = -0.5 and goes to -1; position 0.75 lies at 0.5 and goes to
// 1. This keeps a bipolar control symmetric. It differs from the modulated integers tested
// earlier, where -2.5 goes up to -2, so the two roundings can't be exchanged.
TEST(PiecewiseLinearParameterControlTaper, RoundsHalvesAwayFromZero)
{
    const auto taper = MakeBreakPointTaper({{0.0f, -1, 0.0f}, {1.0f, 1, 0.0f}});
    EXPECT_EQ(ValueAt(taper, 0.25f), -1); // -0.5
    EXPECT_EQ(ValueAt(taper, 0.75f), 1);  // 0.5
    EXPECT_EQ(ValueAt(taper, 0.5f), 0);
}

// The zone edges count as part of the zone. The slopes on either side start from an edge and not
// from the break point itself, so the value leaves 0 without a jump and still reaches -100 and 100
// at the ends.
TEST(PiecewiseLinearParameterControlTaper, DetentHoldsTheBreakPointValue)
{
    const auto taper = CentredTaper();
    for(const float position : {0.45f, 0.47f, 0.5f, 0.53f, 0.55f})
    {
        SCOPED_TRACE(position);
        EXPECT_EQ(ValueAt(taper, position), 0);
    }
    EXPECT_EQ(ValueAt(taper, 0.7f), 33); // 0.15 of the 0.45 between the zone edge and the last break point
    EXPECT_EQ(ValueAt(taper, 0.3f), -33);
    EXPECT_EQ(ValueAt(taper, 0.0f), -100);
    EXPECT_EQ(ValueAt(taper, 1.0f), 100);

    // The value 0 covers a whole stretch of positions, and the break point's own 0.5 is the one
    // returned. Other values use the shortened slopes: 50 is halfway between 0.55 and 1, at 0.775.
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(0)), 0.5f);
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(50)), 0.775f);
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(-50)), 0.225f);

    Detail segment;
    // Inside the zone the segment has the same value at both ends and covers just the half in
    // which the position lies, from the break point to the zone edge.
    taper.TransformControlPositionToValue(0.52f, 1.0f, &segment);
    ExpectSegment(segment, 0, 0.5f, 0, 0.55f);
    taper.TransformControlPositionToValue(0.48f, 1.0f, &segment);
    ExpectSegment(segment, 0, 0.45f, 0, 0.5f);
    taper.TransformControlPositionToValue(0.7f, 1.0f, &segment);
    ExpectSegment(segment, 0, 0.55f, 100, 1.0f);
}

// The scale multiplies the zone width: 0.1 × 2 holds the value from 0.4 to 0.6, which takes in
// 0.41 and 0.59. The slopes outside get steeper in return so that the end values are still
// reached.
TEST(PiecewiseLinearParameterControlTaper, ScaleWidensTheDetents)
{
    const auto taper = CentredTaper();
    EXPECT_EQ(ValueAt(taper, 0.41f, 2.0f), 0);
    EXPECT_EQ(ValueAt(taper, 0.59f, 2.0f), 0);
    EXPECT_EQ(ValueAt(taper, 0.2f, 2.0f), -50); // -100 + 0.2 * 100 / 0.4
    EXPECT_EQ(ValueAt(taper, 0.8f, 2.0f), 50);
    EXPECT_EQ(ValueAt(taper, 0.2f, 1.0f), -56); // -100 + 0.2 * 100 / 0.45
}

// Zones of 0.4 around 0.4 and 0.6 would reach to 0.6 and back to 0.4. Both are cut at the middle,
// 0.5, which leaves no slope between them: the value jumps from 10 to 20, and exactly at 0.5 it is
// the mean, 15. Interpolating there would divide by a width of zero, so this case needs an answer
// of its own.
TEST(PiecewiseLinearParameterControlTaper, OverlappingDetentsMeetHalfway)
{
    const auto taper = MakeBreakPointTaper({{0.4f, 10, 0.4f}, {0.6f, 20, 0.4f}});
    EXPECT_EQ(ValueAt(taper, 0.5f), 15);
    EXPECT_EQ(ValueAt(taper, 0.45f), 10);
    EXPECT_EQ(ValueAt(taper, 0.4999f), 10);
    EXPECT_EQ(ValueAt(taper, 0.5001f), 20);
    EXPECT_EQ(ValueAt(taper, 0.55f), 20);

    Detail segment;
    taper.TransformControlPositionToValue(0.5f, 1.0f, &segment);
    // The segment has shrunk to a single point, with equal positions; a caller can't divide by its
    // length.
    ExpectSegment(segment, 15, 0.5f, 15, 0.5f);
}

// Before the first and after the last break point the nearest end value holds. The segment then
// has that value at both ends and 0 for both positions, even past the upper end, so its positions
// don't tell where the control stands. In the other direction values beyond the ends give the
// outermost positions, 0.2 and 0.8.
TEST(PiecewiseLinearParameterControlTaper, OutsideTheBreakPointsTheEndValuesHold)
{
    const auto taper = MakeBreakPointTaper({{0.2f, 10, 0.0f}, {0.8f, 70, 0.0f}});
    Detail segment;
    EXPECT_EQ(taper.TransformControlPositionToValue(0.1f, 1.0f, &segment), ParameterValue::Int32(10));
    ExpectSegment(segment, 10, 0.0f, 10, 0.0f);
    EXPECT_EQ(taper.TransformControlPositionToValue(0.9f, 1.0f, &segment), ParameterValue::Int32(70));
    ExpectSegment(segment, 70, 0.0f, 70, 0.0f);

    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(-5)), 0.2f);
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(500)), 0.8f);
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(40)), 0.5f);
    // Other kinds count as the integer 0.
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Float(40.0f)), 0.2f);
}

TEST(PiecewiseLinearParameterControlTaper, FewerThanTwoBreakPointsGiveZero)
{
    PiecewiseLinearParameterControlTaper empty;
    EXPECT_FLOAT_EQ(empty.TransformValueToControlPosition(ParameterValue::Int32(5)), 0.0f);
    EXPECT_EQ(ValueAt(empty, 0.5f), 0);

    const auto single = MakeBreakPointTaper({{0.3f, 42, 0.1f}});
    Detail segment;
    // A leftover number, to show that the segment is overwritten even when there is nothing to
    // interpolate.
    segment.startPosition = 9.0f;
    for(const float position : {0.0f, 0.3f, 1.0f})
    {
        SCOPED_TRACE(position);
        EXPECT_EQ(single.TransformControlPositionToValue(position, 1.0f, &segment), ParameterValue::Int32(0));
        ExpectSegment(segment, 0, 0.0f, 0, 0.0f);
    }
    EXPECT_FLOAT_EQ(single.TransformValueToControlPosition(ParameterValue::Int32(42)), 0.3f);
}

// The points are added out of order and stored by position. Two points at one position make a
// step, and their order decides which side gets which value: the one added last goes first, so the
// left half runs from 0 to 10, with 5 at 0.25, and the right half from 20 to 100, with 60 at 0.75.
TEST(PiecewiseLinearParameterControlTaper, BreakPointsAreKeptInPositionOrder)
{
    PiecewiseLinearParameterControlTaper taper;
    taper.AddBreakPoint(1.0f, ParameterValue::Int32(100), 0.0f);
    taper.AddBreakPoint(0.0f, ParameterValue::Int32(0), 0.0f);
    taper.AddBreakPoint(0.5f, ParameterValue::Int32(20), 0.0f);
    taper.AddBreakPoint(0.5f, ParameterValue::Int32(10), 0.0f); // goes before the one at the same position

    VelkProtocolMessage::ControlTaper message;
    taper.Store(message);
    ASSERT_EQ(message.piecewise_linear().break_point_size(), 4);
    const int expected[] = {0, 10, 20, 100};
    for(int i = 0; i < 4; ++i)
        EXPECT_EQ(message.piecewise_linear().break_point(i).value().int_value(), expected[i]);
    EXPECT_EQ(ValueAt(taper, 0.25f), 5);
    EXPECT_EQ(ValueAt(taper, 0.75f), 60);
}

// The first argument is the distance between the two new points and not the distance from the
// centre: 0.2 puts them at 0.4 and 0.6. The lower point gets the negated value, and both get the
// same detent, so the line between them passes through 0 at the centre.
TEST(PiecewiseLinearParameterControlTaper, SymmetricCentredBreakPoints)
{
    PiecewiseLinearParameterControlTaper taper;
    taper.AddBreakPoint(0.0f, ParameterValue::Int32(-100), 0.0f);
    taper.AddBreakPoint(1.0f, ParameterValue::Int32(100), 0.0f);
    taper.AddSymmetricCenteredBreakPoints(0.2f, ParameterValue::Int32(10), 0.05f);

    VelkProtocolMessage::ControlTaper message;
    taper.Store(message);
    const auto& points = message.piecewise_linear().break_point();
    ASSERT_EQ(points.size(), 4);
    EXPECT_FLOAT_EQ(points[1].control_position(), 0.4f);
    EXPECT_EQ(points[1].value().int_value(), -10);
    EXPECT_FLOAT_EQ(points[1].detent(), 0.05f);
    EXPECT_FLOAT_EQ(points[2].control_position(), 0.6f);
    EXPECT_EQ(points[2].value().int_value(), 10);
    EXPECT_FLOAT_EQ(points[2].detent(), 0.05f);
    EXPECT_EQ(ValueAt(taper, 0.5f), 0);
}

TEST(PiecewiseLinearParameterControlTaper, StoreAndCreateAndRecallRoundTrip)
{
    auto taper = CentredTaper();
    VelkProtocolMessage::ControlTaper withTable;
    // Selects the kind of taper without adding a break point; a message that names no kind
    // describes no taper.
    withTable.mutable_piecewise_linear();
    for(const int step : {50, 10})
        withTable.add_quantization(step);
    taper.Recall(withTable); // only the table: no break points
    EXPECT_EQ(ValueAt(taper, 0.7f), 0);

    // The new taper also replaces the table of steps recalled above, which is why the message
    // stored next has none.
    taper = CentredTaper();
    VelkProtocolMessage::ControlTaper stored;
    taper.Store(stored);
    ASSERT_TRUE(stored.has_piecewise_linear());
    EXPECT_EQ(stored.piecewise_linear().break_point_size(), 3);
    EXPECT_EQ(stored.quantization_size(), 0);

    VelkProtocolMessage::ControlTaper received;
    ASSERT_TRUE(received.ParseFromString(stored.SerializeAsString()));
    const boost::shared_ptr<ParameterControlTaper> recalled = ParameterControlTaper::CreateAndRecall(received);
    ASSERT_TRUE(recalled);
    for(const float position : {0.0f, 0.3f, 0.45f, 0.5f, 0.7f, 1.0f})
        EXPECT_EQ(recalled->TransformControlPositionToValue(position, 1.0f, nullptr),
                  taper.TransformControlPositionToValue(position, 1.0f, nullptr));
    VelkProtocolMessage::ControlTaper storedAgain;
    recalled->Store(storedAgain);
    EXPECT_EQ(storedAgain.SerializeAsString(), stored.SerializeAsString());
}

// A missing value is kept as Null and not turned into the integer 0. At its own position the Null
// comes back as it is, so callers can receive a kind other than Int32. Between the points it
// counts as 0, and halfway to 100 the result is Int32 50.
TEST(PiecewiseLinearParameterControlTaper, BreakPointWithoutValueRecallsAsNull)
{
    VelkProtocolMessage::ControlTaper message;
    auto* point = message.mutable_piecewise_linear()->add_break_point();
    point->set_control_position(0.0f);
    point = message.mutable_piecewise_linear()->add_break_point();
    point->set_control_position(1.0f);
    point->mutable_value()->set_int_value(100);

    const auto taper = ParameterControlTaper::CreateAndRecall(message);
    ASSERT_TRUE(taper);
    EXPECT_EQ(taper->TransformControlPositionToValue(0.0f, 1.0f, nullptr), ParameterValue());
    EXPECT_EQ(taper->TransformControlPositionToValue(0.5f, 1.0f, nullptr), ParameterValue::Int32(50));
}

// Zero, negative and repeated steps are dropped and the rest is sorted, which leaves 10 and 50.
// The lookup gives the smallest step that isn't below the wanted one: 10 gives 10, but 11 already
// gives 50. Beyond the largest step the largest is used, so 80 gives 50, and a negative wish gets
// the smallest.
TEST(ParameterControlTaper, QuantizationTableKeepsDistinctPositiveSteps)
{
    VelkProtocolMessage::ControlTaper message;
    message.mutable_piecewise_linear();
    for(const int step : {0, -5, 50, 10, 10})
        message.add_quantization(step);
    const auto taper = ParameterControlTaper::CreateAndRecall(message);
    ASSERT_TRUE(taper);

    struct Case
    {
        int wanted;
        int step;
    };
    const Case cases[] = {{7, 10}, {10, 10}, {11, 50}, {20, 50}, {80, 50}, {-3, 10}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(taper->FindParamQuantization(c.wanted), c.step);
    }

    VelkProtocolMessage::ControlTaper stored;
    taper->Store(stored);
    ASSERT_EQ(stored.quantization_size(), 2);
    EXPECT_EQ(stored.quantization(0), 10);
    EXPECT_EQ(stored.quantization(1), 50);

    // Recalling again replaces the table.
    VelkProtocolMessage::ControlTaper withoutTable;
    withoutTable.mutable_piecewise_linear();
    taper->Recall(withoutTable);
    // With the table gone the wanted 7 gets a step of 1; steps left from the first recall would
    // have given 10.
    EXPECT_EQ(taper->FindParamQuantization(7), 1);
}

// The kind named in the message decides which taper is created. A table of steps alone names none,
// so the result is a null pointer, which a caller has to check before using the taper.
TEST(ParameterControlTaper, MessageWithoutTaperKindYieldsNoTaper)
{
    VelkProtocolMessage::ControlTaper message;
    message.add_quantization(10);
    EXPECT_FALSE(ParameterControlTaper::CreateAndRecall(message));
    EXPECT_FALSE(ParameterControlTaper::CreateAndRecall(VelkProtocolMessage::ControlTaper()));
}
} // namespace BreakPointTaperTest
