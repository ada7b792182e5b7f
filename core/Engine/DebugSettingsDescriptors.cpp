/*
 * Defines the descriptors of the engine's diagnostic and tuning settings, and the list type behind
 * the keyboard choice. Each descriptor fixes a setting's name and range, and the integer ones also
 * name the converter for their text. They are constructed during static initialisation in the
 * order written.
 */
#include "Engine/DebugSettingsDescriptors.h"

#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

namespace Orvane
{
// The position in this array is the stored value, so reordering or inserting names changes what
// existing values mean; the count of 4 passed by the constructor must match.
const char* const KeyboardTypeParameterDescriptor::TypeNames[4] = {"Default (note=key)", "NV/Tesk 61", "MU/PD 61",
                                                                   "MU/PD 73/88"};

KeyboardTypeParameterDescriptor::KeyboardTypeParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, TypeNames, 4, nullptr, false, 0)
{
}

namespace DebugSettingsDescriptors
{
namespace
{
// Only the address of each static Instance is taken, which is a constant expression, so these
// pointers are set before the first descriptor is constructed.
constexpr const ParameterTextConverter* kUnsignedText = &IntegerNumberParameterTextConverter<false>::Instance;
constexpr const ParameterTextConverter* kSignedText = &IntegerNumberParameterTextConverter<true>::Instance;
constexpr auto kNumeric = ParameterDescriptor::NumericInt;
} // namespace

KeyboardTypeParameterDescriptor KeyboardType("Keyboard Type");
IntegerParameterDescriptor MaxNumberOfVoicesToStart("Max Number of Voices to Start", 1, 8, kUnsignedText, kNumeric,
                                                    nullptr, false, false);
IntegerParameterDescriptor KeyContactIntervalBias("Key Contact Interval Bias", 0, 256, kUnsignedText, kNumeric, nullptr,
                                                  false, false);
// Reaches below zero, hence the signed converter, unlike the bias and the interval around it.
IntegerParameterDescriptor KeyContactIntervalOffset("Key Contact Interval Offset", -128, 128, kSignedText, kNumeric,
                                                    nullptr, false, false);
IntegerParameterDescriptor KeyContactInterval("Key Contact Interval", 0, 255, kUnsignedText, kNumeric, nullptr, false,
                                              false);
// Within this namespace the name means this descriptor, not the class SynthesisThread that
// AudioThreadManager uses.
IntegerParameterDescriptor SynthesisThread("Synthesis Thread", -1, 2, kSignedText, kNumeric, nullptr, false, false);
PercentParameterDescriptor TotalSynthesisThreshold("TotalSynthesisThresholdParameterDescriptor", 0.0f, 300.0f, false,
                                                   false, false);
CpuTemperatureMeterParameterDescriptor CpuTempStealThreshold("CPU Temp Steal Threshold");
ScaledValueParameterDescriptor<10> TemperatureSlopeFactor("Temperature Slope Factor", 0.0f, 5.0f, false, nullptr, false,
                                                          false);
} // namespace DebugSettingsDescriptors
} // namespace Orvane
