/*
 * Checks an output with level, pan, mute and solo, and with a random pan switch that is present
 * only when the constructor's flag asks for it. Two helpers turn an output into something easy to
 * compare: the list of its child names and the message it stores. Several tests run both with and
 * without random pan, because the flag changes the children, the stored fields and whether the pan
 * can be switched off.
 */
#include "SubRate/Components/PanOutput/PanOutput.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/PanParameterDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Orvane::Object;
using Orvane::PanOutput;
using Orvane::ParameterValue;

namespace
{
// Names are taken in child index order, so comparing the list checks the order of registration as
// well as the set of parameters.
std::vector<std::string> PanOutputChildNames(const PanOutput& output)
{
    std::vector<std::string> names;
    for(int i = 0; i < output.GetNumChildObjects(); ++i)
        names.emplace_back(output.GetMutableChildObject(i)->GetName());
    return names;
}

// Store writes into a new message, so a field that is present afterwards was put there by this
// call.
VelkProtocolMessage::PanOutput StoredPanOutput(const PanOutput& output)
{
    VelkProtocolMessage::PanOutput message;
    output.Store(message);
    return message;
}
} // namespace

TEST(PanOutput, RegistersItsParametersInOrderWithTheirDescriptors)
{
    PanOutput plain("Out", false);
    PanOutput random("Out", true);
    // The switch goes in between Level and Pan, which moves the index of every later child: Mute
    // is child 2 without it and child 3 with it.
    EXPECT_EQ(PanOutputChildNames(plain), (std::vector<std::string>{"Level", "Pan", "Mute", "Solo"}));
    EXPECT_EQ(PanOutputChildNames(random), (std::vector<std::string>{"Level", "Random Pan", "Pan", "Mute", "Solo"}));
    EXPECT_STREQ(random.GetStorageTypeName(), "PanOutput");

    // Descriptors are compared by address: a different descriptor with the same range would fail.
    EXPECT_EQ(random.GetLevel().GetParameterDescriptor(), &PanOutput::LevelParamDescriptor);
    EXPECT_STREQ(PanOutput::LevelParamDescriptor.GetName(), "PanOutput Level");
    // Raw levels count tenths of a decibel, as the recall test shows with -12.5 and -125, so this
    // range runs from -85.0 to 0 dB.
    EXPECT_EQ(PanOutput::LevelParamDescriptor.GetMinValue(), -850);
    EXPECT_EQ(PanOutput::LevelParamDescriptor.GetMaxValue(), 0);
    EXPECT_TRUE(PanOutput::LevelParamDescriptor.CanModulate());
    EXPECT_EQ(random.GetPan().GetParameterDescriptor(), &Orvane::PanParameterDescriptor::Instance);
    EXPECT_EQ(random.GetRandomPan().GetParameterDescriptor(), &Orvane::BoolParameterDescriptor::ModulatableInstance);
    EXPECT_EQ(random.GetMute().GetParameterDescriptor(), &Orvane::BoolParameterDescriptor::ModulatableInstance);
    EXPECT_EQ(random.GetSolo().GetParameterDescriptor(), &Orvane::BoolParameterDescriptor::NonModulatableInstance);

    // Without random pan the switch is no child and keeps its construction name.
    EXPECT_EQ(plain.GetRandomPan().GetParentObject(), nullptr);
    EXPECT_STREQ(plain.GetRandomPan().GetName(), "Pan random (unused)");
    EXPECT_FALSE(plain.HasRandomPan());
    EXPECT_TRUE(random.HasRandomPan());
}

