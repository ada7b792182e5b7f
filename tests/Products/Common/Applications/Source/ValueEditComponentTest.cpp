/*
 * Drives one number field with simulated drags, arrow keys and typed entries, then reads the
 * outcome from the tree property, the undo history and the painted pixels. The fixture binds the
 * field to the property "tune" through an undo manager, so what the field writes lands in the tree
 * and can be undone. Drag, OpenEditor and Type send the input, and Tune reads the property back.
 * Apart from one deliberate earlier step, starting values are written without the undo manager,
 * which leaves the history to the field's own changes.
 */
#include "ValueEditComponent.h"
#include "CommonLookAndFeel.h"

#include "PaintingTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using namespace Testing;

// A tenths-of-a-cent field as the editors use it: shown and typed in cents with one decimal.
std::optional<int> CentsToTenths(const juce::String& text)
{
    // An empty optional marks a refusal ("x" or a blank entry), which leaves -1 free to be an
    // ordinary result. Rounding picks the nearest tenth: "4.5" gives 45, "-0.1" gives -1 and
    // "1.27" would give 13.
    const auto trimmed = text.trim();
    if(trimmed.isEmpty() || !trimmed.containsOnly("-.0123456789"))
        return std::nullopt;
    return juce::roundToInt(trimmed.getDoubleValue() * 10.0);
}

class ValueEditComponentTest : public ::testing::Test
{
protected:
    ValueEditComponentTest()
    {
        tree.setProperty("tune", 50, nullptr);
        // From here on the field's text value and the property are one value, and writes made
        // through it are recorded in undoManager.
        field.getTextValue().referTo(tree.getPropertyAsValue("tune", &undoManager));
        // On the screen, as in the program, so that the typing editor can take the focus.
        host.setSize(200, 100);
        host.addToDesktop(0);
        host.setVisible(true);
        host.addAndMakeVisible(field);
        field.setBounds(10, 10, 80, 20);
        undoManager.clearUndoHistory();
    }

    // Sends a press and a single drag event, both carrying the same press position. One event is
    // enough because the field works from the distance to the press, not from the previous event.
    // No release is sent.
    void Drag(int dx, int dy)
    {
        const juce::Point<float> start(40.0f, 10.0f);
        field.mouseDown(MouseEventAt(field, start, start));
        field.mouseDrag(MouseEventAt(field, start + juce::Point<float>((float) dx, (float) dy), start));
    }

    // The reference lasts only as long as the editor is open; CommitEditor closes it, so nothing
    // may use it afterwards.
    juce::TextEditor& OpenEditor()
    {
        field.showEditor();
        auto* editor = field.getCurrentTextEditor();
        EXPECT_NE(editor, nullptr);
        return *editor;
    }

    void Type(const juce::String& text)
    {
        auto& editor = OpenEditor();
        // Replaces the text without a change message, so the entry reaches the field through the
        // Return key in CommitEditor.
        editor.setText(text, false);
        CommitEditor(editor);
    }

    // Presses Return in the editor and waits until the field has taken the entry and closed it.
    void CommitEditor(juce::TextEditor& editor)
    {
        editor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        EXPECT_TRUE(RunMessageLoopUntil([this] { return field.getCurrentTextEditor() == nullptr; }));
    }

    int Tune() const { return (int) tree["tune"]; }

    // Declared first so that JUCE is running before the components below are built and until after
    // they are destroyed. The undo manager likewise precedes the field, which is given a pointer
    // to it.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::UndoManager undoManager;
    juce::ValueTree tree{"KeyZone"};
    juce::Component host;
    ValueEditComponent field{"Tune", &undoManager};
};
} // namespace

TEST_F(ValueEditComponentTest, DragAcrossTwoHundredFiftyPixelsCoversTheRange)
{
    struct Case
    {
        const char* name;
        int dx, dy;
        int expected;
    };
    // The range of 100 is spread over 250 pixels, 0.4 per pixel, and right and up both count as
    // positive. 125 right adds 50 to reach 100, 25 up adds 10, 30 right with 30 down adds 0, and 3
    // right adds 1.2, which ends at 51. 300 right would reach 170 and is held at 100.
    const Case cases[] = {
        {"125 right", 125, 0, 100},   {"beyond the maximum", 300, 0, 100}, {"125 down", 0, 125, 0},
        {"up increases", 0, -25, 60}, {"diagonal cancels", 30, 30, 50},    {"small step", 3, 0, 51},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Puts the value back to 50, since a drag starts from whatever the previous case left.
        tree.setProperty("tune", 50, nullptr);
        Drag(c.dx, c.dy);
        EXPECT_EQ(Tune(), c.expected);
    }
}

