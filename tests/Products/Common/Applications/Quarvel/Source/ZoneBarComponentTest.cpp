// The zone bar in a running application: a press selects, dragging an end resizes and dragging the body moves a
// zone as one undo step, within the neighbour rules; Backspace and Delete ask for the delete command.
#include "CommandId.h"
#include "KeyboardFixture.h"

namespace Orvane::Common
{
namespace
{
using Bar = QuarvelKeyboardComponent::ZoneBarComponent;

// The tests hand made-up mouse events straight to the bar and then look at the model, the editor's
// selection and the undo history, so no window or real pointer takes part.
class ZoneBarComponentTest : public Testing::KeyboardFixture
{
protected:
    // Every event sits at y 7, the height that the tests treat as the body of the bar. downX is
    // where the button went down and must stay the same through one gesture, because the distance
    // dragged is measured from it.
    juce::MouseEvent At(float x, float downX, juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
    {
        return Testing::MouseEventAt(Bar(), {x, 7.0f}, {downX, 7.0f}, modifiers);
    }

    // x of the left (bottom) or right (top) handle of zone, inside the handle and over one of the zone's keys.
    float BottomHandleX(const KeyZone& zone)
    {
        // The product is the left edge of the zone's first key, and 5 pixels further right is a
        // point within the bottom handle.
        return zone.bottomKey.get() * QuarvelKeyboardComponent::noteWidth + 5.0f;
    }
    float TopHandleX(const KeyZone& zone)
    {
        // The right edge of the top key is the left edge of the key after it, hence the + 1. For
        // the zone 20..29 that is 30 key widths, and taking 1 pixel off keeps the point over key
        // 29.
        return (zone.topKey.get() + 1) * QuarvelKeyboardComponent::noteWidth - 1.0f;
    }
};

/** Answers the delete command and counts how often it ran. */
class DeleteCommandRecorder : public juce::ApplicationCommandTarget
{
public:
    // Ends the chain of command targets at this object.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override
    {
        commands.add(CommandId::DeleteSelectedKeyZone);
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        // Flags of 0 clear the disabled flag that the framework sets before it asks, so the
        // command counts as active and can be invoked.
        info.setInfo("Delete Zone", {}, "Edit", 0);
        info.commandID = id;
    }
    bool perform(const InvocationInfo& info) override
    {
        // Other commands are answered as done too, but they leave the count alone.
        if(info.commandID == CommandId::DeleteSelectedKeyZone)
            ++deletions;
        return true;
    }
    int deletions = 0;
};

// One drag of a handle: the zones before it, the handle taken, the keys passed and the zones
// expected after release. When after equals zones, the drag must leave no undo step either.
struct EndDragCase
{
    const char* name;
    Testing::KeyRanges zones;
    int zone;              // index of the dragged zone
    bool top;              // the top handle, else the bottom one
    std::vector<int> keys; // keys the pointer passes, in order
    Testing::KeyRanges after;
};

// One move of a whole zone. The distance is toKey minus fromKey, so fromKey may be a key in the
// middle of the zone.
struct MoveCase
{
    const char* name;
    Testing::KeyRanges zones;
    int zone;
    int fromKey;
    float pressOffset; // from the key's position, to press on the body of a narrow zone
    int toKey;
    Testing::KeyRanges after; // equal to zones: nothing changes and nothing is recorded
};
} // namespace

TEST_F(ZoneBarComponentTest, DraggingAnEndResizesTheZoneWithinItsNeighboursAsOneUndoStep)
{
    // In the second case the bottom of 40..49 is pulled to key 10, but the zone below starts at 20
    // and must keep one key. The drag therefore stops at 21 and leaves 20..20 and 21..49. The
    // fourth case goes up to 36 and back to 30, and only the last position counts.
    const EndDragCase cases[] = {
        {"bottom past its own top changes nothing", {{40, 49}}, 0, false, {55, 60}, {{40, 49}}},
        {"bottom into the zone below stops one key above its bottom",
         {{20, 29}, {40, 49}},
         1,
         false,
         {35, 10},
         {{20, 20}, {21, 49}}},
        {"top into the zone above stops one key below its top",
         {{20, 29}, {40, 49}},
         0,
         true,
         {35, 60},
         {{20, 48}, {49, 49}}},
        {"top across several keys", {{20, 29}}, 0, true, {31, 33, 36, 30}, {{20, 30}}},
        {"top below its own bottom changes nothing", {{20, 29}}, 0, true, {10, 5}, {{20, 29}}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Model().Clear({});
        AddZones(c.zones);
        const KeyZone& zone = *Model().keyZones[c.zone];
        // Worked out before the press, because the handle moves with the zone while it is dragged.
        const float pressX = c.top ? TopHandleX(zone) : BottomHandleX(zone);

        Bar().mouseDown(At(pressX, pressX));
        EXPECT_EQ(Bar().GetDragPart(), c.top ? Bar::TopKey : Bar::BottomKey);
        EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), c.zone);
        for(int key : c.keys)
            Bar().mouseDrag(At(BarX(key), pressX));
        Bar().mouseUp(At(BarX(c.keys.back()), pressX));
        EXPECT_EQ(Bar().GetDragPart(), Bar::None);
        EXPECT_EQ(Ranges(), c.after);

        // A drag that changes nothing must not leave an empty step for the user to undo. This also
        // shows that setting up the zones records nothing.
        if(c.after == c.zones)
        {
            EXPECT_FALSE(Undo().canUndo());
            continue;
        }
        EXPECT_EQ(Undo().getUndoDescription(), c.top ? "Change Top Key" : "Change Bottom Key");
        // One undo brings back the dragged zone and the shortened neighbour together, and nothing
        // is left to undo after it, so the passed keys were not recorded one by one.
        ASSERT_TRUE(Undo().undo());
        EXPECT_EQ(Ranges(), c.zones);
        EXPECT_FALSE(Undo().canUndo());
    }
}

TEST_F(ZoneBarComponentTest, MovingAZoneFollowsTheNeighbourRulesAsOneUndoStep)
{
    // Moving 10..19 from key 15 to key 30 shifts it by 15 to 25..34, which cuts the neighbour
    // 30..39 to 35..39. Against the two-key zone 30..31 a shift by 11 gives 21..30, and there the
    // moved zone loses key 30 instead. A shift of 120..127 by 5 would end at 132 and is cut at
    // 127.
    const MoveCase cases[] = {
        {"onto a wide neighbour above, which is shortened", {{10, 19}, {30, 39}}, 0, 15, 0, 30, {{25, 34}, {35, 39}}},
        {"onto a wide neighbour below, which is shortened", {{20, 29}, {40, 49}}, 1, 45, 0, 30, {{20, 24}, {25, 34}}},
        {"onto a two-key neighbour above: the moved zone gives up the key",
         {{10, 19}, {30, 31}},
         0,
         15,
         0,
         26,
         {{21, 29}, {30, 31}}},
        {"onto a two-key neighbour below: the moved zone gives up the key",
         {{30, 31}, {40, 49}},
         1,
         45,
         0,
         36,
         {{30, 31}, {32, 40}}},
        {"up past the last key, clamped", {{120, 127}}, 0, 122, 0, 127, {{125, 127}}},
        {"over another zone as a whole: refused",
         {{10, 19}, {25, 27}, {40, 49}},
         0,
         15,
         0,
         25,
         {{10, 19}, {25, 27}, {40, 49}}},
        {"one key onto a two-key neighbour: would turn inside out, cancelled",
         {{10, 10}, {20, 21}},
         0,
         10,
         -2.5f,
         21,
         {{10, 10}, {20, 21}}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Model().Clear({});
        AddZones(c.zones);
        // On a zone one key wide the handles leave little of the body, so the offset moves the
        // press off them. Without it the press could take a handle, and the check for WholeZone
        // below would fail.
        const float pressX = BarX(c.fromKey) + c.pressOffset;
        Bar().mouseDown(At(pressX, pressX));
        ASSERT_EQ(Bar().GetDragPart(), Bar::WholeZone);
        ASSERT_EQ(Bar().GetMovingZone().get(), Model().keyZones[c.zone]);
        // The drag-and-drop starts 5 pixels away (no real pointer drags here, so no image follows it); the
        // drop comes after the release, as the framework delivers it.
        Bar().mouseDrag(At(pressX + 6.0f, pressX));
        EXPECT_TRUE(Bar().IsZoneDragStarted());
        Bar().mouseUp(At(BarX(c.toKey), pressX));
        // The release does not move the zone. The drop does, by the key under its position, which
        // is rounded because drag details carry whole pixels.
        Bar().itemDropped({"zone", &Bar(), {juce::roundToInt(BarX(c.toKey)), 7}});
        EXPECT_EQ(Bar().GetMovingZone(), nullptr);
        EXPECT_EQ(Ranges(), c.after);
        // The flag has to be on again after a refused or cancelled move as well, not just after a
        // completed one.
        EXPECT_TRUE(Model().adjustNeighbourZones);
        EXPECT_TRUE(Model().IsValidZoneLayout());

        if(c.after == c.zones)
        {
            EXPECT_FALSE(Undo().canUndo());
            continue;
        }
        EXPECT_EQ(Undo().getUndoDescription(), "Move Zone");
        ASSERT_TRUE(Undo().undo());
        EXPECT_EQ(Ranges(), c.zones);
        EXPECT_FALSE(Undo().canUndo());
    }
}

TEST_F(ZoneBarComponentTest, APressSelectsAtOnceTheFirstZoneOnTheKeyAndAShortDragMovesNothing)
{
    AddZones({{10, 20}, {15, 30}, {40, 50}});
    const float x = BarX(17);
    Bar().mouseDown(At(x, x));
    // Key 17 lies in both 10..20 and 15..30, and the zone that comes first in the list wins.
    EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), 0);
    Bar().mouseDrag(At(x + 4.0f, x));
    EXPECT_FALSE(Bar().IsZoneDragStarted());
    Bar().mouseUp(At(x + 4.0f, x));
    // A drop that belongs to no press of this bar is ignored.
    Bar().itemDropped({"zone", &Bar(), {juce::roundToInt(BarX(60)), 7}});
    EXPECT_EQ(Ranges(), (Testing::KeyRanges{{10, 20}, {15, 30}, {40, 50}}));
    EXPECT_FALSE(Undo().canUndo());

