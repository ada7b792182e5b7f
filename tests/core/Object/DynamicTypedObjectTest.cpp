/*
 * Checks a named slot whose last child is an inner object that is replaced when the slot's type
 * changes. The tests write the \"Type\" parameter or recall a message, then look at the child
 * order, the slot's name and the log of hooks and listener calls. The name follows the type's
 * default until something sets it, and undo has to rebuild the old inner object with its values.
 */
#include "DynamicTypedObjectTestSupport.h"
#include "core/Object/ChildNames.h"

#include <gtest/gtest.h>

#include <functional>

using namespace DynamicTypedObjectTest;

namespace
{
using TestSupport::ChildNames;

ParameterValue Text(const char* text)
{
    return ParameterValue::String(text);
}
} // namespace

TEST(NamedDynamicTypedObject, OwnParametersComeFirstThenNameTypeAndTheInnerObject)
{
    NamedTestSlot slot("Slot");
    EXPECT_EQ(ChildNames(slot), (std::vector<std::string>{"Enable", "Name", "Type", "Object"}));
    for(int type : {0, 1})
    {
        slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(type), Object::Internal);
        const TestInner* inner = slot.GetDynamicObject();
        EXPECT_EQ(inner->kind, type);
        // Index 3 is the place after Enable, Name and Type; each replacement has to land there and
        // keep the name \"Object\", so the path stays the same for every type.
        EXPECT_EQ(slot.GetMutableChildObject(3), inner);
        EXPECT_STREQ(inner->GetName(), "Object");
        EXPECT_EQ(inner->GetParentObject(), &slot);
        EXPECT_EQ(inner->GetFullPath(), "|Slot|Object");
    }
}

TEST(NamedDynamicTypedObject, NameFollowsTheTypeUntilAnythingElseWritesIt)
{
    NamedTestSlot slot("Slot");
    Object& type = *slot.GetMutableChildObject("Type");
    EXPECT_EQ(slot.Name(), "Off");
    type.SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_EQ(slot.Name(), "Tracker");
    ModulatorMessage generator;
    // Calling the mutable accessor is enough to select this member of the oneof. The recall maps
    // it to type 2, and as the message has no name it leaves the name parameter alone, so the
    // default \"Generator\" appears.
    generator.mutable_number_generator();
    ASSERT_TRUE(slot.ReadFromBuffer(generator.SerializeAsString())); // a recall without a name
    EXPECT_EQ(slot.Name(), "Generator");
    EXPECT_FALSE(slot.IsNameSetByUser());

    struct Writer
    {
        const char* name;
        std::function<void(NamedTestSlot&)> write;
    };
    // Each writer sets the name in another way, and all must end the following of the type. The
    // last one also changes the type to 1 in the same recall, whose default would be \"Tracker\".
    const Writer writers[] = {
        {"direct write", [](NamedTestSlot& s) { s.NameParameter().SetValue(Text("Lead"), Object::Internal); }},
        {"undo-kind write", [](NamedTestSlot& s) { s.NameParameter().SetValue(Text("Lead"), Object::UndoAction); }},
        {"user edit", [](NamedTestSlot& s) { s.NameParameter().SetValue(Text("Lead"), Object::UserEdit); }},
        {"recalled name",
         [](NamedTestSlot& s)
         {
             ModulatorMessage named;
             named.set_name("Lead");
             named.mutable_key_track();
             ASSERT_TRUE(s.ReadFromBuffer(named.SerializeAsString()));
         }},
    };
    for(const Writer& writer : writers)
    {
        SCOPED_TRACE(writer.name);
        NamedTestSlot named("Named");
        writer.write(named);
        EXPECT_EQ(named.Name(), "Lead");
        // A new slot has type 0, so for the direct writers each step is a real change: 0 to 2, 2
        // to 0, 0 to 1.
        for(int t : {2, 0, 1})
        {
            named.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(t), Object::Internal);
            EXPECT_EQ(named.GetDynamicObject()->kind, t);
            EXPECT_EQ(named.Name(), "Lead");
        }
    }
}

TEST(NamedDynamicTypedObject, ReplacementTakesTheOldPlaceAndDeletesTheOldObjectLast)
{
    NamedTestSlot slot("Slot");
    ChangeLog listener(slot.log);
    slot.AddListener(&listener);
    TestInner* old = slot.GetDynamicObject();
    old->AddListener(&listener);
    // The slot's hook compares the object it is given with `previous`, which gives the \"old:yes\"
    // in the log.
    slot.previous = old;
    slot.log.clear();

    slot.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(2), Object::Internal);
    // \"inPlace:yes\" means that the last child is no longer the old object when the hook runs:
    // the new one is installed before the old one is deleted. \"Deleted\" comes from the old
    // object's own listener, after the slot's listener has heard the change.
    EXPECT_EQ(slot.log, (std::vector<std::string>{"AboutToChange 3", "AboutToDelete old:yes inPlace:yes",
                                                  "Created current:yes", "Installed", "Changed 3", "Deleted"}));
    EXPECT_EQ(slot.GetNumChildObjects(), 4);
    EXPECT_EQ(slot.GetMutableChildObject(3), slot.GetDynamicObject());
    // The listener is declared after the slot and so destroyed before it; it must leave the slot's
    // list first.
    slot.RemoveListener(&listener);
}

TEST(NamedDynamicTypedObject, UndoOfAUserTypeChangeRestoresTheOldObjectsValuesAndName)
{
    Orvane::Context context;
    PauseRecordingRoot root(&context);
    NamedTestSlot slot("Slot");
    Object* child = &slot;
    root.AddChildObjects(&child, 1, -1);
    Object& type = *slot.GetMutableChildObject("Type");
    type.SetValue(ParameterValue::Int32(1), Object::Internal);
    slot.GetDynamicObject()->level.SetValue(ParameterValue::Int32(42), Object::Internal);
    slot.enable.SetValue(ParameterValue::Int32(0), Object::Internal);

    root.undoManager.BeginNewTransaction("Type");
    type.SetValue(ParameterValue::Int32(2), Object::UserEdit);
    EXPECT_EQ(slot.GetDynamicObject()->kind, 2);
    EXPECT_EQ(slot.Name(), "Generator");

    ASSERT_TRUE(root.undoManager.Undo());
    EXPECT_EQ(type.GetValue().GetInt32(), 1);
    // This is an assertion because the next line reads `level`, which only an inner object of kind
    // 1 registers.
    ASSERT_EQ(slot.GetDynamicObject()->kind, 1);
    // The object that held 42 was replaced by the type change, so the value has to come back
    // through the undo into a newly created one.
    EXPECT_EQ(slot.GetDynamicObject()->level.GetRawValue(), 42);
    EXPECT_EQ(slot.Name(), "Tracker");
    EXPECT_EQ(slot.enable.GetRawValue(), 0);

    ASSERT_TRUE(root.undoManager.Redo());
    EXPECT_EQ(type.GetValue().GetInt32(), 2);
    EXPECT_EQ(slot.GetDynamicObject()->kind, 2);
    EXPECT_EQ(slot.Name(), "Generator"); // the recalled name equalled the default: it still follows the type
    // The slot is a local declared after the root and is destroyed first, so the root has to let
    // go of it here.
    root.RemoveChildObject(0, 1, false);
}
