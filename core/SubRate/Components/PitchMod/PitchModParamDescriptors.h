#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "SubRate/Components/PitchMod/PitchTuneParameterDescriptor.h"

namespace Orvane
{
/** Octaves of transposition: integer text with "+" before positive values, unit "octaves", modulatable. */
class TransposeOctaveParameterDescriptor : public BasicParameterDescriptor
{
public:
    TransposeOctaveParameterDescriptor(const char* name, int minimum, int maximum);
    std::string GetUnitText() const override { return "octaves"; }
};

/** Semitones of transposition: integer text with "+" before positive values, unit "semitones", modulatable,
    coarse step 2. */
class TransposeSemitonesParameterDescriptor : public BasicParameterDescriptor
{
public:
    TransposeSemitonesParameterDescriptor(const char* name, int minimum, int maximum);
    std::string GetUnitText() const override { return "semitones"; }
    int GetCoarseChangeMultiplier() const override { return 2; }
};

/** The tune of a pitch modulation in cents, whose control keeps small detunings and the common intervals easy to
    reach (break points at ±20, ±100 and, with detents, ±400, ±500 and ±700 cents). */
class TuneParameterDescriptor : public PitchTuneParameterDescriptorTemplate<1>
{
public:
    TuneParameterDescriptor(const char* name, int minimum, int maximum, int modulationMinimum, int modulationMaximum);
    const ParameterControlTaper* GetControlTaper() const override { return &controlTaper; }

private:
    PiecewiseLinearParameterControlTaper controlTaper;
};

/** A slope in hundredths (-1.00 ... 2.00): decimal text with "+", stored as value / 100, modulatable and
    smoothed. */
class SlopeParameterDescriptor : public ScaledValueParameterDescriptor<100>
{
public:
    SlopeParameterDescriptor();
    static SlopeParameterDescriptor Instance; // "Pitch Slope"
};

/** A pitch-bend range in semitones, -60 ... 60, integer text with "+", unit "semitones"; not modulatable. */
class PitchBendRangeSemitonesParameterDescriptor : public BasicParameterDescriptor
{
public:
    PitchBendRangeSemitonesParameterDescriptor();
    std::string GetUnitText() const override { return "semitones"; }
    static PitchBendRangeSemitonesParameterDescriptor Instance; // "Pitch Bend Range"
};

/** The descriptors of a pitch modulation's octave, transpose and tune. Built at start-up; any thread. */
namespace PitchModParamDescriptors
{
extern TransposeOctaveParameterDescriptor ParamDescOctave;       // "Pitch Octave", -2 ... 2
extern TransposeSemitonesParameterDescriptor ParamDescTranspose; // "Pitch Transpose", -12 ... 12
extern TuneParameterDescriptor ParamDescTune; // "Pitch Mod Tune", -1200 ... 1200 cents, modulation ±7200
} // namespace PitchModParamDescriptors
} // namespace Orvane
