/*
 * Exercises parameter descriptors: how they get ids in the shared ParameterDescriptorMap, whom
 * Notify reaches, and how the int, string, string-list and modulation-intensity kinds clip and
 * convert values. Two helpers serve the tests: an int descriptor whose bounds can be moved after
 * construction, and a listener that records the pointers it is called with. Clipping and
 * conversion are mostly driven by tables of cases, each run through a descriptor and compared with
 * the expected value or text. The registry outlives the single test, and the id test relies on a
 * static descriptor being registered in it already.
 */
#include "Parameter/ServerParameterDescriptor.h"

#include "Object/Context.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/StringParameterDescriptor.h"
#include "core/Object/ServerObjectTestSupport.h"

#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Orvane::Context;
using Orvane::FixedStringListParameterDescriptor;
using Orvane::IntParameterDescriptor;
using Orvane::ModulationIntensityParameterDescriptor;
using Orvane::ParameterDescriptor;
using Orvane::ParameterDescriptorMap;
using Orvane::ParameterValue;
using Orvane::StringParameterDescriptor;

namespace
{
/** An int descriptor over a fixed range whose modulation range can be set, and which can reach the contexts. */
class ServerRangeDescriptor : public IntParameterDescriptor
{
public:
    ServerRangeDescriptor(int minimum, int maximum, bool reachContexts = false)
        : IntParameterDescriptor("Range"), minimum(minimum), maximum(maximum)
    {
        // notifyContexts is inherited, so it is set in the body: an initializer list can name only
        // the class's own members and its bases.
        notifyContexts = reachContexts;
    }
    int GetMinValue() const override { return minimum; }
    int GetMaxValue() const override { return maximum; }

    // Public and not const, so a test can move the range after construction. The getters read the
    // fields at call time and return the new bound at once.
    int minimum;
    int maximum;
};

/** Counts the notifications it hears per descriptor. */
class CountingDescriptorListener : public ParameterDescriptor::Listener
{
public:
    void ParameterDescriptorChanged(const ParameterDescriptor* descriptor) override { heard.push_back(descriptor); }
    // Keeps the pointers in call order, repeats included, so a test can check both who notified
    // and how often. The listener does not own them.
    std::vector<const ParameterDescriptor*> heard;
};
} // namespace

TEST(ParameterDescriptorMap, IdsStartAtTwoAreNeverReusedAndAreCountedApartFromObjects)
{
    ParameterDescriptorMap* registry = ParameterDescriptorMap::GetInstance();
    ASSERT_NE(registry, nullptr);
    // The static descriptors registered first, from 2 on, on the fresh registry.
    const auto* first = registry->FindObjectIf([](Orvane::ServerParameterDescriptor*) { return true; });
    ASSERT_NE(first, nullptr);
    // The predicate accepts whatever it is given, so first is simply the entry the search meets
    // first.
    EXPECT_EQ(first->GetId(), 2u);
    EXPECT_EQ(registry->FindObject(0), nullptr);
    EXPECT_EQ(registry->FindObject(1), nullptr);

    auto a = std::make_unique<ServerRangeDescriptor>(0, 1);
    // Copied while the descriptor is alive, because the id is looked up again after a.reset().
    const uint64_t idOfA = a->GetId();
    EXPECT_EQ(registry->FindObject(idOfA), a.get());
    {
        // A server object made between two descriptors takes no descriptor id.
        Context context;
        ServerObjectTest::TestRoot object(&context, "between");
        ServerRangeDescriptor b(0, 1);
        // Ids go up by one per descriptor: if a has 10, b has 11, although a context and an object
        // were made in between.
        EXPECT_EQ(b.GetId(), idOfA + 1);
    }
    a.reset();
    EXPECT_EQ(registry->FindObject(idOfA), nullptr);
    ServerRangeDescriptor c(0, 1);
    // Both a and b are gone by now, yet their ids are not handed out again: with a at 10 and b at
    // 11, c gets 12.
    EXPECT_EQ(c.GetId(), idOfA + 2);
}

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
    // Active but with no listener set, so the notification has to get past such a context on its
    // way.
    withoutListener.SetActive(true);

    ServerRangeDescriptor plain(0, 1, false);
    ServerRangeDescriptor reaching(0, 1, true);
    plain.AddListener(&own);
    reaching.AddListener(&own);

    // Both descriptors share the listener own, so it hears two calls. ofActive hears only the one
    // from reaching, whose flag is set. The context inactive has a listener but was not made
    // active, so its list stays empty.
    plain.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    reaching.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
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
        // ofShortLived is declared after the context and therefore destroyed before it. Clearing
        // the pointer keeps the context from holding a dead listener in between.
        shortLived.SetDescriptorListener(nullptr);
    }
    reaching.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    // Three calls from reaching: the first one, the one while shortLived existed and the one after
    // it was gone.
    EXPECT_EQ(ofActive.heard.size(), 3u);
    plain.RemoveListener(&own);
    reaching.RemoveListener(&own);
}

