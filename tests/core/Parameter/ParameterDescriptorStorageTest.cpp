/*
 * Checks a descriptor whose whole description comes from a protobuf message. A test fills a
 * message, passes it to Recall and reads the description back through the ParameterDescriptor
 * interface. FullMessage supplies a message with its fields set, and ExerciseEverything calls the
 * read-only operations on whatever was recalled, to show that odd bounds and texts don't make them
 * fail. Recall replaces the earlier description, except that a taper stays when the new message
 * has no usable one. The recalled taper takes part in position mapping through GetControlTaper,
 * which TaperedStorage overrides for that purpose.
 */
#include "Parameter/Descriptors/ParameterDescriptorStorage.h"

#include "Parameter/ParameterDescriptor.pb.h"

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

using Orvane::ParameterControlTaper;
using Orvane::ParameterDescriptor;
using Orvane::ParameterDescriptorStorage;
using Orvane::ParameterValue;
using Message = VelkProtocolMessage::ParameterDescriptor;

namespace
{
// A storage whose owner hands its recalled taper out, as the client's descriptor proxies do.
class TaperedStorage : public ParameterDescriptorStorage
{
public:
    // Returns a plain pointer without passing on ownership. It is null until a message with a
    // usable taper has been recalled, and a later recall may replace the taper behind it.
    const ParameterControlTaper* GetControlTaper() const override { return GetStoredControlTaper().get(); }
};

// Appends one point. The mutable accessors create the taper and its piecewise linear part on the
// first call and reuse them afterwards, so the points keep the order of the calls.
void AddBreakPoint(Message& message, float position, int value, float detent)
{
    // Choosing piecewise_linear here is what gives the taper a known kind.
    auto* point = message.mutable_control_taper()->mutable_piecewise_linear()->add_break_point();
    point->set_control_position(position);
    point->mutable_value()->set_int_value(value);
    point->set_detent(detent);
}

// The range -100 ... 100 has a taper with a flat zone of total width 0.1 around its middle, from
// 0.45 to 0.55, where the value stays 0.
Message FullMessage()
{
    Message message;
    message.set_name("Cutoff");
    message.set_type(Message::STRING_LIST);
    message.set_can_modulate(true);
    message.set_allow_undo(true);
    message.mutable_min_value()->set_int_value(-100);
    message.mutable_max_value()->set_int_value(100);
    message.set_unit_text("Hz");
    message.set_max_text_length(12);
    AddBreakPoint(message, 0.0f, -100, 0.0f);
    AddBreakPoint(message, 0.5f, 0, 0.1f);
    AddBreakPoint(message, 1.0f, 100, 0.0f);
    message.add_value_group_name("Low");
    message.add_value_group_name("High");
    return message;
}

// Every read-only operation, as a user of an arbitrary recalled descriptor would call them.
void ExerciseEverything(const ParameterDescriptor& descriptor)
{
    // Results are dropped on purpose: the calls have to return for whatever range was recalled.
    // The name is the one thing checked, because it must be a valid string even if the message had
    // none.
    std::vector<ParameterValue> values;
    // The recalled range may be the whole int range, so this call must cope without listing
    // billions of values.
    descriptor.GetValidValues(values);
    for(float position : {-1.0f, 0.0f, 0.3f, 0.5f, 0.999f, 1.0f, 2.0f})
        for(bool quantize : {false, true})
            descriptor.TransformControlPositionToValue(position, quantize, 1.0f);
    // The two ends of the int range make 3 steps up or down overflow if they are added without a
    // limit.
    for(int v : {std::numeric_limits<int>::min(), -1, 0, 1, 1000, std::numeric_limits<int>::max()})
    {
        const ParameterValue value = ParameterValue::Int32(v);
        descriptor.TransformValueToControlPosition(value);
        descriptor.GetValueWithRelativeSteps(value, 3, true);
        descriptor.GetValueWithRelativeSteps(value, -3, false);
        descriptor.ConvertValueToText(value);
        descriptor.GetValueGroupName(v);
    }
    descriptor.GetMinValueAsParameterValue().ToString();
    descriptor.GetMaxValueAsParameterValue().ToString();
    descriptor.GetUnitText();
    descriptor.ConvertTextToValue("7");
    EXPECT_NE(descriptor.GetName(), nullptr);
}
} // namespace

