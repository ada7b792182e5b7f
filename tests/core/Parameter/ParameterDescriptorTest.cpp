/*
 * Checks the parameter descriptors: how a control position becomes a value and back, how values
 * are clipped, shown as text and stored, and how listeners hear of changes. The first part uses
 * IntRangeDescriptor, whose range, value list, taper and multiplier a test picks, so that the base
 * class's own mapping is what gets measured. Later parts cover text and storage converters,
 * descriptors with a scaled, string or list value, the modulation intensity derived from a target,
 * and the registry of ids. The final part recalls descriptors from messages and maps stored enum
 * numbers. Most tests walk a table of named cases.
 */
#include "Parameter/ParameterDescriptor.h"
#include "Object/Context.h"
#include "Parameter/ControlTaper.pb.h"
#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "Parameter/Descriptors/ParameterDescriptorStorage.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/ServerParameterDescriptor.h"
#include "Parameter/StorageConverters/ParameterTypeStorageConverter.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Parameter/TextConverters/DecimalNumberParameterTextConverter.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"
#include "core/Object/ServerObjectTestSupport.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using Orvane::DummyParameterDescriptor;
using Orvane::ParameterControlTaper;
using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::PiecewiseLinearParameterControlTaper;

namespace
{
// The ends of the int range drive the cases where a count or a sum no longer fits an int.
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// An integer range with an optional allowed-value list, taper, coarse multiplier and type.
class IntRangeDescriptor : public ParameterDescriptor
{
public:
    IntRangeDescriptor(int min, int max) : ParameterDescriptor("Range"), min(min), max(max) {}

    // Returns the descriptor itself, so calls can be chained. The list is a member inherited from
    // ParameterDescriptor, and the base class's mapping reads it.
    IntRangeDescriptor& WithAllowedValues(std::vector<int> values)
    {
        allowedValues = std::move(values);
        return *this;
    }
    // The taper isn't owned: the caller keeps it alive as long as the descriptor is used. Null
    // means the plain linear mapping.
    IntRangeDescriptor& WithTaper(const ParameterControlTaper* newTaper)
    {
        taper = newTaper;
        return *this;
    }
    // With the default of 1 a coarse step on a large range is a part of the travel; another number
    // makes it that many units.
    IntRangeDescriptor& WithCoarseMultiplier(int multiplier)
    {
        coarseMultiplier = multiplier;
        return *this;
    }
    IntRangeDescriptor& WithType(ParameterType newType)
    {
        type = newType;
        return *this;
    }

    int GetMinValue() const override { return min; }
    int GetMaxValue() const override { return max; }
    int GetCoarseChangeMultiplier() const override { return coarseMultiplier; }
    ParameterType GetParameterType() const override { return type; }
    const ParameterControlTaper* GetControlTaper() const override { return taper; }
    // Text plays no part in the tests that use this class, so the conversion is a constant.
    ParameterValue ConvertTextToValue(const std::string&) const override { return ParameterValue::Int32(0); }
    std::string ConvertValueToText(const ParameterValue& value) const override { return value.ToString(); }

private:
    int min;
    int max;
    const ParameterControlTaper* taper = nullptr;
    int coarseMultiplier = 1;
    ParameterType type = NumericInt;
};

// Only even values are valid.
class EvenValuesDescriptor : public IntRangeDescriptor
{
public:
    using IntRangeDescriptor::IntRangeDescriptor;
    // Leaves the range alone and rejects odd numbers, so that the listing of valid values has
    // something to filter.
    bool IsValidValue(const ParameterValue& value) const override { return value.GetInt32() % 2 == 0; }
};

// Also checks that the mapping returned an integer, since GetInt32 would read 0 from another kind
// of value.
int ValueAt(const ParameterDescriptor& descriptor, float position, bool quantize = false, float scale = 1.0f)
{
    const ParameterValue value = descriptor.TransformControlPositionToValue(position, quantize, scale);
    EXPECT_EQ(value.GetType(), ParameterValue::Type::Int32);
    return value.GetInt32();
}

// The value a control selects when moved to the position of the given value, quantized.
int QuantizedAtValue(const ParameterDescriptor& descriptor, int value, float scale = 1.0f)
{
    // The unquantized trip must return the same value first. Otherwise a wrong quantized result
    // could come from the position alone.
    const float position = descriptor.TransformValueToControlPosition(ParameterValue::Int32(value));
    EXPECT_EQ(ValueAt(descriptor, position), value) << "position " << position << " does not select the value";
    return ValueAt(descriptor, position, true, scale);
}

// One break point in the order in which MakeTaper copies it. The detent is the total width of a
// flat zone around the position, so 0.1 at 0.5 covers 0.45 ... 0.55.
struct TaperPoint
{
    float position;
    int value;
    float detent;
};

// Builds the taper through its stored message and Recall. The points should come in rising order
// of position, as the callers give them, and an empty quantization leaves the step to the
// descriptor.
std::unique_ptr<PiecewiseLinearParameterControlTaper> MakeTaper(const std::vector<TaperPoint>& points,
                                                                const std::vector<int>& quantization = {})
{
    VelkProtocolMessage::ControlTaper message;
    for(const TaperPoint& point : points)
    {
        auto* stored = message.mutable_piecewise_linear()->add_break_point();
        stored->set_control_position(point.position);
        stored->mutable_value()->set_int_value(point.value);
        stored->set_detent(point.detent);
    }
    for(int step : quantization)
        message.add_quantization(step);
    auto taper = std::make_unique<PiecewiseLinearParameterControlTaper>();
    taper->Recall(message);
    return taper;
}

// Records the notifications it hears and runs an optional action inside the first callback.
class RecordingDescriptorListener : public ParameterDescriptor::Listener
{
public:
    void ParameterDescriptorChanged(const ParameterDescriptor* descriptor) override
    {
        // The call is recorded before the action runs, so an action that notifies again finds this
        // call already counted.
        changed.push_back(descriptor);
        if(onChanged)
            onChanged();
    }
    void ParameterDescriptorDeleted(const ParameterDescriptor* descriptor) override { deleted.push_back(descriptor); }

    std::vector<const ParameterDescriptor*> changed;
    std::vector<const ParameterDescriptor*> deleted;
    // Runs on each change notification while it is set. A test clears it to let the listener only
    // record.
    std::function<void()> onChanged;
};
} // namespace

// With n values a position p selects number floor(p * n), limited to the last one. For 0 ... 127,
// 0.5 * 128 = 64 and 0.992 * 128 = 126.98, which gives 126.
TEST(ParameterDescriptor, PlainRangeGivesEveryValueAnEqualShareOfTheTravel)
{
    struct Case
    {
        const char* name;
        int min;
        int max;
        // May lie outside 0 ... 1 or be no number at all. The result is then the nearer end, and
        // the minimum for NaN.
        float position;
        int value;
    };
    // The whole int range has 2^32 values, one more than an unsigned 32-bit count can hold. A
    // maximum below the minimum gives the minimum.
    const Case cases[] = {
        {"start", 0, 127, 0.0f, 0},
        {"end", 0, 127, 1.0f, 127},
        {"middle", 0, 127, 0.5f, 64},
        {"last share starts at 127/128", 0, 127, 127.0f / 128.0f, 127},
        {"just before the last share", 0, 127, 0.992f, 126},
        {"below the travel", 0, 127, -0.5f, 0},
        {"beyond the travel", 0, 127, 1.5f, 127},
        {"NaN", 0, 127, kNaN, 0},
        {"bipolar middle", -10, 10, 0.5f, 0},
        {"one value", 5, 5, 0.7f, 5},
        {"whole int range, start", kIntMin, kIntMax, 0.0f, kIntMin},
        {"whole int range, end", kIntMin, kIntMax, 1.0f, kIntMax},
        {"maximum below minimum", 10, 5, 0.5f, 10},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ValueAt(IntRangeDescriptor(c.min, c.max), c.position), c.value);
    }
}

// The way back divides by the number of steps, not of values: 64 in 0 ... 127 sits at 64 / 127. A
// range of one value, or a reversed one, has no steps to divide by and gives 0.
TEST(ParameterDescriptor, PlainRangeMapsValuesLinearlyAfterClamping)
{
    struct Case
    {
        const char* name;
        int min;
        int max;
        // Kinds other than integers are read as 0 and then clamped, so the text 15 in 10 ... 20
        // ends at the minimum and not in the middle.
        ParameterValue value;
        float position;
    };
    const Case cases[] = {
        {"inside", 0, 127, ParameterValue::Int32(64), 64.0f / 127.0f},
        {"below", 0, 127, ParameterValue::Int32(-5), 0.0f},
        {"above", 0, 127, ParameterValue::Int32(500), 1.0f},
        {"bipolar zero", -10, 10, ParameterValue::Int32(0), 0.5f},
        {"one value", 5, 5, ParameterValue::Int32(5), 0.0f},
        {"whole int range", kIntMin, kIntMax, ParameterValue::Int32(kIntMax), 1.0f},
        {"maximum below minimum", 10, 5, ParameterValue::Int32(7), 0.0f},
        {"float counts as 0", -10, 10, ParameterValue::Float(8.0f), 0.5f},
        {"text counts as 0, then clamped", 10, 20, ParameterValue::String("15"), 0.0f},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(IntRangeDescriptor(c.min, c.max).TransformValueToControlPosition(c.value), c.position);
    }
}

