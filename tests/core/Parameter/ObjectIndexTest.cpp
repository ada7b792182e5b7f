/*
 * Checks that an index into a group's children keeps pointing at the same child while the group
 * changes, and that its range follows the number of children. A test builds an IndexGroup,
 * attaches an index to its group, changes the children and reads the index back through ValueOf.
 * The plain index has the minimum 0, the nullable one has -1 for no selection, and the dynamically
 * nullable one has -1 while its group is empty. An index is also a parameter descriptor, so range
 * changes are heard by descriptor listeners and reach the modulations below it. The last test
 * covers the separate descriptor for hexadecimal object ids.
 */
#include "core/Object/ServerObjectTestSupport.h"

#include "Parameter/Descriptors/ObjectIdParameterDescriptor.h"
#include "Parameter/ObjectIndex.h"
#include "SubRate/Modulation/Modulation.h"

#include <gtest/gtest.h>

#include <memory>

namespace ObjectIndexTest
{
using namespace ServerObjectTest;
using Orvane::DynamicallyNullableObjectIndex;
using Orvane::NullableObjectIndex;
using Orvane::ObjectIndex;

// A group of children under a root, for an index to select from.
struct IndexGroup
{
    // With 0 children the creation call is left out and the group stays empty.
    explicit IndexGroup(int children)
    {
        Object* child = &group;
        root.AddChildObjects(&child, 1, -1);
        if(children > 0)
            group.CreateChildObjectsAt(0, children, Object::Internal);
    }

