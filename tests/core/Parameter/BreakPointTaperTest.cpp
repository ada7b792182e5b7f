/*
 * Checks a taper that turns control positions into integer values along straight lines between
 * break points, and back again. The helpers build a taper from a list of points, read the value at
 * one position and compare the reported segment with hand-computed ends. Later tests pass tapers
 * through protocol messages with Store, Recall and CreateAndRecall, which also carry a table of
 * quantization steps. The tests build their own tapers and share no state, so they can run in any
 * order.
 */
#include "Parameter/PiecewiseLinearParameterControlTaper.h"

#include "Parameter/ControlTaper.pb.h"

#include <gtest/gtest.h>

#include <vector>

using Orvane::ParameterControlTaper;
using Orvane::ParameterValue;
using Orvane::PiecewiseLinearParameterControlTaper;
using Detail = ParameterControlTaper::TransformDetail;

namespace
{
struct Point
{
    float position;
    int value;
    // The full width of the flat zone, half on either side: 0.1 at position 0.5 holds from 0.45 to
    // 0.55.
    float detent;
};

// Points go in as listed; the order does not matter, since AddBreakPoint sorts them by position.
PiecewiseLinearParameterControlTaper MakeBreakPointTaper(const std::vector<Point>& points)
{
    PiecewiseLinearParameterControlTaper taper;
    for(const Point& point : points)
        taper.AddBreakPoint(point.position, ParameterValue::Int32(point.value), point.detent);
    return taper;
}

int ValueAt(const ParameterControlTaper& taper, float position, float scale = 1.0f)
{
    // The null segment pointer means that no segment is wanted. The type is checked before
    // GetInt32, so a value of another kind shows up as such and not just as a wrong number.
    const ParameterValue value = taper.TransformControlPositionToValue(position, scale, nullptr);
    EXPECT_EQ(value.GetType(), ParameterValue::Type::Int32);
    return value.GetInt32();
}

void ExpectSegment(const Detail& segment, int startValue, float startPosition, int endValue, float endPosition)
{
    EXPECT_EQ(segment.startValue, ParameterValue::Int32(startValue));
    EXPECT_FLOAT_EQ(segment.startPosition, startPosition);
    EXPECT_EQ(segment.endValue, ParameterValue::Int32(endValue));
    EXPECT_FLOAT_EQ(segment.endPosition, endPosition);
}

// A bipolar taper with a flat zone of 0.1 around the centre.
PiecewiseLinearParameterControlTaper CentredTaper()
{
    return MakeBreakPointTaper({{0.0f, -100, 0.0f}, {0.5f, 0, 0.1f}, {1.0f, 100, 0.0f}});
}
} // namespace

TEST(PiecewiseLinearParameterControlTaper, InterpolatesBetweenTwoBreakPoints)
{
    const auto taper = MakeBreakPointTaper({{0.0f, 0, 0.0f}, {1.0f, 100, 0.0f}});
    struct Case
    {
        float position;
        int value;
    };
    // Results round to the nearest integer: 0.556 gives 55.6 and so 56, 0.554 gives 55.4 and so
    // 55.
    const Case cases[] = {{0.0f, 0}, {0.5f, 50}, {0.556f, 56}, {0.554f, 55}, {1.0f, 100}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(ValueAt(taper, c.position), c.value);
    }
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(25)), 0.25f);
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(100)), 1.0f);

    Detail segment;
    taper.TransformControlPositionToValue(0.3f, 1.0f, &segment);
    ExpectSegment(segment, 0, 0.0f, 100, 1.0f);
}

TEST(PiecewiseLinearParameterControlTaper, RoundsHalvesAwayFromZero)
{
    // The line is -1 + 2 x position, so 0.25 and 0.75 land exactly on the halves.
    const auto taper = MakeBreakPointTaper({{0.0f, -1, 0.0f}, {1.0f, 1, 0.0f}});
    EXPECT_EQ(ValueAt(taper, 0.25f), -1); // -0.5
    EXPECT_EQ(ValueAt(taper, 0.75f), 1);  // 0.5
    EXPECT_EQ(ValueAt(taper, 0.5f), 0);
}