// Before any recall the bounds are the integer 0. That differs from a recalled empty message,
// whose bounds are null.
TEST(ParameterDescriptorStorage, StartsAsAnEmptyIntegerRange)
{
    const ParameterDescriptorStorage storage;
    EXPECT_STREQ(storage.GetName(), "");
    EXPECT_EQ(storage.GetParameterType(), ParameterDescriptor::NumericInt);
    EXPECT_EQ(storage.GetMinValueAsParameterValue(), ParameterValue::Int32(0));
    EXPECT_EQ(storage.GetMaxValueAsParameterValue(), ParameterValue::Int32(0));
    EXPECT_EQ(storage.GetNumValueGroups(), 0);
    EXPECT_FALSE(storage.GetStoredControlTaper());
}

// Reads back what FullMessage set and then compares position mapping with and without the taper,
// using the same recalled message for both.
TEST(ParameterDescriptorStorage, RecallsEveryFieldOfTheMessage)
{
    TaperedStorage storage;
    storage.Recall(FullMessage());

    EXPECT_STREQ(storage.GetName(), "Cutoff");
    EXPECT_EQ(storage.GetParameterType(), ParameterDescriptor::StringList);
    EXPECT_TRUE(storage.CanModulate());
    EXPECT_TRUE(storage.AllowUndo());
    EXPECT_EQ(storage.GetMinValue(), -100);
    EXPECT_EQ(storage.GetMaxValue(), 100);
    EXPECT_EQ(storage.GetMinValueAsParameterValue(), ParameterValue::Int32(-100));
    EXPECT_EQ(storage.GetUnitText(), "Hz");
    EXPECT_EQ(storage.GetMaxTextLength(), 12);
    EXPECT_EQ(storage.GetNumValueGroups(), 2);
    EXPECT_STREQ(storage.GetValueGroupName(0), "Low");
    EXPECT_STREQ(storage.GetValueGroupName(1), "High");
    // Group names outside 0 ... 1 give an empty string, so a caller needs no check of its own.
    EXPECT_STREQ(storage.GetValueGroupName(-1), "");
    EXPECT_STREQ(storage.GetValueGroupName(2), "");

    // It converts nothing itself.
    EXPECT_EQ(storage.ConvertTextToValue("42"), ParameterValue::Int32(0));
    EXPECT_EQ(storage.ConvertValueToText(ParameterValue::Int32(42)), "");
    EXPECT_EQ(storage.ConvertValueToStorage(ParameterValue::Int32(42)), ParameterValue::Int32(42));

    // The plain storage keeps its taper for its owner; the owner maps positions through it.
    ParameterDescriptorStorage plain;
    plain.Recall(FullMessage());
    ASSERT_TRUE(plain.GetStoredControlTaper());
    EXPECT_EQ(plain.GetControlTaper(), nullptr);
    // Without the taper the 201 values share the travel equally: 0.52 * 201 = 104.52, so the value
    // is -100 + 104 = 4.
    EXPECT_EQ(plain.TransformControlPositionToValue(0.52f, false, 1.0f), ParameterValue::Int32(4));
    // With the taper 0.52 lies in the flat zone and gives 0.
    EXPECT_EQ(storage.TransformControlPositionToValue(0.52f, false, 1.0f), ParameterValue::Int32(0));
    // Past the flat zone the rest of the travel, 0.55 ... 1, covers 0 ... 100: 0.15 / 0.45 is a
    // third, cut to 33.
    EXPECT_EQ(storage.TransformControlPositionToValue(0.7f, false, 1.0f), ParameterValue::Int32(33));
    // The way back: half of the upper part is 0.55 + 0.225 = 0.775.
    EXPECT_FLOAT_EQ(storage.TransformValueToControlPosition(ParameterValue::Int32(50)), 0.775f);
}

