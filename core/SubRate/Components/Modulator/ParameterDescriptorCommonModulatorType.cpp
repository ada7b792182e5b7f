/*
 * Defines the two modulator type descriptors, which share one name table and one constructor and
 * differ in name and converter instance. A type's value is its index in ModulatorTypeNames, so
 * that order must match both VoiceModulatorType and the converter's entries: value 8 shows "Number
 * Generator" and is stored as kNumberGenerator.
 */
#include "SubRate/Components/Modulator/ParameterDescriptorCommonModulatorType.h"

namespace Orvane
{
// Both type descriptors offer the same types.
const char* const ModulatorTypeNames[11] = {
    "Off",
    "LFO",
    "EG",
    "ADSR",
    "Analog ADSR",
    "Key Track",
    "Note Table",
    "Step Sequencer",
    "Number Generator",
    "Modulation Processor",
    "Vector EG",
};

namespace
{
// Initialized at compile time, so both converters are ready before the descriptors below, which
// keep to their addresses, are constructed.
constinit const ParameterDescriptorCommonModulatorType::StorageConverter commonModulatorTypeStorage;
constinit const ParameterDescriptorCommonModulatorType::StorageConverter voiceModulatorTypeStorage;
} // namespace

ParameterDescriptorCommonModulatorType::ParameterDescriptorCommonModulatorType(const char* name,
                                                                               const char* const* names,
                                                                               const StorageConverter* storage)
    : FixedStringListParameterDescriptor(name, names, kNumTypes, storage, false, 0)
{
}

ParameterDescriptorCommonModulatorType sParameterDescriptorCommonModulatorType("Common Modulator Type",
                                                                               ModulatorTypeNames,
                                                                               &commonModulatorTypeStorage);
ParameterDescriptorCommonModulatorType
    sParameterDescriptorVoiceModulatorType("Voice Modulator Type", ModulatorTypeNames, &voiceModulatorTypeStorage);
} // namespace Orvane
