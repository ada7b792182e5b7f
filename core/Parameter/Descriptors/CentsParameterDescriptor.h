#pragma once
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Orvane
{
/** A pitch offset in cents × N: decimal text, unit "cents", stored as the float cents. Immutable after construction;
    any thread. */
template <int N>
class CentsParameterDescriptorTemplate : public ScaledValueParameterDescriptor<N>
{
public:
    /** The range in cents; text, when not null, replaces the decimal text. */
    CentsParameterDescriptorTemplate(const char* name, float minimumCents, float maximumCents, bool showPlus,
                                     const ParameterTextConverter* text, bool canModulate, bool smooth)
        : ScaledValueParameterDescriptor<N>(name, minimumCents, maximumCents, showPlus, text, canModulate, smooth)
    {
    }

    std::string GetUnitText() const override { return "cents"; }
};

extern template class CentsParameterDescriptorTemplate<1>;
extern template class CentsParameterDescriptorTemplate<10>;

/** Cents in tenths, shown with one decimal; the coarse step is 10 cents. */
class TenthCentsParameterDescriptor : public CentsParameterDescriptorTemplate<10>
{
public:
    using CentsParameterDescriptorTemplate<10>::CentsParameterDescriptorTemplate;

    int GetCoarseChangeMultiplier() const override { return 100; }
};
} // namespace Orvane
