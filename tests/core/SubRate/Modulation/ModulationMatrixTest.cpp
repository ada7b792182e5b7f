/*
 * Checks the modulation matrix, a live list with one row for each routing or registered source
 * selector of a modulation context. Adding or deleting a routing on a parameter changes the rows,
 * and in the other direction writing a row's target moves its routing to another parameter. Such a
 * move creates a new routing at the target, rescales its intensity and removes the old one. The
 * tests build their routings with Internal changes, which leave no undo history, and then move
 * them with a UserEdit, which is recorded as one undo step.
 */
#include "core/Object/ServerObjectTestSupport.h"
#include "core/SubRate/Modulation/ModulationTestSupport.h"

#include "Object/UndoManager.h"
#include "Parameter/ObjectIndex.h"
#include "SubRate/Modulation/ModulationMatrix.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace ModulationMatrixTest
{
using namespace ModulationTest;
using Row = ModulationMatrix::Row;

/** A sounding patch with an undo manager that keeps history. */
class UndoPatch : public TestPatch
{
public:
    using TestPatch::TestPatch;
    // The method is const but hands out a modifiable manager, which is why the member is mutable.
    UndoManagerBase* GetUndoManager() const override { return &undoManager; }
    bool IsSounding() const override { return true; }
    mutable UndoManager undoManager{30000, 30};
};

/** A patch whose matrix is one of its children, with a level (intensity -200 ... 200) and a wide level (intensity
    -2000 ... 2000) to move routings between. */
struct MatrixTree
{
    // The modulation context is given the patch's address before the patch is constructed, so its
    // constructor may keep the pointer but not use the object. The order follows the member
    // declarations below, not this list.
    explicit MatrixTree(ModulationContext* parent = nullptr)
        : modulationContext(&context, parent, &patch), patch(&context, &modulationContext)
    {
        context.SetRootObject(&patch);
        Object* matrixObject = &Matrix();
        patch.AddChildObjects(&matrixObject, 1, -1);
        patch.RegisterParameter(level, "Level", &ModulatableLevelDescriptor(), ParameterValue::Int32(0),
                                ServerObject::Enabled);
        patch.RegisterParameter(wide, "Wide", &WideLevelDescriptor(), ParameterValue::Int32(0), ServerObject::Enabled);
        // This parameter cannot be modulated, which makes it the example of a target that the
        // matrix has to refuse.
        patch.RegisterParameter(plain, "Plain", &PlainLevelDescriptor(), ParameterValue::Int32(0),
                                ServerObject::Enabled);
    }
    // The context is declared before the patch and so is destroyed after it. Without this call it
    // would go on pointing to a root object that no longer exists.
    ~MatrixTree() { context.SetRootObject(nullptr); }

    ModulationMatrix& Matrix() { return modulationContext.GetModulationMatrix(); }
    // The cast to a reference throws if the child is not a row, so a wrong index type fails the
    // test instead of returning something unusable.
    Row& RowAt(int index) { return dynamic_cast<Row&>(*Matrix().GetMutableChildObject(index)); }
    UndoManager& Undo() { return patch.undoManager; }

    /** A routing with a source, an intensity, an intensity-modulation source and a note (Internal changes). */
    Modulation& AddRouting(IntParameter& target, int intensity, int source = 5, int intensityModSource = 6)
    {
        // Index -1 appends, so the new routing is the last child, which the next line picks.
        target.CreateChildObjectsAt(-1, 1, Object::Internal);
        auto& routing = dynamic_cast<Modulation&>(*target.GetMutableChildObject(target.GetNumChildObjects() - 1));
        routing.GetSourceSelector().SetValue(ParameterValue::Int32(source), Object::Internal);
        routing.GetIntensity().SetValue(ParameterValue::Int32(intensity), Object::Internal);
        routing.GetIntensityModSourceSelector().SetValue(ParameterValue::Int32(intensityModSource), Object::Internal);
        routing.GetNotes().SetValue(ParameterValue::String("note"), Object::Internal);
        // Do not keep this reference across a move or a deletion, since a move puts another object
        // in the routing's place.
        return routing;
    }

    /** Writes a new target into row `row` as the user does. */
    void MoveRow(int row, const Object& newTarget)
    {
        // The id has to be written as an Int64, because the target descriptor refuses the same
        // number as an Int32. UserEdit is what makes the move undoable.
        RowAt(row).GetTargetSelector().SetValue(ParameterValue::Int64(static_cast<int64_t>(newTarget.GetObjectID())),
                                                Object::UserEdit);
    }

    // The order of these members matters. Destruction runs backwards, so the parameters go first,
    // then the patch they are registered with, then the modulation context and last the context.
    Context context;
    TestModulationContext modulationContext;
    UndoPatch patch;
    IntParameter level;
    IntParameter wide;
    IntParameter plain;
};

// Gives the value in the steps of the parameter's own intensity range, not the normalised one: 50
// on the level and 500 on the wide level are the same share of their ranges.
int IntensityOf(const Object& parameter, int index)
{
    return dynamic_cast<Modulation&>(*parameter.GetMutableChildObject(index)).GetIntensity().GetRawValue();
}

int64_t TargetIdOf(Row& row)
{
    return row.GetTargetSelector().GetValue().GetInt64();
}

TEST(ModulationMatrix, RowsFollowTheRoutingsAndAreNamedByIndex)
{
    MatrixTree t;
    for(int i = 0; i < 6; ++i)
        t.AddRouting(t.level, i);
    ASSERT_EQ(t.Matrix().GetNumChildObjects(), 6);
    for(int i = 0; i < 6; ++i)
        EXPECT_EQ(std::string(t.RowAt(i).GetName()), std::to_string(i));

    Row& first = t.RowAt(0);
    EXPECT_EQ(TargetIdOf(first), static_cast<int64_t>(t.level.GetObjectID()));
    EXPECT_TRUE(first.GetTargetSelector().IsEnabled());
    EXPECT_EQ(first.GetTargetSelector().ValueToString(false), "Level");
    EXPECT_EQ(first.GetModulationObject(), t.level.GetMutableChildObject(0));
    // The row does not own the routing. Its child is an alias that resolves to the routing under
    // the parameter and shows the same number of children.
    Object* alias = first.GetMutableChildObject("Modulation");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->ResolveAlias().get(), t.level.GetMutableChildObject(0));
    EXPECT_EQ(alias->GetNumChildObjects(), t.level.GetMutableChildObject(0)->GetNumChildObjects());

    // Fetched before the deletion, while it is still at index 4. Deleting index 3 moves it up, and
    // the row named 3 must then show this same object.
    Object* fifth = t.level.GetMutableChildObject(4);
    t.level.DeleteChildObjects(3, 1, Object::Internal);
    ASSERT_EQ(t.Matrix().GetNumChildObjects(), 5);
    for(int i = 0; i < 5; ++i)
        EXPECT_EQ(std::string(t.RowAt(i).GetName()), std::to_string(i));
    EXPECT_EQ(t.RowAt(3).GetModulationObject(), fifth);
}