// Holds while a float position resolves a value's share of the travel: for ranges of a few thousand values.
TEST(ParameterDescriptor, EveryValueSurvivesTheTripThroughItsControlPosition)
{
    // The position v / (n - 1) times n values is v + v / (n - 1), which lies between v and v + 1
    // and is cut to v. For 64 in 0 ... 127 that is 64.5. The maximum lands on n and is limited to
    // the last value.
    for(const auto& [min, max] : {std::pair{0, 127}, std::pair{-1000, 1000}, std::pair{0, 4000}})
    {
        const IntRangeDescriptor descriptor(min, max);
        for(int v = min; v <= max; ++v)
            ASSERT_EQ(ValueAt(descriptor, descriptor.TransformValueToControlPosition(ParameterValue::Int32(v))), v)
                << "range " << min << " ... " << max;
    }
}

TEST(ParameterDescriptor, AllowedValuesShareTheTravelAndAreNotQuantized)
{
    IntRangeDescriptor descriptor(1, 8);
    descriptor.WithAllowedValues({1, 2, 4, 8});

    const std::pair<float, int> positions[] = {{0.0f, 1}, {0.26f, 2}, {0.6f, 4}, {1.0f, 8}, {2.0f, 8}};
    for(const auto& [position, value] : positions)
    {
        EXPECT_EQ(ValueAt(descriptor, position), value) << position;
        EXPECT_EQ(ValueAt(descriptor, position, true), value) << position;
    }

    // The position of the first allowed value not below the (clamped) value.
    const std::pair<int, float> values[] = {{3, 2.0f / 3.0f}, {1, 0.0f}, {8, 1.0f}, {100, 1.0f}, {-4, 0.0f}};
    for(const auto& [value, position] : values)
        EXPECT_FLOAT_EQ(descriptor.TransformValueToControlPosition(ParameterValue::Int32(value)), position) << value;

    IntRangeDescriptor single(0, 100);
    single.WithAllowedValues({42});
    EXPECT_EQ(ValueAt(single, 0.9f), 42);
    // A list with one entry has no steps between entries, so the position is 0.
    EXPECT_FLOAT_EQ(single.TransformValueToControlPosition(ParameterValue::Int32(42)), 0.0f);

    // A taper-less list on a wide range is still not quantized.
    IntRangeDescriptor wide(0, 100000);
    wide.WithAllowedValues({12349, 50000});
    // Without the list this range would be quantized in steps of 100, and 12349 would become
    // 12300, which isn't an allowed value.
    EXPECT_EQ(ValueAt(wide, 0.1f, true), 12349);
}

// The step is the first of a series of round numbers that isn't below the travel's resolution
// times the scale. The result is the nearest multiple of it, and the ends of the range stay
// reachable.
TEST(ParameterDescriptor, QuantizationSnapsToAStepThatSuitsTheControlResolution)
{
    const IntRangeDescriptor wide(0, 100000);          // 99.9 units per 1001st of the travel: steps of 100
    const IntRangeDescriptor bipolar(-100000, 100000); // 199.8 units: steps of 500
    struct Case
    {
        const char* name;
        // A reference to a temporary works in the last row: brace initialization of the table
        // keeps that descriptor alive as long as the table.
        const IntRangeDescriptor& descriptor;
        int value;
        // Stretches the resolution: 99.9 * 10 leads to steps of 1000, while 99.9 * 0.005 is below
        // one unit and leaves the value as it is.
        float scale;
        int quantized;
    };
    // With steps of 500, -12249 is 24.498 steps below zero and goes to -12000; -12250 is exactly
    // 24.5 and goes to -12500.
    const Case cases[] = {
        {"rounds down", wide, 12349, 1.0f, 12300},
        {"rounds a half up", wide, 12350, 1.0f, 12400},
        {"start stays exact", wide, 0, 1.0f, 0},
        {"end stays exact", wide, 100000, 1.0f, 100000},
        {"rounding stops at the end", wide, 99990, 1.0f, 100000},
        {"fine control does not quantize", wide, 12349, 0.005f, 12349},
        {"coarse control quantizes to 1000", wide, 12349, 10.0f, 12000},
        {"negative below a half", bipolar, -12249, 1.0f, -12000},
        {"negative half goes away from zero", bipolar, -12250, 1.0f, -12500},
        {"small range is never quantized", IntRangeDescriptor(0, 127), 63, 1.0f, 63},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuantizedAtValue(c.descriptor, c.value, c.scale), c.quantized);
    }
}

TEST(ParameterDescriptor, TaperMapsPositionsAndItsQuantizationTableChoosesTheStep)
{
    // The flat zone ends at 0.55, so 0.7 is a third of the way through the upper part and gives
    // 33. The value 50 sits halfway between 0.55 and 1, at 0.775.
    const auto centred = MakeTaper({{0.0f, -100, 0.0f}, {0.5f, 0, 0.1f}, {1.0f, 100, 0.0f}});
    IntRangeDescriptor descriptor(-100, 100);
    // The descriptor borrows the pointer; the taper is declared before it and so outlives it.
    descriptor.WithTaper(centred.get());
    EXPECT_EQ(ValueAt(descriptor, 0.52f), 0);
    EXPECT_EQ(ValueAt(descriptor, 0.7f), 33);
    // At scale 2 the zone grows to 0.4 ... 0.6 and takes in 0.41. At scale 1 that position would
    // lie below the zone and give a negative value.
    EXPECT_EQ(ValueAt(descriptor, 0.41f, false, 2.0f), 0); // scale widens the flat zone
    EXPECT_FLOAT_EQ(descriptor.TransformValueToControlPosition(ParameterValue::Int32(50)), 0.775f);
    // The value is clamped into the range before the taper sees it.
    EXPECT_FLOAT_EQ(descriptor.TransformValueToControlPosition(ParameterValue::Int32(1000)), 1.0f);

    // With a quantization table the taper's step is used: the smallest entry not below 99 units.
    const auto stepped = MakeTaper({{0.0f, 0, 0.0f}, {1.0f, 100000, 0.0f}}, {10, 250, 5000});
    IntRangeDescriptor withTable(0, 100000);
    withTable.WithTaper(stepped.get());
    // The entry 10 is too fine, so the step is 250: 12349 is 49.4 steps and goes to 49 * 250,
    // while 12375 is 49.5 steps and goes to 50 * 250.
    EXPECT_EQ(QuantizedAtValue(withTable, 12349), 12250);
    EXPECT_EQ(QuantizedAtValue(withTable, 12375), 12500);

    // A rounded value stays within the segment the position fell into (values 0 ... 1004, steps of 5).
    const auto segmented = MakeTaper({{0.0f, 0, 0.0f}, {0.5f, 1004, 0.0f}, {1.0f, 100000, 0.0f}});
    IntRangeDescriptor withSegments(0, 100000);
    withSegments.WithTaper(segmented.get());
    // The nearest multiple of 5 is 1005, which lies in the next segment, so the result is held at
    // the segment's end, 1004.
    EXPECT_EQ(QuantizedAtValue(withSegments, 1003), 1004);
    EXPECT_EQ(QuantizedAtValue(withSegments, 502), 500);
}

// A fine step adds plain units. A coarse step uses the multiplier if it isn't 1 or the range has
// fewer than 250 values; otherwise it moves the control by 1 / 250 and maps the new position with
// quantization.
TEST(ParameterDescriptor, RelativeStepsMoveByUnitsOrByAFractionOfTheTravel)
{
    struct Case
    {
        const char* name;
        int min;
        int max;
        // A value of 1 leaves the choice to the size of the range: 250 values use the travel.
        int coarseMultiplier;
        int value;
        int steps;
        bool coarse;
        int result;
    };
    // For 1003 in 0 ... 2499 the position 0.40136 becomes 0.40536, which selects 1013 and is
    // rounded to 1015. Moves by units aren't clipped to the range, but they stop at the ends of
    // int.
    const Case cases[] = {
        {"fine", 0, 127, 1, 10, 3, false, 13},
        {"fine is not clipped", 0, 127, 1, 10, -20, false, -10},
        {"fine saturates", 0, 127, 1, kIntMax, 1, false, kIntMax},
        {"coarse on 250 values: a 250th of the travel", 0, 249, 1, 100, 1, true, 101},
        {"coarse on 2500 values: a 250th, quantized to 5", 0, 2499, 1, 1003, 1, true, 1015},
        {"coarse down", 0, 2499, 1, 1000, -1, true, 990},
        {"coarse stops at the end of the travel", 0, 2499, 1, 2499, 3, true, 2499},
        {"coarse on 249 values: the multiplier", 0, 248, 10, 100, 1, true, 110},
        {"coarse with a multiplier ignores the travel", 0, 2499, 10, 1003, 1, true, 1013},
        {"coarse multiplier saturates", 0, 248, 10, kIntMin + 5, -1, true, kIntMin},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IntRangeDescriptor descriptor(c.min, c.max);
        descriptor.WithCoarseMultiplier(c.coarseMultiplier);
        EXPECT_EQ(descriptor.GetValueWithRelativeSteps(ParameterValue::Int32(c.value), c.steps, c.coarse),
                  ParameterValue::Int32(c.result));
    }
}