// The stored numbers are the schema's and must stay fixed for messages already written. Numbers
// the schema doesn't know read as NumericInt.
TEST(ParameterDescriptorStorage, StoredTypeNumbersMapToTheInternalTypes)
{
    struct Case
    {
        int stored;
        ParameterDescriptor::ParameterType type;
    };
    const Case cases[] = {
        {0, ParameterDescriptor::NumericInt},
        {1, ParameterDescriptor::NumericFloat},
        {2, ParameterDescriptor::String},
        {3, ParameterDescriptor::StringList},
        {4, ParameterDescriptor::Toggle},
        {5, ParameterDescriptor::DatabaseSelector},
        {6, ParameterDescriptor::ObjectAlias},
        {7, ParameterDescriptor::ObjectSelector},
        {8, ParameterDescriptor::DatabaseUuidSelector},
        {9, ParameterDescriptor::NumericInt},
        {-1, ParameterDescriptor::NumericInt},
        {1000000, ParameterDescriptor::NumericInt},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Message message;
        // The cast allows numbers that have no name in the enum, such as 9 or -1.
        message.set_type((Message::Type) c.stored);
        // Unknown enum numbers survive the wire in proto3; recall them from bytes as a peer would send them.
        Message received;
        ASSERT_TRUE(received.ParseFromString(message.SerializeAsString()));
        ParameterDescriptorStorage storage;
        storage.Recall(received);
        EXPECT_EQ(storage.GetParameterType(), c.type);
    }
}

TEST(ParameterDescriptorStorage, MissingOrOutOfRangeFieldsRecallToASaneDescriptor)
{
    // An empty message: the message's defaults, with absent bounds read as null and counted as 0.
    ParameterDescriptorStorage storage;
    storage.Recall(Message());
    EXPECT_STREQ(storage.GetName(), "");
    EXPECT_EQ(storage.GetParameterType(), ParameterDescriptor::NumericInt);
    // The null shows that the bound was absent; read as an integer, it still counts as 0.
    EXPECT_EQ(storage.GetMinValueAsParameterValue(), ParameterValue::Null);
    EXPECT_EQ(storage.GetMaxValueAsParameterValue(), ParameterValue::Null);
    EXPECT_EQ(storage.GetMinValue(), 0);
    EXPECT_EQ(storage.GetMaxValue(), 0);
    EXPECT_FALSE(storage.AllowUndo());
    EXPECT_FALSE(storage.CanModulate());
    EXPECT_EQ(storage.GetMaxTextLength(), 0);
    EXPECT_EQ(storage.GetNumValueGroups(), 0);
    EXPECT_FALSE(storage.GetStoredControlTaper());
    // The range 0 ... 0 has one value, so any position selects it and any value sits at position
    // 0.
    EXPECT_EQ(storage.TransformControlPositionToValue(0.7f, true, 1.0f), ParameterValue::Int32(0));
    EXPECT_FLOAT_EQ(storage.TransformValueToControlPosition(ParameterValue::Int32(9)), 0.0f);

    struct Case
    {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*fill)(Message&);
        int min;
        int max;
        int maxTextLength;
    };
    const Case cases[] = {
        {"float bounds count as 0",
         [](Message& m)
         {
             m.mutable_min_value()->set_float_value(-3.5f);
             m.mutable_max_value()->set_float_value(7.5f);
         },
         0, 0, 0},
        {"text and uuid bounds count as 0",
         [](Message& m)
         {
             m.mutable_min_value()->set_string_value("-5");
             m.mutable_max_value()->set_uuid_value("short");
         },
         0, 0, 0},
        {"minimum above maximum",
         [](Message& m)
         {
             // The bounds are neither swapped nor corrected. The mapping has to cope with them.
             m.mutable_min_value()->set_int_value(100);
             m.mutable_max_value()->set_int_value(10);
         },
         100, 10, 0},
        {"whole int range",
         [](Message& m)
         {
             m.mutable_min_value()->set_int_value(std::numeric_limits<int>::min());
             m.mutable_max_value()->set_int_value(std::numeric_limits<int>::max());
         },
         std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0},
        {"negative text length", [](Message& m) { m.set_max_text_length(-7); }, 0, 0, 0},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Message message;
        c.fill(message);
        TaperedStorage recalled;
        recalled.Recall(message);
        EXPECT_EQ(recalled.GetMinValue(), c.min);
        EXPECT_EQ(recalled.GetMaxValue(), c.max);
        EXPECT_EQ(recalled.GetMaxTextLength(), c.maxTextLength);
        // Goes through the taper override too, which returns null here because none of these
        // messages has a taper.
        ExerciseEverything(recalled);
    }

    // A reversed range selects its minimum everywhere and lists no valid value.
    Message reversed;
    reversed.mutable_min_value()->set_int_value(100);
    reversed.mutable_max_value()->set_int_value(10);
    ParameterDescriptorStorage backwards;
    backwards.Recall(reversed);
    EXPECT_EQ(backwards.TransformControlPositionToValue(0.5f, true, 1.0f), ParameterValue::Int32(100));
    // The old entry shows that the list is emptied even when the range has nothing to put into it.
    // The call still returns true; an empty result is no failure.
    std::vector<ParameterValue> values{ParameterValue::Int32(1)};
    EXPECT_TRUE(backwards.GetValidValues(values));
    EXPECT_TRUE(values.empty());
}

