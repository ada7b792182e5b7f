#pragma once
#include "Parameter/Descriptors/GainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"

namespace Orvane
{
/** The band settings of the major-range equaliser: frequency, Q, gain and trim, each modulatable or not, all
    smoothed. Immutable after construction; any thread. */
namespace EQMajorParameterDescriptors
{
/** A filter Q in tenths: one decimal, no unit, stored as the float Q. */
class QParameterDescriptor : public ScaledValueParameterDescriptor<10>
{
public:
    QParameterDescriptor(const char* name, float minimum, float maximum, bool canModulate, bool smooth);
};

extern LinearFrequencyParameterDescriptor<1> FreqInstance;                     // 20 ... 20000 Hz
extern LinearFrequencyParameterDescriptor<1> NonModulatableFreqInstance;       //
extern QParameterDescriptor QInstance;                                         // 0.5 ... 10.0
extern QParameterDescriptor NonModulatableQInstance;                           //
extern GainDecibelParameterDescriptor GainInstance;                            // -18.0 ... +18.0 dB
extern GainDecibelParameterDescriptor NonModulatableGainInstance;              //
extern MinusInfinityGainDecibelParameterDescriptor TrimInstance;               // -Inf, -85.0 ... 0.0 dB
extern MinusInfinityGainDecibelParameterDescriptor NonModulatableTrimInstance; //
} // namespace EQMajorParameterDescriptors
} // namespace Orvane
