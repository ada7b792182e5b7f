/*
 * Hands values through in both directions, for descriptors that are given no storage converter of
 * their own. constinit makes the build fail if the shared instance ever needs run-time
 * initialisation.
 */
#include "Parameter/GenericParameterStorageConverter.h"

namespace Orvane
{
constinit GenericParameterStorageConverter GenericParameterStorageConverter::m_instance;

ParameterValue GenericParameterStorageConverter::ConvertValueToStorage(const ParameterDescriptor&,
                                                                       const ParameterValue& value) const
{
    return value;
}

ParameterValue GenericParameterStorageConverter::ConvertValueFromStorage(const ParameterDescriptor&,
                                                                         const ParameterValue& value) const
{
    return value;
}
} // namespace Orvane
