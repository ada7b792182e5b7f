#pragma once
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "SubRate/Components/RhythmicStepGenerator/SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"

namespace Orvane
{
/** "Time": a rise or fall time of the smooth process, 0 ... 10 seconds counted in the processor's ticks
    (48000 / (64 c) per second), shown and stored in seconds, not modulatable. Its control spends most of its travel
    on the short times. Immutable after construction; any thread. */
class AttackDecayTimeParameterDescriptor : public SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor
{
public:
    /** The minimum at 0, floor(0.023, 0.195 and 1.57 seconds × scale) at 0.25, 0.5 and 0.75, the maximum at 1. */
    class ControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        explicit ControlTaper(const AttackDecayTimeParameterDescriptor& descriptor);
    };

    /** For a processor that runs once every subRateModulo sub-rate ticks (at least 1). */
    explicit AttackDecayTimeParameterDescriptor(int subRateModulo);

    const ParameterControlTaper* GetControlTaper() const override { return &controlTaper; }

private:
    ControlTaper controlTaper;
};
} // namespace Orvane
