/*
 * Implements a value that holds one of several kinds in a shared block of storage, with a kind
 * byte telling which member is live. Setting a value first releases any heap text, then writes the
 * data and the kind; short text lies inside the object, and longer text is a heap copy that this
 * object alone owns. The Get methods read only their own kind, while the To methods convert
 * between kinds. The protocol message functions map each kind to its own message field and back,
 * and the message constructor combines that reading with a conversion to the kind the caller
 * wants.
 */
#include "Parameter/ParameterValue.h"

#include "Parameter/Value.pb.h"
#include "Util/UuidUtil.h"

#include <Poco/NumberParser.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace Orvane
{
static_assert(sizeof(ParameterValue) == 64, "56 bytes of data and the kind byte");

// Initialized at compile time, so constructors of other static objects can use it whatever the
// order in which they run.
constinit const ParameterValue ParameterValue::Null;

namespace
{
// Truncation toward zero that saturates instead of overflowing; NaN gives 0.
template <typename Integer>
Integer TruncateFloat(float value)
{
    if(std::isnan(value))
        return 0;
    // Negating after the conversion to float matters: negating the smallest integer itself would
    // overflow.
    constexpr float limit = -(float) std::numeric_limits<Integer>::min(); // 2^31 or 2^63, exact in float
    // The largest integer is not exact in float (2^31 - 1 would round to 2^31), so the test is
    // against the first value that does not fit. Casting an out-of-range float is undefined, hence
    // both tests come before the cast.
    if(value >= limit)
        return std::numeric_limits<Integer>::max();
    if(value <= -limit)
        return std::numeric_limits<Integer>::min();
    return (Integer) value;
}

// Runs the format twice, first only to measure, because the length varies widely: the largest
// float printed with %f takes 46 characters. A formatting error gives an empty text.
std::string Format(const char* format, auto value)
{
    const int length = std::snprintf(nullptr, 0, format, value);
    if(length <= 0)
        return {};
    std::string text((size_t) length, '\0');
    // The extra byte is the terminator, which falls on the string's own closing null.
    std::snprintf(text.data(), text.size() + 1, format, value);
    return text;
}

bool ParseUuidText(const std::string& text, Poco::UUID& id)
{
    // Insists on the hyphenated form of 36 characters, so 32 bare hex digits are refused. The
    // length test comes first and keeps the index reads within the text.
    if(text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    return id.tryParse(text);
}
} // namespace

// Delegating to the default constructor gives the object a valid kind first; Set looks at it to
// decide whether there is heap text to free.
ParameterValue::ParameterValue(const ParameterValue& other) : ParameterValue()
{
    Set(other);
}

ParameterValue::ParameterValue(ParameterValue&& other) noexcept : data(other.data), type(other.type)
{
    // The heap text, if any, now belongs to this value.
    other.type = Type::Null;
}

// Reads the message in its own kind, then converts to the requested one: the text "12" requested
// as Int32 gives 12. For text it makes no difference which of the two string kinds is requested,
// as the length decides. A message without a value becomes "<null>" when text is requested, and
// requesting Null gives Null.
ParameterValue::ParameterValue(const VelkProtocolMessage::Value& message, Type requested) : ParameterValue()
{
    ParameterValue stored;
    stored.FromMessageValue(message);
    switch(requested)
    {
    case Type::Int32:
        SetInt32(stored.ToInt32());
        break;
    case Type::Int64:
        SetInt64(stored.ToInt64());
        break;
    case Type::Float:
        SetFloat(stored.ToFloat());
        break;
    case Type::ShortString:
    case Type::LongString:
        Set(stored.ToString());
        break;
    case Type::Uuid:
        Set(stored.ToUuid());
        break;
    default:
        break;
    }
}

ParameterValue::~ParameterValue()
{
    FreeText();
}

ParameterValue& ParameterValue::operator=(const ParameterValue& other)
{
    Set(other);
    return *this;
}

ParameterValue& ParameterValue::operator=(ParameterValue&& other) noexcept
{
    // Without this test, moving a value onto itself would free its text and then keep the dead
    // pointer.
    if(this != &other)
    {
        FreeText();
        data = other.data;
        type = other.type;
        other.type = Type::Null;
    }
    return *this;
}

ParameterValue ParameterValue::Int32(int32_t value)
{
    ParameterValue result;
    result.SetInt32(value);
    return result;
}

ParameterValue ParameterValue::Int64(int64_t value)
{
    ParameterValue result;
    result.SetInt64(value);
    return result;
}

ParameterValue ParameterValue::Float(float value)
{
    ParameterValue result;
    result.SetFloat(value);
    return result;
}

ParameterValue ParameterValue::String(const std::string& text)
{
    ParameterValue result;
    result.Set(text);
    return result;
}

ParameterValue ParameterValue::Uuid(const Poco::UUID& id)
{
    ParameterValue result;
    result.Set(id);
    return result;
}

// Copies deeply: long text gets its own allocation, so the two values can be changed or destroyed
// independently.
void ParameterValue::Set(const ParameterValue& other)
{
    if(this == &other)
        return;
    switch(other.type)
    {
    case Type::Int32:
        SetInt32(other.data.int32Value);
        break;
    case Type::Int64:
        SetInt64(other.data.int64Value);
        break;
    case Type::Float:
        SetFloat(other.data.floatValue);
        break;
    case Type::ShortString:
    case Type::LongString:
    {
        const char* text = other.GetString();
        SetText(text, std::strlen(text));
        break;
    }
    case Type::Uuid:
        FreeText();
        std::memcpy(data.uuid, other.data.uuid, sizeof(data.uuid));
        type = Type::Uuid;
        break;
    default:
        FreeText();
        type = Type::Null;
        break;
    }
}

void ParameterValue::Set(const std::string& text)
{
    // Measures up to the first null character, so text with an embedded null is cut there. That
    // keeps the stored length in line with GetString and operator==, which also stop at the first
    // null.
    SetText(text.c_str(), std::strlen(text.c_str()));
}

void ParameterValue::Set(const Poco::UUID& id)
{
    FreeText();
    id.copyTo(reinterpret_cast<char*>(data.uuid));
    type = Type::Uuid;
}

void ParameterValue::SetInt32(int32_t value)
{
    // Has to come before the write, which would overwrite the only pointer to a long text. The
    // other setters follow the same order.
    FreeText();
    data.int32Value = value;
    type = Type::Int32;
}

void ParameterValue::SetInt64(int64_t value)
{
    FreeText();
    data.int64Value = value;
    type = Type::Int64;
}

void ParameterValue::SetFloat(float value)
{
    FreeText();
    data.floatValue = value;
    type = Type::Float;
}

// The length excludes the terminator. text must not point into this value's own storage, since the
// short branch frees the old text before copying; Set returns early for the value itself for that
// reason.
void ParameterValue::SetText(const char* text, size_t length)
{
    if(length <= (size_t) kMaxShortStringLength)
    {
        FreeText();
        std::memcpy(data.shortText, text, length);
        data.shortText[length] = '\0';
        type = Type::ShortString;
        return;
    }
    // Allocate before freeing, so that a failed allocation leaves the value as it was.
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    FreeText();
    data.longText = copy;
    type = Type::LongString;
}

// Resets the kind along with the pointer, so a second call or the destructor does not delete
// again. Other kinds are left untouched, so a caller that wants Null must set it itself.
void ParameterValue::FreeText()
{
    if(type == Type::LongString)
    {
        delete[] data.longText;
        data.longText = nullptr;
        type = Type::Null;
    }
}

// Does not convert: an Int64 holding 5 reads as 0 here, while ToInt32 gives 5.
int32_t ParameterValue::GetInt32() const
{
    return type == Type::Int32 ? data.int32Value : 0;
}

int64_t ParameterValue::GetInt64() const
{
    return type == Type::Int64 ? data.int64Value : 0;
}

float ParameterValue::GetFloat() const
{
    return type == Type::Float ? data.floatValue : 0.0f;
}

// The pointer refers to this value's own storage and is valid only until the value is changed,
// moved from or destroyed.
const char* ParameterValue::GetString() const
{
    if(type == Type::ShortString)
        return data.shortText;
    if(type == Type::LongString)
        return data.longText;
    return "";
}

Poco::UUID ParameterValue::GetUuid() const
{
    Poco::UUID id;
    if(type == Type::Uuid)
        id.copyFrom(reinterpret_cast<const char*>(data.uuid));
    return id;
}

int32_t ParameterValue::ToInt32() const
{
    switch(type)
    {
    case Type::Int32:
        return data.int32Value;
    case Type::Int64:
        // For example, 4294967297 (2^32 + 1) gives 1. Unlike the float case, this wraps rather
        // than saturates.
        return (int32_t) (uint32_t) data.int64Value; // the low 32 bits
    case Type::Float:
        return TruncateFloat<int32_t>(data.floatValue);
    case Type::ShortString:
    case Type::LongString:
    {
        int value = 0;
        // The whole text has to be an integer: "12abc" fails to parse and gives 0, as does a
        // number too large for int.
        return Poco::NumberParser::tryParse(GetString(), value) ? value : 0;
    }
    default:
        return 0;
    }
}

int64_t ParameterValue::ToInt64() const
{
    switch(type)
    {
    case Type::Int32:
        return data.int32Value;
    case Type::Int64:
        return data.int64Value;
    case Type::Float:
        return TruncateFloat<int64_t>(data.floatValue);
    case Type::ShortString:
    case Type::LongString:
    {
        Poco::Int64 value = 0;
        return Poco::NumberParser::tryParse64(GetString(), value) ? value : 0;
    }
    default:
        return 0;
    }
}

float ParameterValue::ToFloat() const
{
    switch(type)
    {
    case Type::Int32:
        return (float) data.int32Value;
    case Type::Int64:
        return (float) data.int64Value;
    case Type::Float:
        return data.floatValue;
    case Type::ShortString:
    case Type::LongString:
    {
        double value = 0.0;
        // Parsed as double and then narrowed to float.
        return Poco::NumberParser::tryParseFloat(GetString(), value) ? (float) value : 0.0f;
    }
    default:
        return 0.0f;
    }
}

std::string ParameterValue::ToString() const
{
    switch(type)
    {
    case Type::Int32:
        return Format("%d", data.int32Value);
    case Type::Int64:
        return Format("%lld", (long long) data.int64Value);
    case Type::Float:
        // Six decimals: 0.5 gives "0.500000", while 0.0000001 gives "0.000000" and so does not
        // survive a trip through text.
        return Format("%f", (double) data.floatValue);
    case Type::ShortString:
    case Type::LongString:
        return GetString();
    case Type::Uuid:
        return GetUuid().toString();
    default:
        return "<null>";
    }
}

Poco::UUID ParameterValue::ToUuid() const
{
    if(type == Type::Uuid)
        return GetUuid();
    Poco::UUID id;
    // A failed parse returns the null UUID explicitly, so nothing depends on what the parser left
    // in id. Numbers and Null skip the parse and return the default id, which is null too.
    if(IsText() && !ParseUuidText(GetString(), id))
        return Poco::UUID::null();
    return id;
}

void ParameterValue::ToMessageValue(VelkProtocolMessage::Value* message) const
{
    if(message == nullptr)
        return;
    switch(type)
    {
    case Type::Int32:
        message->set_int_value(data.int32Value);
        break;
    case Type::Int64:
        message->set_int_64_value(data.int64Value);
        break;
    case Type::Float:
        message->set_float_value(data.floatValue);
        break;
    case Type::ShortString:
    case Type::LongString:
        message->set_string_value(GetString());
        break;
    case Type::Uuid:
        message->set_uuid_value(reinterpret_cast<const char*>(data.uuid), sizeof(data.uuid));
        break;
    default:
        // Marks Null explicitly in the message; FromMessageValue reads this and a message with no
        // field set alike, as Null.
        message->set_null_value(0);
        break;
    }
}

void ParameterValue::FromMessageValue(const VelkProtocolMessage::Value& message)
{
    switch(message.value_type_case())
    {
    case VelkProtocolMessage::Value::kIntValue:
        SetInt32(message.int_value());
        break;
    case VelkProtocolMessage::Value::kInt64Value:
        SetInt64(message.int_64_value());
        break;
    case VelkProtocolMessage::Value::kFloatValue:
        SetFloat(message.float_value());
        break;
    case VelkProtocolMessage::Value::kStringValue:
        Set(message.string_value());
        break;
    case VelkProtocolMessage::Value::kUuidValue:
    {
        // Bytes of another length than 16 read as the null UUID, still of kind Uuid.
        Poco::UUID id;
        UuidUtil::CopyFromBytes(message.uuid_value(), id);
        Set(id);
        break;
    }
    default:
        // FreeText alone would leave a number or UUID in place, so the kind is set as well.
        FreeText();
        type = Type::Null;
        break;
    }
}

bool ParameterValue::operator==(const ParameterValue& other) const
{
    // Kinds must match, so Int32(1) differs from Int64(1). For text this loses nothing, because
    // SetText picks the kind by length and equal texts therefore have equal kinds.
    if(type != other.type)
        return false;
    switch(type)
    {
    case Type::Int32:
    case Type::Float:
        // Compares bits, not numbers: a NaN equals an identical NaN, while 0.0 and -0.0 differ.
        return std::memcmp(data.raw, other.data.raw, 4) == 0;
    case Type::Int64:
        return data.int64Value == other.data.int64Value;
    case Type::ShortString:
    case Type::LongString:
        return std::strcmp(GetString(), other.GetString()) == 0;
    case Type::Uuid:
        return std::memcmp(data.uuid, other.data.uuid, sizeof(data.uuid)) == 0;
    default:
        return true;
    }
}
} // namespace Orvane
