/*
 * Sets up a time parameter counted in processor ticks: the constructor turns the interval count
 * into a tick rate for the base class, whose scale and limits then place the taper's break points.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/AttackDecayTimeParameterDescriptor.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
namespace
{
// Modulator ticks per second for a modulator that runs every c sub-rate intervals of 64 frames at 48 kHz.
float TicksPerSecond(int subRateModulo)
{
    // A modulo of 1 gives 750 ticks per second and 4 gives 187.5; the clamp keeps 0 from dividing
    // by zero.
    return 48000.0f / (64.0f * static_cast<float>(std::max(subRateModulo, 1)));
}
} // namespace

AttackDecayTimeParameterDescriptor::ControlTaper::ControlTaper(const AttackDecayTimeParameterDescriptor& descriptor)
{
    const float scale = descriptor.GetScale();
    // Rounds down to a whole step: at a scale of 750, 0.023 seconds is 17.25 and becomes 17.
    const auto pointAt = [scale](float seconds)
    { return ParameterValue::Int32(static_cast<int32_t>(std::floor(seconds * scale))); };
    AddBreakPoint(0.0f, descriptor.GetMinValueAsParameterValue(), 0.0f);
    AddBreakPoint(0.25f, pointAt(0.023f), 0.0f);
    AddBreakPoint(0.5f, pointAt(0.195f), 0.0f);
    AddBreakPoint(0.75f, pointAt(1.57f), 0.0f);
    AddBreakPoint(1.0f, descriptor.GetMaxValueAsParameterValue(), 0.0f);
}

AttackDecayTimeParameterDescriptor::AttackDecayTimeParameterDescriptor(int subRateModulo)
    : SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor("Time", 0.0f, 10.0f, 0.0f, 10.0f, 0.001f,
                                                                       TicksPerSecond(subRateModulo), false),
      controlTaper(*this)
{
}
} // namespace Orvane