TEST(ModulationMatrix, SourceSelectorRowsAreDisabledAliasesAndThe3001stIsNamedOver2999)
{
    MatrixTree t;
    // A deque leaves its elements where they are when others are added or removed at the end. The
    // matrix keeps the selectors' addresses, which a growing vector would invalidate.
    std::deque<ModulationSourceSelector> selectors;
    for(int i = 0; i < 3001; ++i)
    {
        selectors.emplace_back("Process Source", &t.modulationContext, ModulationSourceCategoryAll);
        ASSERT_TRUE(t.Matrix().RegisterSourceSelector(&selectors.back(), &t.modulationContext));
    }
    EXPECT_EQ(std::string(t.RowAt(2999).GetName()), "2999");
    // From this index on the name no longer tells the row's number, so such a row has to be found
    // by its index.
    EXPECT_EQ(std::string(t.RowAt(3000).GetName()), ">2999");

    Row& row = t.RowAt(0);
    // A bare source selector has no routing that could be moved. The target therefore cannot be
    // edited, holds the id of the selector itself, and the row has no modulation object.
    EXPECT_FALSE(row.GetTargetSelector().IsEnabled());
    EXPECT_EQ(TargetIdOf(row), static_cast<int64_t>(selectors[0].GetObjectID()));
    EXPECT_EQ(row.GetModulationObject(), nullptr);
    // Here the child is a group with an alias to the selector inside, not an alias itself as in a
    // routing's row.
    const Object* group = row.GetMutableChildObject("Modulation");
    ASSERT_NE(group, nullptr);
    Object* source = group->GetMutableChildObject("Source");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->ResolveAlias().get(), &selectors[0]);

    // Destroying a selector takes its row out of the matrix without a separate call.
    selectors.pop_back();
    EXPECT_EQ(t.Matrix().GetNumChildObjects(), 3000);
    // The other 3000 selectors are still alive here. Uninitialising the context drops their rows,
    // so their destructors later meet an empty matrix.
    t.modulationContext.UninitializeModulationContext();
    EXPECT_EQ(t.Matrix().GetNumChildObjects(), 0);
}