TEST(ParameterDescriptor, ValidValuesListTheAcceptedIntegersOfTheRange)
{
    // The old entry must vanish: the call replaces the contents of the vector.
    std::vector<ParameterValue> values{ParameterValue::String("stale")};
    EXPECT_TRUE(EvenValuesDescriptor(0, 6).GetValidValues(values));
    const std::vector<ParameterValue> even{ParameterValue::Int32(0), ParameterValue::Int32(2), ParameterValue::Int32(4),
                                           ParameterValue::Int32(6)};
    EXPECT_EQ(values, even);

    // An empty range is a success with nothing in it, unlike the refusal below, which returns
    // false.
    EXPECT_TRUE(IntRangeDescriptor(5, 4).GetValidValues(values));
    EXPECT_TRUE(values.empty());

    // The range ends at the largest int, so a loop that counts past its last value would overflow
    // and not end.
    EXPECT_TRUE(IntRangeDescriptor(kIntMax - 1, kIntMax).GetValidValues(values));
    EXPECT_EQ(values.size(), 2u);

    // Too many to list: refused rather than exhausting memory.
    values.assign(3, ParameterValue::Int32(1));
    // False tells the caller that the empty list doesn't mean that no value is valid.
    EXPECT_FALSE(IntRangeDescriptor(kIntMin, kIntMax).GetValidValues(values));
    EXPECT_TRUE(values.empty());
}

// Shows what a subclass gets when it overrides little: full undo and smoothing, no modulation, and
// modulation bounds equal to the value bounds.
TEST(ParameterDescriptor, BaseBehaviourDescribesAPlainUnmodulatedValue)
{
    IntRangeDescriptor numeric(-3, 9);
    EXPECT_EQ(numeric.GetMinValueAsParameterValue(), ParameterValue::Int32(-3));
    EXPECT_EQ(numeric.GetMaxValueAsParameterValue(), ParameterValue::Int32(9));
    EXPECT_EQ(numeric.GetMinValueForModulation(), -3);
    EXPECT_EQ(numeric.GetMaxValueForModulation(), 9);
    EXPECT_TRUE(numeric.ShouldSmooth());
    EXPECT_TRUE(numeric.AllowUndo());
    EXPECT_FALSE(numeric.CanModulate());
    EXPECT_EQ(numeric.GetModulationIntensityDescriptor(), nullptr);
    EXPECT_EQ(numeric.GetControlTaper(), nullptr);
    EXPECT_STREQ(numeric.GetValueGroupName(0), "");
    EXPECT_EQ(numeric.GetNumValueGroups(), 0);
    EXPECT_EQ(numeric.GetAssociatedDatabaseTypes(), nullptr);

    // Clipping, validity and storage leave values alone in the base.
    ParameterValue outside = ParameterValue::Int32(500);
    // The base accepts 500 in -3 ... 9. Clipping and validity come with subclasses such as
    // IntParameterDescriptor.
    numeric.ClipValue(outside);
    EXPECT_EQ(outside, ParameterValue::Int32(500));
    EXPECT_TRUE(numeric.IsValidValue(outside));
    const ParameterValue text = ParameterValue::String(std::string(70, 't'));
    EXPECT_EQ(numeric.ConvertValueToStorage(text), text);
    EXPECT_EQ(numeric.ConvertValueFromStorage(text), text);

    // Lists and toggles have no values in between, so smoothing is off for those types.
    EXPECT_FALSE(IntRangeDescriptor(0, 1).WithType(ParameterDescriptor::StringList).ShouldSmooth());
    EXPECT_FALSE(IntRangeDescriptor(0, 1).WithType(ParameterDescriptor::Toggle).ShouldSmooth());
}

TEST(ParameterDescriptor, DummyDescriptorStandsForNoValue)
{
    const DummyParameterDescriptor& dummy = DummyParameterDescriptor::sInstance;
    EXPECT_STREQ(dummy.GetName(), "Dummy");
    // The id 0 lies outside the registry, whose ids start at 2.
    EXPECT_EQ(dummy.GetId(), 0u);
    EXPECT_EQ(dummy.GetParameterType(), ParameterDescriptor::NumericInt);
    // Text, values and positions all come out as the same nothing: the integer 0 or an empty
    // string.
    EXPECT_EQ(dummy.ConvertTextToValue("12"), ParameterValue::Int32(0));
    EXPECT_EQ(dummy.ConvertValueToText(ParameterValue::Int32(12)), "");
    EXPECT_EQ(dummy.GetMinValue(), 0);
    EXPECT_EQ(dummy.GetMaxValue(), 0);
    EXPECT_EQ(ValueAt(dummy, 0.8f, true), 0);
}

// Notify takes a pointer to the listener method to call, so the same walk can serve different
// messages.
TEST(ParameterDescriptor, NotifyReachesEveryListenerOnce)
{
    RecordingDescriptorListener first;
    RecordingDescriptorListener second;
    IntRangeDescriptor descriptor(0, 1);
    descriptor.AddListener(&first);
    descriptor.AddListener(&second);
    // The second registration of the same listener adds nothing; it still hears one call per
    // notification.
    descriptor.AddListener(&first);
    descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    EXPECT_EQ(first.changed, std::vector<const ParameterDescriptor*>{&descriptor});
    EXPECT_EQ(second.changed.size(), 1u);

    descriptor.RemoveListener(&second);
    descriptor.RemoveListener(&second); // not listed: nothing happens
    descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    EXPECT_EQ(first.changed.size(), 2u);
    EXPECT_EQ(second.changed.size(), 1u);
}

// During a walk a removal only empties its slot and an addition goes to the end, beyond what this
// walk visits. The listeners behind a removed one keep their places and aren't skipped.
TEST(ParameterDescriptor, ListenersMayChangeTheListDuringANotification)
{
    RecordingDescriptorListener leaving;
    RecordingDescriptorListener joining;
    RecordingDescriptorListener removedByOther;
    RecordingDescriptorListener remover;
    IntRangeDescriptor descriptor(0, 1); // destroyed first: it tells its listeners
    // The listener takes itself off the list from inside its own callback. The remover, next in
    // line, must still be called.
    leaving.onChanged = [&] { descriptor.RemoveListener(&leaving); };
    remover.onChanged = [&]
    {
        descriptor.RemoveListener(&removedByOther);
        descriptor.AddListener(&joining);
    };
    // The order matters: the remover has to come before the listener it removes.
    descriptor.AddListener(&leaving);
    descriptor.AddListener(&remover);
    descriptor.AddListener(&removedByOther);

    descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    EXPECT_EQ(leaving.changed.size(), 1u);
    EXPECT_EQ(removedByOther.changed.size(), 0u); // nulled before the walk reached it
    EXPECT_EQ(joining.changed.size(), 0u);        // added during the walk: hears the next one

    // Without this the second notification would run the removal and the addition again.
    remover.onChanged = nullptr;
    descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    EXPECT_EQ(leaving.changed.size(), 1u);
    EXPECT_EQ(remover.changed.size(), 2u);
    EXPECT_EQ(joining.changed.size(), 1u);
    EXPECT_EQ(removedByOther.changed.size(), 0u);
}

// The slots emptied by a removal may be closed up only after the outermost walk has ended. Closing
// them up inside would shift the last listener under the outer walk, which would then miss it.
TEST(ParameterDescriptor, NestedNotificationsKeepTheOuterWalkIntact)
{
    RecordingDescriptorListener outer;
    RecordingDescriptorListener middle;
    RecordingDescriptorListener last;
    IntRangeDescriptor descriptor(0, 1);
    // Limits the nesting to one level; the inner notification calls the same listener again and
    // would otherwise recurse without end.
    bool nested = false;
    outer.onChanged = [&]
    {
        if(nested)
            return;
        nested = true;
        descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
        descriptor.RemoveListener(&middle); // inside the outer walk: only nulled
    };
    descriptor.AddListener(&outer);
    descriptor.AddListener(&middle);
    descriptor.AddListener(&last);

    descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    // One call comes from the outer walk and one from the walk it started.
    EXPECT_EQ(outer.changed.size(), 2u);
    EXPECT_EQ(middle.changed.size(), 1u); // heard the nested walk only
    EXPECT_EQ(last.changed.size(), 2u);   // heard both, in spite of the removal before it

    // The third notification runs without nesting and shows that the list is in order again after
    // the removal.
    outer.onChanged = nullptr;
    descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    EXPECT_EQ(outer.changed.size(), 3u);
    EXPECT_EQ(middle.changed.size(), 1u);
    EXPECT_EQ(last.changed.size(), 3u);
}

TEST(ParameterDescriptor, DestructionTellsTheListenersItIsDeleted)
{
    RecordingDescriptorListener staying;
    RecordingDescriptorListener gone;
    const ParameterDescriptor* address = nullptr;
    {
        // The inner scope ends the descriptor's life while both listeners still exist to be told.
        IntRangeDescriptor descriptor(0, 1);
        // Kept for comparing addresses after the descriptor is gone; it isn't followed there.
        address = &descriptor;
        descriptor.AddListener(&staying);
        descriptor.AddListener(&gone);
        // A listener that left earlier must not hear of the deletion either.
        descriptor.RemoveListener(&gone);
    }
    EXPECT_EQ(staying.deleted, std::vector<const ParameterDescriptor*>{address});
    EXPECT_TRUE(staying.changed.empty());
    EXPECT_TRUE(gone.deleted.empty());
}

