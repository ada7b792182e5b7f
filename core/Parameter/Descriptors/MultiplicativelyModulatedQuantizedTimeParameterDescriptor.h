#pragma once
#include "Parameter/Descriptors/QuantizedValueParameterDescriptor.h"
#include "Util/FloatVectorBase.h"

#include <memory>

namespace Orvane
{
class ModulatableIntParameterBase;
class ModulationSourceData;

/** The texts of the multiplicatively modulated times: seconds, or milliseconds for times below one second. */
class MultiplicativelyModulatedQuantizedTimeParameterDescriptorSupport
{
public:
    /** Seconds with the decimals of the scale (units per second); unit "sec". */
    class SecondsTextConverter : public QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter
    {
    public:
        explicit SecondsTextConverter(float unitsPerSecond) : DefaultParameterTextConverter(unitsPerSecond, false) {}
        std::string GetUnitText() const override { return "sec"; }
    };

    /** Milliseconds with the decimals of the scale (units per millisecond); unit "ms". */
    class MillisecondsTextConverter : public QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter
    {
    public:
        explicit MillisecondsTextConverter(float unitsPerMillisecond)
            : DefaultParameterTextConverter(unitsPerMillisecond, false)
        {
        }
        std::string GetUnitText() const override { return "ms"; }
    };

    /** Seconds when the maximum is at least one second, else milliseconds. */
    MultiplicativelyModulatedQuantizedTimeParameterDescriptorSupport(float maximumSeconds, float unitsPerSecond);

    const QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter* GetTimeTextConverter() const
    {
        return timeTextConverter.get();
    }

private:
    std::unique_ptr<QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter> timeTextConverter;
};

/** A time in whole units (units per second = the scale), shown in seconds or milliseconds and stored as float
    seconds, whose modulation multiplies the time by 2^(m / 100), m being the lane's normalised modulation sum times
    the intensity's magnitude, clamped to the intensity's range (hundredths of an octave). A lengthening modulation
    starts from at least the modulation floor (the minimum modulation time in units); the result is rounded and
    clamped to the descriptor's range, except that an unmodulated time is returned as it is. The intensity, when
    there is one, is exponential and spans the time's modulation range in hundredths of an octave of seconds.
    Not smoothed.

    Immutable after construction; the modulation operations are real-time safe and run on any thread. */
class MultiplicativelyModulatedQuantizedTimeParameterDescriptor
    : public QuantizedValueParameterDescriptor,
      public MultiplicativelyModulatedQuantizedTimeParameterDescriptorSupport
{
public:
    /** Times in seconds; unitsPerSecond > 0. With withIntensity the time can be modulated. */
    MultiplicativelyModulatedQuantizedTimeParameterDescriptor(const char* name, float minimumSeconds,
                                                              float maximumSeconds, float lowerModulationBoundSeconds,
                                                              float upperModulationBoundSeconds,
                                                              float minimumModulationTimeSeconds, float unitsPerSecond,
                                                              bool withIntensity);

    /** floor(100 × log2 of the minimum in seconds, at least the minimum modulation time). */
    int GetMinValueForModulation() const override;
    /** ceil(100 × log2 of the maximum in seconds, at least the minimum modulation time). */
    int GetMaxValueForModulation() const override;

    /** One lane: value and the lane's normalised modulation sum; halves round to even. */
    int32_t GetParameterValueWithModulations(int32_t value, float modulationSum) const;
    /** Four lanes at once with the fast base-2 exponential; halves round away from zero. */
    IntVectorBase GetParameterValueWithModulationsVector(int32_t value, FloatVectorBase modulationSums) const;
    /** One lane, the time first moved in the log domain by adjust (-1 ... 1: 1 reaches the upper modulation bound,
        -1 a thousandth of a unit); with suppress, an adjustment of 0.25 or more returns the moved time unmodulated
        and a smaller positive one weakens the modulation. */
    int32_t GetParameterValueWithModulationsWithTimeAdjust(int32_t value, float modulationSum, float adjust,
                                                           bool suppress) const;
    /** The control position of the lane's modulated value (through the control taper when there is one). */
    float GetValueWithModulationsAsControlPosition(int32_t value, float modulationSum) const;

    // The same for a modulatable parameter that this descriptor governs, with the lanes' modulation sums of the
    // voice vector whose data is given; lane is 0 ... 3. On the sub-rate thread.
    int32_t GetParameterValueWithModulations(const ModulatableIntParameterBase& parameter,
                                             const ModulationSourceData* data, int lane) const;
    IntVectorBase GetParameterValueWithModulationsVector(const ModulatableIntParameterBase& parameter,
                                                         const ModulationSourceData* data) const;
    int32_t GetParameterValueWithModulationsWithTimeAdjust(const ModulatableIntParameterBase& parameter,
                                                           const ModulationSourceData* data, int lane, float adjust,
                                                           bool suppress) const;

    float GetMinimumModulationTime() const { return minimumModulationTime; } // seconds
    float GetModulationFloor() const { return modulationFloor; }             // units
    float GetLogLowerModulationBound() const { return logLowerModulationBound; }
    float GetLogTimeCeiling() const { return logTimeCeiling; }

    /** ln 2 / 100: the relative change of the intensity's multiplier for one step. */
    static constexpr float kIntensityStepFactor = 0.0069314716f;

protected:
    float minimumModulationTime;   // seconds
    float modulationFloor;         // units; a lengthening modulation starts from at least this
    float logLowerModulationBound; // ln of the lower modulation bound in units, at least the floor
    float logTimeCeiling;          // ln of the upper modulation bound in units

private:
    int32_t ModulateOneLane(float time, float modulationSum) const;
    float SecondsForModulation(int32_t value) const;
};
} // namespace Orvane
