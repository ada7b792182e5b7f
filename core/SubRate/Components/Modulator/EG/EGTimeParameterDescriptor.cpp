/*
 * Defines an envelope time of 0 to 90 seconds, counted in ticks of an envelope that runs once
 * every subRateModulo sub-rate intervals, and the curve that spreads those ticks over the control
 * positions. The constructor hands the tick rate to the base, keeps a copy, and only then builds
 * the taper, which reads both back.
 */
#include "SubRate/Components/Modulator/EG/EGTimeParameterDescriptor.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
namespace
{
constexpr float kEGMaximumSeconds = 90.0f;
constexpr float kEGStageModulationBoundSeconds = 90.0f;
constexpr float kEGReleaseModulationBoundSeconds = 11.0f;
constexpr float kEGMinimumModulationSeconds = 0.00533f;
} // namespace

float EGTimeParameterDescriptor::TicksPerSecond(int subRateModulo)
{
    return 48000.0f / (64.0f * static_cast<float>(std::max(subRateModulo, 1)));
}

EGTimeParameterDescriptor::ControlTaper::ControlTaper(const EGTimeParameterDescriptor& descriptor, int subRateModulo)
{
    const float scale = descriptor.GetTicksPerSecond();
    // Slow envelopes cannot show a tenth of a second in a few ticks: their quarter position stands for half a second.
    const float quarterSeconds = subRateModulo < 8 ? 0.1f : 0.5f;
    const auto ticks = [scale](float seconds) { return ParameterValue::Int32((int32_t) std::floor(seconds * scale)); };
    AddBreakPoint(0.0f, descriptor.GetMinValueAsParameterValue(), 0.0f);
    AddBreakPoint(0.25f, ticks(quarterSeconds), 0.0f);
    AddBreakPoint(0.5f, ticks(1.0f), 0.0f);
    AddBreakPoint(0.75f, ticks(5.0f), 0.0f);
    AddBreakPoint(1.0f, descriptor.GetMaxValueAsParameterValue(), 0.0f);
}

EGTimeParameterDescriptor::EGTimeParameterDescriptor(int subRateModulo, bool release)
    : SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor(
          "EG Time", 0.0f, kEGMaximumSeconds, 0.0f,
          release ? kEGReleaseModulationBoundSeconds : kEGStageModulationBoundSeconds, kEGMinimumModulationSeconds,
          TicksPerSecond(subRateModulo), true),
      ticksPerSecond(TicksPerSecond(subRateModulo)), taper(*this, subRateModulo)
{
}
} // namespace Orvane