// One thread adds and removes listeners while this one notifies. The list needs its own locking
// for that, and the listener that stays must not miss a round.
TEST(ParameterDescriptor, ListenersCanBeAddedAndRemovedWhileAnotherThreadNotifies)
{
    RecordingDescriptorListener steady;
    IntRangeDescriptor descriptor(0, 1);
    descriptor.AddListener(&steady);
    constexpr int kRounds = 2000;

    // Atomic, because the editor thread reads it while this thread writes it.
    std::atomic<bool> stop{false};
    std::thread editor(
        [&]
        {
            // The editor only adds and removes these. Their recorded calls are written by the
            // notifying thread.
            std::vector<RecordingDescriptorListener> transient(4);
            while(!stop.load())
                for(RecordingDescriptorListener& listener : transient)
                {
                    descriptor.AddListener(&listener);
                    descriptor.RemoveListener(&listener);
                }
        });
    // The transient listeners outlive every notification (joined below), so a late call is harmless.
    for(int i = 0; i < kRounds; ++i)
        descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    // Set after the last notification, so the editor's listeners are destroyed when no call to
    // them can be under way.
    stop = true;
    editor.join();
    EXPECT_EQ(steady.changed.size(), (size_t) kRounds);
}

using Orvane::BasicParameterDescriptor;
using Orvane::DecimalNumberParameterTextConverter;
using Orvane::IntegerNumberParameterTextConverter;
using Orvane::ScaledValueParameterDescriptor;
using Orvane::ScaledValueParameterDescriptorSupport;

// The divisor sets both the scale and the number of decimals: 10 shows one, 100 two, 1000 three
// and 50 two. The plus sign is shown for values above 0 and not for 0 itself.
TEST(DecimalNumberParameterTextConverter, ShowsAndReadsDecimalFractions)
{
    struct Case
    {
        int divisor;
        bool showPlus;
        int value;
        const char* text;
    };
    // Minus 3 tenths must keep its sign although its whole part is 0, and 25 of 50 is shown as
    // 0.50.
    const Case toText[] = {
        {10, true, 15, "+1.5"}, {10, true, -3, "-0.3"},      {10, true, 0, "0.0"},      {1, true, 7, "+7"},
        {1, false, -7, "-7"},   {100, false, 4000, "40.00"}, {1000, true, 1, "+0.001"}, {50, false, 25, "0.50"},
    };
    for(const Case& c : toText)
    {
        SCOPED_TRACE(std::to_string(c.divisor) + " " + std::to_string(c.value));
        EXPECT_EQ(DecimalNumberParameterTextConverter(c.divisor, c.showPlus).ConvertValueToText(c.value), c.text);
    }

    struct ReadCase
    {
        int divisor;
        const char* text;
        int value;
    };
    const int intMax = std::numeric_limits<int>::max();
    const int intMin = std::numeric_limits<int>::min();
    // The text is read as a fraction, multiplied by the divisor and rounded. Grouping commas are
    // skipped, so 1,234.5 times 1000 is 1234500. Letters after a number make the whole text
    // invalid and give 0.
    const ReadCase fromText[] = {
        {10, "2.25", 22}, // 22.5 goes to the even neighbour
        {10, "2.35", 24}, // 23.5 in float goes to 24
        {10, "+1.5", 15},      {10, " -0.3 ", -3}, {1000, "1,234.5", 1234500}, {10, "abc", 0},
        {10, "1.5abc", 0},     {10, "", 0},        {10, "1e30", intMax}, // beyond the int range: held at its end, never
                                                                         // wrapped to the other
        {10, "-1e30", intMin},
    };
    for(const ReadCase& c : fromText)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecimalNumberParameterTextConverter(c.divisor, false).ConvertTextToValue(c.text), c.value);
    }
}

// Unlike the decimal converter, this one stops at the first character that isn't a digit and keeps
// what it has read, so text after the number does no harm.
TEST(IntegerNumberParameterTextConverter, ShowsDigitsAndReadsTheLeadingInteger)
{
    // The template argument decides on the plus sign in the output; reading is the same for both.
    const auto& plain = IntegerNumberParameterTextConverter<false>::Instance;
    const auto& signedText = IntegerNumberParameterTextConverter<true>::Instance;
    EXPECT_EQ(plain.ConvertValueToText(5), "5");
    EXPECT_EQ(plain.ConvertValueToText(-5), "-5");
    EXPECT_EQ(signedText.ConvertValueToText(5), "+5");
    EXPECT_EQ(signedText.ConvertValueToText(0), "0");
    EXPECT_EQ(signedText.ConvertValueToText(-5), "-5");

    struct Case
    {
        const char* text;
        int value;
    };
    // 4294967297 is 2^32 + 1, so the low 32 bits are 1. The decimal converter would hold such a
    // number at the end of the int range instead.
    const Case cases[] = {
        {"  -12abc", -12}, {"abc", 0}, {"", 0}, {"+7", 7}, {"4294967297", 1}, // truncated to 32 bits
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plain.ConvertTextToValue(c.text), c.value);
        EXPECT_EQ(signedText.ConvertTextToValue(c.text), c.value);
    }
}

// Storing divides the internal integer by N; recalling multiplies by N and rounds, with halves
// going to the even neighbour. 0.25 gives 2 and 0.75 gives 8.
TEST(ScaledFloatParameterStorageConverter, StoresTheRealQuantityAndRecallsTheNearestInt)
{
    const auto& tenths = ScaledValueParameterDescriptorSupport<10>::sParameterStorageConverter;
    const auto& halves = ScaledValueParameterDescriptorSupport<2>::sParameterStorageConverter;
    // The bounds are real quantities, so the internal range is -10000 ... 10000.
    const ScaledValueParameterDescriptor<10> descriptor("Tenths", -1000, 1000, false, nullptr, false, false);
    struct Case
    {
        const char* name;
        ParameterValue stored;
        ParameterValue recalled;
    };
    // A stored value that isn't a float counts as 0, and so does NaN. A value too large for an int
    // is held at the largest one, since converting it directly would be undefined.
    const Case cases[] = {
        {"0.25 is 2.5, to even", ParameterValue::Float(0.25f), ParameterValue::Int32(2)},
        {"0.75 is 7.5, to even", ParameterValue::Float(0.75f), ParameterValue::Int32(8)},
        {"negative", ParameterValue::Float(-1.5f), ParameterValue::Int32(-15)},
        {"another kind", ParameterValue::Int32(3), ParameterValue::Int32(0)},
        {"huge", ParameterValue::Float(1e30f), ParameterValue::Int32(std::numeric_limits<int>::max())},
        {"not a number", ParameterValue::Float(std::numeric_limits<float>::quiet_NaN()), ParameterValue::Int32(0)},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tenths.ConvertValueFromStorage(descriptor, c.stored), c.recalled);
    }
    EXPECT_EQ(tenths.ConvertValueToStorage(descriptor, ParameterValue::Int32(-15)), ParameterValue::Float(-1.5f));
    // In this direction an integer is expected, so the float 2 counts as 0.
    EXPECT_EQ(tenths.ConvertValueToStorage(descriptor, ParameterValue::Float(2.0f)), ParameterValue::Float(0.0f));
    // The factor comes from the converter and not from the descriptor passed in: with N = 2 the
    // value 3 is stored as 1.5, although the descriptor uses tenths.
    EXPECT_EQ(halves.ConvertValueToStorage(descriptor, ParameterValue::Int32(3)), ParameterValue::Float(1.5f));
    EXPECT_EQ(halves.ConvertValueFromStorage(descriptor, ParameterValue::Float(1.5f)), ParameterValue::Int32(3));
    // Through the descriptor the recalled value is clipped.
    EXPECT_EQ(descriptor.ConvertValueFromStorage(ParameterValue::Float(2000.0f)), ParameterValue::Int32(10000));
}

// The constructor takes bounds in real units and keeps them multiplied by N. With a null
// converter, texts have as many decimals as N = 100 calls for.
TEST(ScaledValueParameterDescriptor, TakesItsRangeTimesNAndItsTextsFromTheDefaultConverter)
{
    const ScaledValueParameterDescriptor<100> scaled("Scaled", -1.5f, 2.005f, true, nullptr, true, true);
    EXPECT_EQ(scaled.GetMinValue(), -150);
    EXPECT_EQ(scaled.GetMaxValue(), 201); // lroundf(200.5): halves away from zero
    // A coarse step is N units and so one whole real unit.
    EXPECT_EQ(scaled.GetCoarseChangeMultiplier(), 100);
    EXPECT_EQ(scaled.ConvertValueToText(ParameterValue::Int32(125)), "+1.25");
    EXPECT_EQ(scaled.ConvertTextToValue("0.5"), ParameterValue::Int32(50));
    EXPECT_EQ(scaled.ConvertValueToStorage(ParameterValue::Int32(125)), ParameterValue::Float(1.25f));
    EXPECT_TRUE(scaled.ShouldSmooth());
    // The intensity shows its values as the descriptor does.
    ASSERT_TRUE(scaled.CanModulate());
    // Texts of the intensity use the same divisor, so -10 reads as -0.10 and not as -10.
    EXPECT_EQ(scaled.GetModulationIntensityDescriptor()->ConvertValueToText(ParameterValue::Int32(-10)), "-0.10");

    const IntegerNumberParameterTextConverter<true>& own = IntegerNumberParameterTextConverter<true>::Instance;
    // A converter passed in replaces the default one for texts. With the second last flag off,
    // there is no intensity descriptor.
    const ScaledValueParameterDescriptor<1> withOwnText("Own", 0, 10, false, &own, false, false);
    EXPECT_EQ(withOwnText.ConvertValueToText(ParameterValue::Int32(3)), "+3");
    EXPECT_FALSE(withOwnText.CanModulate());
}

