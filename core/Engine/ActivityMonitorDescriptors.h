#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Descriptors/MeterParameterDescriptors.h"

namespace Orvane
{
/** The settings and the CPU meter of the engine's activity monitor; none smoothed or modulatable. Immutable after
    construction; any thread. */
namespace ActivityMonitorDescriptors
{
extern IntegerParameterDescriptor UpdateIntervalDescriptor;      // "Activity Monitor Update Interval", 10 ... 1000
extern IntegerParameterDescriptor CpuAssignmentDescriptor;       // "CPU Assignment", -3 ... +3
extern IntegerParameterDescriptor NumPatchesDescriptor;          // "# Patch Slots", 0 ... 320
extern IntegerParameterDescriptor NumVoiceVectorsDescriptor;     // "# Voice Vectors", 0 ... 128
extern CpuUsageMeterParameterDescriptor CpuUsageMeterDescriptor; // "Cpu Usage Meter", multiplier 1
} // namespace ActivityMonitorDescriptors
} // namespace Orvane
