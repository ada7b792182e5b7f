/*
 * Checks how preferences move between three forms: the number kept in the protobuf message, the
 * parameter value used in memory and the text shown to the user. Several tests send a number
 * through a serialized message first, then give it to a descriptor's ConvertValueFromStorage and
 * pass the result to ConvertValueToText; ConvertValueToStorage covers the way back. The last test
 * turns to the SystemPreferences object, where a set value is clipped first and the getters derive
 * other units from it.
 */
#include "Engine/SystemPreferences.h"
#include "Engine/SystemPreferencesDescriptors.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

using Orvane::ParameterValue;
using Orvane::SystemPreferences;
using Preferences = VelkProtocolMessage::SystemPreferences;

namespace
{
// A stored message written and read back, as the instrument keeps it.
Preferences ThroughStorage(const Preferences& preferences)
{
    // EXPECT is used because a fatal ASSERT needs a function returning void; after a failed parse
    // the caller still gets a message and its own checks go on.
    Preferences recalled;
    EXPECT_TRUE(recalled.ParseFromString(preferences.SerializeAsString()));
    return recalled;
}
} // namespace

TEST(SystemPreferencesDescriptors, UnknownStoredNumbersRecallTheirListDefaults)
{
    Preferences stored;
    // None of these numbers has an entry in its descriptor's list, and the -1 also shows that a
    // negative number survives serialization.
    stored.mutable_velocity_curve_index()->set_value(42);
    stored.mutable_aftertouch_curve()->set_value(42);
    stored.mutable_aftertouch_source()->set_value(-1);
    stored.mutable_midi_clock_source()->set_value(9);
    const Preferences recalled = ThroughStorage(stored);

    const struct
    {
        // A reference, so each row works on the shared descriptor object instead of a copy.
        const Orvane::ParameterDescriptor& descriptor;
        int storedNumber;
        const char* text;
    } cases[] = {
        {Orvane::ParamDescVelocityCurve, recalled.velocity_curve_index().value(), "4 (Normal)"},
        {Orvane::ParamDescAftertouchCurve, recalled.aftertouch_curve().value(), "3 (Normal)"},
        {Orvane::ParamDescUsbGadgetMode, 7, "NCM"}, // its field is deprecated
        {Orvane::ParamDescAftertouchSource, recalled.aftertouch_source().value(), "Channel+Poly"},
        {Orvane::ParamDescMidiClockSource, recalled.midi_clock_source().value(), "Off"},
        {Orvane::ParamDescMidiConvertPosition, 5, "Pre-MIDI"},
        {Orvane::ParamDescPatchProgPerfScaleTranspose, 5, "Within Scale"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.descriptor.GetName());
        // The fallback happens in this step, before any text is made: a stored 42 for the velocity
        // curve becomes the value whose text is "4 (Normal)".
        const ParameterValue value = c.descriptor.ConvertValueFromStorage(ParameterValue::Int32(c.storedNumber));
        EXPECT_EQ(c.descriptor.ConvertValueToText(value), c.text);
    }
    // Known numbers map onto the schema's enumerations.
    EXPECT_EQ(Orvane::ParamDescVelocityCurve.ConvertValueToStorage(ParameterValue::Int32(8)),
              ParameterValue::Int32(Preferences::VELOCITY_CURVE_WIDE));
    EXPECT_EQ(Orvane::ParamDescAftertouchCurve.ConvertValueFromStorage(
                  ParameterValue::Int32(Preferences::AFTERTOUCH_CURVE_12_STEP)),
              ParameterValue::Int32(6));
}

TEST(SystemPreferencesDescriptors, TrebbProtocolSkipsNoneAndMapsItsReorderedTable)
{
    const auto& trebb = TrebbPhysicsMidiProtocolParameterDescriptor::Instance;
    // Value 0 stands for no protocol and lies below the range offered, so clipping raises it in
    // place to 1.
    ParameterValue none = ParameterValue::Int32(0);
    trebb.ClipValue(none);
    EXPECT_EQ(none, ParameterValue::Int32(1));
    EXPECT_EQ(trebb.ConvertValueToText(none), "18-20, 105-110");
    // Storing an unclipped 0 gives the same protocol as value 1, so the none entry is not written
    // back.
    EXPECT_EQ(trebb.ConvertValueToStorage(ParameterValue::Int32(0)),
              ParameterValue::Int32(Preferences::TREBB_PHYSICS_MIDI_PROTOCOL2A));

    // Values do not follow the order of the protocol names: PROTOCOL1 sits last at 5, while 2A is
    // 1 and 2D is 4. The stored none and the unknown 77 both recall 1, the lowest value that
    // clipping allows.
    const struct
    {
        int stored;
        int index;
    } recalls[] = {
        {Preferences::TREBB_PHYSICS_MIDI_PROTOCOL1, 5},
        {Preferences::TREBB_PHYSICS_MIDI_PROTOCOL2A, 1},
        {Preferences::TREBB_PHYSICS_MIDI_PROTOCOL2D, 4},
        {Preferences::TREBB_PHYSICS_MIDI_PROTOCOL_NONE, 1},
        {77, 1},
    };
    for(const auto& c : recalls)
        EXPECT_EQ(trebb.ConvertValueFromStorage(ParameterValue::Int32(c.stored)), ParameterValue::Int32(c.index))
            << c.stored;
    EXPECT_EQ(trebb.ConvertValueToText(ParameterValue::Int32(5)), "18-19 + SysEx");
}

