#pragma once
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.h"
#include "Parameter/Descriptors/MeterParameterDescriptors.h"

namespace Orvane
{
/** The engine's system-wide meters and the system tempo; none modulatable. Immutable after construction; any
    thread. */
namespace SystemMeterDescriptors
{
extern CpuUsageMeterParameterDescriptor CpuUsageMeterDescriptor;              // "Cpu Usage Meter", multiplier 1
extern CpuTemperatureMeterParameterDescriptor CpuTemperatureMeterDescriptor;  // "Cpu Temperature Meter"
extern BPMParameterDescriptors::BPMParameterDescriptor SystemTempoDescriptor; // "System Tempo", 0 ... 1000 bpm
} // namespace SystemMeterDescriptors
} // namespace Orvane
