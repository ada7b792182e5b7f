#pragma once
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/TextConverters/DecimalNumberParameterTextConverter.h"

#include <memory>

namespace Orvane
{
/** The modulation intensity of a pitch tune: cents shown as semitones like its target, with a control taper that
    keeps the first semitone and the first octave easy to reach. Built by its target's constructor; then any
    thread. */
class PitchTuneModulationIntensityParameterDescriptor : public ModulationIntensityParameterDescriptor
{
public:
    /** target must outlive this descriptor and have its modulation range set. */
    explicit PitchTuneModulationIntensityParameterDescriptor(const IntParameterDescriptor* target);

    const ParameterControlTaper* GetControlTaper() const override { return &controlTaper; }

private:
    /** Break points for the maximum a: ±200 at 0.5 ∓ 0.2 when a is large enough, ±1200 with a detent when a is
        above an octave, ±a at the ends; quantization steps of whole cents up to an octave. */
    class Taper : public PiecewiseLinearParameterControlTaper
    {
    public:
        explicit Taper(int maximum);
    };

    Taper controlTaper;
};

/** A pitch offset in cents × N, shown as semitones with two decimals and "+" before positive values, stored as
    the float value, always smoothed, coarse step 100. Its modulation range may be wider than its range; with
    an intensity it owns a PitchTuneModulationIntensityParameterDescriptor. Immutable after construction; any
    thread. */
template <int N>
class PitchTuneParameterDescriptorTemplate : public ScaledValueParameterDescriptor<N>
{
public:
    /** Ranges in int values (cents × N). */
    PitchTuneParameterDescriptorTemplate(const char* name, int minimum, int maximum, int modulationMinimum,
                                         int modulationMaximum, bool withIntensity)
        : ScaledValueParameterDescriptor<N>(name, (float) minimum / (float) N, (float) maximum / (float) N, true,
                                            nullptr, false, true),
          modulationMinimum(modulationMinimum), modulationMaximum(modulationMaximum)
    {
        this->textConverter = &semitonesText;
        if(withIntensity)
            this->SetModulationIntensityDescriptor(
                std::make_unique<PitchTuneModulationIntensityParameterDescriptor>(this));
    }

    int GetMinValueForModulation() const override { return modulationMinimum; }
    int GetMaxValueForModulation() const override { return modulationMaximum; }
    int GetCoarseChangeMultiplier() const override { return 100; }
    std::string GetUnitText() const override { return "semitones"; }

private:
    DecimalNumberParameterTextConverter semitonesText{100 * N, true};
    int modulationMinimum;
    int modulationMaximum;
};

extern template class PitchTuneParameterDescriptorTemplate<1>;
} // namespace Orvane
