/*
 * Gives the process type its display names and its storage mapping.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessTypeParameterDescriptor.h"

namespace Orvane
{
namespace
{
// Indexed by the type value, so the order must match ModulationProcessType and the storage table.
const char* const kModulationProcessTypeNames[ModulationProcessTypeParameterDescriptor::kNumTypes] = {
    "Off", "Gate", "Offset", "Scale", "Shape", "Smooth", "Sum", "Quantize",
};
} // namespace

// Initialized at compile time, so it is ready before the constructor of the global descriptor
// below takes its address.
constinit const ModulationProcessTypeParameterDescriptor::StorageConverter
    ModulationProcessTypeParameterDescriptor::sStorageConverter;

ModulationProcessTypeParameterDescriptor sParamDescModulationProcessType;

ModulationProcessTypeParameterDescriptor::ModulationProcessTypeParameterDescriptor()
    : BasicParameterDescriptor("Modulation Process Type", 0, kNumTypes - 1, nullptr, StringList, &sStorageConverter,
                               false, false)
{
}

std::string ModulationProcessTypeParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    if(value.GetType() != ParameterValue::Type::Int32)
        return kModulationProcessTypeNames[0];
    const int32_t type = value.GetInt32();
    // Checked before indexing: 8 or -1 would read outside the name table.
    if(type < 0 || type >= kNumTypes)
        return {};
    return kModulationProcessTypeNames[type];
}
} // namespace Orvane
