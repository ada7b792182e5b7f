#pragma once
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Orvane
{
/** Gains in tenths of a decibel: text with one decimal and "+" before positive values, unit "dB", stored as the
    float decibels. Immutable after construction; any thread. */
class GainDecibelParameterDescriptorBase : public ScaledValueParameterDescriptor<10>
{
public:
    /** The range in decibels; text, when not null, replaces the decimal text. */
    GainDecibelParameterDescriptorBase(const char* name, float minimumDecibels, float maximumDecibels,
                                       const ParameterTextConverter* text, bool canModulate, bool smooth);

    std::string GetUnitText() const override { return "dB"; }
};

/** A plain gain in decibels. */
class GainDecibelParameterDescriptor : public GainDecibelParameterDescriptorBase
{
public:
    using GainDecibelParameterDescriptorBase::GainDecibelParameterDescriptorBase;
};
} // namespace Orvane
