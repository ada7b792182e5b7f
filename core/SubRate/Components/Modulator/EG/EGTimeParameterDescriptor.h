#pragma once
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "SubRate/Components/RhythmicStepGenerator/SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"

namespace Orvane
{
/** "EG Time": 0 ... 90 seconds counted in ticks of an envelope that runs once every c sub-rate intervals
    (48000 / (64 c) ticks per second), modulatable by multiplication. The stage descriptor lets modulations reach
    90 seconds, the release descriptor 11. Owned by its envelope; immutable after construction; any thread. */
class EGTimeParameterDescriptor : public SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor
{
public:
    /** Five break points: 0 at 0, 0.1 s (0.5 s for c >= 8) at 0.25, 1 s at 0.5, 5 s at 0.75, the maximum at 1. */
    class ControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        ControlTaper(const EGTimeParameterDescriptor& descriptor, int subRateModulo);
    };

    /** subRateModulo >= 1; release selects the 11-second modulation bound. */
    EGTimeParameterDescriptor(int subRateModulo, bool release);

    const ParameterControlTaper* GetControlTaper() const override { return &taper; }

    /** Ticks per second. */
    float GetTicksPerSecond() const { return ticksPerSecond; }
    static float TicksPerSecond(int subRateModulo);

private:
    float ticksPerSecond;
    ControlTaper taper;
};
} // namespace Orvane