TEST(ModulationMatrix, ANewTargetMovesTheRoutingAsOneUndoStep)
{
    MatrixTree t;
    t.AddRouting(t.level, 10);
    // The routing to be moved sits between two others and has its own source ids, so both its
    // settings and its old position can be checked.
    t.AddRouting(t.level, 50, 7, 8);
    t.AddRouting(t.level, 20);

    t.MoveRow(1, t.wide);
    ASSERT_EQ(t.level.GetNumChildObjects(), 2);
    ASSERT_EQ(t.wide.GetNumChildObjects(), 1);
    auto& moved = dynamic_cast<Modulation&>(*t.wide.GetMutableChildObject(0));
    // 50 is a quarter of the level's 200, and a quarter of the wide level's 2000 is 500.
    EXPECT_EQ(moved.GetIntensity().GetRawValue(), 500);
    EXPECT_EQ(moved.GetSourceSelector().GetSourceId(), 7);
    EXPECT_EQ(moved.GetIntensityModSourceSelector().GetSourceId(), 8);
    // AddRouting() had set a note. A move takes over the sources and the intensity, but the new
    // routing starts with empty notes.
    EXPECT_EQ(moved.GetNotes().GetRawValue(), "");
    // The old row went, the moved routing's row came last.
    ASSERT_EQ(t.Matrix().GetNumChildObjects(), 3);
    EXPECT_EQ(TargetIdOf(t.RowAt(2)), static_cast<int64_t>(t.wide.GetObjectID()));
    EXPECT_EQ(t.RowAt(2).GetModulationObject(), &moved);

    ASSERT_TRUE(t.Undo().CanUndo());
    // A single undo has to remove the new routing and bring back the old one at index 1, between
    // its neighbours, with the original intensity of 50.
    ASSERT_TRUE(t.Undo().Undo());
    ASSERT_EQ(t.level.GetNumChildObjects(), 3);
    EXPECT_EQ(t.wide.GetNumChildObjects(), 0);
    EXPECT_EQ(IntensityOf(t.level, 1), 50);
    EXPECT_EQ(dynamic_cast<const Modulation&>(*t.level.GetMutableChildObject(1)).GetSourceSelector().GetSourceId(), 7);
    EXPECT_EQ(IntensityOf(t.level, 2), 20);

    // Redo creates the routing once more, so it is read through its parameter and not through the
    // earlier reference.
    ASSERT_TRUE(t.Undo().Redo());
    EXPECT_EQ(t.level.GetNumChildObjects(), 2);
    EXPECT_EQ(IntensityOf(t.wide, 0), 500);
}

