#pragma once
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Orvane
{
/** Percentages at the resolution N (whole percent, tenths, hundredths): decimal text, unit "%", stored as the float
    percent. Immutable after construction; any thread. */
template <int N>
class PercentParameterDescriptorBase : public ScaledValueParameterDescriptor<N>
{
public:
    /** The range in percent. */
    PercentParameterDescriptorBase(const char* name, float minimumPercent, float maximumPercent, bool showPlus,
                                   bool canModulate, bool smooth)
        : ScaledValueParameterDescriptor<N>(name, minimumPercent, maximumPercent, showPlus, nullptr, canModulate,
                                            smooth)
    {
    }

    std::string GetUnitText() const override { return "%"; }
};

/** Whole percent; coarse step 10. */
class PercentParameterDescriptor : public PercentParameterDescriptorBase<1>
{
public:
    using PercentParameterDescriptorBase<1>::PercentParameterDescriptorBase;
    int GetCoarseChangeMultiplier() const override { return 10; }

    static PercentParameterDescriptor SignedInstance;                 // "Percent Signed", -100..100
    static PercentParameterDescriptor UnsignedInstance;               // "Percent Unsigned", 0..100
    static PercentParameterDescriptor SignedNonModulatableInstance;   // as SignedInstance, not modulatable
    static PercentParameterDescriptor UnsignedNonModulatableInstance; // as UnsignedInstance, not modulatable
};

/** Tenths of a percent; coarse step 10. */
class PercentTenthsParameterDescriptor : public PercentParameterDescriptorBase<10>
{
public:
    using PercentParameterDescriptorBase<10>::PercentParameterDescriptorBase;
    int GetCoarseChangeMultiplier() const override { return 10; }

    static PercentTenthsParameterDescriptor SignedInstance;                 // "PercentTenths Signed", -1000..1000
    static PercentTenthsParameterDescriptor UnsignedInstance;               // "PercentTenths Unsigned", 0..1000
    static PercentTenthsParameterDescriptor SignedNonModulatableInstance;   // not modulatable
    static PercentTenthsParameterDescriptor UnsignedNonModulatableInstance; // not modulatable
};

/** Hundredths of a percent; coarse step 100. */
class PercentHundredthsParameterDescriptor : public PercentParameterDescriptorBase<100>
{
public:
    using PercentParameterDescriptorBase<100>::PercentParameterDescriptorBase;
    int GetCoarseChangeMultiplier() const override { return 100; }

    static PercentHundredthsParameterDescriptor SignedInstance;   // "PercentHundredths Signed", -10000..10000
    static PercentHundredthsParameterDescriptor UnsignedInstance; // "PercentHundredths Unsigned", 0..10000
    static PercentHundredthsParameterDescriptor SignedNonModulatableInstance;   // not modulatable
    static PercentHundredthsParameterDescriptor UnsignedNonModulatableInstance; // not modulatable
};
} // namespace Orvane
