#include "Parameter/ParameterDescriptor.h"

#include "Parameter/ControlTaper.pb.h"
#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using Orvane::DummyParameterDescriptor;
using Orvane::ParameterControlTaper;
using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::PiecewiseLinearParameterControlTaper;

namespace
{
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// An integer range with an optional allowed-value list, taper, coarse multiplier and type.
class IntRangeDescriptor : public ParameterDescriptor
{
public:
    IntRangeDescriptor(int min, int max) : ParameterDescriptor("Range"), min(min), max(max) {}

    IntRangeDescriptor& WithAllowedValues(std::vector<int> values)
    {
        allowedValues = std::move(values);
        return *this;
    }
    IntRangeDescriptor& WithTaper(const ParameterControlTaper* newTaper)
    {
        taper = newTaper;
        return *this;
    }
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
    bool IsValidValue(const ParameterValue& value) const override { return value.GetInt32() % 2 == 0; }
};

int ValueAt(const ParameterDescriptor& descriptor, float position, bool quantize = false, float scale = 1.0f)
{
    const ParameterValue value = descriptor.TransformControlPositionToValue(position, quantize, scale);
    EXPECT_EQ(value.GetType(), ParameterValue::Type::Int32);
    return value.GetInt32();
}

// The value a control selects when moved to the position of the given value, quantized.
int QuantizedAtValue(const ParameterDescriptor& descriptor, int value, float scale = 1.0f)
{
    const float position = descriptor.TransformValueToControlPosition(ParameterValue::Int32(value));
    EXPECT_EQ(ValueAt(descriptor, position), value) << "position " << position << " does not select the value";
    return ValueAt(descriptor, position, true, scale);
}

struct TaperPoint
{
    float position;
    int value;
    float detent;
};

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
        changed.push_back(descriptor);
        if(onChanged)
            onChanged();
    }
    void ParameterDescriptorDeleted(const ParameterDescriptor* descriptor) override { deleted.push_back(descriptor); }

    std::vector<const ParameterDescriptor*> changed;
    std::vector<const ParameterDescriptor*> deleted;
    std::function<void()> onChanged;
};
} // namespace