TEST(SystemPreferencesDescriptors, AutoPowerOffStoresMinutes)
{
    const auto& powerOff = AutoPowerOffParameterDescriptor::Instance;
    Preferences stored;
    // A stored 30 recalls the "4 Hours" choice, and storing that choice writes 4 * 60 = 240, so a
    // read followed by a write does not restore the 30.
    stored.mutable_auto_power_off_minutes()->set_value(30);
    const ParameterValue recalled = powerOff.ConvertValueFromStorage(
        ParameterValue::Int32(ThroughStorage(stored).auto_power_off_minutes().value()));
    EXPECT_EQ(powerOff.ConvertValueToText(recalled), "4 Hours");
    EXPECT_EQ(powerOff.ConvertValueToStorage(recalled), ParameterValue::Int32(240));

    // Zero means disabled in both directions, and a negative number of minutes is read as zero.
    EXPECT_EQ(powerOff.ConvertValueFromStorage(ParameterValue::Int32(0)), ParameterValue::Int32(0));
    EXPECT_EQ(powerOff.ConvertValueFromStorage(ParameterValue::Int32(-30)), ParameterValue::Int32(0));
    EXPECT_EQ(powerOff.ConvertValueToStorage(ParameterValue::Int32(0)), ParameterValue::Int32(0));
    EXPECT_EQ(powerOff.ConvertValueToText(ParameterValue::Int32(0)), "Disabled");
}

TEST(SystemPreferencesDescriptors, MasterTuneShowsCentsAndPitchAndReadsItsLeadingNumber)
{
    const auto& tune = Orvane::ParamDescMasterTune;
    // The pitch is 440 * 2^(cents / 1200): 10 cents give 442.55 and -50 give 427.47. Positive
    // cents carry a plus sign, zero has none.
    EXPECT_EQ(tune.ConvertValueToText(ParameterValue::Int32(0)), "0 cents (440.00 Hz)");
    EXPECT_EQ(tune.ConvertValueToText(ParameterValue::Int32(10)), "+10 cents (442.55 Hz)");
    EXPECT_EQ(tune.ConvertValueToText(ParameterValue::Int32(-50)), "-50 cents (427.47 Hz)");
    // The value is an integer in memory but a float in storage, so the expected type matters here
    // as well as the number.
    EXPECT_EQ(tune.ConvertValueToStorage(ParameterValue::Int32(10)), ParameterValue::Float(10.0f));

    // Text after the number is ignored, and text without a leading number counts as 0. Fractions
    // go to the nearest integer, so -12.6 becomes -13, while the tie 2.5 becomes 2. The result is
    // then limited to -50..50.
    const struct
    {
        const char* text;
        int cents;
    } texts[] = {
        {"12 cents", 12},
        {"+7", 7},
        {"-12.6 cents", -13},
        {"2.5", 2},
        {"cents", 0},
        {"", 0},
        {"80", 50},
        {"-80 cents", -50}, // clipped
        {"99999999999999999999", 50},
        {"-99999999999999999999", -50}, // beyond the int range: held, then clipped
    };
    for(const auto& c : texts)
        EXPECT_EQ(tune.ConvertTextToValue(c.text), ParameterValue::Int32(c.cents)) << c.text;
}

TEST(SystemPreferences, GettersConvertTheHeldCentsAndHalfSeconds)
{
    SystemPreferences preferences;
    EXPECT_EQ(preferences.GetMasterTune(), 0.0f);
    EXPECT_EQ(preferences.GetQvnHoldTicks(), 0);

    preferences.SetMasterTuneCents(10);
    // Cents are divided by 100. The comparison allows for rounding, as 0.1 has no exact binary
    // form.
    EXPECT_FLOAT_EQ(preferences.GetMasterTune(), 0.1f);
    // The setter clips to -50 before holding the value, so both getters see the clipped number.
    preferences.SetMasterTuneCents(-80);
    EXPECT_EQ(preferences.GetMasterTuneCents(), -50);
    EXPECT_FLOAT_EQ(preferences.GetMasterTune(), -0.5f);

    // 120 half seconds are 22500 ticks, which makes 187.5 ticks for each. Halves round up: 1 gives
    // 187.5 and so 188, 3 gives 562.5 and so 563. Input is clipped to 0..120 first, so 500 yields
    // the same as 120 and -4 the same as 0.
    const struct
    {
        int halfSeconds;
        int ticks;
    } holds[] = {{120, 22500}, {1, 188}, {3, 563}, {0, 0}, {500, 22500}, {-4, 0}};
    for(const auto& c : holds)
    {
        preferences.SetQvnHoldTimeHalfSeconds(c.halfSeconds);
        EXPECT_EQ(preferences.GetQvnHoldTicks(), c.ticks) << c.halfSeconds;
    }
    // The descriptor's stored seconds are the half seconds halved.
    EXPECT_EQ(Orvane::QvnHoldTimeDescriptor.ConvertValueFromStorage(ParameterValue::Float(60.0f)),
              ParameterValue::Int32(120));
    EXPECT_EQ(Orvane::QvnHoldTimeDescriptor.ConvertValueToText(ParameterValue::Int32(1)), "500 msec");
}