TEST(ModulationMatrix, IntensityIsRescaledToTheNewRange)
{
    // The intensity keeps its share of the range. Positive values go by the maximums, so 1234 ×
    // 200 / 2000 = 123.4 becomes 123; negative ones go by the minimums, so -50 × -2000 / -200 =
    // -500.
    struct Case
    {
        const char* name;
        int intensity;
        bool toWide;
        int expected;
    };
    const Case cases[] = {
        {"positive, to a range ten times wider", 50, true, 500},
        {"negative, by the minimum values", -50, true, -500},
        {"to a range ten times narrower", 1234, false, 123},
        {"halves round to even", 1250, false, 125},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new tree for each case makes the routing under test the sole one, so it is always row
        // 0.
        MatrixTree t;
        IntParameter& from = c.toWide ? t.level : t.wide;
        IntParameter& to = c.toWide ? t.wide : t.level;
        t.AddRouting(from, c.intensity);
        t.MoveRow(0, to);
        ASSERT_EQ(to.GetNumChildObjects(), 1);
        EXPECT_EQ(IntensityOf(to, 0), c.expected);
    }
}

TEST(ModulationMatrix, MovingFromAnEmptyIntensityRangeGivesIntensityZero)
{
    MatrixTree t;
    // The index parameter chooses among this group's children, so their number sets its range and
    // with it the intensity range: two children give 0 ... 1, one child gives 0 ... 0.
    ServerObjectTest::ValueObject group("group");
    group.CreateChildObjectsAt(0, 2, Object::Internal);
    ObjectIndex index("Index", &group);
    index.EnableModulation();
    t.patch.RegisterParameter(index);

    // Range 0 ... 1: intensity 1; then the group shrinks to one child and the intensity range to nothing.
    ASSERT_EQ(index.CreateChildObjectsAt(-1, 1, Object::Internal), 1);
    auto& routing = dynamic_cast<Modulation&>(*index.GetMutableChildObject(0));
    routing.GetIntensity().SetValue(ParameterValue::Int32(1), Object::Internal);
    group.DeleteChildObjects(0, 1, Object::Internal);
    ASSERT_EQ(index.GetModulationIntensityDescriptor()->GetMaxValue(), 0);

    // The old maximum is 0, so there is no ratio to scale by, and the moved intensity has to come
    // out as 0.
    t.MoveRow(0, t.wide);
    ASSERT_EQ(t.wide.GetNumChildObjects(), 1);
    EXPECT_EQ(IntensityOf(t.wide, 0), 0);
    // The index and the group are declared after the tree and are destroyed before it, so the
    // context is uninitialised while both still exist.
    t.modulationContext.UninitializeModulationContext();
}

TEST(ModulationMatrix, TargetsMustBeModulatableAndInThisContextOrBelow)
{
    // Declared before the trees because both use it as their parent context.
    TestModulationContext outer(nullptr, nullptr);
    TestSource own("Own", 1.0f, ModulationSourceCategoryLFO); // outlives the routings that use it
    MatrixTree a(&outer);
    MatrixTree b(&outer);
    const auto id = [](const Object& object)
    { return ParameterValue::Int64(static_cast<int64_t>(object.GetObjectID())); };
    const ModulationTargetParameterDescriptor& targets = a.modulationContext.GetTargetDescriptor();
    EXPECT_TRUE(targets.IsValidValue(id(a.wide)));
    // The two trees are siblings. Neither lies below the other, but both lie below the outer
    // context, whose descriptor accepts this same parameter further down.
    EXPECT_FALSE(targets.IsValidValue(id(b.wide)));
    EXPECT_FALSE(targets.IsValidValue(id(a.plain)));
    EXPECT_FALSE(targets.IsValidValue(ParameterValue::Int32(static_cast<int32_t>(a.wide.GetObjectID()))));
    EXPECT_FALSE(targets.IsValidValue(ParameterValue::Int64(0)));
    EXPECT_TRUE(outer.GetTargetDescriptor().IsValidValue(id(b.wide)));
    EXPECT_EQ(targets.GetAssociatedRootObject(), &a.patch);
    // A target cannot be entered by name. The result is the id 0, which was shown above to be no
    // valid target.
    EXPECT_EQ(targets.ConvertTextToValue("Wide"), ParameterValue::Int64(0));

    // Writing a target of the sibling context changes nothing: the routing's source belongs to its own context.
    a.modulationContext.sources[404] = &own;
    // Source 404 is known to this tree's own context alone, so the row offers just the targets of
    // that context. The intensity modulation is left at 0, no source.
    a.AddRouting(a.level, 50, 404, 0);
    ASSERT_EQ(a.RowAt(0).GetTargetSelector().GetParameterDescriptor(), &targets);
    a.MoveRow(0, b.wide);
    EXPECT_EQ(a.level.GetNumChildObjects(), 1);
    EXPECT_EQ(b.wide.GetNumChildObjects(), 0);
    // A refused target leaves no undo step behind either.
    EXPECT_FALSE(a.Undo().CanUndo());
}