// Fields the second message lacks go back to their defaults instead of keeping what the first one
// set; the taper is the exception.
TEST(ParameterDescriptorStorage, RecallReplacesTheDescriptionButKeepsATaperTheMessageLacks)
{
    TaperedStorage storage;
    storage.Recall(FullMessage());
    // Its address serves as identity: the same pointer after a recall means that the taper was not
    // rebuilt.
    const auto* firstTaper = storage.GetControlTaper();
    ASSERT_NE(firstTaper, nullptr);

    // No taper, and a taper of no known kind (quantization only): the previous taper stays.
    Message second;
    // A name of 200 characters must come back complete, not cut to some buffer length.
    second.set_name(std::string(200, 'n'));
    second.add_value_group_name("Only");
    storage.Recall(second);
    EXPECT_EQ(storage.GetControlTaper(), firstTaper);
    second.mutable_control_taper()->add_quantization(10);
    storage.Recall(second);
    EXPECT_EQ(storage.GetControlTaper(), firstTaper);

    EXPECT_EQ(std::string(storage.GetName()), std::string(200, 'n'));
    // The group names are replaced, not appended, so the two from the first message are gone.
    EXPECT_EQ(storage.GetNumValueGroups(), 1);
    EXPECT_STREQ(storage.GetValueGroupName(0), "Only");
    EXPECT_STREQ(storage.GetValueGroupName(1), "");
    EXPECT_EQ(storage.GetParameterType(), ParameterDescriptor::NumericInt);
    EXPECT_EQ(storage.GetUnitText(), "");

    // A new taper replaces the old one.
    Message third;
    AddBreakPoint(third, 0.0f, 0, 0.0f);
    AddBreakPoint(third, 1.0f, 10, 0.0f);
    storage.Recall(third);
    ASSERT_NE(storage.GetControlTaper(), nullptr);
    EXPECT_NE(storage.GetControlTaper(), firstTaper);
    EXPECT_STREQ(storage.GetName(), "");
}

// Feeds damaged messages to the parser and recalls those that it still accepts. The bounds, types,
// tapers and lengths in them can then be anything that the format allows.
TEST(ParameterDescriptorStorage, DamagedMessagesNeverBreakTheDescriptor)
{
    const google::protobuf::LogSilencer quiet; // damaged texts make the parser log invalid UTF-8
    const std::string good = FullMessage().SerializeAsString();
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    int recalled = 0;
    for(int round = 0; round < 3000; ++round)
    {
        std::string bytes = good;
        // One round in three uses pure noise, one changes bytes of the good message, and one
        // changes bytes and also shortens it.
        if(round % 3 == 0)
        {
            // Random bytes of random length.
            bytes.resize(random() % 96);
            for(char& c : bytes)
                c = (char) byte(random);
        }
        else
        {
            // The good message with a few bytes changed and possibly cut short.
            for(int i = 0; i < 1 + round % 4; ++i)
                bytes[random() % bytes.size()] = (char) byte(random);
            // The remainder is below the present size, so the message loses at least one byte and
            // may end up empty.
            if(round % 3 == 2)
                bytes.resize(random() % bytes.size());
        }
        Message message;
        if(!message.ParseFromString(bytes))
            continue;
        ++recalled;
        // A fresh storage per round keeps a taper from an earlier message out of this one.
        TaperedStorage storage;
        storage.Recall(message);
        ExerciseEverything(storage);
        // Stops at the first bad round and names it, instead of repeating the failure for the
        // rounds that follow.
        if(HasFailure())
            FAIL() << "round " << round;
    }
    EXPECT_GT(recalled, 100); // enough of the damaged messages still parse to be recalled
}
