/*
 * Maps the keys 0 to 11 to note names and back through one table, whose index is the value itself.
 */
#include "Parameter/Descriptors/KeySignatureParameterDescriptor.h"

#include "Parameter/TextConverters/NumberText.h"

#include <algorithm>

namespace Orvane
{
const char* const KeySignatureName[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

KeySignatureParameterDescriptor
    KeySignatureParameterDescriptor::NonModulatableKeySignatureInstance("Non-Modulatable Key Signature", false);

KeySignatureParameterDescriptor::KeySignatureParameterDescriptor(const char* name, bool canModulate)
    : BasicParameterDescriptor(name, 0, 11, nullptr, NumericInt, nullptr, canModulate, false)
{
}

std::string KeySignatureParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    // The clamp keeps the table index valid for an out-of-range value.
    return KeySignatureName[std::clamp<int32_t>(value.GetInt32(), 0, 11)];
}

ParameterValue KeySignatureParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    const std::string upper = NumberText::ToUpper(NumberText::Trim(text));
    // What follows the key is ignored: "c#m" reads as C#, "Bb" as B. "E#" keeps its sharp, matches
    // no entry and gives 0, as empty text does.
    const std::string key = upper.substr(0, upper.size() > 1 && upper[1] == '#' ? 2 : 1);
    for(int i = 0; i < 12; ++i)
        if(key == KeySignatureName[i])
            return ParameterValue::Int32(i);
    return ParameterValue::Int32(0);
}
} // namespace Orvane