TEST(ModulationMatrix, TheTargetListFollowsTheRoutingsSources)
{
    TestModulationContext outer(nullptr, nullptr);
    TestSource outerSource("Outer", 1.0f, ModulationSourceCategoryLFO);
    TestSource innerSource("Inner", 1.0f, ModulationSourceCategoryLFO);
    outer.sources[400] = &outerSource;
    MatrixTree t(&outer);
    t.modulationContext.sources[404] = &innerSource;

    Modulation& routing = t.AddRouting(t.level, 10, 404, 0);
    Row& row = t.RowAt(0);
    EXPECT_EQ(row.GetTargetSelector().GetParameterDescriptor(), &t.modulationContext.GetTargetDescriptor());
    // The row and its selector stay the same objects. Changing the source alone exchanges the
    // descriptor, because a source of the outer context may modulate targets anywhere below that
    // context.
    routing.GetSourceSelector().SetValue(ParameterValue::Int32(400), Object::Internal);
    EXPECT_EQ(row.GetTargetSelector().GetParameterDescriptor(), &outer.GetTargetDescriptor());
    routing.GetSourceSelector().SetValue(ParameterValue::Int32(404), Object::Internal);
    EXPECT_EQ(row.GetTargetSelector().GetParameterDescriptor(), &t.modulationContext.GetTargetDescriptor());
}

TEST(ModulationMatrix, AMoveWhoseTargetsAreGoneOrFullChangesNothing)
{
    {
        SCOPED_TRACE("undo after the old target was renamed");
        MatrixTree t;
        t.AddRouting(t.level, 50);
        t.MoveRow(0, t.wide);
        ASSERT_EQ(t.wide.GetNumChildObjects(), 1);
        // The recorded step can no longer find the old target after this, so the undo has nowhere
        // to put the routing back.
        t.level.SetName("Renamed");
        t.Undo().Undo();
        EXPECT_EQ(t.wide.GetNumChildObjects(), 1);
        EXPECT_EQ(t.level.GetNumChildObjects(), 0);
        // The failed step is gone from both directions, and the routing stays where the move had
        // put it.
        EXPECT_FALSE(t.Undo().CanUndo());
        EXPECT_FALSE(t.Undo().CanRedo());
    }
    {
        SCOPED_TRACE("new target already holds the most routings");
        MatrixTree t;
        t.AddRouting(t.level, 50);
        for(int i = 0; i < ParameterBase::kMaxNumModulations; ++i)
            t.AddRouting(t.wide, 1);
        // The limit has to be noticed before the old routing is removed. Otherwise the routing
        // would be lost, with no room for it at the new target.
        t.MoveRow(0, t.wide);
        EXPECT_EQ(t.level.GetNumChildObjects(), 1);
        EXPECT_EQ(IntensityOf(t.level, 0), 50);
        EXPECT_EQ(t.wide.GetNumChildObjects(), ParameterBase::kMaxNumModulations);
        EXPECT_FALSE(t.Undo().CanUndo());
    }
}
} // namespace ModulationMatrixTest
