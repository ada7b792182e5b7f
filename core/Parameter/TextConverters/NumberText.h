#pragma once
#include <cstdint>
#include <string>

namespace Orvane
{
/** Number parsing shared by the text converters. Any thread. */
namespace NumberText
{
/** The text as a decimal number with "." as decimal point and "," as thousands separator (spaces around it
    allowed); false, and number untouched, when it does not parse or is not finite. */
bool ParseDecimal(const std::string& text, double& number);

/** As ParseDecimal, but a number too large for a double, and "inf" or "infinity" (any case, optional sign), give
    infinity of its sign, and "nan" gives NaN: for callers that saturate such numbers themselves. */
bool ParseReal(const std::string& text, double& number);

/** The text as an integer with "," as thousands separator (leading spaces allowed); false, and number untouched,
    when it does not parse or lies beyond the int range. */
bool ParseInteger(const std::string& text, int& number);

/** The nearest int to the value, halves to even, held within the int range (NaN gives 0). */
int RoundToIntSaturated(double value);
/** The value toward zero, held within the int range (NaN gives 0). */
int TruncateToIntSaturated(double value);
/** The value held within the int range. */
int SaturateToInt(int64_t value);

/** The text without spaces, tabs and line ends at both ends. */
std::string Trim(const std::string& text);
/** The text with its ASCII letters upper-cased. */
std::string ToUpper(std::string text);
} // namespace NumberText
} // namespace Orvane