TEST_F(ValueEditComponentTest, OneDragIsOneUndoStepNamedAfterTheField)
{
    const juce::Point<float> start(40.0f, 10.0f);
    field.mouseDown(MouseEventAt(field, start, start));
    // Ten events, each measured from the same press: the last, at 100 pixels, adds 40 and gives
    // 90. Adding each distance to the current value instead would sum to 550 pixels and end at the
    // maximum.
    for(int dx = 10; dx <= 100; dx += 10)
        field.mouseDrag(MouseEventAt(field, start + juce::Point<float>((float) dx, 0.0f), start));
    EXPECT_EQ(Tune(), 90);
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Tune");
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ(Tune(), 50);
    // An empty history after one undo shows that the ten writes shared the step begun by the
    // press.
    EXPECT_FALSE(undoManager.canUndo());
}

TEST_F(ValueEditComponentTest, ConstraintReplacesTheRangeClamp)
{
    // With a constraint set, the field's own limits no longer apply: 250 pixels add 100 to 50, and
    // 150 is kept although the range ends at 100.
    field.constraint = [](int value) { return value; };
    Drag(250, 0);
    EXPECT_EQ(Tune(), 150);
    field.constraint = [](int value) { return juce::jlimit(-10, 10, value); };
    tree.setProperty("tune", 0, nullptr);
    // Asks for -100, which the second constraint raises to -10.
    Drag(-250, 0);
    EXPECT_EQ(Tune(), -10);
}

TEST_F(ValueEditComponentTest, DisabledFieldIgnoresDragsAndBeginsNoStep)
{
    undoManager.beginNewTransaction("Earlier");
    tree.setProperty("tune", 40, &undoManager);
    // Disables the parent, not the field: a JUCE component counts as disabled when a parent is.
    host.setEnabled(false);
    Drag(100, 0);
    EXPECT_EQ(Tune(), 40);
    EXPECT_EQ(undoManager.getUndoDescription(), "Earlier");
    // This count is what reveals a needless new step. Beginning a transaction leaves the undo
    // description alone until something is performed, but makes the count drop to 0.
    EXPECT_EQ(undoManager.getNumActionsInCurrentTransaction(), 1);
}

TEST_F(ValueEditComponentTest, TypedEntriesAreConvertedConstrainedOrRejected)
{
    struct Case
    {
        const char* name;
        bool converter;
        bool constraint;
        juce::String typed;
        int expected;
        bool written;
    };
    // The doubling constraint shows both order and number of calls: "12.7" without a converter is
    // read as 12, then becomes 24, and "1.2" is converted to 12 before it is doubled. Entering 50
    // over 50 writes nothing, so no undo step appears.
    const Case cases[] = {
        {"plain number", false, false, "73", 73, true},
        {"converter", true, false, "4.5", 45, true},
        {"minus one tenth is a value", true, false, "-0.1", -1, true},
        {"rejected by the converter", true, false, "x", 50, false},
        {"leading integer then constraint", false, true, "12.7", 24, true},
        {"converter then constraint", true, true, "1.2", 24, true},
        {"same value", false, false, "50", 50, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        tree.setProperty("tune", 50, nullptr);
        // The cases share one undo manager; without this, canUndo would still report an earlier
        // case's entry.
        undoManager.clearUndoHistory();
        field.textToValue =
            c.converter ? std::function<std::optional<int>(const juce::String&)>(CentsToTenths) : nullptr;
        // Both hooks are set again for each case so that none carries over. Naming std::function
        // gives the two branches a common type, which a lambda and nullptr lack.
        field.constraint = c.constraint ? std::function<int(int)>([](int value) { return value * 2; }) : nullptr;
        Type(c.typed);
        EXPECT_EQ(field.getCurrentTextEditor(), nullptr);
        EXPECT_EQ(Tune(), c.expected);
        EXPECT_EQ(undoManager.canUndo(), c.written);
        if(c.written)
        {
            EXPECT_EQ(undoManager.getUndoDescription(), "Change Tune");
        }
    }
}

TEST_F(ValueEditComponentTest, ArrowKeysStepWhileTypingAndWriteOnlyChanges)
{
    // Lowered so that a step of ten from 51 runs into the limit.
    field.maximum = 55;
    auto& editor = OpenEditor();
    EXPECT_EQ(editor.getText(), "50");
    // Opening selects the whole text, both characters of "50", so that typing replaces it.
    EXPECT_EQ(editor.getHighlightedRegion(), juce::Range<int>(0, 2));

    EXPECT_TRUE(field.keyPressed(juce::KeyPress(juce::KeyPress::upKey), &editor));
    EXPECT_EQ(Tune(), 51);
    // Shift makes the step ten instead of one, and the open editor's text follows the new value.
    EXPECT_TRUE(
        field.keyPressed(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0), &editor));
    EXPECT_EQ(Tune(), 41);
    EXPECT_EQ(editor.getText(), "41");
    EXPECT_TRUE(field.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0), &editor));
    EXPECT_EQ(Tune(), 51);
    EXPECT_TRUE(field.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0), &editor));
    EXPECT_EQ(Tune(), 55); // clamped to the maximum

    // A step that the clamp leaves where it is writes nothing.
    const int actions = undoManager.getNumActionsInCurrentTransaction();
    EXPECT_TRUE(field.keyPressed(juce::KeyPress(juce::KeyPress::upKey), &editor));
    EXPECT_EQ(undoManager.getNumActionsInCurrentTransaction(), actions);
    // False tells the caller that the key was not used, so a plain character can go on to the
    // editor.
    EXPECT_FALSE(field.keyPressed(juce::KeyPress('a'), &editor));

    // All steps taken while the editor was open undo together.
    CommitEditor(editor);
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Tune");
    // One undo passes over the four values written (51, 41, 51 and 55) back to 50.
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ(Tune(), 50);
}