    // Between zones, or outside the keys: nothing is hit.
    Bar::KeyType part = Bar::WholeZone;
    // part starts as WholeZone to show that a miss overwrites it with None and does not leave the
    // caller's old value.
    EXPECT_EQ(Bar().GetZoneAt({BarX(35), 7.0f}, part), nullptr);
    EXPECT_EQ(part, Bar::None);
    EXPECT_EQ(Bar().GetZoneAt({-20.0f, 7.0f}, part), nullptr);
    Bar().mouseDown(At(BarX(35), BarX(35)));
    // A press on empty space keeps the earlier selection.
    EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), 0);
}

TEST_F(ZoneBarComponentTest, BackspaceOrDeleteWithoutModifiersAsksForTheDeleteCommand)
{
    DeleteCommandRecorder recorder;
    application->context->commandManager->setFirstCommandTarget(&recorder);
    struct KeyCase
    {
        const char* name;
        juce::KeyPress key;
        // What keyPressed must return; false leaves the key for other handlers.
        bool used;
    };
    const KeyCase cases[] = {
        {"Backspace", juce::KeyPress(juce::KeyPress::backspaceKey), true},
        {"Delete", juce::KeyPress(juce::KeyPress::deleteKey), true},
        {"shift-Delete", juce::KeyPress(juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier, 0), false},
        {"command-Backspace", juce::KeyPress(juce::KeyPress::backspaceKey, juce::ModifierKeys::commandModifier, 0),
         false},
        {"a letter", juce::KeyPress('d'), false},
    };
    int expected = 0;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bar().keyPressed(c.key), c.used);
        // A running total: it reaches 2 after the first two keys and must stay there for the three
        // that are not used.
        expected += c.used ? 1 : 0;
        EXPECT_EQ(recorder.deletions, expected);
    }
    // The recorder lives on this function's stack while the command manager outlives it, so the
    // pointer has to be taken back.
    application->context->commandManager->setFirstCommandTarget(nullptr);
}

