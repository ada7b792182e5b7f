/*
 * Builds the descriptors that give pitch parameters their ranges, text conversion and control
 * behaviour. Most constructors only pass fixed settings to their base class, while the tune
 * descriptor also fills a control taper from a table of break points. The shared instances are
 * defined here as globals.
 */
#include "SubRate/Components/PitchMod/PitchModParamDescriptors.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

namespace Orvane
{
TransposeOctaveParameterDescriptor::TransposeOctaveParameterDescriptor(const char* name, int minimum, int maximum)
    : BasicParameterDescriptor(name, minimum, maximum, &IntegerNumberParameterTextConverter<true>::Instance, NumericInt,
                               nullptr, true, false)
{
}

TransposeSemitonesParameterDescriptor::TransposeSemitonesParameterDescriptor(const char* name, int minimum, int maximum)
    : BasicParameterDescriptor(name, minimum, maximum, &IntegerNumberParameterTextConverter<true>::Instance, NumericInt,
                               nullptr, true, false)
{
}

TuneParameterDescriptor::TuneParameterDescriptor(const char* name, int minimum, int maximum, int modulationMinimum,
                                                 int modulationMaximum)
    : PitchTuneParameterDescriptorTemplate<1>(name, minimum, maximum, modulationMinimum, modulationMaximum, true)
{
    struct CenteredPoint
    {
        float width;
        int cents;
        float detent;
    };
    // Widths and cents both rise, so maximum should stay above 700. With 1200, the first point
    // covers 20 cents over 0.4 of the width, and the last step covers 500 cents over 0.1. The
    // minimum is not used here, so the symmetric points suit a range centred on zero.
    const CenteredPoint points[] = {{0.4f, 20, 0.0f},    {0.6f, 100, 0.0f},  {0.75f, 400, 0.02f},
                                    {0.82f, 500, 0.02f}, {0.9f, 700, 0.02f}, {1.0f, maximum, 0.0f}};
    for(const CenteredPoint& point : points)
        controlTaper.AddSymmetricCenteredBreakPoints(point.width, ParameterValue::Int32(point.cents), point.detent);
}

SlopeParameterDescriptor SlopeParameterDescriptor::Instance;

SlopeParameterDescriptor::SlopeParameterDescriptor()
    : ScaledValueParameterDescriptor<100>("Pitch Slope", -1.0f, 2.0f, true, nullptr, true, true)
{
}

PitchBendRangeSemitonesParameterDescriptor PitchBendRangeSemitonesParameterDescriptor::Instance;

PitchBendRangeSemitonesParameterDescriptor::PitchBendRangeSemitonesParameterDescriptor()
    : BasicParameterDescriptor("Pitch Bend Range", -60, 60, &IntegerNumberParameterTextConverter<true>::Instance,
                               NumericInt, nullptr, false, false)
{
}

namespace PitchModParamDescriptors
{
// Initialisation order across source files is not fixed, so static objects elsewhere must not use
// these while being constructed.
TransposeOctaveParameterDescriptor ParamDescOctave("Pitch Octave", -2, 2);
TransposeSemitonesParameterDescriptor ParamDescTranspose("Pitch Transpose", -12, 12);
// Modulation may reach six times the parameter's own range: 7200 cents is 72 semitones, against 12
// for the plain value.
TuneParameterDescriptor ParamDescTune("Pitch Mod Tune", -1200, 1200, -7200, 7200);
} // namespace PitchModParamDescriptors
} // namespace Orvane
