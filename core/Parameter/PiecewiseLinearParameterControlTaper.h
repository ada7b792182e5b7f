#pragma once

#include "Parameter/ParameterControlTaper.h"

#include <vector>

namespace Orvane
{
/** One break point of a piecewise-linear taper. */
struct PiecewiseLinearTaperBreakPoint
{
    float controlPosition = 0.0f; // 0 ... 1
    ParameterValue value;         // used as int32; other kinds count as 0
    float detent = 0.0f;          // width of the flat zone around the break point, in control-position units
};

/** A taper made of break points with linear interpolation between them and flat zones (detents) around each
    break point, where the control stays on that break point's value. Break points are kept ordered by
    position; their values are expected to rise with the position.
    Built once and then only read: any thread, as long as nobody recalls or extends it meanwhile. */
class PiecewiseLinearParameterControlTaper : public ParameterControlTaper
{
public:
    /** Inserts before the first break point whose position is not below the new one. */
    void AddBreakPoint(float position, const ParameterValue& value, float detent);
    void AddBreakPoint(const PiecewiseLinearTaperBreakPoint& breakPoint);

    /** A taper symmetric about the centre of the travel: minus the value at 0.5 - width / 2 and the value at
        0.5 + width / 2, both with the given detent. */
    void AddSymmetricCenteredBreakPoints(float width, const ParameterValue& value, float detent);

    void Store(VelkProtocolMessage::ControlTaper& message) const override;
    void Recall(const VelkProtocolMessage::ControlTaper& message) override;

    /** Fewer than two break points give the integer 0. Values between break points are rounded to the nearest
        integer, halves away from zero. */
    ParameterValue TransformControlPositionToValue(float position, float scale,
                                                   TransformDetail* segment) const override;
    /** A break point's value gives the centre of its flat zone; no break points give position 0. */
    float TransformValueToControlPosition(const ParameterValue& value) const override;

private:
    std::vector<PiecewiseLinearTaperBreakPoint> breakPoints;
};
} // namespace Orvane
