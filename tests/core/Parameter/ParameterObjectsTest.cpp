/*
 * Exercises parameter objects that hold a value plus child modulation routings, using GoogleTest
 * and a fresh ModulationTree wherever a parent patch or modulated level is needed. Values enter
 * through registration, SetValue, a protobuf message, a transfer or a descriptor change, and the
 * tests read back the raw value, the child list and the modulated result. Modulated results come
 * as four-lane vectors, so a single call can be checked at several velocities. Registration comes
 * before use of the tree's extra parameters, because it supplies descriptor, start value, name and
 * parent.
 */
#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/ValueParameters.h"
#include "Util/LiteralNumberStrings.h"
#include "core/SubRate/Modulation/ModulationTestSupport.h"

#include "Parameter/ParameterValue.pb.h"
#include "core/Object/ChildNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ParameterObjectsTest
{
using namespace ModulationTest;

using TestSupport::ChildNames;

// Each modulation carries its own index as intensity, so after a recall the intensity at a
// position tells which entries of the list survived and in what order.
VelkProtocolMessage::IntParameter MessageWithModulations(int count)
{
    VelkProtocolMessage::IntParameter message;
    message.set_value(5);
    for(int i = 0; i < count; ++i)
    {
        VelkProtocolMessage::Modulation* modulation = message.mutable_modulation_list()->add_modulation();
        modulation->mutable_source()->set_type(1); // unipolar controller 1
        modulation->mutable_intensity()->set_int_value(i);
    }
    return message;
}

// Counts the callbacks instead of setting a flag, so a test can also prove that a repeated call
// sends no second notification.
class DescriptorListener : public Object::Listener
{
public:
    void ObjectValueDescriptorReassigned(Object*) override { ++reassigned; }
    int reassigned = 0;
};

// The table ends at 2999. GetNumberString answers a larger index such as 3000 with the fixed text
// ">2999" rather than reading past that last entry.
TEST(LiteralNumberStrings, NamesPositionsUpTo2999)
{
    EXPECT_STREQ(LiteralNumberStrings::sNumberStrings[0], "0");
    EXPECT_STREQ(LiteralNumberStrings::sNumberStrings[2999], "2999");
    EXPECT_STREQ(LiteralNumberStrings::GetNumberString(407), "407");
    EXPECT_STREQ(LiteralNumberStrings::GetNumberString(3000), ">2999");
}

// With this descriptor the parameter refuses children on both paths: direct creation returns 0 as
// the number created, and a recall takes the value 5 from the message but ignores its two
// modulations.
TEST(ParameterObjects, ParameterThatCannotModulateHasNoModulations)
{
    ModulationTree tree;
    IntParameter plain;
    tree.patch.RegisterParameter(plain, "Plain", &PlainLevelDescriptor(), ParameterValue::Int32(3),
                                 ServerObject::Enabled);

    EXPECT_FALSE(plain.CanCreateChild());
    EXPECT_EQ(plain.CreateChildObjectsAt(-1, 1, Object::Internal), 0);

    VelkProtocolMessage::IntParameter stored;
    plain.StoreParameter(&stored);
    EXPECT_EQ(stored.value(), 3);
    // The list submessage is written even when it is empty, so its presence in a message doesn't
    // mean that there are routings.
    EXPECT_TRUE(stored.has_modulation_list());
    EXPECT_EQ(stored.modulation_list().modulation_size(), 0);

    plain.RecallParameter(MessageWithModulations(2));
    EXPECT_EQ(plain.GetRawValue(), 5);
    EXPECT_EQ(plain.GetNumChildObjects(), 0);
}

TEST(ParameterObjects, RecallKeepsAtMost31ModulationsAndRefusesA32nd)
{
    ModulationTree tree;
    tree.level.RecallParameter(MessageWithModulations(40));

    // A fatal assertion, because the lines below index child 30 and would have nothing to work on
    // if fewer children had been created.
    ASSERT_EQ(tree.level.GetNumChildObjects(), 31);
    EXPECT_STREQ(tree.level.GetMutableChildObject(30)->GetName(), "30");
    // Intensity 30 at position 30 shows that the first 31 of the 40 entries were kept in order and
    // the tail, 31 to 39, was dropped.
    EXPECT_EQ(dynamic_cast<Modulation&>(*tree.level.GetMutableChildObject(30)).GetIntensity().GetRawValue(), 30);
    EXPECT_FALSE(tree.level.CanCreateChild());
    EXPECT_EQ(tree.level.CreateChildObjectsAt(-1, 1, Object::Internal), 0);
    EXPECT_EQ(tree.level.GetNumChildObjects(), 31);
}

// Names follow the position, not the object. Deleting the middle child moves the third one from
// "2" to "1", and inserting at the front moves it back to "2", while its address stays the same
// throughout. Code that remembers a routing by name can therefore end up with another one after an
// insert or delete.
TEST(ParameterObjects, ModulationsAreNamedByPosition)
{
    ModulationTree tree;
    ASSERT_EQ(tree.level.CreateChildObjectsAt(-1, 3, Object::Internal), 3);
    EXPECT_EQ(ChildNames(tree.level), (std::vector<std::string>{"0", "1", "2"}));

    Object* last = tree.level.GetMutableChildObject(2);
    ASSERT_TRUE(tree.level.DeleteChildObjects(1, 1, Object::Internal));
    EXPECT_EQ(ChildNames(tree.level), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(tree.level.GetMutableChildObject(1), last);

    ASSERT_EQ(tree.level.CreateChildObjectsAt(0, 1, Object::Internal), 1);
    EXPECT_EQ(ChildNames(tree.level), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(tree.level.GetMutableChildObject(2), last);
}

// Halves go toward positive infinity, not away from zero: 5/128 × 64/128 is 2.5 steps of 1/128,
// giving 3, while -2.5 gives -2. Both factors are exact in binary floating point, so the test hits
// the tie itself and not a value beside it.
TEST(ParameterObjects, ModulatedIntegerRoundsHalvesUp)
{
    // Normalised value 0, source 5/128, intensity ±64 (±0.5): the modulated value is ±2.5 exactly.
    TestSource source("Test", 5.0f / 128.0f, ModulationSourceCategoryOther); // outlives the routings
    ModulationTree tree;
    tree.modulationContext.sources[315] = &source;
    TestSourceData data;

    Modulation& routing = tree.AddRouting(315, 64);
    EXPECT_EQ(tree.level.GetValueWithModulationsInteger(&data)[0], 3);
    routing.GetIntensity().SetValue(ParameterValue::Int32(-64), Object::Internal);
    EXPECT_EQ(tree.level.GetValueWithModulationsInteger(&data)[3], -2);
    // Null source data skips the modulation, leaving the plain value 0 although a routing exists.
    EXPECT_EQ(tree.level.GetValueWithModulationsInteger(nullptr)[0], 0);
}

TEST(ParameterObjects, ModulatedValuesFollowTheRoutings)
{
    // Level 64 (0.5); a routing of 0.25 × intensity 128 (1.0); lanes differ through the velocity.
    TestSource source("Test", 0.25f, ModulationSourceCategoryOther); // outlives the routings
    ModulationTree tree;
    tree.modulationContext.sources[315] = &source;
    tree.level.SetValue(ParameterValue::Int32(64), Object::Internal);
    TestSourceData data;
    data.velocities = IntVectorBase(0, 64, 127, 0);

    EXPECT_EQ(tree.level.GetValueWithModulationsInteger(&data)[0], 64); // no routing yet
    tree.AddRouting(315, 128);
    tree.AddRouting(253, -64); // velocity: c(64) = 0.5, × -0.5

    // The routings add up per lane: 0.25 × 1.0 from the constant source, plus velocity × -0.5.
    // Velocity 0 gives 0.25, velocity 64 gives 0.25 - 0.25 = 0, and velocity 127 gives 0.25 - 0.5
    // = -0.25.
    const FloatVectorBase sum = tree.level.GetModulationsSumNormalized(&data);
    EXPECT_FLOAT_EQ(sum[0], 0.25f);
    EXPECT_FLOAT_EQ(sum[1], 0.0f);
    EXPECT_NEAR(sum[2], -0.25f, 1e-6);

    // The sum is added to the normalised 0.5 and scaled back by 128: 0.75 becomes 96, 0.5 stays 64
    // and 0.25 becomes 32.
    const IntVectorBase integer = tree.level.GetValueWithModulationsInteger(&data);
    EXPECT_EQ(integer[0], 96);
    EXPECT_EQ(integer[1], 64);
    EXPECT_EQ(integer[2], 32);

    // The second argument scales the modulation sum and not the base value: 0.5 + 0.5 × 0.25 =
    // 0.625.
    const FloatVectorBase halfDepth = tree.level.GetValueWithModulationsNormalized(&data, FloatVectorBase(0.5f));
    EXPECT_FLOAT_EQ(halfDepth[0], 0.625f);
    EXPECT_FLOAT_EQ(tree.level.GetValueWithModulationsNormalized(nullptr, FloatVectorBase(1.0f))[0], 0.5f);

    // Relative adjustment: halfway toward the top (0.75), then the sum; clamped at 1.
    const FloatVectorBase relative = tree.level.GetRelativeAdjustedValueWithModulationsNormalized(&data, 0.5f);
    EXPECT_FLOAT_EQ(relative[0], 1.0f);
    EXPECT_FLOAT_EQ(relative[1], 0.75f);
    // Halfway toward the bottom: 0.5 - 0.5 × 1.5 = -0.25.
    EXPECT_FLOAT_EQ(tree.level.GetRelativeAdjustedValueWithModulationsNormalized(&data, -0.5f)[1], -0.25f);

    // The descriptor's control position of the modulated value.
    EXPECT_FLOAT_EQ(BinaryLevelDescriptor().GetValueWithModulationsAsControlPosition(tree.level, &data, 0),
                    BinaryLevelDescriptor().TransformValueToControlPosition(ParameterValue::Int32(96)));
}

// A null descriptor is replaced at registration by the shared dummy instance, so
// GetParameterDescriptor still returns a usable object here.
TEST(ParameterObjects, ParameterWithoutDescriptorHoldsTheDummyOne)
{
    ModulationTree tree;
    IntParameter bare;
    tree.patch.RegisterParameter(bare, "Bare", nullptr, ParameterValue::Int32(7), ServerObject::Disabled);
    EXPECT_EQ(bare.GetParameterDescriptor(), &DummyParameterDescriptor::sInstance);
    EXPECT_FALSE(bare.IsEnabled());
    EXPECT_STREQ(bare.GetName(), "Bare");
    EXPECT_EQ(bare.GetParentObject(), &tree.patch);
}

TEST(ParameterObjects, MessagesRoundTripWithModulations)
{
    ModulationTree tree;
    tree.level.SetValue(ParameterValue::Int32(-12), Object::Internal);
    tree.AddRouting(253, 40);
    tree.AddRouting(5, -7);

    VelkProtocolMessage::IntParameter stored;
    tree.level.StoreParameter(&stored);
    EXPECT_EQ(stored.value(), -12);
    ASSERT_EQ(stored.modulation_list().modulation_size(), 2);
    // The message has its own numbering for sources: the routing made with source id 253 is stored
    // as type 267. The two numbers must not be interchanged.
    EXPECT_EQ(stored.modulation_list().modulation(0).source().type(), 267); // VELOCITY
    EXPECT_EQ(stored.switch_modulation_mode(), VelkProtocolMessage::SWITCH_MODULATION_MODE_MOMENTARY);

    ModulationTree other;
    // This parameter doesn't keep the toggle mode it recalls and stores momentary again. The
    // expected message is set back to momentary before the comparison, which then covers value,
    // routings and mode at once through the serialised bytes.
    stored.set_switch_modulation_mode(VelkProtocolMessage::SWITCH_MODULATION_MODE_TOGGLE);
    other.level.RecallParameter(stored);
    VelkProtocolMessage::IntParameter again;
    other.level.StoreParameter(&again);
    stored.set_switch_modulation_mode(VelkProtocolMessage::SWITCH_MODULATION_MODE_MOMENTARY);
    EXPECT_EQ(again.SerializeAsString(), stored.SerializeAsString());

    BoolParameter flag;
    tree.patch.RegisterParameter(flag, "Flag", &ModulatableLevelDescriptor(), ParameterValue::Int32(9),
                                 ServerObject::Enabled);
    // A bool parameter reduces a nonzero integer to 1, so the 9 isn't kept.
    EXPECT_EQ(flag.GetRawValue(), 1);
    flag.CreateChildObjectsAt(-1, 1, Object::Internal);
    VelkProtocolMessage::BoolParameter storedFlag;
    flag.StoreParameter(&storedFlag);
    EXPECT_TRUE(storedFlag.value());
    EXPECT_EQ(storedFlag.modulation_list().modulation_size(), 1);
    storedFlag.set_value(false);
    flag.RecallParameter(storedFlag);
    EXPECT_EQ(flag.GetRawValue(), 0);
    EXPECT_EQ(flag.GetNumChildObjects(), 1);

    IntParameter percent;
    tree.patch.RegisterParameter(percent, "Percent", &PercentParameterDescriptor::SignedInstance,
                                 ParameterValue::Int32(55), ServerObject::Enabled);
    percent.CreateChildObjectsAt(-1, 2, Object::Internal);
    // An integer parameter can also be stored to and recalled from a float message; 55 and -20
    // come through unchanged as whole numbers.
    VelkProtocolMessage::FloatParameter storedPercent;
    percent.StoreParameter(&storedPercent);
    EXPECT_FLOAT_EQ(storedPercent.value(), 55.0f);
    storedPercent.set_value(-20.0f);
    // Recall makes the child list match the message: with one entry left in it, the second of the
    // two existing routings is removed.
    storedPercent.mutable_modulation_list()->mutable_modulation()->RemoveLast();
    percent.RecallParameter(storedPercent);
    EXPECT_EQ(percent.GetRawValue(), -20);
    EXPECT_EQ(percent.GetNumChildObjects(), 1);
}

// Changing the descriptor keeps raw numbers and clips them to the new range instead of rescaling.
// The value 500 becomes 100, and the intensity 1500 becomes 200. The normalised intensity is then
// worked out against the new scale, so it moves from 1500/1000 = 1.5 to 200/100 = 2.0.
TEST(ParameterObjects, NewDescriptorClipsNotifiesAndRenormalisesModulations)
{
    ModulationTree tree;
    IntParameter wide;
    tree.patch.RegisterParameter(wide, "Wide", &WideLevelDescriptor(), ParameterValue::Int32(500),
                                 ServerObject::Enabled);
    wide.CreateChildObjectsAt(-1, 1, Object::Internal);
    auto& routing = dynamic_cast<Modulation&>(*wide.GetMutableChildObject(0));
    routing.GetIntensity().SetValue(ParameterValue::Int32(1500), Object::Internal);
    EXPECT_FLOAT_EQ(routing.GetNormalizedIntensity(), 1.5f);
    DescriptorListener listener;
    wide.AddListener(&listener);

    wide.SetParameterDescriptor(&ModulatableLevelDescriptor());

    EXPECT_EQ(listener.reassigned, 1);
    EXPECT_EQ(wide.GetRawValue(), 100);
    EXPECT_FLOAT_EQ(wide.GetNormalizedValue(), 1.0f);
    EXPECT_EQ(routing.GetIntensity().GetRawValue(), 200);
    EXPECT_FLOAT_EQ(routing.GetNormalizedIntensity(), 2.0f);

    // Assigning the descriptor already in place is no change, so the count stays at 1.
    wide.SetParameterDescriptor(&ModulatableLevelDescriptor());
    EXPECT_EQ(listener.reassigned, 1);
    // The listener is a local declared after the parameter and so is destroyed first; removing it
    // here keeps the parameter from holding a dangling pointer.
    wide.RemoveListener(&listener);
}

TEST(ParameterObjects, TransferCopiesValueAndModulations)
{
    ModulationTree tree;
    tree.level.SetValue(ParameterValue::Int32(33), Object::Internal);
    tree.AddRouting(253, 11);
    tree.AddRouting(6, -22);

    IntParameter copy;
    tree.patch.RegisterParameter(copy, "Copy", &BinaryLevelDescriptor(), ParameterValue::Int32(0),
                                 ServerObject::Enabled);
    // Starts with one child more than the source has, to show that a transfer also removes surplus
    // routings and doesn't merely overwrite the first two.
    copy.CreateChildObjectsAt(-1, 3, Object::Internal);
    copy.TransferParameterValuesWithModulations(&tree.level);

    EXPECT_EQ(copy.GetRawValue(), 33);
    ASSERT_EQ(copy.GetNumChildObjects(), 2);
    auto& second = dynamic_cast<Modulation&>(*copy.GetMutableChildObject(1));
    EXPECT_EQ(second.GetSourceSelector().GetSourceId(), 6);
    EXPECT_EQ(second.GetIntensity().GetRawValue(), -22);
}

// Whether a value of another kind is converted depends on the parameter: the integer one turns the
// float 3.0 into 0, not 3, the bool one accepts the integer -4 as 1, and the string one ends up
// empty when given an integer. The id parameter keeps a 64-bit number that would not fit in 32
// bits.
TEST(ParameterObjects, ValueParametersStoreTheirKindOnly)
{
    ReadOnlyIntParameter readOnly;
    readOnly.InitializeValue("RO", nullptr, ParameterValue::Float(3.0f), ServerObject::Enabled);
    EXPECT_EQ(readOnly.GetValue(), ParameterValue::Int32(0));
    ReadOnlyBoolParameter readOnlyFlag;
    readOnlyFlag.InitializeValue("ROB", nullptr, ParameterValue::Int32(-4), ServerObject::Enabled);
    EXPECT_EQ(readOnlyFlag.GetValue(), ParameterValue::Int32(1));
    EXPECT_FALSE(readOnlyFlag.IsValueEditable());
    StringParameter text;
    text.InitializeValue("Text", nullptr, ParameterValue::Int32(1), ServerObject::Enabled);
    EXPECT_EQ(text.GetRawValue(), "");
    ObjectIdParameter id;
    id.InitializeValue("Id", nullptr, ParameterValue::Int64(1234567890123LL), ServerObject::Enabled);
    EXPECT_EQ(id.GetValue(), ParameterValue::Int64(1234567890123LL));
}
} // namespace ParameterObjectsTest
