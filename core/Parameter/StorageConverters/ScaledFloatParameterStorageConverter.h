#pragma once
#include "Parameter/ParameterStorageConverter.h"

#include <cmath>

namespace Orvane
{
/** Stores an int that stands for a real quantity times N as that quantity, a float: v is stored as v / N and a
    stored float f reads back as the int nearest to f × N (halves to even, held within the int range; NaN reads as
    0). A value of another kind converts as 0; the descriptor clips what comes back. Stateless; any thread. */
template <int N>
class ScaledFloatParameterStorageConverter : public ParameterStorageConverter
{
public:
    constexpr ScaledFloatParameterStorageConverter() = default;

    ParameterValue ConvertValueToStorage(const ParameterDescriptor&, const ParameterValue& value) const override
    {
        const int v = value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
        if constexpr(N == 2)
            return ParameterValue::Float((float) v * 0.5f);
        else
            return ParameterValue::Float((float) v / (float) N);
    }

    ParameterValue ConvertValueFromStorage(const ParameterDescriptor&, const ParameterValue& stored) const override
    {
        const float f = stored.GetType() == ParameterValue::Type::Float ? stored.GetFloat() : 0.0f;
        float scaled;
        if constexpr(N == 2)
            scaled = f + f;
        else
            scaled = f * (float) N;
        return ParameterValue::Int32(RoundToInt(scaled));
    }

private:
    static int32_t RoundToInt(float x)
    {
        if(std::isnan(x))
            return 0;
        const float r = std::nearbyint(x);
        if(r >= 2147483648.0f)
            return 2147483647;
        if(r < -2147483648.0f)
            return (-2147483647 - 1);
        return (int32_t) r;
    }
};
} // namespace Orvane
