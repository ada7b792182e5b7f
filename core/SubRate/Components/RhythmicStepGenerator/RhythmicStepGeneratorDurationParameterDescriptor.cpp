/*
 * Builds a duration descriptor whose time range and modulation come from the base, while a taper
 * of five break points maps the control's travel to values.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"

#include "Parameter/TextConverters/NumberText.h"

#include <cmath>

namespace Orvane
{
RhythmicStepGeneratorDurationParameterDescriptor::DurationTaper::DurationTaper(
    const RhythmicStepGeneratorDurationParameterDescriptor& descriptor, int maximumSeconds)
{
    // This runs inside the descriptor's own constructor; its base is already complete, so scale
    // and minimum can be read.
    const float scale = descriptor.GetScale();
    const float maximum = (float) maximumSeconds;
    // With a maximum of 10 and a scale of 750, fraction 0.033 gives 247.5, floored to 247.
    const auto pointAt = [&](float fraction)
    { return ParameterValue::Int32(NumberText::TruncateToIntSaturated(std::floor(fraction * maximum * scale))); };
    AddBreakPoint(0.0f, descriptor.GetMinValueAsParameterValue(), 0.0f);
    AddBreakPoint(0.25f, pointAt(0.006f), 0.0f);
    AddBreakPoint(0.5f, pointAt(0.033f), 0.0f);
    AddBreakPoint(0.75f, pointAt(0.17f), 0.0f);
    AddBreakPoint(1.0f, pointAt(1.0f), 0.0f);
}

// The taper takes whole seconds, so a whole maximumSeconds keeps its last point at the base's
// maximum.
RhythmicStepGeneratorDurationParameterDescriptor::RhythmicStepGeneratorDurationParameterDescriptor(
    const char* name, float minimumSeconds, float maximumSeconds, float lowerModulationBoundSeconds,
    float upperModulationBoundSeconds, float minimumModulationTimeSeconds, float unitsPerSecond, bool withIntensity)
    : SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor(
          name, minimumSeconds, maximumSeconds, lowerModulationBoundSeconds, upperModulationBoundSeconds,
          minimumModulationTimeSeconds, unitsPerSecond, withIntensity),
      durationTaper(*this, (int) maximumSeconds)
{
}
} // namespace Orvane
