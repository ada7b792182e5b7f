#include "Parameter/TextConverters/DecimalNumberParameterTextConverter.h"

#include "Parameter/TextConverters/NumberText.h"

#include <cstdio>

namespace Orvane
{
std::string DecimalNumberParameterTextConverter::ConvertValueToText(int value) const
{
    std::string text = value > 0 && showPlus ? "+" : "";
    if(divisor == 1)
        return text + std::to_string(value);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimalPlaces, (double) ((float) value / (float) divisor));
    return text + buffer;
}

int DecimalNumberParameterTextConverter::ConvertTextToValue(const std::string& text) const
{
    double number = 0.0;
    if(!NumberText::ParseDecimal(text, number))
        return 0;
    // The product is taken in double, then in float, as the stored values were made.
    return NumberText::RoundToIntSaturated((double) (float) ((double) divisor * number));
}
} // namespace Orvane