// The flag can turn smoothing off for a numeric value but can't turn it on for a toggle or a list.
TEST(BasicParameterDescriptor, SmoothsOnlyNumericValues)
{
    struct Case
    {
        ParameterDescriptor::ParameterType type;
        bool smooth;
        bool shouldSmooth;
    };
    const Case cases[] = {
        {ParameterDescriptor::NumericInt, true, true},
        {ParameterDescriptor::NumericInt, false, false},
        {ParameterDescriptor::Toggle, true, false},
        {ParameterDescriptor::StringList, true, false},
    };
    for(const Case& c : cases)
    {
        const BasicParameterDescriptor descriptor("Basic", 0, 1, nullptr, c.type, nullptr, false, c.smooth);
        EXPECT_EQ(descriptor.ShouldSmooth(), c.shouldSmooth) << c.type;
        EXPECT_EQ(descriptor.GetParameterType(), c.type);
    }
}

namespace
{
// The break points of a taper, through its stored form.
std::vector<std::pair<float, int>> ScaledTaperBreakPoints(const Orvane::PiecewiseLinearParameterControlTaper& taper)
{
    // Storing into a message and reading that back gives the points after rounding, as a peer
    // would receive them.
    VelkProtocolMessage::ControlTaper message;
    taper.Store(message);
    std::vector<std::pair<float, int>> points;
    for(const auto& point : message.piecewise_linear().break_point())
        points.emplace_back(point.control_position(),
                            ParameterValue(point.value(), ParameterValue::Type::Int32).GetInt32());
    return points;
}
} // namespace

// Three ranges take three forms: positive, symmetric around 0 and negative. The values must rise
// from one point to the next in each.
TEST(ExpPiecewiseControlTaper, PlacesItsBreakPointsOnAnExponentialCurve)
{
    const ScaledValueParameterDescriptor<1> frequency("Frequency", 10, 24000, false, nullptr, false, false);
    const ScaledValueParameterDescriptorSupport<1>::ExpPiecewiseControlTaper rising(frequency, 10, 24000, 3);
    // The expected numbers fit 11 * (24001 / 11)^x - 1. At x = 0.5 that is 11 * 46.71 - 1 = 512.8,
    // rounded to 513. A straight line would give about 12005 there.
    EXPECT_EQ(ScaledTaperBreakPoints(rising),
              (std::vector<std::pair<float, int>>{{0.0f, 10}, {0.25f, 74}, {0.5f, 513}, {0.75f, 3511}, {1.0f, 24000}}));
    EXPECT_FLOAT_EQ(rising.TransformValueToControlPosition(ParameterValue::Int32(513)), 0.5f);

    const ScaledValueParameterDescriptor<1> symmetric("Symmetric", -24, 24, true, nullptr, false, false);
    const ScaledValueParameterDescriptorSupport<1>::ExpPiecewiseControlTaper across(symmetric, -24, 24, 1);
    const auto points = ScaledTaperBreakPoints(across);
    ASSERT_EQ(points.size(), 9u);
    // The middle point is exactly 0, so the centre of the control selects the centre of the range.
    EXPECT_EQ(points[4], (std::pair<float, int>{0.5f, 0}));
    EXPECT_EQ(points.front(), (std::pair<float, int>{0.0f, -24}));
    EXPECT_EQ(points.back(), (std::pair<float, int>{1.0f, 24}));
    // Points 1, 2 and 3 are compared with 7, 6 and 5. The ends and the middle have been checked
    // above.
    for(size_t i = 1; i < 4; ++i)
        EXPECT_EQ(points[i].second, -points[8 - i].second) << "the halves mirror each other";
    EXPECT_FLOAT_EQ(across.TransformValueToControlPosition(ParameterValue::Int32(0)), 0.5f);

    const ScaledValueParameterDescriptor<10> falling("Falling", -100, -1, false, nullptr, false, false);
    const ScaledValueParameterDescriptorSupport<10>::ExpPiecewiseControlTaper below(falling, -100, -1, 1);
    const auto fallingPoints = ScaledTaperBreakPoints(below);
    ASSERT_EQ(fallingPoints.size(), 5u);
    // A curve for negative values has to be turned round; this catches one that falls along the
    // travel.
    for(size_t i = 1; i < fallingPoints.size(); ++i)
        EXPECT_GT(fallingPoints[i].second, fallingPoints[i - 1].second);
}

using Orvane::Context;
using Orvane::FixedStringListParameterDescriptor;
using Orvane::IntParameterDescriptor;
using Orvane::ModulationIntensityParameterDescriptor;
using Orvane::ParameterDescriptorMap;
using Orvane::StringParameterDescriptor;

namespace
{
/** An int descriptor over a fixed range whose modulation range can be set, and which can reach the contexts. */
class ServerRangeDescriptor : public IntParameterDescriptor
{
public:
    // The flag decides whether Notify also reaches the listeners of active contexts.
    ServerRangeDescriptor(int minimum, int maximum, bool reachContexts = false)
        : IntParameterDescriptor("Range"), minimum(minimum), maximum(maximum)
    {
        // Set in the body because the flag belongs to a base class and can't stand in this class's
        // initializer list.
        notifyContexts = reachContexts;
    }
    int GetMinValue() const override { return minimum; }
    int GetMaxValue() const override { return maximum; }

    // Open to the tests, which may move a bound after construction. Doing so tells nobody; the
    // test has to notify or refresh by itself.
    int minimum;
    int maximum;
};

/** Counts the notifications it hears per descriptor. */
class CountingDescriptorListener : public ParameterDescriptor::Listener
{
public:
    // The descriptors are kept in the order heard, so a test can check who notified as well as how
    // often.
    void ParameterDescriptorChanged(const ParameterDescriptor* descriptor) override { heard.push_back(descriptor); }
    std::vector<const ParameterDescriptor*> heard;
};
} // namespace

// Ids rise by one per descriptor created and aren't given out again after a deletion, so an old id
// can't come to mean another descriptor.
TEST(ParameterDescriptorMap, IdsStartAtTwoAreNeverReusedAndAreCountedApartFromObjects)
{
    ParameterDescriptorMap* registry = ParameterDescriptorMap::GetInstance();
    ASSERT_NE(registry, nullptr);
    // The static descriptors registered first, from 2 on, on the fresh registry.
    const auto* first = registry->FindObjectIf([](Orvane::ServerParameterDescriptor*) { return true; });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetId(), 2u);
    EXPECT_EQ(registry->FindObject(0), nullptr);
    EXPECT_EQ(registry->FindObject(1), nullptr);

    auto a = std::make_unique<ServerRangeDescriptor>(0, 1);
    // Saved now, because the id is needed after the descriptor is gone.
    const uint64_t idOfA = a->GetId();
    EXPECT_EQ(registry->FindObject(idOfA), a.get());
    {
        // A server object made between two descriptors takes no descriptor id.
        Context context;
        // Objects count their ids separately. If they shared the counter, the next descriptor
        // would get idOfA + 2.
        ServerObjectTest::TestRoot object(&context, "between");
        ServerRangeDescriptor b(0, 1);
        EXPECT_EQ(b.GetId(), idOfA + 1);
    }
    a.reset();
    EXPECT_EQ(registry->FindObject(idOfA), nullptr);
    // Two descriptors have been destroyed by now, yet neither of their ids comes back.
    ServerRangeDescriptor c(0, 1);
    EXPECT_EQ(c.GetId(), idOfA + 2);
}

// Three contexts cover the choices: active with a listener, inactive with one, and active without
// one, which the walk has to pass over.
TEST(ServerParameterDescriptor, NotifyReachesOwnListenersAndWithTheFlagTheActiveContextsListeners)
{
    Context active;
    Context inactive;
    Context withoutListener;
    CountingDescriptorListener own;
    CountingDescriptorListener ofActive;
    CountingDescriptorListener ofInactive;
    active.SetActive(true);
    active.SetDescriptorListener(&ofActive);
    inactive.SetDescriptorListener(&ofInactive);
    withoutListener.SetActive(true);

    ServerRangeDescriptor plain(0, 1, false);
    ServerRangeDescriptor reaching(0, 1, true);
    plain.AddListener(&own);
    reaching.AddListener(&own);

    plain.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    reaching.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    // Both descriptors reach their own listeners, whatever the flag says; the flag only adds the
    // contexts.
    EXPECT_EQ(own.heard, (std::vector<const ParameterDescriptor*>{&plain, &reaching}));
    EXPECT_EQ(ofActive.heard, (std::vector<const ParameterDescriptor*>{&reaching}));
    EXPECT_TRUE(ofInactive.heard.empty());

    // A context that is gone is no longer reached.
    {
        Context shortLived;
        CountingDescriptorListener ofShortLived;
        shortLived.SetActive(true);
        shortLived.SetDescriptorListener(&ofShortLived);
        reaching.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
        EXPECT_EQ(ofShortLived.heard.size(), 1u);
        // The listener was declared after the context and is destroyed before it, so the context
        // must drop the pointer first.
        shortLived.SetDescriptorListener(nullptr);
    }
    reaching.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    // One call from the first round, one while the short-lived context existed and one after it
    // was gone.
    EXPECT_EQ(ofActive.heard.size(), 3u);
    plain.RemoveListener(&own);
    reaching.RemoveListener(&own);
}

