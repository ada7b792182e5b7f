/*
 * Defines the CPU meter and tempo descriptors as globals, so initialisers of globals in other
 * source files must not rely on them.
 */
#include "Engine/SystemMeterDescriptors.h"

namespace Orvane
{
namespace SystemMeterDescriptors
{
CpuUsageMeterParameterDescriptor CpuUsageMeterDescriptor("Cpu Usage Meter", 1);
CpuTemperatureMeterParameterDescriptor CpuTemperatureMeterDescriptor("Cpu Temperature Meter");
BPMParameterDescriptors::BPMParameterDescriptor SystemTempoDescriptor("System Tempo", 0.0f, 1000.0f, false, false);
} // namespace SystemMeterDescriptors
} // namespace Orvane