    // Destroyed in reverse order: the group goes before the root it belongs to, and the context
    // last.
    Context context;
    TestRoot root{&context};
    ValueObject group{"group"};
};

int ValueOf(const ObjectIndex& index)
{
    return index.GetValue().GetInt32();
}

TEST(ObjectIndex, FollowsTheSelectedChildWhenChildrenAreInsertedBeforeIt)
{
    IndexGroup g(5);
    ObjectIndex index("Index", &g.group);
    index.SetValue(ParameterValue::Int32(2), Object::Internal);
    // The pointer is kept to prove that position 4 later holds the same object and not just the
    // same number.
    Object* selected = g.group.GetMutableChildObject(2);

    // Two children before position 2 push the selected one to 4, and 7 children give a maximum of
    // 6.
    g.group.CreateChildObjectsAt(0, 2, Object::Internal);
    EXPECT_EQ(ValueOf(index), 4);
    EXPECT_EQ(g.group.GetMutableChildObject(4), selected);
    EXPECT_EQ(index.GetMaxValue(), 6);
}

// If the selected child goes, the number stays and names its successor, or is cut to the last
// child when there is none. Removals before the selection subtract their count: 3 - 2 = 1.
TEST(ObjectIndex, RemovalKeepsShiftsOrClipsTheIndex)
{
    struct Case
    {
        const char* name;
        int value;
        int removeAt;
        int count;
        int expected;
    };
    const Case cases[] = {
        {"selected child removed: the next one", 2, 2, 1, 2},
        {"last child removed: the new last", 4, 4, 1, 3},
        {"children before it removed", 3, 0, 2, 1},
        {"children after it removed", 1, 3, 2, 1},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh group of 5, because the deletion changes it.
        IndexGroup g(5);
        ObjectIndex index("Index", &g.group);
        index.SetValue(ParameterValue::Int32(c.value), Object::Internal);
        g.group.DeleteChildObjects(c.removeAt, c.count, Object::Internal);
        EXPECT_EQ(ValueOf(index), c.expected);
    }
}

TEST(ObjectIndex, RearrangingMovesTheIndexToTheChildsNewPosition)
{
    IndexGroup g(3);
    ObjectIndex index("Index", &g.group);
    NullableObjectIndex none("None", &g.group);
    ASSERT_EQ(ValueOf(none), -1);

    // Entry i of the list is the new position of child i, so child 0, which the index selects from
    // the start, goes to 2. Read the other way round, it would end at 1.
    g.group.RearrangeChildObjects({2, 0, 1}, Object::Internal);
    EXPECT_EQ(ValueOf(index), 2);
    EXPECT_EQ(ValueOf(none), -1);
}

// An empty group and no group at all both give the plain index the range 0 ... 0. The nullable one
// has -1 ... -1, where no selection is the sole value.
TEST(ObjectIndex, RangeFollowsTheGroup)
{
    IndexGroup empty(0);
    ObjectIndex index("Index", &empty.group);
    NullableObjectIndex nullable("Nullable", &empty.group);
    ObjectIndex ungrouped("Ungrouped", nullptr);
    EXPECT_EQ(index.GetMinValue(), 0);
    EXPECT_EQ(index.GetMaxValue(), 0);
    EXPECT_EQ(nullable.GetMinValue(), -1);
    EXPECT_EQ(nullable.GetMaxValue(), -1);
    EXPECT_EQ(ungrouped.GetMaxValue(), 0);

    // A new group: the range follows it, and the old one is no longer heard.
    IndexGroup other(4);
    // The new group is declared after the index and so is destroyed before it; the index has to
    // let go of it by itself.
    index.SetGroupObject(&other.group);
    EXPECT_EQ(index.GetMaxValue(), 3);
    // If the index still listened here, its maximum would follow the 9 new children.
    empty.group.CreateChildObjectsAt(0, 9, Object::Internal);
    EXPECT_EQ(index.GetMaxValue(), 3);
}

TEST(DynamicallyNullableObjectIndex, EmptyGroupGivesNoneAndAFirstChildIsSelected)
{
    IndexGroup g(1);
    DynamicallyNullableObjectIndex index("Index", &g.group);
    EXPECT_EQ(ValueOf(index), 0);
    EXPECT_EQ(index.GetMinValue(), 0);

    // Deleting the last child moves both the value and its text to no selection, and the next
    // child created is selected without a call to SetValue.
    g.group.DeleteChildObjects(0, 1, Object::Internal);
    EXPECT_EQ(ValueOf(index), -1);
    EXPECT_EQ(index.ValueToString(false), "None");

    g.group.CreateChildObjectsAt(0, 1, Object::Internal);
    EXPECT_EQ(ValueOf(index), 0);
    EXPECT_EQ(index.GetMinValue(), 0);

    IndexGroup empty(0);
    DynamicallyNullableObjectIndex startsEmpty("Empty", &empty.group);
    EXPECT_EQ(ValueOf(startsEmpty), -1);
}

// Text isn't clipped to the group: 1000 is accepted with 3 children. Unreadable or empty text
// gives the minimum, 0 or -1, and the comma is skipped as a separator.
TEST(ObjectIndex, TextIsADecimalNumberOrTheMinimum)
{
    IndexGroup g(3);
    ObjectIndex index("Index", &g.group);
    NullableObjectIndex nullable("Nullable", &g.group);
    struct Case
    {
        const char* text;
        int expected;
        int expectedNullable;
    };
    const Case cases[] = {{"1,000", 1000, 1000}, {"2", 2, 2}, {"abc", 0, -1}, {"", 0, -1}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(index.ConvertTextToValue(c.text), ParameterValue::Int32(c.expected));
        EXPECT_EQ(nullable.ConvertTextToValue(c.text), ParameterValue::Int32(c.expectedNullable));
    }
    // The cast picks the conversion of the Object base; the index has another one as a descriptor.
    EXPECT_EQ(static_cast<const Object&>(nullable).ConvertValueToText(ParameterValue::Int32(1)), "1");
}

struct CountingDescriptorListener : Orvane::ParameterDescriptor::Listener
{
    void ParameterDescriptorChanged(const Orvane::ParameterDescriptor*) override { ++changes; }
    int changes = 0;
};

TEST(ObjectIndex, ChangesOfTheGroupReachDescriptorListenersAndModulations)
{
    IndexGroup g(2);
    ObjectIndex index("Index", &g.group);
    // Modulation is off until EnableModulation is called, and the routing below can be created
    // after that.
    EXPECT_FALSE(index.CanModulate());
    index.EnableModulation();
    ASSERT_TRUE(index.CanModulate());

    // Range 0 ... 1: intensity 1 is the whole range.
    ASSERT_EQ(index.CreateChildObjectsAt(-1, 1, Object::Internal), 1);
    // The reference cast throws if the child is of another type, so the test stops here rather
    // than using it wrongly.
    auto& routing = dynamic_cast<Orvane::Modulation&>(*index.GetMutableChildObject(0));
    routing.GetIntensity().SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_FLOAT_EQ(routing.GetNormalizedIntensity(), 1.0f);

    CountingDescriptorListener listener;
    // The index is both an object and a descriptor; the qualified name selects the descriptor's
    // list of listeners.
    index.Orvane::ParameterDescriptor::AddListener(&listener);
    g.group.CreateChildObjectsAt(-1, 2, Object::Internal); // range 0 ... 3
    EXPECT_EQ(listener.changes, 1);
    // The intensity stays 1 while the range grows from 1 to 3, so its normalized share falls to a
    // third.
    EXPECT_FLOAT_EQ(routing.GetNormalizedIntensity(), 1.0f / 3.0f);
    g.group.RearrangeChildObjects({3, 2, 1, 0}, Object::Internal);
    g.group.DeleteChildObjects(0, 1, Object::Internal);
    // One notification each for the insertion, the rearrangement and the deletion.
    EXPECT_EQ(listener.changes, 3);
    // The listener was declared after the index and is destroyed first, so it must be off the list
    // by then.
    index.Orvane::ParameterDescriptor::RemoveListener(&listener);

    // A second EnableModulation replaces the intensity descriptor under the routings too.
    index.EnableModulation();
    EXPECT_EQ(routing.GetIntensity().GetParameterDescriptor(), index.GetModulationIntensityDescriptor());
}

// The index outlives its group. It must drop the pointer when the group dies and fall back to the
// range of an index without a group.
TEST(ObjectIndex, GroupDeletedFirstLeavesTheIndexWithoutGroup)
{
    auto group = std::make_unique<ValueObject>("group");
    group->CreateChildObjectsAt(0, 3, Object::Internal);
    ObjectIndex index("Index", group.get());
    group.reset();
    EXPECT_EQ(index.GetGroupObject(), nullptr);
    EXPECT_EQ(index.GetMaxValue(), 0);
}

// The id is shown as an unsigned 64-bit number, so -1 becomes 16 digits F, which is also the
// maximum length. Values of another kind than Int64 show as 0.
TEST(ObjectIdParameterDescriptor, ShowsAndReadsHexadecimalIds)
{
    const auto& descriptor = Orvane::ObjectIdParameterDescriptor::sInstance;
    EXPECT_EQ(descriptor.GetParameterType(), Orvane::ParameterDescriptor::ObjectAlias);
    EXPECT_EQ(descriptor.GetMaxTextLength(), 16);
    const std::pair<int64_t, const char*> shown[] = {{255, "FF"}, {0, "0"}, {0x10, "10"}, {-1, "FFFFFFFFFFFFFFFF"}};
    for(const auto& [id, text] : shown)
        EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int64(id)), text);
    EXPECT_EQ(descriptor.ConvertValueToText(ParameterValue::Int32(255)), "0");

    // Both cases of letters are read. Text that isn't hexadecimal, is empty, or has 17 digits
    // gives 0.
    const std::pair<const char*, int64_t> read[] = {{"ff", 255}, {"FF", 255}, {"0", 0},
                                                    {"zz", 0},   {"", 0},     {"12345678901234567", 0}};
    for(const auto& [text, id] : read)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(descriptor.ConvertTextToValue(text), ParameterValue::Int64(id));
    }
}
} // namespace ObjectIndexTest
