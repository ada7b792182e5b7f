#pragma once
#include "Parameter/Descriptors/MeterParameterDescriptors.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"

namespace Orvane
{
/** The kind of keybed the engine scans, an index into TypeNames stored as the same number of
    VelkProtocolMessage::DebugSettings::KeyboardType. */
class KeyboardTypeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    explicit KeyboardTypeParameterDescriptor(const char* name);

    static const char* const TypeNames[4];
};

/** The engine's diagnostic and tuning settings (keybed scanning, voice start, synthesis threads, temperature-driven
    voice stealing), built at start-up in this order; none modulatable or smoothed. Immutable after construction;
    any thread. */
namespace DebugSettingsDescriptors
{
extern KeyboardTypeParameterDescriptor KeyboardType;                 // "Keyboard Type"
extern IntegerParameterDescriptor MaxNumberOfVoicesToStart;          // 1 ... 8
extern IntegerParameterDescriptor KeyContactIntervalBias;            // 0 ... 256
extern IntegerParameterDescriptor KeyContactIntervalOffset;          // -128 ... +128
extern IntegerParameterDescriptor KeyContactInterval;                // 0 ... 255
extern IntegerParameterDescriptor SynthesisThread;                   // -1 ... +2
extern PercentParameterDescriptor TotalSynthesisThreshold;           // 0 ... 300 %
extern CpuTemperatureMeterParameterDescriptor CpuTempStealThreshold; // thousandths of a degree
extern ScaledValueParameterDescriptor<10> TemperatureSlopeFactor;    // 0.0 ... 5.0
} // namespace DebugSettingsDescriptors
} // namespace Orvane