TEST(ParameterDescriptor, PlainRangeGivesEveryValueAnEqualShareOfTheTravel)
{
    struct Case
    {
        const char* name;
        int min;
        int max;
        float position;
        int value;
    };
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

TEST(ParameterDescriptor, PlainRangeMapsValuesLinearlyAfterClamping)
{
    struct Case
    {
        const char* name;
        int min;
        int max;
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
    EXPECT_FLOAT_EQ(single.TransformValueToControlPosition(ParameterValue::Int32(42)), 0.0f);

    // A taper-less list on a wide range is still not quantized.
    IntRangeDescriptor wide(0, 100000);
    wide.WithAllowedValues({12349, 50000});
    EXPECT_EQ(ValueAt(wide, 0.1f, true), 12349);
}

TEST(ParameterDescriptor, QuantizationSnapsToAStepThatSuitsTheControlResolution)
{
    const IntRangeDescriptor wide(0, 100000);          // 99.9 units per 1001st of the travel: steps of 100
    const IntRangeDescriptor bipolar(-100000, 100000); // 199.8 units: steps of 500
    struct Case
    {
        const char* name;
        const IntRangeDescriptor& descriptor;
        int value;
        float scale;
        int quantized;
    };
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
    const auto centred = MakeTaper({{0.0f, -100, 0.0f}, {0.5f, 0, 0.1f}, {1.0f, 100, 0.0f}});
    IntRangeDescriptor descriptor(-100, 100);
    descriptor.WithTaper(centred.get());
    EXPECT_EQ(ValueAt(descriptor, 0.52f), 0);
    EXPECT_EQ(ValueAt(descriptor, 0.7f), 33);
    EXPECT_EQ(ValueAt(descriptor, 0.41f, false, 2.0f), 0); // scale widens the flat zone
    EXPECT_FLOAT_EQ(descriptor.TransformValueToControlPosition(ParameterValue::Int32(50)), 0.775f);
    // The value is clamped into the range before the taper sees it.
    EXPECT_FLOAT_EQ(descriptor.TransformValueToControlPosition(ParameterValue::Int32(1000)), 1.0f);

    // With a quantization table the taper's step is used: the smallest entry not below 99 units.
    const auto stepped = MakeTaper({{0.0f, 0, 0.0f}, {1.0f, 100000, 0.0f}}, {10, 250, 5000});
    IntRangeDescriptor withTable(0, 100000);
    withTable.WithTaper(stepped.get());
    EXPECT_EQ(QuantizedAtValue(withTable, 12349), 12250);
    EXPECT_EQ(QuantizedAtValue(withTable, 12375), 12500);

    // A rounded value stays within the segment the position fell into (values 0 ... 1004, steps of 5).
    const auto segmented = MakeTaper({{0.0f, 0, 0.0f}, {0.5f, 1004, 0.0f}, {1.0f, 100000, 0.0f}});
    IntRangeDescriptor withSegments(0, 100000);
    withSegments.WithTaper(segmented.get());
    EXPECT_EQ(QuantizedAtValue(withSegments, 1003), 1004);
    EXPECT_EQ(QuantizedAtValue(withSegments, 502), 500);
}

TEST(ParameterDescriptor, RelativeStepsMoveByUnitsOrByAFractionOfTheTravel)
{
    struct Case
    {
        const char* name;
        int min;
        int max;
        int coarseMultiplier;
        int value;
        int steps;
        bool coarse;
        int result;
    };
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
    std::vector<ParameterValue> values{ParameterValue::String("stale")};
    EXPECT_TRUE(EvenValuesDescriptor(0, 6).GetValidValues(values));
    const std::vector<ParameterValue> even{ParameterValue::Int32(0), ParameterValue::Int32(2), ParameterValue::Int32(4),
                                           ParameterValue::Int32(6)};
    EXPECT_EQ(values, even);

    EXPECT_TRUE(IntRangeDescriptor(5, 4).GetValidValues(values));
    EXPECT_TRUE(values.empty());

    EXPECT_TRUE(IntRangeDescriptor(kIntMax - 1, kIntMax).GetValidValues(values));
    EXPECT_EQ(values.size(), 2u);

    // Too many to list: refused rather than exhausting memory.
    values.assign(3, ParameterValue::Int32(1));
    EXPECT_FALSE(IntRangeDescriptor(kIntMin, kIntMax).GetValidValues(values));
    EXPECT_TRUE(values.empty());
}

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
    numeric.ClipValue(outside);
    EXPECT_EQ(outside, ParameterValue::Int32(500));
    EXPECT_TRUE(numeric.IsValidValue(outside));
    const ParameterValue text = ParameterValue::String(std::string(70, 't'));
    EXPECT_EQ(numeric.ConvertValueToStorage(text), text);
    EXPECT_EQ(numeric.ConvertValueFromStorage(text), text);

    EXPECT_FALSE(IntRangeDescriptor(0, 1).WithType(ParameterDescriptor::StringList).ShouldSmooth());
    EXPECT_FALSE(IntRangeDescriptor(0, 1).WithType(ParameterDescriptor::Toggle).ShouldSmooth());
}

TEST(ParameterDescriptor, DummyDescriptorStandsForNoValue)
{
    const DummyParameterDescriptor& dummy = DummyParameterDescriptor::sInstance;
    EXPECT_STREQ(dummy.GetName(), "Dummy");
    EXPECT_EQ(dummy.GetId(), 0u);
    EXPECT_EQ(dummy.GetParameterType(), ParameterDescriptor::NumericInt);
    EXPECT_EQ(dummy.ConvertTextToValue("12"), ParameterValue::Int32(0));
    EXPECT_EQ(dummy.ConvertValueToText(ParameterValue::Int32(12)), "");
    EXPECT_EQ(dummy.GetMinValue(), 0);
    EXPECT_EQ(dummy.GetMaxValue(), 0);
    EXPECT_EQ(ValueAt(dummy, 0.8f, true), 0);
}

TEST(ParameterDescriptor, NotifyReachesEveryListenerOnce)
{
    RecordingDescriptorListener first;
    RecordingDescriptorListener second;
    IntRangeDescriptor descriptor(0, 1);
    descriptor.AddListener(&first);
    descriptor.AddListener(&second);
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

TEST(ParameterDescriptor, ListenersMayChangeTheListDuringANotification)
{
    RecordingDescriptorListener leaving;
    RecordingDescriptorListener joining;
    RecordingDescriptorListener removedByOther;
    RecordingDescriptorListener remover;
    IntRangeDescriptor descriptor(0, 1); // destroyed first: it tells its listeners
    leaving.onChanged = [&] { descriptor.RemoveListener(&leaving); };
    remover.onChanged = [&]
    {
        descriptor.RemoveListener(&removedByOther);
        descriptor.AddListener(&joining);
    };
    descriptor.AddListener(&leaving);
    descriptor.AddListener(&remover);
    descriptor.AddListener(&removedByOther);

    descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    EXPECT_EQ(leaving.changed.size(), 1u);
    EXPECT_EQ(removedByOther.changed.size(), 0u); // nulled before the walk reached it
    EXPECT_EQ(joining.changed.size(), 0u);        // added during the walk: hears the next one

    remover.onChanged = nullptr;
    descriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    EXPECT_EQ(leaving.changed.size(), 1u);
    EXPECT_EQ(remover.changed.size(), 2u);
    EXPECT_EQ(joining.changed.size(), 1u);
    EXPECT_EQ(removedByOther.changed.size(), 0u);
}

TEST(ParameterDescriptor, NestedNotificationsKeepTheOuterWalkIntact)
{
    RecordingDescriptorListener outer;
    RecordingDescriptorListener middle;
    RecordingDescriptorListener last;
    IntRangeDescriptor descriptor(0, 1);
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
    EXPECT_EQ(outer.changed.size(), 2u);
    EXPECT_EQ(middle.changed.size(), 1u); // heard the nested walk only
    EXPECT_EQ(last.changed.size(), 2u);   // heard both, in spite of the removal before it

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
        IntRangeDescriptor descriptor(0, 1);
        address = &descriptor;
        descriptor.AddListener(&staying);
        descriptor.AddListener(&gone);
        descriptor.RemoveListener(&gone);
    }
    EXPECT_EQ(staying.deleted, std::vector<const ParameterDescriptor*>{address});
    EXPECT_TRUE(staying.changed.empty());
    EXPECT_TRUE(gone.deleted.empty());
}

TEST(ParameterDescriptor, ListenersCanBeAddedAndRemovedWhileAnotherThreadNotifies)
{
    RecordingDescriptorListener steady;
    IntRangeDescriptor descriptor(0, 1);
    descriptor.AddListener(&steady);
    constexpr int kRounds = 2000;

    std::atomic<bool> stop{false};
    std::thread editor(
        [&]
        {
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
    stop = true;
    editor.join();
    EXPECT_EQ(steady.changed.size(), (size_t) kRounds);
}
