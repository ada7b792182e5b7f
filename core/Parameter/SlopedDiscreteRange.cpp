/*
 * Weights positions in a range with a fade at each end, and keeps the fades consistent with the
 * bounds. Initialize registers the parameters and picks one of two modes. With dependent slope
 * starts, a new width is first capped to the range; after a change the other width gives way and
 * both starts are recomputed. With independent starts these steps are skipped, and GetMultiplier
 * places the fades by the starts instead of the bounds.
 */
#include "Parameter/SlopedDiscreteRange.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
namespace
{
// Indexed by CurveType, so the order must match that enum and the table of the storage converter.
const char* const CurveTypeNames[] = {"Linear", "Exponential"};

float ApplyFadeCurve(float h, int curveType)
{
    constexpr float kPi = 3.14159274f;
    // The quarter sine keeps the ends 0 and 1 but lifts the middle: 0.5 becomes about 0.71.
    return curveType == SlopedDiscreteRange::Exponential ? std::sin(0.5f * kPi * h) : h;
}
} // namespace

constinit const ParameterDescriptorCurveType::StorageConverter ParameterDescriptorCurveType::sStorageConverter;

FixedStringListParameterDescriptor
    SlopedDiscreteRange::sParamDescCurveType("SlopedDiscreteRange Curve Type", CurveTypeNames, 2,
                                             &ParameterDescriptorCurveType::sStorageConverter, false, 0);

SlopedDiscreteRange::SlopedDiscreteRange(const char* name) : DiscreteRange(name) {}

SlopedDiscreteRange::~SlopedDiscreteRange()
{
    // Called in this destructor's body because the six parameters declared in this class still
    // exist here; they are destroyed before the base destructor runs.
    HandleObjectDestruction();
}

void SlopedDiscreteRange::Initialize(const char* minimumName, const char* maximumName,
                                     const ParameterDescriptor* rangeDescriptor, const char* minSlopeName,
                                     const char* maxSlopeName, const char* minSlopeStartName,
                                     const char* maxSlopeStartName, const char* minCurveTypeName,
                                     const char* maxCurveTypeName, const ParameterDescriptor* slopeDescriptor,
                                     bool independent, const ParameterDescriptor* slopeStartDescriptor)
{
    DiscreteRange::Initialize(minimumName, maximumName, rangeDescriptor);
    independentSlopeStarts = independent;
    const ParameterValue zero = ParameterValue::Int32(0);
    RegisterParameter(minSlope, minSlopeName, slopeDescriptor, zero, Enabled);
    RegisterParameter(maxSlope, maxSlopeName, slopeDescriptor, zero, Enabled);
    RegisterParameter(minSlopeStart, minSlopeStartName, slopeStartDescriptor, zero, Enabled);
    RegisterParameter(maxSlopeStart, maxSlopeStartName, slopeStartDescriptor, zero, Enabled);
    RegisterParameter(minCurveType, minCurveTypeName, &sParamDescCurveType, zero, Enabled);
    RegisterParameter(maxCurveType, maxCurveTypeName, &sParamDescCurveType, zero, Enabled);
    // Dependent starts are results, written by HandleChildLinkedValueChanged, so they are not
    // offered as enabled parameters.
    if(!independentSlopeStarts)
    {
        minSlopeStart.SetEnabled(false);
        maxSlopeStart.SetEnabled(false);
    }
}

float SlopedDiscreteRange::GetMultiplier(int p) const
{
    const int lo = minimum.GetRawValue();
    const int hi = maximum.GetRawValue();
    const int c = minSlope.GetRawValue();
    const int e = maxSlope.GetRawValue();
    const int d = minSlopeStart.GetRawValue();
    const int f = maxSlopeStart.GetRawValue();
    if(p < lo || p > hi)
        return 0.0f;
    float h = 0.0f;
    int curve = Linear;
    // Independent fades may overlap; the upper one is tested first and wins. A width of 0 means no
    // fade. With start 7 and width 3, positions 7 to 10 give 1, 0.75, 0.5 and 0.25, and beyond 10
    // the weight is 0 even inside the bounds.
    if(independentSlopeStarts && e != 0 && p >= f)
    {
        if(p > f + e)
            return 0.0f;
        h = static_cast<float>(f + e - p + 1) / static_cast<float>(e + 1);
        curve = maxCurveType.GetRawValue();
    }
    else if(independentSlopeStarts && c != 0 && p <= d)
    {
        if(p < d - c)
            return 0.0f;
        h = static_cast<float>(p - d + c + 1) / static_cast<float>(c + 1);
        curve = minCurveType.GetRawValue();
    }
    else if(!independentSlopeStarts && p <= lo + c)
    {
        // With lo = 0 and width 4, positions 0 to 4 give 0.2 to 1 before the curve. A width of 0
        // leaves only lo itself here, with 1 / 1, so it needs no special case.
        h = static_cast<float>(p - lo + 1) / static_cast<float>(c + 1);
        curve = minCurveType.GetRawValue();
    }
    else if(independentSlopeStarts || p < hi - e)
        return 1.0f;
    else
    {
        // Only dependent starts get here, with p from hi - e to hi. If the fades meet, the shared
        // position was taken by the lower one, where the step is also 1.
        h = static_cast<float>(hi - p + 1) / static_cast<float>(e + 1);
        curve = maxCurveType.GetRawValue();
    }
    return ApplyFadeCurve(h, curve);
}

