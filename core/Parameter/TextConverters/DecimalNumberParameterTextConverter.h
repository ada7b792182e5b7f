#pragma once
#include "Parameter/ParameterTextConverter.h"

namespace Orvane
{
/** Text of an integer that stands for a decimal fraction: the value divided by divisor, in fixed notation with as
    many decimals as the divisor needs (one up to 10, then the smallest k with 10^k >= divisor; none for divisor 1),
    with "+" before positive values when showPlus is set. Reading parses a decimal number ("." decimal point, ","
    thousands separator) and takes the nearest int to divisor times it (halves to even), held within the int range;
    text that does not parse reads as 0. Immutable after construction; any thread. */
class DecimalNumberParameterTextConverter : public ParameterTextConverter
{
public:
    /** divisor > 0. */
    constexpr DecimalNumberParameterTextConverter(int divisor, bool showPlus)
        : decimalPlaces(DecimalPlacesFor(divisor)), divisor(divisor), showPlus(showPlus)
    {
    }

    std::string ConvertValueToText(int value) const override;
    int ConvertTextToValue(const std::string& text) const override;

    int GetDecimalPlaces() const { return decimalPlaces; }
    int GetDivisor() const { return divisor; }
    bool GetShowPlus() const { return showPlus; }

private:
    static constexpr int DecimalPlacesFor(int divisor)
    {
        if(divisor <= 10)
            return 1;
        int places = 0;
        for(long long power = 1; power < divisor; power *= 10)
            ++places;
        return places;
    }

    int decimalPlaces;
    int divisor;
    bool showPlus;
};
} // namespace Orvane
