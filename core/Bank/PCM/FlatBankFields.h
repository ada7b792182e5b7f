#pragma once
#include "Bank/PCM/FlatSampleBank_generated.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace Orvane::FlatBankFields
{
/** True when the table holds the field (an absent field reads its default through the generated accessor). */
template <typename TableType>
inline bool Has(const TableType* table, flatbuffers::voffset_t field)
{
    return table != nullptr && reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(field);
}

// A float taken to an int: NaN gives 0, values beyond the int range the nearest end of it.
inline int32_t SaturateToInt(double value)
{
    if(std::isnan(value))
        return 0;
    if(value >= double(INT32_MAX))
        return INT32_MAX;
    if(value <= double(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Rounded to the nearest integer, ties to even, in single precision.
inline int32_t RoundHalfEven(float value)
{
    return SaturateToInt(std::nearbyint(value));
}
} // namespace Orvane::FlatBankFields