TEST(PanOutput, ANewOutputStoresItsDefaults)
{
    for(const bool withRandomPan : {false, true})
    {
        SCOPED_TRACE(withRandomPan);
        const VelkProtocolMessage::PanOutput stored = StoredPanOutput(PanOutput("Out", withRandomPan));
        // Presence is asserted before the value, because an absent message field would also read
        // as 0 or false.
        ASSERT_TRUE(stored.has_level_db());
        EXPECT_EQ(stored.level_db().value(), 0.0f);
        EXPECT_EQ(stored.pan().pan_signed_percent().value(), 0.0f);
        ASSERT_TRUE(stored.has_mute());
        EXPECT_FALSE(stored.mute().value());
        ASSERT_TRUE(stored.has_solo());
        EXPECT_FALSE(stored.solo().value());
        // Without the switch the field must be absent, not stored as false. The line after it
        // holds either way, since an absent field reads as false.
        EXPECT_EQ(stored.pan().has_random(), withRandomPan);
        EXPECT_FALSE(stored.pan().random().value());
    }
}

TEST(PanOutput, RandomPanSwitchesThePanOffAndOn)
{
    PanOutput output("Out", true);
    EXPECT_TRUE(output.GetPan().IsEnabled());
    // Switching the random pan on disables the fixed pan at once, with no further call in between.
    output.GetRandomPan().SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_FALSE(output.GetPan().IsEnabled());
    // Mute is changed while the random pan is on, because a handler that reacted to any child by
    // enabling the pan would show up only in this state.
    output.GetMute().SetValue(ParameterValue::Int32(1), Object::Internal); // other children change nothing
    EXPECT_FALSE(output.GetPan().IsEnabled());
    output.GetRandomPan().SetValue(ParameterValue::Int32(0), Object::Internal);
    EXPECT_TRUE(output.GetPan().IsEnabled());
}

TEST(PanOutput, StoredSettingsComeBackAndAnEmptyMessageRecallsTheDefaults)
{
    for(const bool withRandomPan : {false, true})
    {
        SCOPED_TRACE(withRandomPan);
        VelkProtocolMessage::PanOutput message;
        message.mutable_level_db()->set_value(-12.5f);
        message.mutable_pan()->mutable_pan_signed_percent()->set_value(-40.0f);
        // Set in both passes on purpose, so that the output without the switch is handed a random
        // pan it has to ignore.
        message.mutable_pan()->mutable_random()->set_value(true);
        message.mutable_mute()->set_value(true);
        message.mutable_solo()->set_value(true);
        PanOutput output("Out", withRandomPan);
        ASSERT_TRUE(output.ReadFromBuffer(message.SerializeAsString()));

        // Level is scaled by ten, so -12.5 becomes -125, while pan keeps whole percent and -40
        // stays -40.
        EXPECT_EQ(output.GetLevel().GetRawValue(), -125);
        EXPECT_EQ(output.GetPan().GetRawValue(), -40);
        EXPECT_EQ(output.GetMute().GetRawValue(), 1);
        EXPECT_EQ(output.GetSolo().GetRawValue(), 1);
        // A stored random pan counts only where the output has one.
        EXPECT_EQ(output.GetRandomPan().GetRawValue(), withRandomPan ? 1 : 0);
        // The recall has to apply the switch's effect as well as its value: with random pan the
        // fixed pan ends up disabled.
        EXPECT_EQ(output.GetPan().IsEnabled(), !withRandomPan);
        const VelkProtocolMessage::PanOutput stored = StoredPanOutput(output);
        // Both numbers are exact in binary floating point, so the round trip can be compared for
        // equality without a tolerance.
        EXPECT_EQ(stored.level_db().value(), -12.5f);
        EXPECT_EQ(stored.pan().pan_signed_percent().value(), -40.0f);
        EXPECT_EQ(stored.pan().has_random(), withRandomPan);

        // Recalled into the same output, whose values are mostly not 0 by now, so absent fields
        // must overwrite what is there. Where the random pan was on, clearing it has to enable the
        // pan again.
        output.Recall(VelkProtocolMessage::PanOutput());
        EXPECT_EQ(output.GetLevel().GetRawValue(), 0);
        EXPECT_EQ(output.GetPan().GetRawValue(), 0);
        EXPECT_EQ(output.GetRandomPan().GetRawValue(), 0);
        EXPECT_EQ(output.GetMute().GetRawValue(), 0);
        EXPECT_EQ(output.GetSolo().GetRawValue(), 0);
        EXPECT_TRUE(output.GetPan().IsEnabled());
    }
}