// The conversions clip as well, to text and from text, to storage and from storage, so a value
// outside the range doesn't leave the descriptor through any of them.
TEST(IntParameterDescriptor, ClipsTextAndValuesIntoItsRange)
{
    const ServerRangeDescriptor descriptor(0, 127);
    struct Case
    {
        const char* name;
        ParameterValue value;
        ParameterValue clipped;
    };
    // Values of another kind are read as 0 before they are clipped, and the result is an integer
    // in each case.
    const Case cases[] = {
        {"inside", ParameterValue::Int32(64), ParameterValue::Int32(64)},
        {"above", ParameterValue::Int32(200), ParameterValue::Int32(127)},
        {"below", ParameterValue::Int32(-5), ParameterValue::Int32(0)},
        {"a float counts as 0", ParameterValue::Float(55.5f), ParameterValue::Int32(0)},
        {"a text counts as 0", ParameterValue::String("99"), ParameterValue::Int32(0)},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParameterValue value = c.value;
        descriptor.ClipValue(value);
        EXPECT_EQ(value, c.clipped);
    }
    EXPECT_EQ(descriptor.ConvertTextToValue("300"), ParameterValue::Int32(127));
    EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int32(200)), "127");
    EXPECT_EQ(descriptor.ConvertValueFromStorage(ParameterValue::Int32(-9)), ParameterValue::Int32(0));
    EXPECT_EQ(descriptor.ConvertValueToStorage(ParameterValue::Int32(500)), ParameterValue::Int32(127));
    EXPECT_TRUE(descriptor.IsValidValue(ParameterValue::Int32(127)));
    // 127 is the last accepted value; validity tests the same bounds that clipping uses.
    EXPECT_FALSE(descriptor.IsValidValue(ParameterValue::Int32(128)));
    EXPECT_EQ(descriptor.GetParameterType(), ParameterDescriptor::NumericInt);
}

// The intensity reaches from minus the span to plus the span, so it can move the target from one
// end to the other. The magnitude is the larger distance of a bound from 0: for -850 ... 60 the
// span is 910 and the magnitude 850.
TEST(ModulationIntensityParameterDescriptor, SpansTheTargetsModulationRangeBothWays)
{
    struct Case
    {
        int targetMin;
        int targetMax;
        int min;
        int max;
        unsigned magnitude;
        // The inverse and both normalized bounds are 0 for an empty target range, which avoids a
        // division by 0.
        double inverse;
        float normalizedMin;
        float normalizedMax;
    };
    const Case cases[] = {
        {-24, 24, -48, 48, 24, 1.0 / 24, -1.0f, 1.0f},
        {0, 0, 0, 0, 0, 0.0, 0.0f, 0.0f},
        {0, 100, -100, 100, 100, 0.01, 0.0f, 1.0f},
        {-850, 60, -910, 910, 850, 1.0 / 850, -1.0f, 60.0f / 850},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.targetMin) + " ... " + std::to_string(c.targetMax));
        const ServerRangeDescriptor target(c.targetMin, c.targetMax);
        // The two null arguments make the intensity take over the target's text and storage
        // converters, as checked below.
        const ModulationIntensityParameterDescriptor intensity(&target, nullptr, nullptr, 7);
        EXPECT_EQ(intensity.GetMinValue(), c.min);
        EXPECT_EQ(intensity.GetMaxValue(), c.max);
        EXPECT_EQ(intensity.GetMagnitude(), c.magnitude);
        EXPECT_DOUBLE_EQ(intensity.GetInverseMagnitude(), c.inverse);
        EXPECT_FLOAT_EQ(intensity.GetNormalizedMinimum(), c.normalizedMin);
        EXPECT_FLOAT_EQ(intensity.GetNormalizedMaximum(), c.normalizedMax);
        EXPECT_EQ(intensity.GetDefaultValue(), 7);
        EXPECT_STREQ(intensity.GetName(), "Range Modulation Intensity");
        EXPECT_EQ(intensity.GetTextConverter(), target.GetTextConverter());
        EXPECT_EQ(intensity.GetStorageConverter(), target.GetStorageConverter());
    }
}

// The intensity keeps numbers computed from its target and doesn't notice a changed bound by
// itself. Refresh computes them again: 48 - (-24) = 72, and the magnitude is 48.
TEST(ModulationIntensityParameterDescriptor, RefreshFollowsTheTargetAndNotifies)
{
    ServerRangeDescriptor target(-24, 24);
    ModulationIntensityParameterDescriptor intensity(&target, nullptr, nullptr, 0);
    CountingDescriptorListener listener;
    intensity.AddListener(&listener);
    target.maximum = 48;
    intensity.Refresh();
    EXPECT_EQ(intensity.GetMaxValue(), 72);
    EXPECT_EQ(intensity.GetMagnitude(), 48u);
    EXPECT_EQ(listener.heard, (std::vector<const ParameterDescriptor*>{&intensity}));
    // The listener is destroyed before the intensity, so it has to leave the list first.
    intensity.RemoveListener(&listener);
}

// The value is a position in the table. Outside the table the text is empty, and text that matches
// no entry reads as 0.
TEST(FixedStringListParameterDescriptor, ReadsAndShowsTheEntriesOfItsTable)
{
    static const char* const offOn[] = {"Off", "On"};
    const FixedStringListParameterDescriptor descriptor("Switch", offOn, 2, nullptr, true, 0);
    struct Case
    {
        ParameterValue value;
        const char* text;
    };
    // The float 1 isn't taken as entry 1: it counts as 0 and shows the first entry.
    const Case toText[] = {
        {ParameterValue::Int32(0), "Off"}, {ParameterValue::Int32(1), "On"},     {ParameterValue::Int32(2), ""},
        {ParameterValue::Int32(-1), ""},   {ParameterValue::Float(1.0f), "Off"},
    };
    for(const Case& c : toText)
        EXPECT_EQ(descriptor.ConvertValueToText(c.value), c.text) << c.value.ToString();
    EXPECT_EQ(descriptor.ConvertTextToValue("On"), ParameterValue::Int32(1));
    // The comparison is case-sensitive, so this text is as unknown as the next one.
    EXPECT_EQ(descriptor.ConvertTextToValue("on"), ParameterValue::Int32(0));
    EXPECT_EQ(descriptor.ConvertTextToValue("Maybe"), ParameterValue::Int32(0));
    // The longest entry decides: Off has three characters.
    EXPECT_EQ(descriptor.GetMaxTextLength(), 3);
    EXPECT_EQ(descriptor.GetParameterType(), ParameterDescriptor::StringList);
    EXPECT_FALSE(descriptor.ShouldSmooth());
    // The intensity of a list shows plain integers, not the list's texts.
    ASSERT_TRUE(descriptor.CanModulate());
    EXPECT_EQ(descriptor.GetModulationIntensityDescriptor()->ConvertValueToText(ParameterValue::Int32(1)), "1");
}

// The maximum is a length in characters, kept as the descriptor's maximum value, and 0 means no
// limit.
TEST(StringParameterDescriptor, CutsTextsLongerThanItsMaximum)
{
    struct Case
    {
        const char* name;
        int maximum;
        ParameterValue value;
        ParameterValue clipped;
    };
    const std::string longText(80, 'x');
    const Case cases[] = {
        {"ten characters, maximum 8", 8, ParameterValue::String("0123456789"), ParameterValue::String("01234567")},
        {"maximum 0 cuts nothing", 0, ParameterValue::String("0123456789"), ParameterValue::String("0123456789")},
        {"short enough", 8, ParameterValue::String("0123"), ParameterValue::String("0123")},
        {"a long text to a short one", 60, ParameterValue::String(longText),
         ParameterValue::String(std::string(60, 'x'))},
        {"another kind is left alone", 8, ParameterValue::Int32(123456789), ParameterValue::Int32(123456789)},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const StringParameterDescriptor descriptor("Text", c.maximum);
        // ClipValue changes its argument in place, so the constant case is copied first.
        ParameterValue value = c.value;
        descriptor.ClipValue(value);
        EXPECT_EQ(value, c.clipped);
    }
    const StringParameterDescriptor descriptor("Text", 8);
    EXPECT_EQ(descriptor.ConvertTextToValue("abc"), ParameterValue::String("abc"));
    // A value that isn't text shows as an empty string and isn't turned into digits.
    EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int32(5)), "");
    EXPECT_EQ(descriptor.GetMaxValue(), 8);
    EXPECT_EQ(descriptor.GetParameterType(), ParameterDescriptor::String);
}

using Orvane::ParameterDescriptorStorage;
using Message = VelkProtocolMessage::ParameterDescriptor;

