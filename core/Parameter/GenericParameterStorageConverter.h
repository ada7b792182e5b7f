#pragma once

#include "Parameter/ParameterStorageConverter.h"

namespace Orvane
{
/** The storage converter that stores values unchanged. Stateless; any thread. */
class GenericParameterStorageConverter : public ParameterStorageConverter
{
public:
    constexpr GenericParameterStorageConverter() = default;

    /** Both directions return a copy of the value; the descriptor is not consulted. */
    ParameterValue ConvertValueToStorage(const ParameterDescriptor& descriptor,
                                         const ParameterValue& value) const override;
    ParameterValue ConvertValueFromStorage(const ParameterDescriptor& descriptor,
                                           const ParameterValue& value) const override;

    /** The process-wide instance; usable during static initialisation. */
    static GenericParameterStorageConverter m_instance;
};
} // namespace Orvane
