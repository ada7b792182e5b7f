#pragma once
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"

namespace Orvane
{
/** The settings of the built-in test-signal generator. Immutable after construction; any thread. */
namespace TestSignalGeneratorDescriptors
{
/** "Stereo", "Left", "Right". */
extern const char* const ChannelSelectNames[3];

extern FrequencyParameterDescriptor ParamDescFrequency;                  // 10 ... 24000 Hz, smoothed, not modulatable
extern MinusInfinityGainDecibelParameterDescriptor LevelParamDescriptor; // -Inf, -85.0 ... 0.0 dB, modulatable
extern FixedStringListParameterDescriptor ParamDescChannelSelect;        // ChannelSelectNames, stored as the index
} // namespace TestSignalGeneratorDescriptors
} // namespace Orvane
