/*
 * Supplies the default answers a descriptor gives until a subclass overrides them, and the
 * non-virtual mapping between control positions and integer values. Both directions of the mapping
 * choose their route in the same order: the taper if there is one, then the list of allowed
 * values, then an even spread over the range. From position to value, an optional second stage
 * rounds the result to a step derived from how many value units the control covers per bit of
 * travel. Coarse stepping reuses both directions, so it lands on the values that turning the
 * control would give.
 */
#include "Parameter/ParameterDescriptor.h"

#include "Parameter/ParameterControlTaper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Orvane
{
namespace
{
// Callers add and multiply in int64, where two int32 operands cannot overflow, and narrow here at
// the end.
int32_t SaturateToInt32(int64_t value)
{
    value = std::max<int64_t>(value, std::numeric_limits<int32_t>::min());
    return (int32_t) std::min<int64_t>(value, std::numeric_limits<int32_t>::max());
}

// Steps beyond this are no use on an int32 range; also keeps the step arithmetic within int64.
constexpr double kMaxQuantizationStep = 1.0e9;

// The step a control of the given resolution (value units per 1001st of its travel) should snap to: the
// smallest of 1, 5 and 10 times a power of ten that is not below units.
int64_t ChooseQuantizationStep(double units)
{
    if(!(units > 1.0)) // also NaN
        return 1;
    units = std::min(units, kMaxQuantizationStep);
    // For units = 37 the power is 10 and the fraction 3.7, so the step is 50; for 72 the fraction
    // 7.2 gives 100. Since units is above 1 here, the exponent is never negative.
    const double power = std::pow(10.0, std::trunc(std::log10(units)));
    const double fraction = units / power;
    if(fraction <= 1.0)
        return (int64_t) power;
    if(fraction <= 5.0)
        return (int64_t) (5.0 * power);
    return (int64_t) (10.0 * power);
}

int TruncateToInt(double value)
{
    // The negated test also catches NaN, and the cap below keeps the cast defined for values an
    // int cannot hold.
    if(!(value > 0.0))
        return 0;
    return (int) std::min(value, (double) std::numeric_limits<int>::max());
}
} // namespace

void ParameterDescriptor::Listener::ParameterDescriptorDeleted(const ParameterDescriptor*) {}

ParameterDescriptor::~ParameterDescriptor()
{
    // The derived part is already destroyed at this point, so a listener can use the pointer to
    // identify the descriptor, but virtual calls through it no longer reach an override.
    listeners.Notify([this](Listener* l) { l->ParameterDescriptorDeleted(this); });
}

void ParameterDescriptor::AddListener(Listener* listener) const
{
    listeners.Add(listener);
}

void ParameterDescriptor::RemoveListener(Listener* listener) const
{
    listeners.Remove(listener);
}

ParameterValue ParameterDescriptor::GetMinValueAsParameterValue() const
{
    // Goes through the virtual getter, so a subclass that overrides only the int version gets a
    // matching result here.
    return ParameterValue::Int32(GetMinValue());
}

ParameterValue ParameterDescriptor::GetMaxValueAsParameterValue() const
{
    return ParameterValue::Int32(GetMaxValue());
}

int ParameterDescriptor::GetMinValue() const
{
    return 0;
}

int ParameterDescriptor::GetMaxValue() const
{
    return 0;
}

void ParameterDescriptor::ClipValue(ParameterValue&) const {}

bool ParameterDescriptor::GetValidValues(std::vector<ParameterValue>& values) const
{
    values.clear();
    // Counting in int64 keeps max - min + 1 from overflowing on the full int32 range, and lets the
    // loop end when max is the largest int32. A range with max below min gives true and an empty
    // list.
    const int64_t min = GetMinValue();
    const int64_t max = GetMaxValue();
    if(max - min + 1 > kMaxValidValues)
        return false;
    for(int64_t i = min; i <= max; ++i)
    {
        const ParameterValue value = ParameterValue::Int32((int32_t) i);
        if(IsValidValue(value))
            values.push_back(value);
    }
    return true;
}

int ParameterDescriptor::GetCoarseChangeMultiplier() const
{
    return 1;
}

ParameterValue ParameterDescriptor::GetValueWithRelativeSteps(const ParameterValue& value, int steps, bool coarse) const
{
    const int64_t current = value.GetInt32();
    if(!coarse)
        return ParameterValue::Int32(SaturateToInt32(current + steps));

    const int multiplier = GetCoarseChangeMultiplier();
    // Only a multiplier of 1 on a range of at least 250 values moves along the travel. With 0 ...
    // 999, no taper and no list, one step from 500 goes to position 0.5005 + 0.004 = 0.5045 and
    // gives 504. A sum outside 0 ... 1 is clamped by the transform.
    if(multiplier == 1 && (int64_t) GetMaxValue() - GetMinValue() + 1 > 249)
    {
        const float position = TransformValueToControlPosition(value) + (float) steps / 250.0f;
        return TransformControlPositionToValue(position, true, 1.0f);
    }
    return ParameterValue::Int32(SaturateToInt32(current + (int64_t) steps * multiplier));
}

bool ParameterDescriptor::ShouldSmooth() const
{
    return GetParameterType() == NumericInt;
}

bool ParameterDescriptor::AllowUndo() const
{
    return true;
}

bool ParameterDescriptor::IsValidValue(const ParameterValue&) const
{
    return true;
}

bool ParameterDescriptor::CanModulate() const
{
    return false;
}

const ParameterDescriptor* ParameterDescriptor::GetModulationIntensityDescriptor() const
{
    return nullptr;
}

Object* ParameterDescriptor::GetModulationSourceObject(int) const
{
    return nullptr;
}

const ParameterControlTaper* ParameterDescriptor::GetControlTaper() const
{
    return nullptr;
}

int ParameterDescriptor::GetMinValueForModulation() const
{
    return GetMinValue();
}

int ParameterDescriptor::GetMaxValueForModulation() const
{
    return GetMaxValue();
}

int ParameterDescriptor::GetMaxTextLength() const
{
    return 0;
}

std::string ParameterDescriptor::GetUnitText() const
{
    return {};
}

int ParameterDescriptor::GetValueGroupForParameterValue(const ParameterValue&) const
{
    return 0;
}

int ParameterDescriptor::GetNumValueGroups() const
{
    return 0;
}

const char* ParameterDescriptor::GetValueGroupName(int) const
{
    return "";
}

ParameterValue ParameterDescriptor::ConvertValueToStorage(const ParameterValue& value) const
{
    return value;
}

ParameterValue ParameterDescriptor::ConvertValueFromStorage(const ParameterValue& value) const
{
    return value;
}

const int32_t* ParameterDescriptor::GetAssociatedDatabaseTypes() const
{
    return nullptr;
}

Object* ParameterDescriptor::GetAssociatedRootObject() const
{
    return nullptr;
}

bool ParameterDescriptor::IsAssociatedLeafObject(Object*) const
{
    return false;
}

void ParameterDescriptor::Notify(ListenerCallback member) const
{
    listeners.Notify([this, member](Listener* l) { (l->*member)(this); });
}

ParameterValue ParameterDescriptor::TransformControlPositionToValue(float position, bool quantize, float scale) const
{
    const int32_t min = GetMinValue();
    const int32_t max = GetMaxValue();
    const float p = position > 0.0f ? std::min(position, 1.0f) : 0.0f; // NaN gives 0

    ParameterControlTaper::TransformDetail segment;
    ParameterValue value;
    const ParameterControlTaper* taper = GetControlTaper();
    if(taper != nullptr)
    {
        value = taper->TransformControlPositionToValue(p, scale, &segment);
    }
    else if(!allowedValues.empty())
    {
        // Every allowed value owns an equal share of the travel; the list's values are not quantized.
        const size_t count = allowedValues.size();
        // With three values, p = 0.5 gives 1.5 and so index 1; p = 1 gives 3, which is pulled back
        // to the last index, 2.
        const size_t index = count < 2 ? 0 : std::min(count - 1, (size_t) ((double) p * (double) count));
        return ParameterValue::Int32(allowedValues[index]);
    }
    else
    {
        // Every value owns an equal share of the travel, and position 1 gives max.
        const int64_t range = (int64_t) max - min;
        int64_t offset = 0;
        // For 0 ... 127, p = 0.5 gives 64, and p = 1 gives 128, which the minimum brings back to
        // 127. An empty or single-value range keeps offset 0 and yields min.
        if(range > 0)
            offset = std::min<int64_t>(range, (int64_t) ((double) p * (double) (range + 1)));
        value = ParameterValue::Int32((int32_t) (min + offset));
        segment.startValue = ParameterValue::Int32(min);
        segment.startPosition = 0.0f;
        segment.endValue = ParameterValue::Int32(max);
        segment.endPosition = 1.0f;
    }

    // With an allowed list, even a taper's result is returned unrounded, because a rounded value
    // might not be in the list.
    if(!quantize || !allowedValues.empty())
        return value;

    // GetInt32 reads 0 from any other kind, so a taper has to report its segment ends as Int32
    // values.
    const int32_t startValue = segment.startValue.GetInt32();
    const int32_t endValue = segment.endValue.GetInt32();
    // A segment without width keeps slope 0 instead of dividing by zero.
    double slope = 0.0;
    if(segment.startPosition != segment.endPosition)
        slope = std::fabs(((double) endValue - startValue) /
                          ((double) segment.endPosition - (double) segment.startPosition));
    // Value units per 1001st of the travel.
    const double units = slope * scale / 1001.0;

    // An untapered range of 0 ... 100000 at scale 1 has 99.9 units, so the step is 100 and a value
    // of 12345 ends up as 12300.
    int64_t step;
    if(taper != nullptr && taper->HasParamQuantization())
        step = taper->FindParamQuantization(TruncateToInt(units));
    else
        step = ChooseQuantizationStep(units);

    // The ends of the segment stay reachable exactly.
    if(value == segment.startValue || value == segment.endValue || step < 2)
        return value;

    // Nearest multiple of the step, halves away from zero, held within the segment.
    const int64_t v = value.GetInt32();
    // Adding half a step with the value's own sign makes the remainder work on both sides of zero:
    // with step 10, -37 becomes -42, whose remainder -2 is taken off to give -40.
    int64_t rounded = v + (v < 0 ? -step : step) / 2;
    rounded -= rounded % step;
    // Rounding can overshoot an end that is no multiple of the step: with end 997 and step 10, 996
    // rounds to 1000 and is held at 997.
    rounded = std::max<int64_t>(rounded, startValue);
    rounded = std::min<int64_t>(rounded, endValue);
    return ParameterValue::Int32(SaturateToInt32(rounded));
}

float ParameterDescriptor::TransformValueToControlPosition(const ParameterValue& value) const
{
    const int32_t min = GetMinValue();
    const int32_t max = GetMaxValue();
    int32_t v = value.GetInt32();
    v = std::max(v, min);
    v = std::min(v, max);

    // The taper is asked before the list, as in the opposite direction; changing the order in one
    // of them would break the round trip.
    if(const ParameterControlTaper* taper = GetControlTaper())
        return taper->TransformValueToControlPosition(ParameterValue::Int32(v));

    if(!allowedValues.empty())
    {
        const size_t count = allowedValues.size();
        if(count < 2)
            return 0.0f;
        // The list must be ascending for this search. A value between two entries takes the next
        // larger one: in 1, 2, 4, 8, the value 3 finds index 2 and position 2/3, which maps back
        // to 4. A value above the last entry is held at the last index.
        const size_t index = std::lower_bound(allowedValues.begin(), allowedValues.end(), v) - allowedValues.begin();
        return (float) std::min(index, count - 1) / (float) (count - 1);
    }

    const int64_t range = (int64_t) max - min;
    if(range <= 0)
        return 0.0f;
    // Dividing by range here, while the opposite direction multiplies by range + 1, puts each
    // value inside its own share: in 0 ... 127, 64 gives 64/127, which times 128 is 64.5 and
    // truncates to 64.
    return (float) ((double) ((int64_t) v - min) / (double) range);
}

} // namespace Orvane
