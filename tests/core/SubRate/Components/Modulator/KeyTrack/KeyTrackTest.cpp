/*
 * Checks a modulator that turns a note number into a value from -1 to 1 by walking away from a mid
 * key along straight segments, with a break at a low and a high key. Most cases build a fresh
 * object, write raw integers to its parameters and call the calculation directly. The glide case
 * instead starts voice lanes in a parameter block and runs ticks, and the recall cases push
 * protocol messages through the object and through a modulator slot. The three keys limit one
 * another, so the order in which they are written decides the result.
 */
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.h"
#include "EngineTestKit.h"
#include "core/SubRate/Components/Modulator/ModulatorSlotTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Orvane;

namespace KeyTrackTest
{
// Slot type handed to AddSlots, so that the message stored from that slot already names the
// modulator whose payload the test then fills in.
constexpr int kKeyTrackSlotType = 5;

// Takes the Object base so that one helper serves keys and slopes. The write goes through
// SetValue, which is where the key limits and the enabling of dependent parameters show their
// effect.
void SetInt(Object& parameter, int value)
{
    parameter.SetValue(ParameterValue::Int32(value), Object::Internal);
}

TEST(KeyTrack, ChildrenAndAnswers)
{
    KeyTrack keyTrack;
    // Listed in child order, from the lowest range to the highest, so slopes and keys alternate.
    // Index i here must match child i and defaults[i].
    const char* const names[] = {"Low Slope",      "Low Key",  "Low-Mid Slope", "Mid Key",
                                 "Mid-High Slope", "High Key", "High Slope"};
    const int defaults[] = {-100, 36, -100, 60, 100, 84, 100};
    // An ASSERT, because the loop below fetches children by index and must not run with fewer than
    // seven.
    ASSERT_EQ(keyTrack.GetNumChildObjects(), 7);
    for(int i = 0; i < 7; ++i)
    {
        Object* child = keyTrack.GetMutableChildObject(i);
        EXPECT_STREQ(child->GetName(), names[i]);
        EXPECT_EQ(child->GetValue().GetInt32(), defaults[i]) << names[i];
    }
    EXPECT_STREQ(keyTrack.GetName(), "Key Track");
    EXPECT_STREQ(keyTrack.GetModulatorTypeName(), "Key Track");
    EXPECT_EQ(keyTrack.GetModulationSourceCategory(), ModulationSourceCategoryKeyTrack);
    EXPECT_EQ(keyTrack.GetSubRateCost(), 1000);
    EXPECT_STREQ(keyTrack.GetStorageTypeName(), "KeyTrack");
    EXPECT_FALSE(KeyTrack::ParamDescSlope.CanModulate());
}

TEST(KeyTrack, SlopeTexts)
{
    // Slopes are held in hundredths, so 99 reads 0.99. One step past 1200 on either side stands
    // for an infinite slope, and positive values get a plus sign while zero gets none.
    const struct
    {
        int value;
        const char* text;
    } cases[] = {{-1201, "-Inf"}, {1201, "+Inf"}, {100, "+1.00"},  {0, "0.00"},
                 {-50, "-0.50"},  {99, "0.99"},   {1200, "+12.00"}};
    for(const auto& c : cases)
        EXPECT_EQ(KeyTrack::ParamDescSlope.ConvertValueToText(ParameterValue::Int32(c.value)), c.text) << c.value;
}

// Slopes count in semitones of travel away from the mid key, and 60 semitones make full scale.
// Below the mid key a negative slope therefore lowers the output: note 48 is 12 below 60, 12 x
// -1.00 = -12, and -12 / 60 = -0.2. Past the low or high key the outer slope continues from the
// value reached at that key. With slopes 50 and 200, note 24 gives 24 x 2 + 12 x 0.5 = 54, and 54
// / 60 = 0.9.
TEST(KeyTrack, OutputAcrossTheFourRanges)
{
    const struct
    {
        const char* name;
        int lowSlope, lowMidSlope, midHighSlope, highSlope;
        float note;
        // Written as sums or quotients where that shows the path: for note 94, 24 semitones at
        // 1.00 give 0.4, then 10 semitones at -3.00 take off 0.5.
        float expected;
    } cases[] = {
        {"defaults, low-mid range", -100, -100, 100, 100, 48.0f, -0.2f},
        {"defaults, mid-high range", -100, -100, 100, 100, 72.0f, 0.2f},
        {"defaults, low range goes on", -100, -100, 100, 100, 24.0f, -0.6f},
        {"defaults, full scale 60 below", -100, -100, 100, 100, 0.0f, -1.0f},
        {"defaults, high range", -100, -100, 100, 100, 90.0f, 0.5f},
        {"defaults, clipped", -100, -100, 100, 100, 127.0f, 1.0f},
        {"fractional note", -100, -100, 100, 100, 60.5f, 0.5f / 60.0f},
        {"positive slope below the mid key raises lower notes", 50, 200, 100, 100, 24.0f, 0.9f},
        {"outer slope of its own", 50, -100, 100, -300, 94.0f, 0.4f - 0.5f},
        {"-Inf low-mid", -100, -1201, 100, 100, 59.0f, -1.0f},
        {"+Inf low-mid", -100, 1201, 100, 100, 0.0f, 1.0f},
        {"+Inf low slope beyond the low key only", 1201, -100, 100, 100, 30.0f, 1.0f},
        {"+Inf low slope not used inside", 1201, -100, 100, 100, 48.0f, -0.2f},
        {"-Inf mid-high", -100, -100, -1201, 100, 61.0f, -1.0f},
        {"-Inf high", -100, -100, 100, -1201, 85.0f, -1.0f},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new object for each row keeps the keys at 36, 60 and 84, which the expected values
        // assume.
        KeyTrack keyTrack;
        SetInt(keyTrack.GetLowSlope(), c.lowSlope);
        SetInt(keyTrack.GetLowMidSlope(), c.lowMidSlope);
        SetInt(keyTrack.GetMidHighSlope(), c.midHighSlope);
        SetInt(keyTrack.GetHighSlope(), c.highSlope);
        EXPECT_NEAR(keyTrack.CalculateKeyTrackValue(c.note), c.expected, 1e-6f);
    }
}

// The infinite slopes are the critical ones here, since one note away they already give full
// scale. At zero distance the result must be 0 for them too, hence the exact comparison instead of
// a tolerance.
TEST(KeyTrack, TheMidKeyGivesExactlyZeroWhateverTheSlopes)
{
    KeyTrack keyTrack;
    SetInt(keyTrack.GetMidKey(), 64);
    for(const int slope : {-1201, -1200, -37, 0, 450, 1201})
    {
        for(IntParameter* parameter : {&keyTrack.GetLowSlope(), &keyTrack.GetLowMidSlope(), &keyTrack.GetMidHighSlope(),
                                       &keyTrack.GetHighSlope()})
            SetInt(*parameter, slope);
        EXPECT_EQ(keyTrack.CalculateKeyTrackValue(64.0f), 0.0f) << slope;
    }
}

// Once the inner segment is infinite the output is at full scale right beside the mid key, so the
// break and the slope beyond it can no longer matter. The two sides are independent, and going
// back to the finite limit of 1200 enables the pair again.
TEST(KeyTrack, AnInfiniteInnerSlopeDisablesTheOuterKeyAndSlope)
{
    KeyTrack keyTrack;
    SetInt(keyTrack.GetLowMidSlope(), 1201);
    EXPECT_FALSE(keyTrack.GetLowKey().IsEnabled());
    EXPECT_FALSE(keyTrack.GetLowSlope().IsEnabled());
    EXPECT_TRUE(keyTrack.GetHighKey().IsEnabled());
    // Covers a note below the low key (0 and 35 are under 36) and one just under the mid key. The
    // outer slope still holds its default of -100 and must not pull the result down.
    for(const float note : {0.0f, 35.0f, 59.9f})
        EXPECT_EQ(keyTrack.CalculateKeyTrackValue(note), 1.0f) << note;

    SetInt(keyTrack.GetMidHighSlope(), -1201);
    EXPECT_FALSE(keyTrack.GetHighKey().IsEnabled());
    EXPECT_FALSE(keyTrack.GetHighSlope().IsEnabled());

    SetInt(keyTrack.GetLowMidSlope(), 1200);
    EXPECT_TRUE(keyTrack.GetLowKey().IsEnabled());
    EXPECT_TRUE(keyTrack.GetLowSlope().IsEnabled());
}

// A key written past its neighbour is stopped at the neighbour, and the neighbour does not move.
// Writing 100 to the mid key with the high key at 84 leaves 84 in both, so equal keys are allowed.
TEST(KeyTrack, KeysStayOrdered)
{
    const struct
    {
        const char* name;
        int lowKey, midKey, highKey; // applied in this order, -1 leaves a key
        int expectedLow, expectedMid, expectedHigh;
    } cases[] = {
        {"low key above the mid key stops at it", 70, -1, -1, 60, 60, 84},
        {"high key below the mid key stops at it", -1, -1, 50, 36, 60, 60},
        {"mid key above the high key", -1, 100, -1, 36, 84, 84},
        {"mid key below the low key", -1, 10, -1, 36, 36, 84},
        {"keys inside their ranges", 20, 50, 100, 20, 50, 100},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KeyTrack keyTrack;
        if(c.lowKey >= 0)
            SetInt(keyTrack.GetLowKey(), c.lowKey);
        if(c.midKey >= 0)
            SetInt(keyTrack.GetMidKey(), c.midKey);
        if(c.highKey >= 0)
            SetInt(keyTrack.GetHighKey(), c.highKey);
        EXPECT_EQ(keyTrack.GetLowKey().GetRawValue(), c.expectedLow);
        EXPECT_EQ(keyTrack.GetMidKey().GetRawValue(), c.expectedMid);
        EXPECT_EQ(keyTrack.GetHighKey().GetRawValue(), c.expectedHigh);
    }
}

TEST(KeyTrack, AGlideMovesTheOutputTickByTick)
{
    EngineTestKit::TestTree tree;
    EngineTestKit::TestSourceData data;
    KeyTrack keyTrack;
    Object* child = &keyTrack;
    tree.patch.AddChildObjects(&child, 1, -1);
    // Raw storage in which the modulator builds its parameter block. The 16-byte alignment is for
    // the four-lane vectors inside, and the array must outlive every use of params.
    alignas(16) unsigned char memory[sizeof(ModulatorBaseSubRateParams)];
    ModulatorBaseSubRateParams* params = keyTrack.CreateModulatorSubRateParams(memory);

    data.keyTrackNotes = FloatVectorBase(48.0f);
    keyTrack.DoStartProcessing(&data, params, 0);
    // Only lanes 0 and 2 are started, which leaves lane 1 as the inactive one to compare with.
    keyTrack.DoStartProcessing(&data, params, 2);
    EXPECT_FLOAT_EQ(params->outputs[0].value[0], -0.2f);
    EXPECT_EQ(params->activeMask[1], 0);

    // The callback sets the note for its tick, so the glide runs from 48 at tick 0 to 72 at tick
    // 24 and crosses the mid key at tick 12, where the output is 0.
    const auto rows = EngineTestKit::RunTicks(
        keyTrack, data, *params, 25, [&](int tick) { data.keyTrackNotes = FloatVectorBase(48.0f + (float) tick); });
    for(int tick = 0; tick < 25; ++tick)
    {
        const float expected = (float) (tick - 12) / 60.0f;
        EXPECT_NEAR(rows[(size_t) tick].value[0][0], expected, 1e-6f) << tick;
        EXPECT_NEAR(rows[(size_t) tick].value[0][2], expected, 1e-6f) << tick;
        EXPECT_EQ(rows[(size_t) tick].value[0][1], 0.0f) << "an inactive lane reads 0";
        EXPECT_EQ(rows[(size_t) tick].jump[0][0], 0.0f);
    }
    EXPECT_NEAR(rows.back().value[0][0], 0.2f, 1e-6f);
}

// Keys stop at their neighbours, so a recall that wrote them one by one could be cut short by the
// old values. Writing a stored low key of 90 over a mid key of 60, for instance, would leave 60.
TEST(KeyTrack, RecallKeepsTheStoredKeysWhateverTheCurrentOnes)
{
    const struct
    {
        int current[3];
        int stored[3];
    } cases[] = {
        {{36, 60, 84}, {10, 20, 30}},     {{36, 60, 84}, {90, 100, 110}}, {{0, 0, 0}, {50, 60, 70}},
        {{127, 127, 127}, {0, 1, 2}},     {{0, 0, 127}, {60, 60, 60}},    {{50, 64, 64}, {0, 64, 127}},
        {{0, 127, 127}, {126, 126, 127}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.stored[0] << " " << c.stored[1] << " " << c.stored[2] << " over "
                                          << c.current[0] << " " << c.current[1] << " " << c.current[2]);
        KeyTrack keyTrack;
        // Opening the outer keys to 0 and 127 first lets the mid key take its wanted value. The
        // low and high keys can then close in on it without being stopped.
        SetInt(keyTrack.GetHighKey(), 127);
        SetInt(keyTrack.GetLowKey(), 0);
        SetInt(keyTrack.GetMidKey(), c.current[1]);
        SetInt(keyTrack.GetLowKey(), c.current[0]);
        SetInt(keyTrack.GetHighKey(), c.current[2]);
        ASSERT_EQ(keyTrack.GetLowKey().GetRawValue(), c.current[0]);
        ASSERT_EQ(keyTrack.GetHighKey().GetRawValue(), c.current[2]);

        VelkProtocolMessage::KeyTrack message;
        message.mutable_low_key()->set_value(c.stored[0]);
        message.mutable_mid_key()->set_value(c.stored[1]);
        message.mutable_high_key()->set_value(c.stored[2]);
        keyTrack.Recall(message);
        EXPECT_EQ(keyTrack.GetLowKey().GetRawValue(), c.stored[0]);
        EXPECT_EQ(keyTrack.GetMidKey().GetRawValue(), c.stored[1]);
        EXPECT_EQ(keyTrack.GetHighKey().GetRawValue(), c.stored[2]);
        EXPECT_EQ(keyTrack.GetLowSlope().GetRawValue(), 0) << "an absent slope reads 0";
    }
}

TEST(KeyTrack, StoreRecallAndTheSlot)
{
    KeyTrack keyTrack;
    SetInt(keyTrack.GetLowSlope(), -1201);
    SetInt(keyTrack.GetMidHighSlope(), 250);
    SetInt(keyTrack.GetMidKey(), 62);
    VelkProtocolMessage::KeyTrack stored;
    keyTrack.Store(stored);
    // Storage holds slopes as plain factors, raw / 100, so even the infinite marker -1201 travels
    // as -12.01. Keys are stored as their note numbers, and the untouched high key is written too.
    EXPECT_FLOAT_EQ(stored.low_slope().value(), -12.01f);
    EXPECT_FLOAT_EQ(stored.mid_high_slope().value(), 2.5f);
    EXPECT_EQ(stored.mid_key().value(), 62);
    EXPECT_EQ(stored.high_key().value(), 84);

    Context context;
    ModulatorSlotTest::ModulatorTestPatch patch(&context);
    patch.AddSlots({kKeyTrackSlotType});
    VelkProtocolMessage::Modulator message;
    // Storing an existing slot first fills in the fields around the payload, so only the
    // modulator's own part has to be replaced.
    patch.Slot(0).Store(message);
    *message.mutable_key_track() = stored;
    ModulatorSlotTest::ModulatorTestPatch other(&context);
    other.AddSlots({0});
    other.Slot(0).Recall(message);
    auto* recalled = dynamic_cast<KeyTrack*>(other.Slot(0).GetDynamicObject());
    // The cast gives null if the slot built some other modulator, and the ASSERT stops the test
    // before the pointer is used.
    ASSERT_NE(recalled, nullptr);
    EXPECT_EQ(recalled->GetLowSlope().GetRawValue(), -1201);
    EXPECT_EQ(recalled->GetMidHighSlope().GetRawValue(), 250);
    EXPECT_EQ(recalled->GetMidKey().GetRawValue(), 62);

    EXPECT_FALSE(recalled->ReadFromBuffer("\x0a\xff"));
    EXPECT_EQ(recalled->GetMidKey().GetRawValue(), 62) << "an unparsable buffer changes nothing";
}
} // namespace KeyTrackTest
