#pragma once
#include "Parameter/ParameterBase.h"

#include <Poco/UUID.h>

#include <string>

namespace Orvane
{
/** A parameter that holds its value as a T: int, bool, long long (an object id), std::string or Poco::UUID.
    GetValue() gives it as the matching ParameterValue (int and bool as Int32, long long as Int64, texts, UUIDs).
    Threads: the value is written where ServerObject stores values and may be read by the sub-rate thread. */
template <class T>
class ParameterBaseWithValue : public ParameterBase
{
public:
    using ParameterBase::ParameterBase;

    ParameterValue GetValue() const override;

    /** The value as stored, without conversion. */
    const T& GetRawValue() const { return value; }

protected:
    T value{};
};

template <>
ParameterValue ParameterBaseWithValue<int>::GetValue() const;
template <>
ParameterValue ParameterBaseWithValue<bool>::GetValue() const;
template <>
ParameterValue ParameterBaseWithValue<long long>::GetValue() const;
template <>
ParameterValue ParameterBaseWithValue<std::string>::GetValue() const;
template <>
ParameterValue ParameterBaseWithValue<Poco::UUID>::GetValue() const;
} // namespace Orvane