TEST(PiecewiseLinearParameterControlTaper, DetentHoldsTheBreakPointValue)
{
    const auto taper = CentredTaper();
    // Both edges of the zone, 0.45 and 0.55, still belong to it.
    for(const float position : {0.45f, 0.47f, 0.5f, 0.53f, 0.55f})
    {
        SCOPED_TRACE(position);
        EXPECT_EQ(ValueAt(taper, position), 0);
    }
    EXPECT_EQ(ValueAt(taper, 0.7f), 33); // 0.15 of the 0.45 between the zone edge and the last break point
    EXPECT_EQ(ValueAt(taper, 0.3f), -33);
    EXPECT_EQ(ValueAt(taper, 0.0f), -100);
    EXPECT_EQ(ValueAt(taper, 1.0f), 100);

    // The whole zone has the value 0, so the way back is ambiguous; it picks the break point
    // itself, not an edge.
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(0)), 0.5f);
    // Half of the 0.45 beyond the zone edge: 0.55 + 0.225 = 0.775, mirrored at 0.225.
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(50)), 0.775f);
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(-50)), 0.225f);

    Detail segment;
    // The break point splits its zone into two flat segments, so the segment reported depends on
    // the side the position lies on.
    taper.TransformControlPositionToValue(0.52f, 1.0f, &segment);
    ExpectSegment(segment, 0, 0.5f, 0, 0.55f);
    taper.TransformControlPositionToValue(0.48f, 1.0f, &segment);
    ExpectSegment(segment, 0, 0.45f, 0, 0.5f);
    taper.TransformControlPositionToValue(0.7f, 1.0f, &segment);
    ExpectSegment(segment, 0, 0.55f, 100, 1.0f);
}

TEST(PiecewiseLinearParameterControlTaper, ScaleWidensTheDetents)
{
    const auto taper = CentredTaper();
    // A scale of 2 doubles the zone to 0.2, from 0.4 to 0.6, so 0.41 and 0.59 now hold the centre
    // value.
    EXPECT_EQ(ValueAt(taper, 0.41f, 2.0f), 0);
    EXPECT_EQ(ValueAt(taper, 0.59f, 2.0f), 0);
    EXPECT_EQ(ValueAt(taper, 0.2f, 2.0f), -50); // -100 + 0.2 * 100 / 0.4
    EXPECT_EQ(ValueAt(taper, 0.8f, 2.0f), 50);
    EXPECT_EQ(ValueAt(taper, 0.2f, 1.0f), -56); // -100 + 0.2 * 100 / 0.45
}

TEST(PiecewiseLinearParameterControlTaper, OverlappingDetentsMeetHalfway)
{
    // Each zone would reach 0.2 to either side and so cover the other point. Both are cut at the
    // midpoint 0.5, which leaves no sloped part between them.
    const auto taper = MakeBreakPointTaper({{0.4f, 10, 0.4f}, {0.6f, 20, 0.4f}});
    EXPECT_EQ(ValueAt(taper, 0.5f), 15);
    EXPECT_EQ(ValueAt(taper, 0.45f), 10);
    EXPECT_EQ(ValueAt(taper, 0.4999f), 10);
    EXPECT_EQ(ValueAt(taper, 0.5001f), 20);
    EXPECT_EQ(ValueAt(taper, 0.55f), 20);

    Detail segment;
    // Exactly on the meeting point the segment has no length, and its value is the mean of 10 and
    // 20.
    taper.TransformControlPositionToValue(0.5f, 1.0f, &segment);
    ExpectSegment(segment, 15, 0.5f, 15, 0.5f);
}

TEST(PiecewiseLinearParameterControlTaper, OutsideTheBreakPointsTheEndValuesHold)
{
    const auto taper = MakeBreakPointTaper({{0.2f, 10, 0.0f}, {0.8f, 70, 0.0f}});
    Detail segment;
    EXPECT_EQ(taper.TransformControlPositionToValue(0.1f, 1.0f, &segment), ParameterValue::Int32(10));
    // Outside the points there is no segment to describe: both ends carry the held value and both
    // positions are 0, above the last point as well.
    ExpectSegment(segment, 10, 0.0f, 10, 0.0f);
    EXPECT_EQ(taper.TransformControlPositionToValue(0.9f, 1.0f, &segment), ParameterValue::Int32(70));
    ExpectSegment(segment, 70, 0.0f, 70, 0.0f);

    // Values beyond the end values map to the end positions, not to 0 and 1.
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(-5)), 0.2f);
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(500)), 0.8f);
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Int32(40)), 0.5f);
    // Other kinds count as the integer 0.
    EXPECT_FLOAT_EQ(taper.TransformValueToControlPosition(ParameterValue::Float(40.0f)), 0.2f);
}