TEST_F(ValueEditComponentTest, ArrowKeysGoThroughTheConverters)
{
    field.textToValue = CentsToTenths;
    field.valueToText = [](int tenths) { return juce::String(tenths / 10.0, 1); };
    tree.setProperty("tune", 0, nullptr);
    field.constraint = [](int value) { return juce::jlimit(-5, 5, value); };
    auto& editor = OpenEditor();
    EXPECT_EQ(editor.getText(), "0.0");
    // The step is one stored unit, not one unit of the shown text: 0 becomes -1, displayed as
    // "-0.1".
    field.keyPressed(juce::KeyPress(juce::KeyPress::downKey), &editor);
    EXPECT_EQ(Tune(), -1);
    EXPECT_EQ(editor.getText(), "-0.1");
}

TEST_F(ValueEditComponentTest, PaintsValueTextAndOutlineAtHalfAlphaWhenDisabled)
{
    field.setSize(80, 30);
    field.setFont(juce::Font(20.0f));
    field.valueToText = [](int value) { return "v" + juce::String(value); };
    // Full text pixels are brighter than the outline (0x88), which is brighter than the ground (0x1c).
    const auto textPixels = [](const juce::Image& image)
    { return BoundsWhere(image, [](juce::Colour c) { return c.getRed() > 0x90; }); };
    const auto enabled = PaintComponent(field);
    EXPECT_EQ(PixelAt(enabled, 0, 0), CommonLookAndFeel::OutlineColor.getARGB());
    EXPECT_EQ(PixelAt(enabled, 79, 29), CommonLookAndFeel::OutlineColor.getARGB());
    EXPECT_EQ(PixelAt(enabled, 2, 15), CommonLookAndFeel::TextEditBackgroundColor.getARGB());
    const auto text = textPixels(enabled);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_GE(text.getX(), 4);
    EXPECT_LT(text.getRight(), 40);

    field.setEnabled(false);
    const auto disabled = PaintComponent(field);
    const auto halfOutline = CommonLookAndFeel::TextEditBackgroundColor.overlaidWith(
        CommonLookAndFeel::OutlineColor.withAlpha((juce::uint8) 128));
    // Blending may round either way, so the red value may be off by one.
    EXPECT_NEAR(disabled.getPixelAt(0, 0).getRed(), halfOutline.getRed(), 1);
    EXPECT_TRUE(textPixels(disabled).isEmpty());
    // Outline at half strength comes to about 0x52, midway between 0x1c and 0x88. Pixels above
    // 0x60 must therefore be text, dimmed below the 0x90 that full text exceeds.
    EXPECT_FALSE(BoundsWhere(disabled, [](juce::Colour c) { return c.getRed() > 0x60; }).isEmpty());

    // Too small to hold text: only the frame, without failing.
    field.setSize(6, 3);
    // A frame one pixel wide leaves 4 by 1 pixels of a 6 by 3 field.
    EXPECT_EQ(CountOfColour(PaintComponent(field), CommonLookAndFeel::TextEditBackgroundColor), 4);
}

} // namespace Orvane::Common
