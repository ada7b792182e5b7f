/*
 * Parses numbers through Poco with fixed separators and brings wide results into the int range.
 * The parsers write the caller's number only on success, and rounding goes through truncation, so
 * both share one treatment of NaN and of the range ends.
 */
#include "Parameter/TextConverters/NumberText.h"

#include <Poco/NumberParser.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Orvane
{
namespace NumberText
{
bool ParseDecimal(const std::string& text, double& number)
{
    double parsed = 0.0;
    if(!Poco::NumberParser::tryParseFloat(text, parsed, '.', ',') || !std::isfinite(parsed))
        return false;
    number = parsed;
    return true;
}

bool ParseReal(const std::string& text, double& number)
{
    const std::string trimmed = Trim(text);
    const bool negative = !trimmed.empty() && trimmed[0] == '-';
    // One sign is taken off before the comparison, so "-inf", "+Inf" and "inf" all match; the sign
    // of a NaN is dropped.
    const std::string word =
        ToUpper(!trimmed.empty() && (trimmed[0] == '-' || trimmed[0] == '+') ? trimmed.substr(1) : trimmed);
    if(word == "INF" || word == "INFINITY")
    {
        number = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if(word == "NAN")
    {
        number = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // Starts finite, so an infinity found after a failed parse can only come from the parser.
    double parsed = 0.0;
    // On an exponent beyond the double range the parser fails but leaves the infinity of the number's sign.
    if(!Poco::NumberParser::tryParseFloat(text, parsed, '.', ',') && !std::isinf(parsed))
        return false;
    number = parsed;
    return true;
}

bool ParseInteger(const std::string& text, int& number)
{
    int parsed = 0;
    if(!Poco::NumberParser::tryParse(text, parsed, ','))
        return false;
    number = parsed;
    return true;
}

// nearbyint follows the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives 4.
int RoundToIntSaturated(double value)
{
    return TruncateToIntSaturated(std::nearbyint(value));
}

int TruncateToIntSaturated(double value)
{
    // NaN must be caught first: it fails both range comparisons and would reach the cast, which is
    // undefined for it.
    if(std::isnan(value))
        return 0;
    if(value >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if(value <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return (int) value;
}

int SaturateToInt(int64_t value)
{
    // Both bounds are applied in 64 bits, before the narrowing cast could lose high bits.
    value = std::max<int64_t>(value, std::numeric_limits<int>::min());
    return (int) std::min<int64_t>(value, std::numeric_limits<int>::max());
}

std::string Trim(const std::string& text)
{
    const char* const blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if(first == std::string::npos)
        return {};
    // A non-blank character exists here, so the second search succeeds too. For "  ab " first is 2
    // and the last is 3, giving length 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string ToUpper(std::string text)
{
    // Plain range tests keep the result independent of the locale and leave bytes outside ASCII
    // alone.
    for(char& c : text)
        if(c >= 'a' && c <= 'z')
            c = (char) (c - 'a' + 'A');
    return text;
}
} // namespace NumberText
} // namespace Orvane