TEST(PiecewiseLinearParameterControlTaper, FewerThanTwoBreakPointsGiveZero)
{
    PiecewiseLinearParameterControlTaper empty;
    EXPECT_FLOAT_EQ(empty.TransformValueToControlPosition(ParameterValue::Int32(5)), 0.0f);
    EXPECT_EQ(ValueAt(empty, 0.5f), 0);

    const auto single = MakeBreakPointTaper({{0.3f, 42, 0.1f}});
    Detail segment;
    // A leftover position shows that the segment is written even when there is nothing to
    // interpolate.
    segment.startPosition = 9.0f;
    for(const float position : {0.0f, 0.3f, 1.0f})
    {
        SCOPED_TRACE(position);
        EXPECT_EQ(single.TransformControlPositionToValue(position, 1.0f, &segment), ParameterValue::Int32(0));
        ExpectSegment(segment, 0, 0.0f, 0, 0.0f);
    }
    // One point is too few for a value, which stays 0 instead of 42, but it is enough to give a
    // position.
    EXPECT_FLOAT_EQ(single.TransformValueToControlPosition(ParameterValue::Int32(42)), 0.3f);
}

TEST(PiecewiseLinearParameterControlTaper, BreakPointsAreKeptInPositionOrder)
{
    PiecewiseLinearParameterControlTaper taper;
    // The points arrive out of order, so the stored order below comes from the insertion and not
    // from the calls.
    taper.AddBreakPoint(1.0f, ParameterValue::Int32(100), 0.0f);
    taper.AddBreakPoint(0.0f, ParameterValue::Int32(0), 0.0f);
    taper.AddBreakPoint(0.5f, ParameterValue::Int32(20), 0.0f);
    taper.AddBreakPoint(0.5f, ParameterValue::Int32(10), 0.0f); // goes before the one at the same position

    VelkProtocolMessage::ControlTaper message;
    taper.Store(message);
    ASSERT_EQ(message.piecewise_linear().break_point_size(), 4);
    const int expected[] = {0, 10, 20, 100};
    for(int i = 0; i < 4; ++i)
        EXPECT_EQ(message.piecewise_linear().break_point(i).value().int_value(), expected[i]);
    // Two points at 0.5 make a step: the left segment runs from 0 to 10, the right one from 20 to
    // 100, giving 5 and 60 at their middles.
    EXPECT_EQ(ValueAt(taper, 0.25f), 5);
    EXPECT_EQ(ValueAt(taper, 0.75f), 60);
}

TEST(PiecewiseLinearParameterControlTaper, SymmetricCentredBreakPoints)
{
    PiecewiseLinearParameterControlTaper taper;
    taper.AddBreakPoint(0.0f, ParameterValue::Int32(-100), 0.0f);
    taper.AddBreakPoint(1.0f, ParameterValue::Int32(100), 0.0f);
    // The distance 0.2 is the full spread around 0.5, so the points go to 0.4 and 0.6; the lower
    // one takes the negated value and both take the same detent.
    taper.AddSymmetricCenteredBreakPoints(0.2f, ParameterValue::Int32(10), 0.05f);

    VelkProtocolMessage::ControlTaper message;
    taper.Store(message);
    const auto& points = message.piecewise_linear().break_point();
    ASSERT_EQ(points.size(), 4);
    EXPECT_FLOAT_EQ(points[1].control_position(), 0.4f);
    EXPECT_EQ(points[1].value().int_value(), -10);
    EXPECT_FLOAT_EQ(points[1].detent(), 0.05f);
    EXPECT_FLOAT_EQ(points[2].control_position(), 0.6f);
    EXPECT_EQ(points[2].value().int_value(), 10);
    EXPECT_FLOAT_EQ(points[2].detent(), 0.05f);
    EXPECT_EQ(ValueAt(taper, 0.5f), 0);
}

