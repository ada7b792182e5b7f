/*
 * Writes a pan position as a side letter and a distance, and reads such text back to a signed
 * Int32: L50 becomes -50 and R50 becomes 50.
 */
#include "Parameter/Descriptors/PanParameterDescriptor.h"

#include "Parameter/TextConverters/NumberText.h"

namespace Orvane
{
PanParameterDescriptor PanParameterDescriptor::Instance("Pan", true, true);
PanParameterDescriptor PanParameterDescriptor::NonModulatableInstance("Pan", false, true);

PanParameterDescriptor::PanParameterDescriptor(const char* name, bool canModulate, bool smooth)
    : ScaledValueParameterDescriptor<1>(name, -100.0f, 100.0f, false, nullptr, canModulate, smooth)
{
}

std::string PanParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    // Widened to 64 bits so that -v also holds for the lowest int32, -2147483648, whose positive
    // counterpart does not fit 32 bits.
    const int64_t v = value.GetInt32();
    if(v < 0)
        return "L" + std::to_string(-v);
    if(v > 0)
        return "R" + std::to_string(v);
    return "C0";
}

ParameterValue PanParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    const std::string upper = NumberText::ToUpper(NumberText::Trim(text));
    // C is no prefix below, so the centre is matched as a whole text.
    if(upper == "C0")
        return ParameterValue::Int32(0);
    int number = 0;
    if(!upper.empty() && (upper[0] == 'L' || upper[0] == 'R'))
    {
        if(!NumberText::ParseInteger(upper.substr(1), number))
            return ParameterValue::Int32(0);
        return ParameterValue::Int32(NumberText::SaturateToInt(upper[0] == 'L' ? -(int64_t) number : number));
    }
    if(!NumberText::ParseInteger(upper, number))
        return ParameterValue::Int32(0);
    return ParameterValue::Int32(number);
}
} // namespace Orvane