TEST(IntParameterDescriptor, ClipsTextAndValuesIntoItsRange)
{
    const ServerRangeDescriptor descriptor(0, 127);
    struct Case
    {
        const char* name;
        ParameterValue value;
        ParameterValue clipped;
    };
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
        // ClipValue changes its argument in place, so it works on a copy and the table stays
        // const.
        ParameterValue value = c.value;
        descriptor.ClipValue(value);
        EXPECT_EQ(value, c.clipped);
    }
    // Text, display and storage conversions hold to the same range: the text 300 becomes 127, a
    // value of 200 is shown as 127 and -9 from storage becomes 0.
    EXPECT_EQ(descriptor.ConvertTextToValue("300"), ParameterValue::Int32(127));
    EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int32(200)), "127");
    EXPECT_EQ(descriptor.ConvertValueFromStorage(ParameterValue::Int32(-9)), ParameterValue::Int32(0));
    EXPECT_EQ(descriptor.ConvertValueToStorage(ParameterValue::Int32(500)), ParameterValue::Int32(127));
    EXPECT_TRUE(descriptor.IsValidValue(ParameterValue::Int32(127)));
    EXPECT_FALSE(descriptor.IsValidValue(ParameterValue::Int32(128)));
    EXPECT_EQ(descriptor.GetParameterType(), ParameterDescriptor::NumericInt);
}

TEST(ModulationIntensityParameterDescriptor, SpansTheTargetsModulationRangeBothWays)
{
    struct Case
    {
        int targetMin;
        int targetMax;
        int min;
        int max;
        unsigned magnitude;
        double inverse;
        float normalizedMin;
        float normalizedMax;
    };
    // The intensity reaches as far as the target's span, in both directions: -850 ... 60 spans
    // 910, giving -910 ... 910. The magnitude is the larger absolute bound, here 850, and the
    // normalized bounds are the target's bounds divided by it, so -1 and 60 / 850. A target of 0
    // ... 0 has magnitude 0, and its inverse is given as 0 instead of dividing by zero.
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
        const ModulationIntensityParameterDescriptor intensity(&target, nullptr, nullptr, 7);
        EXPECT_EQ(intensity.GetMinValue(), c.min);
        EXPECT_EQ(intensity.GetMaxValue(), c.max);
        EXPECT_EQ(intensity.GetMagnitude(), c.magnitude);
        EXPECT_DOUBLE_EQ(intensity.GetInverseMagnitude(), c.inverse);
        EXPECT_FLOAT_EQ(intensity.GetNormalizedMinimum(), c.normalizedMin);
        EXPECT_FLOAT_EQ(intensity.GetNormalizedMaximum(), c.normalizedMax);
        // The default comes back as passed in and is not clipped: for the target 0 ... 0 it is
        // still 7 although the maximum is 0.
        EXPECT_EQ(intensity.GetDefaultValue(), 7);
        EXPECT_STREQ(intensity.GetName(), "Range Modulation Intensity");
        EXPECT_EQ(intensity.GetTextConverter(), target.GetTextConverter());
        EXPECT_EQ(intensity.GetStorageConverter(), target.GetStorageConverter());
    }
}

