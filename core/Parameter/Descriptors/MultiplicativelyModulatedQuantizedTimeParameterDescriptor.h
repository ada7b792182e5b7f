#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Util/FloatVectorBase.h"

namespace Orvane
{
class ModulatableIntParameterBase;
class ModulationSourceData;

/** A time in whole units whose modulation multiplies the time by 2^(m / 100), m being the lane's normalised
    modulation sum times the intensity's magnitude, clamped to the intensity's range (hundredths of an octave).
    A lengthening modulation starts from at least the modulation floor; the result is rounded and clamped to the
    descriptor's range, except that an unmodulated time is returned as it is.

    Immutable after construction; the modulation operations are real-time safe and run on any thread. */
class MultiplicativelyModulatedQuantizedTimeParameterDescriptor : public BasicParameterDescriptor
{
public:
    /** The range in units; modulationFloor in units; logTimeCeiling the natural log of the longest time that a
        time adjustment reaches, in units. text may be null (plain integer). */
    MultiplicativelyModulatedQuantizedTimeParameterDescriptor(const char* name, int min, int max,
                                                              const ParameterTextConverter* text, float modulationFloor,
                                                              float logTimeCeiling, bool canModulate);

    /** One lane: value and the lane's normalised modulation sum; halves round to even. */
    int32_t GetParameterValueWithModulations(int32_t value, float modulationSum) const;
    /** Four lanes at once with the fast base-2 exponential; halves round away from zero. */
    IntVectorBase GetParameterValueWithModulationsVector(int32_t value, FloatVectorBase modulationSums) const;
    /** One lane, the time first moved in the log domain by adjust (-1 ... 1: 1 reaches the ceiling, -1 a
        thousandth of a unit); with suppress, an adjustment of 0.25 or more returns the moved time unmodulated and a
        smaller positive one weakens the modulation. */
    int32_t GetParameterValueWithModulationsWithTimeAdjust(int32_t value, float modulationSum, float adjust,
                                                           bool suppress) const;

    // The same for a modulatable parameter that this descriptor governs, with the lanes' modulation sums of the
    // voice vector whose data is given; lane is 0 ... 3. On the sub-rate thread.
    int32_t GetParameterValueWithModulations(const ModulatableIntParameterBase& parameter,
                                             const ModulationSourceData* data, int lane) const;
    IntVectorBase GetParameterValueWithModulationsVector(const ModulatableIntParameterBase& parameter,
                                                         const ModulationSourceData* data) const;
    int32_t GetParameterValueWithModulationsWithTimeAdjust(const ModulatableIntParameterBase& parameter,
                                                           const ModulationSourceData* data, int lane, float adjust,
                                                           bool suppress) const;

    float GetModulationFloor() const { return modulationFloor; }
    float GetLogTimeCeiling() const { return logTimeCeiling; }

protected:
    float modulationFloor; // units; a lengthening modulation starts from at least this
    float logTimeCeiling;  // ln of the time ceiling in units

private:
    int32_t ModulateOneLane(float time, float modulationSum) const;
};
} // namespace Orvane