TEST(PiecewiseLinearParameterControlTaper, StoreAndCreateAndRecallRoundTrip)
{
    auto taper = CentredTaper();
    VelkProtocolMessage::ControlTaper withTable;
    withTable.mutable_piecewise_linear();
    for(const int step : {50, 10})
        withTable.add_quantization(step);
    // Recall replaces the break points instead of adding to them: 0.7 gave 33 before and gives 0
    // now.
    taper.Recall(withTable); // only the table: no break points
    EXPECT_EQ(ValueAt(taper, 0.7f), 0);

    // A fresh taper is needed here, as the recalled one holds the steps 50 and 10 and would store
    // them too.
    taper = CentredTaper();
    VelkProtocolMessage::ControlTaper stored;
    taper.Store(stored);
    ASSERT_TRUE(stored.has_piecewise_linear());
    EXPECT_EQ(stored.piecewise_linear().break_point_size(), 3);
    EXPECT_EQ(stored.quantization_size(), 0);

    // Going through the serialized bytes shows that the wire format keeps what the taper needs.
    VelkProtocolMessage::ControlTaper received;
    ASSERT_TRUE(received.ParseFromString(stored.SerializeAsString()));
    const boost::shared_ptr<ParameterControlTaper> recalled = ParameterControlTaper::CreateAndRecall(received);
    ASSERT_TRUE(recalled);
    for(const float position : {0.0f, 0.3f, 0.45f, 0.5f, 0.7f, 1.0f})
        EXPECT_EQ(recalled->TransformControlPositionToValue(position, 1.0f, nullptr),
                  taper.TransformControlPositionToValue(position, 1.0f, nullptr));
    VelkProtocolMessage::ControlTaper storedAgain;
    recalled->Store(storedAgain);
    EXPECT_EQ(storedAgain.SerializeAsString(), stored.SerializeAsString());
}

TEST(PiecewiseLinearParameterControlTaper, BreakPointWithoutValueRecallsAsNull)
{
    VelkProtocolMessage::ControlTaper message;
    auto* point = message.mutable_piecewise_linear()->add_break_point();
    point->set_control_position(0.0f);
    point = message.mutable_piecewise_linear()->add_break_point();
    point->set_control_position(1.0f);
    point->mutable_value()->set_int_value(100);

    const auto taper = ParameterControlTaper::CreateAndRecall(message);
    ASSERT_TRUE(taper);
    // On the break point its own null value comes back unchanged, but interpolation counts it as
    // 0, which gives 50 halfway to 100.
    EXPECT_EQ(taper->TransformControlPositionToValue(0.0f, 1.0f, nullptr), ParameterValue());
    EXPECT_EQ(taper->TransformControlPositionToValue(0.5f, 1.0f, nullptr), ParameterValue::Int32(50));
}

TEST(ParameterControlTaper, QuantizationTableKeepsDistinctPositiveSteps)
{
    VelkProtocolMessage::ControlTaper message;
    // Touching the field selects the taper kind; without it CreateAndRecall returns no taper,
    // whatever the table holds.
    message.mutable_piecewise_linear();
    for(const int step : {0, -5, 50, 10, 10})
        message.add_quantization(step);
    const auto taper = ParameterControlTaper::CreateAndRecall(message);
    ASSERT_TRUE(taper);

    struct Case
    {
        int wanted;
        int step;
    };
    // The result is the smallest step that is not below the wanted one, or the largest step when
    // none is big enough: 11 gives 50, and so does 80.
    const Case cases[] = {{7, 10}, {10, 10}, {11, 50}, {20, 50}, {80, 50}, {-3, 10}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(taper->FindParamQuantization(c.wanted), c.step);
    }

    VelkProtocolMessage::ControlTaper stored;
    taper->Store(stored);
    // Zero, the negative step and the repeated 10 are dropped, and the rest is kept in rising
    // order.
    ASSERT_EQ(stored.quantization_size(), 2);
    EXPECT_EQ(stored.quantization(0), 10);
    EXPECT_EQ(stored.quantization(1), 50);

    // Recalling again replaces the table.
    VelkProtocolMessage::ControlTaper withoutTable;
    withoutTable.mutable_piecewise_linear();
    taper->Recall(withoutTable);
    // With an empty table the step is 1.
    EXPECT_EQ(taper->FindParamQuantization(7), 1);
}

TEST(ParameterControlTaper, MessageWithoutTaperKindYieldsNoTaper)
{
    VelkProtocolMessage::ControlTaper message;
    // Quantization steps alone do not say which taper to build, so the result is a null pointer,
    // as for an empty message.
    message.add_quantization(10);
    EXPECT_FALSE(ParameterControlTaper::CreateAndRecall(message));
    EXPECT_FALSE(ParameterControlTaper::CreateAndRecall(VelkProtocolMessage::ControlTaper()));
}
