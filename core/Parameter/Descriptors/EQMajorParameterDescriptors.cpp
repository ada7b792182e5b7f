/*
 * Defines the equaliser's band descriptors as shared global objects. They come in pairs with the
 * same range, one that can be modulated and one that cannot, so a parameter chooses its behaviour
 * by the instance it refers to.
 */
#include "Parameter/Descriptors/EQMajorParameterDescriptors.h"

namespace Orvane
{
namespace EQMajorParameterDescriptors
{
// The false and nullptr arguments mean no plus sign and no replacement for the decimal text.
QParameterDescriptor::QParameterDescriptor(const char* name, float minimum, float maximum, bool canModulate,
                                           bool smooth)
    : ScaledValueParameterDescriptor<10>(name, minimum, maximum, false, nullptr, canModulate, smooth)
{
}

LinearFrequencyParameterDescriptor<1> FreqInstance("EQ Major Frequency", 20.0f, 20000.0f, false, true, true);
LinearFrequencyParameterDescriptor<1> NonModulatableFreqInstance("EQ Major Frequency Non-Mod", 20.0f, 20000.0f, false,
                                                                 false, true);
// With a scale of 10, the range 0.5 to 10.0 is held as the integers 5 to 100.
QParameterDescriptor QInstance("EQ Q Major Range", 0.5f, 10.0f, true, true);
QParameterDescriptor NonModulatableQInstance("EQ Q Major Range Non-Mod", 0.5f, 10.0f, false, true);
GainDecibelParameterDescriptor GainInstance("EQ Gain Major Range", -18.0f, 18.0f, nullptr, true, true);
GainDecibelParameterDescriptor NonModulatableGainInstance("EQ Gain Major Range Non-Mod", -18.0f, 18.0f, nullptr, false,
                                                          true);
// Only the upper limit of 0.0 dB is passed here; the lower end, down to minus infinity, comes from
// the descriptor class.
MinusInfinityGainDecibelParameterDescriptor TrimInstance("EQ Trim Major Range", 0.0f, true);
MinusInfinityGainDecibelParameterDescriptor NonModulatableTrimInstance("EQ Trim Major Range Non-Mod", 0.0f, false);
} // namespace EQMajorParameterDescriptors
} // namespace Orvane