namespace
{
// A storage whose owner hands its recalled taper out, as the client's descriptor proxies do.
class TaperedStorage : public ParameterDescriptorStorage
{
public:
    // Position mapping in the base class asks this method for a taper, so returning the recalled
    // one is enough to switch the mapping over. The storage keeps ownership.
    const ParameterControlTaper* GetControlTaper() const override { return GetStoredControlTaper().get(); }
};

// Adds a point to the message's taper and creates the taper if this is the first one. Callers pass
// the points from the start of the travel to its end.
void AddBreakPoint(Message& message, float position, int value, float detent)
{
    auto* point = message.mutable_control_taper()->mutable_piecewise_linear()->add_break_point();
    point->set_control_position(position);
    point->mutable_value()->set_int_value(value);
    point->set_detent(detent);
}

// The flat zone around 0.5 and the two group names give the tests something that a default
// descriptor wouldn't show.
Message FullMessage()
{
    Message message;
    message.set_name("Cutoff");
    message.set_type(Message::STRING_LIST);
    message.set_can_modulate(true);
    message.set_allow_undo(true);
    message.mutable_min_value()->set_int_value(-100);
    message.mutable_max_value()->set_int_value(100);
    message.set_unit_text("Hz");
    message.set_max_text_length(12);
    AddBreakPoint(message, 0.0f, -100, 0.0f);
    AddBreakPoint(message, 0.5f, 0, 0.1f);
    AddBreakPoint(message, 1.0f, 100, 0.0f);
    message.add_value_group_name("Low");
    message.add_value_group_name("High");
    return message;
}

// Every read-only operation, as a user of an arbitrary recalled descriptor would call them.
void ExerciseEverything(const ParameterDescriptor& descriptor)
{
    // Covers positions outside the travel, int extremes and texts. A crash or an endless loop is
    // what this looks for, so the return values aren't compared.
    std::vector<ParameterValue> values;
    descriptor.GetValidValues(values);
    for(float position : {-1.0f, 0.0f, 0.3f, 0.5f, 0.999f, 1.0f, 2.0f})
        for(bool quantize : {false, true})
            descriptor.TransformControlPositionToValue(position, quantize, 1.0f);
    for(int v : {std::numeric_limits<int>::min(), -1, 0, 1, 1000, std::numeric_limits<int>::max()})
    {
        const ParameterValue value = ParameterValue::Int32(v);
        descriptor.TransformValueToControlPosition(value);
        descriptor.GetValueWithRelativeSteps(value, 3, true);
        descriptor.GetValueWithRelativeSteps(value, -3, false);
        descriptor.ConvertValueToText(value);
        descriptor.GetValueGroupName(v);
    }
    descriptor.GetMinValueAsParameterValue().ToString();
    descriptor.GetMaxValueAsParameterValue().ToString();
    descriptor.GetUnitText();
    descriptor.ConvertTextToValue("7");
    EXPECT_NE(descriptor.GetName(), nullptr);
}
} // namespace

// The starting bounds are real integers and the taper is absent, so the descriptor can be used
// before anything is recalled.
TEST(ParameterDescriptorStorage, StartsAsAnEmptyIntegerRange)
{
    const ParameterDescriptorStorage storage;
    EXPECT_STREQ(storage.GetName(), "");
    EXPECT_EQ(storage.GetParameterType(), ParameterDescriptor::NumericInt);
    EXPECT_EQ(storage.GetMinValueAsParameterValue(), ParameterValue::Int32(0));
    EXPECT_EQ(storage.GetMaxValueAsParameterValue(), ParameterValue::Int32(0));
    EXPECT_EQ(storage.GetNumValueGroups(), 0);
    EXPECT_FALSE(storage.GetStoredControlTaper());
}

// Checks the fields one by one, then the difference between a storage that hands its taper out and
// a plain one that doesn't.
TEST(ParameterDescriptorStorage, RecallsEveryFieldOfTheMessage)
{
    TaperedStorage storage;
    storage.Recall(FullMessage());

    EXPECT_STREQ(storage.GetName(), "Cutoff");
    EXPECT_EQ(storage.GetParameterType(), ParameterDescriptor::StringList);
    EXPECT_TRUE(storage.CanModulate());
    EXPECT_TRUE(storage.AllowUndo());
    EXPECT_EQ(storage.GetMinValue(), -100);
    EXPECT_EQ(storage.GetMaxValue(), 100);
    EXPECT_EQ(storage.GetMinValueAsParameterValue(), ParameterValue::Int32(-100));
    EXPECT_EQ(storage.GetUnitText(), "Hz");
    EXPECT_EQ(storage.GetMaxTextLength(), 12);
    EXPECT_EQ(storage.GetNumValueGroups(), 2);
    EXPECT_STREQ(storage.GetValueGroupName(0), "Low");
    EXPECT_STREQ(storage.GetValueGroupName(1), "High");
    // Both sides of the valid indices are tried; the names aren't reached with -1 or 2.
    EXPECT_STREQ(storage.GetValueGroupName(-1), "");
    EXPECT_STREQ(storage.GetValueGroupName(2), "");

    // It converts nothing itself.
    EXPECT_EQ(storage.ConvertTextToValue("42"), ParameterValue::Int32(0));
    EXPECT_EQ(storage.ConvertValueToText(ParameterValue::Int32(42)), "");
    EXPECT_EQ(storage.ConvertValueToStorage(ParameterValue::Int32(42)), ParameterValue::Int32(42));

    // The plain storage keeps its taper for its owner; the owner maps positions through it.
    ParameterDescriptorStorage plain;
    plain.Recall(FullMessage());
    ASSERT_TRUE(plain.GetStoredControlTaper());
    EXPECT_EQ(plain.GetControlTaper(), nullptr);
    // The plain storage has a taper but doesn't use it, so 0.52 gives the linear 4, where the
    // other gives 0.
    EXPECT_EQ(plain.TransformControlPositionToValue(0.52f, false, 1.0f), ParameterValue::Int32(4));
    EXPECT_EQ(storage.TransformControlPositionToValue(0.52f, false, 1.0f), ParameterValue::Int32(0));
    EXPECT_EQ(storage.TransformControlPositionToValue(0.7f, false, 1.0f), ParameterValue::Int32(33));
    // 50 is half of the upper part, which starts where the flat zone ends: (0.55 + 1) / 2 = 0.775.
    EXPECT_FLOAT_EQ(storage.TransformValueToControlPosition(ParameterValue::Int32(50)), 0.775f);
}

// The message's enum and the internal one are separate, and a table connects them. Numbers above 8
// or below 0 fall back to NumericInt.
TEST(ParameterDescriptorStorage, StoredTypeNumbersMapToTheInternalTypes)
{
    struct Case
    {
        int stored;
        ParameterDescriptor::ParameterType type;
    };
    const Case cases[] = {
        {0, ParameterDescriptor::NumericInt},
        {1, ParameterDescriptor::NumericFloat},
        {2, ParameterDescriptor::String},
        {3, ParameterDescriptor::StringList},
        {4, ParameterDescriptor::Toggle},
        {5, ParameterDescriptor::DatabaseSelector},
        {6, ParameterDescriptor::ObjectAlias},
        {7, ParameterDescriptor::ObjectSelector},
        {8, ParameterDescriptor::DatabaseUuidSelector},
        {9, ParameterDescriptor::NumericInt},
        {-1, ParameterDescriptor::NumericInt},
        {1000000, ParameterDescriptor::NumericInt},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Message message;
        // Forces numbers into the field that the schema has no name for, as a newer peer might.
        message.set_type((Message::Type) c.stored);
        // Unknown enum numbers survive the wire in proto3; recall them from bytes as a peer would send them.
        Message received;
        ASSERT_TRUE(received.ParseFromString(message.SerializeAsString()));
        ParameterDescriptorStorage storage;
        storage.Recall(received);
        EXPECT_EQ(storage.GetParameterType(), c.type);
    }
}

TEST(ParameterDescriptorStorage, MissingOrOutOfRangeFieldsRecallToASaneDescriptor)
{
    // An empty message: the message's defaults, with absent bounds read as null and counted as 0.
    ParameterDescriptorStorage storage;
    storage.Recall(Message());
    EXPECT_STREQ(storage.GetName(), "");
    EXPECT_EQ(storage.GetParameterType(), ParameterDescriptor::NumericInt);
    // Null rather than the integer 0, so a caller can tell an absent bound from a stored one.
    EXPECT_EQ(storage.GetMinValueAsParameterValue(), ParameterValue::Null);
    EXPECT_EQ(storage.GetMaxValueAsParameterValue(), ParameterValue::Null);
    EXPECT_EQ(storage.GetMinValue(), 0);
    EXPECT_EQ(storage.GetMaxValue(), 0);
    EXPECT_FALSE(storage.AllowUndo());
    EXPECT_FALSE(storage.CanModulate());
    EXPECT_EQ(storage.GetMaxTextLength(), 0);
    EXPECT_EQ(storage.GetNumValueGroups(), 0);
    EXPECT_FALSE(storage.GetStoredControlTaper());
    EXPECT_EQ(storage.TransformControlPositionToValue(0.7f, true, 1.0f), ParameterValue::Int32(0));
    EXPECT_FLOAT_EQ(storage.TransformValueToControlPosition(ParameterValue::Int32(9)), 0.0f);

    struct Case
    {
        const char* name;
        // Each case changes just the fields it is about; the other fields keep their defaults.
        void (*fill)(Message&);
        int min;
        int max;
        int maxTextLength;
    };
    // Only integer bounds count. The text -5 isn't parsed, and the float 7.5 isn't cut to 7. A
    // minimum above the maximum is kept as it came.
    const Case cases[] = {
        {"float bounds count as 0",
         [](Message& m)
         {
             m.mutable_min_value()->set_float_value(-3.5f);
             m.mutable_max_value()->set_float_value(7.5f);
         },
         0, 0, 0},
        {"text and uuid bounds count as 0",
         [](Message& m)
         {
             m.mutable_min_value()->set_string_value("-5");
             m.mutable_max_value()->set_uuid_value("short");
         },
         0, 0, 0},
        {"minimum above maximum",
         [](Message& m)
         {
             m.mutable_min_value()->set_int_value(100);
             m.mutable_max_value()->set_int_value(10);
         },
         100, 10, 0},
        {"whole int range",
         [](Message& m)
         {
             m.mutable_min_value()->set_int_value(std::numeric_limits<int>::min());
             m.mutable_max_value()->set_int_value(std::numeric_limits<int>::max());
         },
         std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0},
        {"negative text length", [](Message& m) { m.set_max_text_length(-7); }, 0, 0, 0},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Message message;
        c.fill(message);
        TaperedStorage recalled;
        recalled.Recall(message);
        EXPECT_EQ(recalled.GetMinValue(), c.min);
        EXPECT_EQ(recalled.GetMaxValue(), c.max);
        EXPECT_EQ(recalled.GetMaxTextLength(), c.maxTextLength);
        // Runs on the unusual ranges above all, where a count such as max - min + 1 is negative or
        // too large for an int.
        ExerciseEverything(recalled);
    }

    // A reversed range selects its minimum everywhere and lists no valid value.
    Message reversed;
    reversed.mutable_min_value()->set_int_value(100);
    reversed.mutable_max_value()->set_int_value(10);
    ParameterDescriptorStorage backwards;
    backwards.Recall(reversed);
    // There is no travel to divide in a reversed range, so the middle gives the minimum, 100.
    EXPECT_EQ(backwards.TransformControlPositionToValue(0.5f, true, 1.0f), ParameterValue::Int32(100));
    std::vector<ParameterValue> values{ParameterValue::Int32(1)};
    EXPECT_TRUE(backwards.GetValidValues(values));
    EXPECT_TRUE(values.empty());
}

