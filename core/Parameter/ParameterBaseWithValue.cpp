/*
 * Wraps the stored value in the ParameterValue kind for its type, with one specialisation for each
 * supported type.
 */
#include "Parameter/ParameterBaseWithValue.h"

namespace Orvane
{
template <>
ParameterValue ParameterBaseWithValue<int>::GetValue() const
{
    return ParameterValue::Int32(value);
}

// Shares Int32 with int, so the kind alone does not tell a switch from a number.
template <>
ParameterValue ParameterBaseWithValue<bool>::GetValue() const
{
    return ParameterValue::Int32(value ? 1 : 0);
}

template <>
ParameterValue ParameterBaseWithValue<long long>::GetValue() const
{
    return ParameterValue::Int64(value);
}

template <>
ParameterValue ParameterBaseWithValue<std::string>::GetValue() const
{
    return ParameterValue::String(value);
}

template <>
ParameterValue ParameterBaseWithValue<Poco::UUID>::GetValue() const
{
    return ParameterValue::Uuid(value);
}
} // namespace Orvane
