#pragma once
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "SubRate/Components/RhythmicStepGenerator/SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"

namespace Orvane
{
/** A step-generator duration: a sub-rate time whose control travels along five fixed points, so that most of the
    travel covers the short durations. Immutable after construction; any thread. */
class RhythmicStepGeneratorDurationParameterDescriptor
    : public SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor
{
public:
    /** The descriptor's minimum at 0, then floor(0.006, 0.033 and 0.17 × maximumSeconds × scale) at 0.25, 0.5 and
        0.75 (single precision, in that order of products), floor(maximumSeconds × scale) at 1; no flat zones. */
    class DurationTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        DurationTaper(const RhythmicStepGeneratorDurationParameterDescriptor& descriptor, int maximumSeconds);
    };

    /** As the base; the taper is built for maximumSeconds as a whole number. */
    RhythmicStepGeneratorDurationParameterDescriptor(const char* name, float minimumSeconds, float maximumSeconds,
                                                     float lowerModulationBoundSeconds,
                                                     float upperModulationBoundSeconds,
                                                     float minimumModulationTimeSeconds, float unitsPerSecond,
                                                     bool withIntensity);

    const ParameterControlTaper* GetControlTaper() const override { return &durationTaper; }

private:
    DurationTaper durationTaper;
};
} // namespace Orvane