void SlopedDiscreteRange::ZeroSlopeValues()
{
    // Must stay in scope for the whole loop: in dependent mode the change handler would set the
    // slope starts from the bounds instead of leaving them 0.
    LinkingDisabler linkingOff(*this);
    for(IntParameter* parameter : {static_cast<IntParameter*>(&minSlope), static_cast<IntParameter*>(&maxSlope),
                                   static_cast<IntParameter*>(&minSlopeStart),
                                   static_cast<IntParameter*>(&maxSlopeStart), &minCurveType, &maxCurveType})
        parameter->SetValue(ParameterValue::Int32(0), Internal);
}

void SlopedDiscreteRange::Reset()
{
    DiscreteRange::Reset();
    // Comes last, so that it also overwrites whatever the base reset left in the widths and
    // starts.
    ZeroSlopeValues();
}

void SlopedDiscreteRange::Recall(const VelkProtocolMessage::DiscreteRange& message)
{
    DiscreteRange::Recall(message);
    ZeroSlopeValues();
}

void SlopedDiscreteRange::HandleChildLinkedValueAboutToChange(Object* child, ParameterValue& newValue)
{
    if(child == &minimum || child == &maximum)
    {
        DiscreteRange::HandleChildLinkedValueAboutToChange(child, newValue);
        return;
    }
    if(independentSlopeStarts || (child != &minSlope && child != &maxSlope))
        return;
    // A single width may fill the whole range but not exceed it: with bounds 0 and 10, 12 becomes
    // 10. A value of another kind counts as 0 in this test.
    const int span = maximum.GetRawValue() - minimum.GetRawValue();
    if(newValue.GetType() == ParameterValue::Type::Int32 ? newValue.GetInt32() > span : span < 0)
        newValue = ParameterValue::Int32(span);
}

void SlopedDiscreteRange::ShrinkMaxSlope()
{
    const int span = maximum.GetRawValue() - minimum.GetRawValue();
    const int c = minSlope.GetRawValue();
    // The lower fade keeps its width and the upper one takes what is left: with a span of 10 and
    // widths 8 and 5, the upper becomes 2.
    if(span < c + maxSlope.GetRawValue())
        maxSlope.SetValue(ParameterValue::Int32(std::max(0, span - c)), Internal);
}

void SlopedDiscreteRange::ShrinkMinSlope()
{
    const int span = maximum.GetRawValue() - minimum.GetRawValue();
    const int e = maxSlope.GetRawValue();
    if(span < minSlope.GetRawValue() + e)
        minSlope.SetValue(ParameterValue::Int32(std::max(0, span - e)), Internal);
}

void SlopedDiscreteRange::HandleChildLinkedValueChanged(Object* child, ChangeType)
{
    if(independentSlopeStarts)
        return;
    if(child == &minSlope)
        ShrinkMaxSlope();
    else if(child == &maxSlope)
        ShrinkMinSlope();
    else if(child == &minimum)
    {
        // The fade at the far end yields first, and the near one only if that is not enough: with
        // widths 3 and 3 and a span cut to 2, the upper becomes 0, then the lower 2.
        ShrinkMaxSlope();
        ShrinkMinSlope();
    }
    else if(child == &maximum)
    {
        ShrinkMinSlope();
        ShrinkMaxSlope();
    }
    // The slope starts follow in every case.
    minSlopeStart.SetValue(ParameterValue::Int32(minimum.GetRawValue() + minSlope.GetRawValue()), Internal);
    // Each start is the innermost position of its fade, where the weight is 1: a maximum of 10 and
    // a width of 3 give 7.
    maxSlopeStart.SetValue(ParameterValue::Int32(maximum.GetRawValue() - maxSlope.GetRawValue()), Internal);
}
} // namespace Orvane
