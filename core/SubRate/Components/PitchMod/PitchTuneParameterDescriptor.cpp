/*
 * Shapes the control taper and quantization steps of a pitch tune's modulation intensity, with
 * break points that follow the target's modulation span.
 */
#include "SubRate/Components/PitchMod/PitchTuneParameterDescriptor.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
template class PitchTuneParameterDescriptorTemplate<1>;

PitchTuneModulationIntensityParameterDescriptor::Taper::Taper(int maximum)
{
    const float a = (float) maximum;
    // True once a is above 500, as 300 / 0.3 is 1000; smaller spans skip this point.
    if(a > 200.0f && (a - 200.0f) / 0.3f > 1000.0f)
        AddSymmetricCenteredBreakPoints(0.4f, ParameterValue::Int32(200), 0.0f);
    if(a > 1200.0f)
    {
        // Keeps the octave inside the end point at 1.0: a = 1300 gives 1022 / 1100, about 0.93,
        // while 2400 gives 0.67 and is raised to 0.8.
        const float width = std::max(0.8f, (a * 0.42f + 476.0f) / (a - 200.0f));
        AddSymmetricCenteredBreakPoints(width, ParameterValue::Int32(1200), 0.02f);
    }
    AddSymmetricCenteredBreakPoints(1.0f, ParameterValue::Int32(maximum), 0.0f);

    quantization = {1, 5, 10, 50, 100, 1200};
    // Finer steps for scales below one cent; none apply to whole cents.
    for(float c = 10.0f; std::rint(1.0f / c) > 1.0f; c *= 10.0f)
    {
        quantization.insert(std::max(1, (int) std::rint(5.0f / c)));
        quantization.insert(std::max(1, (int) std::rint(1.0f / c)));
    }
}

PitchTuneModulationIntensityParameterDescriptor::PitchTuneModulationIntensityParameterDescriptor(
    const IntParameterDescriptor* target)
    : ModulationIntensityParameterDescriptor(target, nullptr, nullptr, 0),
      controlTaper(target->GetMaxValueForModulation() - target->GetMinValueForModulation())
{
}
} // namespace Orvane
