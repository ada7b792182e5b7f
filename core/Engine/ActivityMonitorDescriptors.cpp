/*
 * Defines the activity monitor's parameter descriptors, each with its name and range, as
 * namespace-scope objects that other code reaches through the extern declarations. They are
 * constructed during static initialisation in the order written, so a static object in another
 * source file must not count on them being ready.
 */
#include "Engine/ActivityMonitorDescriptors.h"

#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

namespace Orvane
{
namespace ActivityMonitorDescriptors
{
IntegerParameterDescriptor UpdateIntervalDescriptor("Activity Monitor Update Interval", 10, 1000, nullptr,
                                                    ParameterDescriptor::NumericInt, nullptr, false, false);
// The range goes below zero, so it takes the <true> converter that DebugSettingsDescriptors also
// uses for its signed ranges.
IntegerParameterDescriptor CpuAssignmentDescriptor("CPU Assignment", -3, 3,
                                                   &IntegerNumberParameterTextConverter<true>::Instance,
                                                   ParameterDescriptor::NumericInt, nullptr, false, false);
IntegerParameterDescriptor NumPatchesDescriptor("# Patch Slots", 0, 320, nullptr, ParameterDescriptor::NumericInt,
                                                nullptr, false, false);
IntegerParameterDescriptor NumVoiceVectorsDescriptor("# Voice Vectors", 0, 128, nullptr,
                                                     ParameterDescriptor::NumericInt, nullptr, false, false);
CpuUsageMeterParameterDescriptor CpuUsageMeterDescriptor("Cpu Usage Meter", 1);
} // namespace ActivityMonitorDescriptors
} // namespace Orvane
