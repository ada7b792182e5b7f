#pragma once

#include "Parameter/ParameterValue.h"

namespace Orvane
{
class ParameterDescriptor;

/** Converts a parameter's value to the form it is stored in and back (for example an integer that stands for
    a real quantity to the float it means). Converters are shared, stateless objects; any thread. */
class ParameterStorageConverter
{
public:
    constexpr ParameterStorageConverter() = default;
    virtual ~ParameterStorageConverter() = default;

    virtual ParameterValue ConvertValueToStorage(const ParameterDescriptor& descriptor,
                                                 const ParameterValue& value) const = 0;
    virtual ParameterValue ConvertValueFromStorage(const ParameterDescriptor& descriptor,
                                                   const ParameterValue& value) const = 0;
};
} // namespace Orvane