TEST(ModulationIntensityParameterDescriptor, RefreshFollowsTheTargetAndNotifies)
{
    ServerRangeDescriptor target(-24, 24);
    ModulationIntensityParameterDescriptor intensity(&target, nullptr, nullptr, 0);
    CountingDescriptorListener listener;
    intensity.AddListener(&listener);
    // Writing the field tells nobody. Refresh reads the target again, so the span becomes 48 -
    // (-24) = 72 and the magnitude 48, and the listener hears exactly one call.
    target.maximum = 48;
    intensity.Refresh();
    EXPECT_EQ(intensity.GetMaxValue(), 72);
    EXPECT_EQ(intensity.GetMagnitude(), 48u);
    EXPECT_EQ(listener.heard, (std::vector<const ParameterDescriptor*>{&intensity}));
    intensity.RemoveListener(&listener);
}

TEST(FixedStringListParameterDescriptor, ReadsAndShowsTheEntriesOfItsTable)
{
    // Static storage keeps the table alive longer than the descriptor that is given a pointer to
    // it.
    static const char* const offOn[] = {"Off", "On"};
    const FixedStringListParameterDescriptor descriptor("Switch", offOn, 2, nullptr, true, 0);
    struct Case
    {
        ParameterValue value;
        const char* text;
    };
    // An index outside the table, such as 2 or -1, gives an empty text. A float is not read as an
    // index but counts as 0, so Float(1.0f) shows Off.
    const Case toText[] = {
        {ParameterValue::Int32(0), "Off"}, {ParameterValue::Int32(1), "On"},     {ParameterValue::Int32(2), ""},
        {ParameterValue::Int32(-1), ""},   {ParameterValue::Float(1.0f), "Off"},
    };
    for(const Case& c : toText)
        EXPECT_EQ(descriptor.ConvertValueToText(c.value), c.text) << c.value.ToString();
    EXPECT_EQ(descriptor.ConvertTextToValue("On"), ParameterValue::Int32(1));
    // The match is case-sensitive. A text that is not in the table gives 0, the same value as the
    // text Off.
    EXPECT_EQ(descriptor.ConvertTextToValue("on"), ParameterValue::Int32(0));
    EXPECT_EQ(descriptor.ConvertTextToValue("Maybe"), ParameterValue::Int32(0));
    // The length of the longest entry, Off.
    EXPECT_EQ(descriptor.GetMaxTextLength(), 3);
    EXPECT_EQ(descriptor.GetParameterType(), ParameterDescriptor::StringList);
    EXPECT_FALSE(descriptor.ShouldSmooth());
    // The intensity of a list shows plain integers, not the list's texts.
    ASSERT_TRUE(descriptor.CanModulate());
    EXPECT_EQ(descriptor.GetModulationIntensityDescriptor()->ConvertValueToText(ParameterValue::Int32(1)), "1");
}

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
    // The maximum counts characters, and 0 means no limit. Values that are not texts pass through
    // unchanged, unlike in the int descriptor, which turns a foreign kind into 0.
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
        ParameterValue value = c.value;
        descriptor.ClipValue(value);
        EXPECT_EQ(value, c.clipped);
    }
    const StringParameterDescriptor descriptor("Text", 8);
    EXPECT_EQ(descriptor.ConvertTextToValue("abc"), ParameterValue::String("abc"));
    EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int32(5)), "");
    // For this descriptor the maximum value is the text length limit, 8, not a number that a value
    // may reach.
    EXPECT_EQ(descriptor.GetMaxValue(), 8);
    EXPECT_EQ(descriptor.GetParameterType(), ParameterDescriptor::String);
}
