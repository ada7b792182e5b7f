#pragma once
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Orvane
{
/** A frequency whose int value is hertz × N (N = 1, 10 or 1000): decimal text with as many decimals as N needs,
    unit "Hz", stored as the float hertz, mapped to control positions through an exponential taper over its range
    (curve 3) so that a control covers the range evenly. Immutable after construction; any thread. */
template <int N>
class LinearFrequencyParameterDescriptor : public ScaledValueParameterDescriptor<N>
{
public:
    /** The range in hertz; showPlus puts "+" before positive values. */
    LinearFrequencyParameterDescriptor(const char* name, float minimumHertz, float maximumHertz, bool showPlus,
                                       bool canModulate, bool smooth)
        : ScaledValueParameterDescriptor<N>(name, minimumHertz, maximumHertz, showPlus, nullptr, canModulate, smooth),
          controlTaper(*this, minimumHertz, maximumHertz, 3.0f)
    {
    }

    const ParameterControlTaper* GetControlTaper() const override { return &controlTaper; }
    std::string GetUnitText() const override { return "Hz"; }

private:
    typename ScaledValueParameterDescriptorSupport<N>::ExpPiecewiseControlTaper controlTaper;
};

/** A frequency in whole hertz whose coarse step is 100 Hz. */
class FrequencyParameterDescriptor : public LinearFrequencyParameterDescriptor<1>
{
public:
    using LinearFrequencyParameterDescriptor<1>::LinearFrequencyParameterDescriptor;

    int GetCoarseChangeMultiplier() const override { return 100; }
};

/** An LFO rate in thousandths of a hertz over a range given in hertz; smoothed, "+" shown only when the range
    reaches below 0. */
template <int N>
class ScalableLinearLfoFrequencyParameterDescriptor : public LinearFrequencyParameterDescriptor<N>
{
public:
    ScalableLinearLfoFrequencyParameterDescriptor(const char* name, float minimumHertz, float maximumHertz,
                                                  bool canModulate)
        : LinearFrequencyParameterDescriptor<N>(name, minimumHertz, maximumHertz, minimumHertz < 0.0f, canModulate,
                                                true)
    {
    }
};

extern template class LinearFrequencyParameterDescriptor<1>;
extern template class LinearFrequencyParameterDescriptor<10>;
extern template class LinearFrequencyParameterDescriptor<1000>;
extern template class ScalableLinearLfoFrequencyParameterDescriptor<1000>;

// Modulatable and smoothed unless said.
extern ScalableLinearLfoFrequencyParameterDescriptor<1000> CommonFxLfoFrequencyInstance; // 0.020 ... 20.000 Hz
extern LinearFrequencyParameterDescriptor<1> ParamDescModulatableMidFreq;    // "3 Band EQ Mid Freq", 100 ... 10000 Hz
extern LinearFrequencyParameterDescriptor<1> ParamDescNonModulatableMidFreq; // as above, not modulatable
} // namespace Orvane
