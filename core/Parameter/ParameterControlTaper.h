#pragma once

#include "Parameter/ParameterValue.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <set>

namespace VelkProtocolMessage
{
class ControlTaper;
}

namespace Orvane
{
/** Shapes how a control's travel (a knob or slider position from 0 to 1) maps onto a parameter's integer
    values, for parameters whose useful values are not spread evenly. A descriptor that has a taper hands both
    directions of its control-position transform to it. A taper also carries a table of preferred quantization
    steps that the descriptor uses to round values chosen with the control.
    Built once and then only read: any thread, as long as nobody recalls it meanwhile. */
class ParameterControlTaper
{
public:
    /** The segment of the travel a control position fell into. */
    struct TransformDetail
    {
        ParameterValue startValue = ParameterValue::Int32(0);
        float startPosition = 0.0f;
        ParameterValue endValue = ParameterValue::Int32(0);
        float endPosition = 0.0f;
    };

    ParameterControlTaper() = default;
    virtual ~ParameterControlTaper() = default;

    virtual void Store(VelkProtocolMessage::ControlTaper& message) const = 0;
    /** Replaces the whole state with the message's. */
    virtual void Recall(const VelkProtocolMessage::ControlTaper& message) = 0;

    /** position is clamped to 0 ... 1 by the caller; scale widens or narrows the flat zones (1 for ordinary
        use). segment, when not null, receives the segment the position fell into. */
    virtual ParameterValue TransformControlPositionToValue(float position, float scale,
                                                           TransformDetail* segment) const = 0;
    /** value is clamped into the descriptor's range by the caller. */
    virtual float TransformValueToControlPosition(const ParameterValue& value) const = 0;

    virtual void DebugDump(const char* label) const;

    /** A new taper recalled from the message, or an empty pointer when the message holds no taper kind. */
    static boost::shared_ptr<ParameterControlTaper> CreateAndRecall(const VelkProtocolMessage::ControlTaper& message);

    /** The smallest step of the table not below wanted; the largest step when all are below it; 1 for an empty
        table. */
    int FindParamQuantization(int wanted) const;
    /** Whether the quantization table has any step; without one, the descriptor chooses its own steps. */
    bool HasParamQuantization() const { return !quantization.empty(); }

protected:
    /** Refills the quantization table with the message's positive entries. */
    void RecallCommon(const VelkProtocolMessage::ControlTaper& message);
    /** Appends the quantization table, ascending, to the message. */
    void StoreCommon(VelkProtocolMessage::ControlTaper& message) const;

    std::set<int32_t> quantization; // distinct positive steps, ascending
};
} // namespace Orvane
