#pragma once
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Orvane
{
/** A time whose int value is seconds × N (halves for N = 2, milliseconds for N = 1000), stored as float seconds and
    shown with its unit: "1.5 sec" from one second on, "500 msec" below. Immutable after construction; any thread. */
template <int N>
class LinearTimeParameterDescriptor : public ScaledValueParameterDescriptor<N>
{
public:
    /** The range in seconds. */
    LinearTimeParameterDescriptor(const char* name, float minimumSeconds, float maximumSeconds, bool canModulate,
                                  bool smooth)
        : ScaledValueParameterDescriptor<N>(name, minimumSeconds, maximumSeconds, false, nullptr, canModulate, smooth)
    {
    }

    /** Six significant digits, no trailing zeros; a value of another kind reads as 0 msec. Not clipped. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** The leading digits and points as a decimal number, in milliseconds when the rest holds "msec", times N
        toward zero (saturating at the largest int); 0 when they do not parse. Clipped. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    int GetMaxTextLength() const override { return 0; }
    std::string GetUnitText() const override { return {}; }
};

extern template class LinearTimeParameterDescriptor<2>;
extern template class LinearTimeParameterDescriptor<1000>;
} // namespace Orvane