TEST_F(ZoneBarComponentTest, DeleteOnTheBarRemovesTheSelectedZoneThroughTheEditorsCommand)
{
    AddZones({{10, 20}, {40, 50}, {60, 70}});
    application->context->commandManager->setFirstCommandTarget(application.get());
    editor->SelectKeyZone(1);
    EXPECT_TRUE(Bar().keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    ASSERT_EQ(Model().keyZones.size(), 2);
    // With 40..50 gone, 60..70 has moved down to index 1. The undo below must put the zone back at
    // its old index, not at the end.
    EXPECT_EQ(Model().keyZones[1]->bottomKey.get(), 60);
    ASSERT_TRUE(editor->GetUndoManager().undo());
    ASSERT_EQ(Model().keyZones.size(), 3);
    EXPECT_EQ(Model().keyZones[1]->bottomKey.get(), 40);
    application->context->commandManager->setFirstCommandTarget(nullptr);
}

TEST_F(ZoneBarComponentTest, ZonesAreDrawnInTheirColoursWithTheSelectedOneOutlined)
{
    AddZones({{10, 20}, {40, 50}});
    editor->SelectKeyZone(1);
    const auto image = Testing::PaintComponent(Bar());
    // Samples 4 pixels right of the key's left edge. Row 7 shows the fill of a zone and row 0 its
    // top edge, where the outline of the selected zone runs.
    const auto PixelAtKey = [&](int key, int y)
    { return image.getPixelAt(juce::roundToInt(key * QuarvelKeyboardComponent::noteWidth + 4.0f), y).getARGB(); };
    EXPECT_EQ(PixelAtKey(15, 7), (juce::uint32) Model().keyZones[0]->color.get());
    EXPECT_EQ(PixelAtKey(45, 7), (juce::uint32) Model().keyZones[1]->color.get());
    EXPECT_EQ(PixelAtKey(45, 0), CommonLookAndFeel::TextColor.getARGB());
    EXPECT_EQ(PixelAtKey(15, 0), (juce::uint32) Model().keyZones[0]->color.get());
    EXPECT_EQ(PixelAtKey(30, 7), CommonLookAndFeel::BackgroundColor.getARGB());
}
} // namespace Orvane::Common
