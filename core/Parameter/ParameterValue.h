#pragma once

#include <Poco/UUID.h>

#include <cstdint>
#include <string>

namespace VelkProtocolMessage
{
class Value;
}

namespace Orvane
{
/** The one value type of the object model: a tagged value of seven kinds (null, int32, int64, float, short text
    held inline, long text on the heap, 16-byte UUID). It converts between its kinds, prints itself, compares by
    kind and bytes, and converts to and from the stored and transmitted message VelkProtocolMessage::Value.
    Copies are deep; texts of up to 55 characters need no allocation.
    A plain value: any thread, but one instance is not shared between threads without a lock. */
class ParameterValue
{
public:
    enum class Type : uint8_t
    {
        Null = 0,
        Int32 = 1,
        Int64 = 2,
        Float = 3,
        ShortString = 4, // up to kMaxShortStringLength characters, held inline
        LongString = 5,  // longer texts, held on the heap
        Uuid = 6,        // the 16 bytes of the UUID in storage order
    };

    static constexpr int kMaxShortStringLength = 55;

    /** A process-wide null value. */
    static const ParameterValue Null;

    constexpr ParameterValue() noexcept : data{}, type(Type::Null) {}
    ParameterValue(const ParameterValue& other);
    ParameterValue(ParameterValue&& other) noexcept;

    /** The message's value converted to the requested kind, so that a stored value comes back in the kind its
        descriptor expects whichever member the message carries. An unknown requested kind gives null. */
    ParameterValue(const VelkProtocolMessage::Value& message, Type requested);

    ~ParameterValue();

    ParameterValue& operator=(const ParameterValue& other);
    ParameterValue& operator=(ParameterValue&& other) noexcept;

    static ParameterValue Int32(int32_t value);
    static ParameterValue Int64(int64_t value);
    static ParameterValue Float(float value);
    static ParameterValue String(const std::string& text);
    static ParameterValue Uuid(const Poco::UUID& id);

    Type GetType() const { return type; }

    void Set(const ParameterValue& other);
    /** A text value; its kind follows from its length up to the first zero byte. */
    void Set(const std::string& text);
    void Set(const Poco::UUID& id);
    void SetInt32(int32_t value);
    void SetInt64(int64_t value);
    void SetFloat(float value);

    // Accessors that do not convert: 0, the empty text or the null UUID for a value of another kind.
    int32_t GetInt32() const;
    int64_t GetInt64() const;
    float GetFloat() const;
    const char* GetString() const; // valid until the value changes
    Poco::UUID GetUuid() const;

    // Converting readers. Texts are parsed as decimal numbers ("," as thousands separator) or as the
    // 36-character UUID text; text that does not parse as a whole gives 0 or the null UUID.
    int32_t ToInt32() const;
    int64_t ToInt64() const;
    float ToFloat() const;
    std::string ToString() const; // "<null>", "%d", "%lld", "%f", the text, or the UUID text
    Poco::UUID ToUuid() const;

    void ToMessageValue(VelkProtocolMessage::Value* message) const;
    void FromMessageValue(const VelkProtocolMessage::Value& message);

    /** Values of different kinds are unequal; otherwise the kind's bytes are compared (floats by their bits,
        texts by their characters). */
    bool operator==(const ParameterValue& other) const;

private:
    bool IsText() const { return type == Type::ShortString || type == Type::LongString; }
    void SetText(const char* text, size_t length);
    void FreeText();

    union Data
    {
        unsigned char raw[56];
        int32_t int32Value;
        int64_t int64Value;
        float floatValue;
        char shortText[kMaxShortStringLength + 1];
        char* longText; // array of length + 1 characters, owned
        unsigned char uuid[16];
    } data;
    Type type;
};
} // namespace Orvane
