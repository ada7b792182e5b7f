/*
 * Instantiates the frequency templates for the scales the header declares extern, and defines the
 * shared LFO and mid-frequency descriptors.
 */
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"

namespace Orvane
{
template class LinearFrequencyParameterDescriptor<1>;
template class LinearFrequencyParameterDescriptor<10>;
template class LinearFrequencyParameterDescriptor<1000>;
template class ScalableLinearLfoFrequencyParameterDescriptor<1000>;

// Scaled by 1000 the range is 20 to 20000; the minimum is not below 0, so no plus sign is shown.
ScalableLinearLfoFrequencyParameterDescriptor<1000> CommonFxLfoFrequencyInstance("Common Effect Lfo Frequency", 0.02f,
                                                                                 20.0f, true);
LinearFrequencyParameterDescriptor<1> ParamDescModulatableMidFreq("3 Band EQ Mid Freq", 100.0f, 10000.0f, false, true,
                                                                  true);
// Differs from the descriptor above in the modulation flag alone; the name is the same.
LinearFrequencyParameterDescriptor<1> ParamDescNonModulatableMidFreq("3 Band EQ Mid Freq", 100.0f, 10000.0f, false,
                                                                     false, true);
} // namespace Orvane