// Three recalls into one storage show what carries over: the taper survives messages without a
// usable one, and the rest is described by the latest message alone.
TEST(ParameterDescriptorStorage, RecallReplacesTheDescriptionButKeepsATaperTheMessageLacks)
{
    TaperedStorage storage;
    storage.Recall(FullMessage());
    const auto* firstTaper = storage.GetControlTaper();
    ASSERT_NE(firstTaper, nullptr);

    // No taper, and a taper of no known kind (quantization only): the previous taper stays.
    Message second;
    second.set_name(std::string(200, 'n'));
    second.add_value_group_name("Only");
    storage.Recall(second);
    EXPECT_EQ(storage.GetControlTaper(), firstTaper);
    // A quantization table without break points is no complete taper, so it doesn't displace the
    // one in use.
    second.mutable_control_taper()->add_quantization(10);
    storage.Recall(second);
    EXPECT_EQ(storage.GetControlTaper(), firstTaper);

    EXPECT_EQ(std::string(storage.GetName()), std::string(200, 'n'));
    EXPECT_EQ(storage.GetNumValueGroups(), 1);
    EXPECT_STREQ(storage.GetValueGroupName(0), "Only");
    EXPECT_STREQ(storage.GetValueGroupName(1), "");
    // The list type from the first message is gone, because the second message has no type of its
    // own.
    EXPECT_EQ(storage.GetParameterType(), ParameterDescriptor::NumericInt);
    EXPECT_EQ(storage.GetUnitText(), "");

    // A new taper replaces the old one.
    Message third;
    AddBreakPoint(third, 0.0f, 0, 0.0f);
    AddBreakPoint(third, 1.0f, 10, 0.0f);
    storage.Recall(third);
    ASSERT_NE(storage.GetControlTaper(), nullptr);
    EXPECT_NE(storage.GetControlTaper(), firstTaper);
    // The third message has no name, so the long one is cleared although the taper was the only
    // thing it set.
    EXPECT_STREQ(storage.GetName(), "");
}

// Parsing checks the format and not the meaning, so a message may pass it with senseless bounds,
// types or break points. Recall and the read-only calls must cope with those.
TEST(ParameterDescriptorStorage, DamagedMessagesNeverBreakTheDescriptor)
{
    const google::protobuf::LogSilencer quiet; // damaged texts make the parser log invalid UTF-8
    const std::string good = FullMessage().SerializeAsString();
    // Seeded with a constant, so the rounds are the same on each run.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    int recalled = 0;
    for(int round = 0; round < 3000; ++round)
    {
        std::string bytes = good;
        // The remainder picks the kind of damage: 0 for noise, 1 for changed bytes, 2 for changed
        // bytes and a cut.
        if(round % 3 == 0)
        {
            // Random bytes of random length.
            bytes.resize(random() % 96);
            for(char& c : bytes)
                c = (char) byte(random);
        }
        else
        {
            // The good message with a few bytes changed and possibly cut short.
            for(int i = 0; i < 1 + round % 4; ++i)
                bytes[random() % bytes.size()] = (char) byte(random);
            // Cuts after the changes, so some of the changed bytes may be lost again.
            if(round % 3 == 2)
                bytes.resize(random() % bytes.size());
        }
        Message message;
        // A message the parser refuses doesn't reach Recall and isn't counted.
        if(!message.ParseFromString(bytes))
            continue;
        ++recalled;
        TaperedStorage storage;
        storage.Recall(message);
        ExerciseEverything(storage);
        if(HasFailure())
            FAIL() << "round " << round;
    }
    EXPECT_GT(recalled, 100); // enough of the damaged messages still parse to be recalled
}

using Orvane::sParameterTypeStorageConverter;

namespace
{
// The converters take a descriptor, and the tests below pass this one throughout; it stands for no
// real parameter.
const ParameterDescriptor& kAnyDescriptor = DummyParameterDescriptor::sInstance;

// The numbers run from 0 without gaps, so a colour can serve as the position in the converter's
// table.
enum class Colour
{
    Red,
    Green,
    Blue,
};

// Stored numbers 10, 20, 30; an unknown stored number reads as Green.
class ColourStorageConverter : public Orvane::TableMappingStorageConverter<int, Colour, 3, Colour::Green>
{
public:
    // Position i holds the stored number of colour i: Red is 10, Green 20 and Blue 30.
    ColourStorageConverter() : TableMappingStorageConverter({10, 20, 30}) {}
};
} // namespace

// The two enums order their types differently, so a plain cast would mix them up. Going both ways
// for each type shows that no two share a number.
TEST(ParameterTypeStorageConverter, MapsEveryTypeBothWays)
{
    struct Case
    {
        ParameterDescriptor::ParameterType type;
        Message::Type stored;
    };
    const Case cases[] = {
        {ParameterDescriptor::NumericInt, Message::NUMERIC_INT},
        {ParameterDescriptor::NumericFloat, Message::NUMERIC_FLOAT},
        {ParameterDescriptor::String, Message::STRING},
        {ParameterDescriptor::StringList, Message::STRING_LIST},
        {ParameterDescriptor::Toggle, Message::TOGGLE},
        {ParameterDescriptor::DatabaseSelector, Message::DATABASE_SELECTOR},
        {ParameterDescriptor::DatabaseUuidSelector, Message::DATABASE_UUID_SELECTOR},
        {ParameterDescriptor::ObjectAlias, Message::OBJECT_ALIAS},
        {ParameterDescriptor::ObjectSelector, Message::OBJECT_SELECTOR},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(sParameterTypeStorageConverter.ConvertValueToStorage(kAnyDescriptor, ParameterValue::Int32(c.type)),
                  ParameterValue::Int32(c.stored));
        EXPECT_EQ(
            sParameterTypeStorageConverter.ConvertValueFromStorage(kAnyDescriptor, ParameterValue::Int32(c.stored)),
            ParameterValue::Int32(c.type));
    }
}

// The default is Green, which is neither the first entry nor 0, so a result that is merely zeroed
// can't pass for it.
TEST(TableMappingStorageConverter, UnknownInputGivesTheDefaultNotZero)
{
    const ColourStorageConverter converter;
    struct Case
    {
        const char* name;
        ParameterValue stored;
        int internal;
    };
    // The float 10 isn't matched with the stored 10: it counts as 0, which the table doesn't have,
    // and so reads as Green.
    const Case fromStorage[] = {
        {"known", ParameterValue::Int32(30), (int) Colour::Blue},
        {"unknown number", ParameterValue::Int32(99), (int) Colour::Green},
        {"zero is unknown here", ParameterValue::Int32(0), (int) Colour::Green},
        {"float counts as 0", ParameterValue::Float(10.0f), (int) Colour::Green},
        {"null counts as 0", ParameterValue::Null, (int) Colour::Green},
    };
    for(const Case& c : fromStorage)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converter.ConvertValueFromStorage(kAnyDescriptor, c.stored), ParameterValue::Int32(c.internal));
    }

    // An internal value outside the table (never clipped) is stored as the default's number, never read past
    // the table; another kind counts as 0.
    const std::pair<ParameterValue, int> toStorage[] = {
        {ParameterValue::Int32(0), 10},  {ParameterValue::Int32(2), 30},       {ParameterValue::Int32(3), 20},
        {ParameterValue::Int32(-1), 20}, {ParameterValue::Int32(1 << 30), 20}, {ParameterValue::String("2"), 10}};
    // The values 3, -1 and 1 << 30 lie outside the three entries and give 20. The text 2 counts as
    // 0, which is Red, and gives 10.
    for(const auto& [internal, stored] : toStorage)
        EXPECT_EQ(converter.ConvertValueToStorage(kAnyDescriptor, internal), ParameterValue::Int32(stored))
            << internal.ToString();
}
