/*
 * Maps a control position to a parameter value and back over a list of break points. Points added
 * directly and points recalled from a message go through the same ordered insert, because the
 * searches in both transforms rely on rising positions. The forward transform finds the two points
 * around the position, takes their flat zones off the segment and interpolates over the rest, and
 * can report the piece it used. The reverse transform searches by value and takes the flat zones
 * at scale 1.
 */
#include "Parameter/PiecewiseLinearParameterControlTaper.h"

#include "Parameter/ControlTaper.pb.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Orvane
{
namespace
{
// Nearest integer, halves away from zero, held within the int32 range (NaN gives 0).
int32_t RoundToInt32(double value)
{
    // NaN fails both range tests below and would reach the cast, which is undefined for it, as it
    // is for a double outside the int32 range.
    if(std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    if(rounded >= (double) std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if(rounded <= (double) std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return (int32_t) rounded;
}

void SetSegment(ParameterControlTaper::TransformDetail* segment, const ParameterValue& startValue, float startPosition,
                const ParameterValue& endValue, float endPosition)
{
    if(segment == nullptr)
        return;
    segment->startValue = startValue;
    segment->startPosition = startPosition;
    segment->endValue = endValue;
    segment->endPosition = endPosition;
}
} // namespace

void PiecewiseLinearParameterControlTaper::AddBreakPoint(float position, const ParameterValue& value, float detent)
{
    AddBreakPoint(PiecewiseLinearTaperBreakPoint{position, value, detent});
}

void PiecewiseLinearParameterControlTaper::AddBreakPoint(const PiecewiseLinearTaperBreakPoint& breakPoint)
{
    // At an equal position the new point goes in front of those already there.
    const auto before = std::find_if(breakPoints.begin(), breakPoints.end(),
                                     [&](const PiecewiseLinearTaperBreakPoint& existing)
                                     { return !(existing.controlPosition < breakPoint.controlPosition); });
    breakPoints.insert(before, breakPoint);
}

void PiecewiseLinearParameterControlTaper::AddSymmetricCenteredBreakPoints(float width, const ParameterValue& value,
                                                                           float detent)
{
    // Negated in 64 bits because the int32 minimum has no int32 counterpart: it becomes 2147483648
    // and is then cut to 2147483647. For width 0.5 and value 100 the points are -100 at 0.25 and
    // 100 at 0.75.
    const int64_t negated = -(int64_t) value.GetInt32();
    const int32_t lowValue = (int32_t) std::min<int64_t>(negated, std::numeric_limits<int32_t>::max());
    AddBreakPoint(0.5f - width / 2, ParameterValue::Int32(lowValue), detent);
    AddBreakPoint(0.5f + width / 2, value, detent);
}

void PiecewiseLinearParameterControlTaper::Store(VelkProtocolMessage::ControlTaper& message) const
{
    VelkProtocolMessage::PiecewiseLinearControlTaper* linear = message.mutable_piecewise_linear();
    for(const PiecewiseLinearTaperBreakPoint& breakPoint : breakPoints)
    {
        VelkProtocolMessage::PiecewiseLinearControlTaper::BreakPoint* stored = linear->add_break_point();
        stored->set_control_position(breakPoint.controlPosition);
        breakPoint.value.ToMessageValue(stored->mutable_value());
        stored->set_detent(breakPoint.detent);
    }
    StoreCommon(message);
}

void PiecewiseLinearParameterControlTaper::Recall(const VelkProtocolMessage::ControlTaper& message)
{
    // The old points go even when the message has no piecewise-linear part; the taper is then
    // empty and gives the integer 0 for every position.
    breakPoints.clear();
    if(message.has_piecewise_linear())
    {
        for(const auto& stored : message.piecewise_linear().break_point())
        {
            ParameterValue value; // an absent value reads as null
            value.FromMessageValue(stored.value());
            AddBreakPoint(stored.control_position(), value, stored.detent());
        }
    }
    RecallCommon(message);
}

ParameterValue PiecewiseLinearParameterControlTaper::TransformControlPositionToValue(float position, float scale,
                                                                                     TransformDetail* segment) const
{
    const size_t count = breakPoints.size();
    if(count < 2)
    {
        const ParameterValue zero = ParameterValue::Int32(0);
        SetSegment(segment, zero, 0.0f, zero, 0.0f);
        return zero;
    }

    // Finds the first point not below the position, so a position exactly on a point belongs to
    // the segment that ends there. NaN stops at k = 0 and gives the first point's value.
    size_t k = 0;
    while(k < count && breakPoints[k].controlPosition < position)
        ++k;
    if(k == 0 || k == count)
    {
        // At or before the first point, or past the last, the value is held and returned in its
        // stored kind; the reported segment has both positions 0.
        const ParameterValue& value = (k == 0 ? breakPoints.front() : breakPoints.back()).value;
        SetSegment(segment, value, 0.0f, value, 0.0f);
        return value;
    }

    const PiecewiseLinearTaperBreakPoint& a = breakPoints[k - 1];
    const PiecewiseLinearTaperBreakPoint& b = breakPoints[k];
    // Half of each flat zone lies inside this segment. With -100 at 0.25, 100 at 0.75, detents of
    // 0.1 and scale 1, the sloped part runs from 0.3 to 0.7.
    float lowerEdge = a.controlPosition + a.detent * scale * 0.5f;
    float upperEdge = b.controlPosition - b.detent * scale * 0.5f;
    if(lowerEdge > upperEdge)
    {
        // The flat zones overlap: they meet halfway, within the segment.
        float middle = (lowerEdge + upperEdge) * 0.5f;
        // Very unequal detents can put the midpoint outside the segment: points at 0.4 and 0.5
        // with detents 0 and 0.6 give edges 0.4 and 0.2, midpoint 0.3, which is pulled back to
        // 0.4.
        middle = std::max(middle, a.controlPosition);
        middle = std::min(middle, b.controlPosition);
        lowerEdge = upperEdge = middle;
    }

    const int32_t aValue = a.value.GetInt32();
    const int32_t bValue = b.value.GetInt32();
    // Where the two flat zones touch, neither value has precedence, so the mean is used: 1 and 2
    // give 2. The sum is taken in double, where two int32 values cannot overflow.
    if(position == lowerEdge && lowerEdge == upperEdge)
    {
        const ParameterValue mean = ParameterValue::Int32(RoundToInt32(((double) aValue + bValue) / 2.0));
        SetSegment(segment, mean, lowerEdge, mean, lowerEdge);
        return mean;
    }
    if(position <= lowerEdge)
    {
        SetSegment(segment, a.value, a.controlPosition, a.value, lowerEdge);
        return a.value;
    }
    if(position >= upperEdge)
    {
        SetSegment(segment, b.value, upperEdge, b.value, b.controlPosition);
        return b.value;
    }

    // Reached only with the position strictly between the edges, so the divisor is above 0. In the
    // example above, position 0.4 gives -100 + 0.1 * 200 / 0.4 = -50.
    const double value =
        aValue + ((double) position - lowerEdge) * ((double) bValue - aValue) / ((double) upperEdge - lowerEdge);
    SetSegment(segment, a.value, lowerEdge, b.value, upperEdge);
    return ParameterValue::Int32(RoundToInt32(value));
}

float PiecewiseLinearParameterControlTaper::TransformValueToControlPosition(const ParameterValue& value) const
{
    const size_t count = breakPoints.size();
    if(count == 0)
        return 0.0f;

    const int32_t v = value.GetInt32();
    // This search needs values that rise with the position. Of several points with the same value
    // the first one is found.
    size_t k = 0;
    while(k < count && breakPoints[k].value.GetInt32() < v)
        ++k;
    if(k == 0)
        return breakPoints.front().controlPosition;
    if(k == count)
        return breakPoints.back().controlPosition;

    const PiecewiseLinearTaperBreakPoint& b = breakPoints[k];
    const int32_t bValue = b.value.GetInt32();
    if(v == bValue)
        return b.controlPosition;

    // a's value < v < b's value, so the divisor is never 0.
    const PiecewiseLinearTaperBreakPoint& a = breakPoints[k - 1];
    const int32_t aValue = a.value.GetInt32();
    const float lowerEdge = a.controlPosition + a.detent * 0.5f;
    const float upperEdge = b.controlPosition - b.detent * 0.5f;
    // Inverse of the forward interpolation at scale 1: with -100 at 0.25, 100 at 0.75 and detents
    // of 0.1, the value -50 gives 0.3 + 50 * 0.4 / 200 = 0.4.
    return (float) (lowerEdge + ((double) v - aValue) * ((double) upperEdge - lowerEdge) / ((double) bValue - aValue));
}
} // namespace Orvane
