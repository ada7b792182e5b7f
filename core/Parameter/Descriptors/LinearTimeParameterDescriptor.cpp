/*
 * Shows times in seconds or milliseconds and reads them back, with the int value counting N-ths of
 * a second.
 */
#include "Parameter/Descriptors/LinearTimeParameterDescriptor.h"

#include "Parameter/TextConverters/NumberText.h"

#include <sstream>

namespace Orvane
{
template <int N>
std::string LinearTimeParameterDescriptor<N>::ConvertValueToText(const ParameterValue& value) const
{
    const int v = value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
    const float seconds = (float) v / (float) N;
    std::ostringstream text;
    // The classic locale keeps the point as decimal sign, the one the reader below accepts.
    text.imbue(std::locale::classic());
    if(seconds >= 1.0f)
        text << seconds << " sec";
    else
        text << seconds * 1000.0f << " msec";
    return text.str();
}

template <int N>
ParameterValue LinearTimeParameterDescriptor<N>::ConvertTextToValue(const std::string& text) const
{
    // Without trimming, a leading blank or minus sign leaves the number empty. When nothing
    // follows the digits, end is npos and substr takes the whole text.
    const size_t end = text.find_first_not_of(".0123456789");
    const std::string number = text.substr(0, end);
    double parsed = 0.0;
    if(!NumberText::ParseDecimal(number, parsed))
        parsed = 0.0;
    else if(end != std::string::npos && text.find("msec", end) != std::string::npos)
        parsed /= 1000.0;
    // A number without "msec" counts as seconds. For N = 1000 "500 msec" becomes 0.5, then 500;
    // for N = 2 "0.7" becomes 1.4, then 1.
    ParameterValue value = ParameterValue::Int32(NumberText::TruncateToIntSaturated(parsed * N));
    this->ClipValue(value);
    return value;
}

template class LinearTimeParameterDescriptor<2>;
template class LinearTimeParameterDescriptor<1000>;
} // namespace Orvane
