/*
 * Checks the table that translates numbers between their in-memory and stored form, first with the
 * shared converter for the parameter types and then with a small three-entry table of its own. The
 * stored numbers of the small table differ from its indexes, and its default is neither the first
 * entry nor 0, so a wrong fallback can't pass for the right one.
 */
#include "Parameter/StorageConverters/ParameterTypeStorageConverter.h"

#include "Parameter/Descriptors/DummyParameterDescriptor.h"

#include <gtest/gtest.h>

using Orvane::DummyParameterDescriptor;
using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::sParameterTypeStorageConverter;
using Message = VelkProtocolMessage::ParameterDescriptor;

namespace
{
// The conversion calls take a descriptor; both tests hand over the shared dummy, so the expected
// results rest on the value alone.
const ParameterDescriptor& kAnyDescriptor = DummyParameterDescriptor::sInstance;

// The numbers 0, 1 and 2 double as positions in the converter's list of stored numbers.
enum class Colour
{
    Red,
    Green,
    Blue,
};

// Stored numbers 10, 20, 30; an unknown stored number reads as Green.
class ColourStorageConverter : public Orvane::TableMappingStorageConverter<int, Colour, 3, Colour::Green>
{
public:
    // The position in this list is the internal value: 30 stands third, so it reads as Blue (2),
    // and Blue is written as 30.
    ColourStorageConverter() : TableMappingStorageConverter({10, 20, 30}) {}
};
} // namespace

// Each pair is checked in both directions, so two types sharing one stored number would fail,
// because that number can lead back to just one of them.
TEST(ParameterTypeStorageConverter, MapsEveryTypeBothWays)
{
    struct Case
    {
        ParameterDescriptor::ParameterType type;
        Message::Type stored;
    };
    const Case cases[] = {
        {ParameterDescriptor::NumericInt, Message::NUMERIC_INT},
        {ParameterDescriptor::NumericFloat, Message::NUMERIC_FLOAT},
        {ParameterDescriptor::String, Message::STRING},
        {ParameterDescriptor::StringList, Message::STRING_LIST},
        {ParameterDescriptor::Toggle, Message::TOGGLE},
        {ParameterDescriptor::DatabaseSelector, Message::DATABASE_SELECTOR},
        {ParameterDescriptor::DatabaseUuidSelector, Message::DATABASE_UUID_SELECTOR},
        {ParameterDescriptor::ObjectAlias, Message::OBJECT_ALIAS},
        {ParameterDescriptor::ObjectSelector, Message::OBJECT_SELECTOR},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(sParameterTypeStorageConverter.ConvertValueToStorage(kAnyDescriptor, ParameterValue::Int32(c.type)),
                  ParameterValue::Int32(c.stored));
        EXPECT_EQ(
            sParameterTypeStorageConverter.ConvertValueFromStorage(kAnyDescriptor, ParameterValue::Int32(c.stored)),
            ParameterValue::Int32(c.type));
    }
}

// Two rules meet here. An Int32 that isn't in the table gives Green, while a value of another kind
// is first taken as 0 and then looked up. On reading, 0 is no stored number, so Float 10 gives
// Green and not Red. On writing, 0 is the index of Red, so the text "2" gives 10 and not 30.
TEST(TableMappingStorageConverter, UnknownInputGivesTheDefaultNotZero)
{
    const ColourStorageConverter converter;
    struct Case
    {
        const char* name;
        ParameterValue stored;
        int internal;
    };
    const Case fromStorage[] = {
        {"known", ParameterValue::Int32(30), (int) Colour::Blue},
        {"unknown number", ParameterValue::Int32(99), (int) Colour::Green},
        {"zero is unknown here", ParameterValue::Int32(0), (int) Colour::Green},
        {"float counts as 0", ParameterValue::Float(10.0f), (int) Colour::Green},
        {"null counts as 0", ParameterValue::Null, (int) Colour::Green},
    };
    for(const Case& c : fromStorage)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converter.ConvertValueFromStorage(kAnyDescriptor, c.stored), ParameterValue::Int32(c.internal));
    }

    // An internal value outside the table (never clipped) is stored as the default's number, never read past
    // the table; another kind counts as 0.
    const std::pair<ParameterValue, int> toStorage[] = {
        {ParameterValue::Int32(0), 10},  {ParameterValue::Int32(2), 30},       {ParameterValue::Int32(3), 20},
        {ParameterValue::Int32(-1), 20}, {ParameterValue::Int32(1 << 30), 20}, {ParameterValue::String("2"), 10}};
    for(const auto& [internal, stored] : toStorage)
        EXPECT_EQ(converter.ConvertValueToStorage(kAnyDescriptor, internal), ParameterValue::Int32(stored))
            << internal.ToString();
}
