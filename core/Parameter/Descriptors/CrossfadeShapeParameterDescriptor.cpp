/*
 * Converts a crossfade curve between its integer value and text, with words for the two ends and
 * the centre and numbers for the rest. Parsing looks for the words before it tries a number, so
 * each word reads back as the value that produced it.
 */
#include "Parameter/Descriptors/CrossfadeShapeParameterDescriptor.h"

#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"
#include "Parameter/TextConverters/NumberText.h"

namespace Orvane
{
CrossfadeShapeParameterDescriptor CrossfadeShapeParameterDescriptor::CrossfadeShapeInstance("Crossfade Shape", false,
                                                                                            true);

CrossfadeShapeParameterDescriptor::CrossfadeShapeParameterDescriptor(const char* name, bool canModulate, bool smooth)
    : IntegerParameterDescriptor(name, -100, 100, nullptr, NumericInt, nullptr, canModulate, smooth)
{
}

std::string CrossfadeShapeParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    const int32_t v = value.GetInt32();
    if(v == 100)
        return "Exp";
    if(v == -100)
        return "Log";
    if(v == 0)
        return "Linear";
    return IntegerNumberParameterTextConverter<true>::Instance.ConvertValueToText(v);
}

ParameterValue CrossfadeShapeParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    // This is a substring search: "Logarithmic" also gives -100, while "log" matches no word and
    // goes on to the number parser.
    if(text.find("Log") != std::string::npos)
        return ParameterValue::Int32(-100);
    if(text.find("Linear") != std::string::npos)
        return ParameterValue::Int32(0);
    if(text.find("Exp") != std::string::npos)
        return ParameterValue::Int32(100);
    double number = 0.0;
    // Unreadable text gives the same 0 as "Linear", so a caller cannot tell the two apart.
    if(!NumberText::ParseDecimal(text, number))
        return ParameterValue::Int32(0);
    // Saturation guards the int range, not the parameter's: "250" gives 250 although the maximum
    // is 100.
    return ParameterValue::Int32(NumberText::RoundToIntSaturated(number));
}
} // namespace Orvane
