/*
 * Checks the widgets built around editable values: captioned fields, sliders, toggle buttons, text
 * fields, a progress bar and a divider. Tests place a widget in a host that carries the
 * application's look, then compare its layout, its painted pixels or the tree property it is bound
 * to. Where a widget edits a property, the tests also check that one gesture makes one undo step
 * named after the widget. Widgets are local to their test, so they are gone before the fixture's
 * host and undo manager.
 */
#include "CommonLookAndFeel.h"
#include "DividerComponent.h"
#include "ProgressBarComponent.h"
#include "QuarvelLookAndFeel.h"
#include "UndoableTextButton.h"
#include "UndoableTextEditor.h"
#include "ValueEditWithLabelComponent.h"
#include "ValueSliderWithLabelAndEditComponent.h"

#include "PaintingTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace Orvane::Common
{
namespace
{
using namespace Testing;

class ValueWidgetsTest : public ::testing::Test
{
protected:
    // The look is set on the host alone; widgets added to it take it over from their parent.
    ValueWidgetsTest()
    {
        host.setLookAndFeel(&look);
        host.setSize(400, 200);
        host.addToDesktop(0);
        host.setVisible(true);
    }
    // JUCE expects that no component still uses a look when the look is destroyed, so the host
    // gives it up first.
    ~ValueWidgetsTest() override { host.setLookAndFeel(nullptr); }

    // Sends a press without a release, which is why the toggle button below has to react to the
    // press. The click count lets a caller imitate the second press of a double click.
    void Click(juce::Component& widget, int clicks = 1)
    {
        const auto centre = widget.getLocalBounds().getCentre().toFloat();
        widget.mouseDown(MouseEventAt(widget, centre, centre, juce::ModifierKeys::leftButtonModifier, clicks));
    }

    // Comes first so that JUCE outlives the look and the host.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::UndoManager undoManager;
    juce::ValueTree tree{"KeyZone"};
    QuarvelLookAndFeel look;
    juce::Component host; // on the screen and in the application's look, as in the program
};
} // namespace

TEST_F(ValueWidgetsTest, CaptionedFieldNamesCaptionFieldAndUndoStepAfterTheCaption)
{
    // The caption takes the 70 pixels asked for, a gap of 5 follows, and the field gets the
    // remaining 125 of 200.
    ValueEditWithLabelComponent level("Left Level", &undoManager, 70);
    host.addAndMakeVisible(level);
    level.setBounds(0, 0, 200, 20);
    EXPECT_EQ(level.GetCaption().getText(), "Left Level");
    EXPECT_EQ(level.GetCaption().getTitle(), "Left Level");
    EXPECT_EQ(level.GetCaption().getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ(level.GetValueEdit().getName(), "Left Level");
    EXPECT_EQ(level.GetCaption().getBounds(), juce::Rectangle<int>(0, 0, 70, 20));
    EXPECT_EQ(level.GetValueEdit().getBounds(), juce::Rectangle<int>(75, 0, 125, 20));

    tree.setProperty("leftLevel", 500, nullptr);
    auto& field = level.GetValueEdit();
    field.maximum = 1000;
    field.getTextValue().referTo(tree.getPropertyAsValue("leftLevel", &undoManager));
    const juce::Point<float> start(10.0f, 10.0f);
    field.mouseDown(MouseEventAt(field, start, start));
    // With a maximum of 1000, 25 of the 250 pixels that span the range are worth 100, so 500
    // becomes 600.
    field.mouseDrag(MouseEventAt(field, start + juce::Point<float>(25.0f, 0.0f), start));
    EXPECT_EQ((int) tree["leftLevel"], 600);
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Left Level");
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ((int) tree["leftLevel"], 500);

    // Narrower than the caption: the caption takes what there is, the field gets nothing.
    level.setBounds(0, 0, 50, 20);
    EXPECT_EQ(level.GetCaption().getWidth(), 50);
    EXPECT_EQ(level.GetValueEdit().getWidth(), 0);
}

TEST_F(ValueWidgetsTest, SliderWithValueBoxLaysOutCaptionSliderGapAndBox)
{
    // From 300 pixels the caption takes 60 on the left and the box 50 on the right. A gap of 5
    // before the box leaves 185 for the slider.
    ValueSliderWithLabelAndEditComponent tune("Tune", &undoManager, 60, 50);
    host.addAndMakeVisible(tune);
    tune.setBounds(0, 0, 300, 20);
    EXPECT_EQ(tune.GetCaption().getBounds(), juce::Rectangle<int>(0, 0, 60, 20));
    EXPECT_EQ(tune.GetSlider().getBounds(), juce::Rectangle<int>(60, 0, 185, 20));
    EXPECT_EQ(tune.GetValueEdit().getBounds(), juce::Rectangle<int>(250, 0, 50, 20));
    EXPECT_EQ(tune.GetSlider().getName(), "Tune");
    EXPECT_EQ(tune.GetValueEdit().getName(), "Tune");
    EXPECT_EQ(tune.GetSlider().getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ(tune.GetSlider().getTextBoxPosition(), juce::Slider::NoTextBox);

    // Space goes to the caption first, then the box, then the slider: of 80 pixels, 20 remain
    // after the caption, so the box shrinks from 50 to 20 and the slider gets none.
    tune.setBounds(0, 0, 80, 20);
    EXPECT_EQ(tune.GetValueEdit().getBounds(), juce::Rectangle<int>(60, 0, 20, 20));
    EXPECT_EQ(tune.GetSlider().getWidth(), 0);
}

TEST_F(ValueWidgetsTest, SliderGestureIsOneUndoStepAndDoubleClickSetsZeroWithinTheRange)
{
    ValueSliderComponent slider("Pan", &undoManager);
    host.addAndMakeVisible(slider);
    slider.setBounds(0, 0, 200, 20);
    // Zero lies outside this range on purpose: a double click asks for 0 and must end at the
    // nearest allowed value, 10. Setting the range before binding also means that 15 is already a
    // valid position.
    slider.setRange(10.0, 20.0, 1.0);
    tree.setProperty("pan", 15, nullptr);
    slider.getValueObject().referTo(tree.getPropertyAsValue("pan", &undoManager));
    EXPECT_EQ(slider.getValue(), 15.0);

    // A double click reaches a component as a press followed by the double-click call, so both are
    // sent. One undo then has to empty the history, which shows that the pair forms a single step.
    Click(slider, 2);
    slider.mouseDoubleClick(MouseEventAt(slider, {100.0f, 10.0f}, {100.0f, 10.0f}));
    EXPECT_EQ((int) tree["pan"], 10);
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Pan");
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ((int) tree["pan"], 15);
    EXPECT_FALSE(undoManager.canUndo());

    // Disabled: no step begins, and a double click changes nothing.
    undoManager.beginNewTransaction("Earlier");
    tree.setProperty("pan", 12, &undoManager);
    // The property was last set to 12, so a double click that still worked would show up as 10.
    slider.setEnabled(false);
    Click(slider);
    slider.mouseDoubleClick(MouseEventAt(slider, {100.0f, 10.0f}, {100.0f, 10.0f}));
    EXPECT_EQ((int) tree["pan"], 12);
    EXPECT_EQ(undoManager.getUndoDescription(), "Earlier");
}

TEST_F(ValueWidgetsTest, ToggleButtonClickIsOneNamedUndoStepAndDisabledButtonIsGray)
{
    UndoableTextButton loop("Loop", &undoManager);
    host.addAndMakeVisible(loop);
    loop.setBounds(0, 0, 60, 24);
    // Without this the button would wait for a release, which Click does not send.
    loop.setTriggeredOnMouseDown(true);
    tree.setProperty("loop", false, nullptr);
    loop.getToggleStateValue().referTo(tree.getPropertyAsValue("loop", &undoManager));

    Click(loop);
    loop.setState(juce::Button::buttonNormal); // the mouse has left
    EXPECT_TRUE((bool) tree["loop"]);
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Loop");
    // The sampled point is halfway across the button and two rows below its top edge, in the
    // background above the caption.
    EXPECT_EQ(PixelAt(PaintComponent(loop), 30, 2), CommonLookAndFeel::ButtonValue1Color.getARGB());
    ASSERT_TRUE(undoManager.undo());
    EXPECT_FALSE((bool) tree["loop"]);
    EXPECT_EQ(PixelAt(PaintComponent(loop), 30, 2), CommonLookAndFeel::ButtonGrayColor.getARGB());

    undoManager.beginNewTransaction("Earlier");
    // Gives the "Earlier" step some content, so that it is the one the undo manager reports.
    tree.setProperty("other", 1, &undoManager);
    loop.setEnabled(false);
    Click(loop);
    EXPECT_FALSE((bool) tree["loop"]);
    EXPECT_EQ(undoManager.getUndoDescription(), "Earlier");

    // Being disabled outweighs being on: the same state was painted in ButtonValue1Color while the
    // button was enabled.
    loop.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(PixelAt(PaintComponent(loop), 30, 2), CommonLookAndFeel::ButtonGrayColor.getARGB());
}

TEST_F(ValueWidgetsTest, TextFieldAcceptsOnlyNameCharactersAndCommitsAsOneNamedStep)
{
    // Accepts at most 8 characters on a single line; until it is bound to a property it shows its
    // own name as text.
    UndoableTextEditor name("Name", &undoManager, 8, false);
    host.addAndMakeVisible(name);
    name.setBounds(0, 0, 200, 20);
    EXPECT_EQ(name.getText(), "Name");
    EXPECT_EQ(name.getBorderSize(), juce::BorderSize<int>(3, 5, 1, 5));
    EXPECT_EQ(name.findColour(juce::Label::backgroundColourId), CommonLookAndFeel::TextEditBackgroundColor);

    tree.setProperty("name", "Piano", nullptr);
    name.getTextValue().referTo(tree.getPropertyAsValue("name", &undoManager));
    // An earlier edit that is still open must not take in the typed name.
    undoManager.beginNewTransaction("Earlier");
    // A typed name that joined this step would make the undo below take "other" back as well.
    tree.setProperty("other", 1, &undoManager);

    name.showEditor();
    auto* editor = name.getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    // Emptied first so that "Piano" does not use up part of the 8 characters.
    editor->setText({}, false);
    // Inserted at the caret because JUCE applies an editor's input filter there and not in
    // setText. Backslash, caret and braces are dropped before the length is cut: "Grand~Piano 2"
    // remains and its first 8 characters are "Grand~Pi". Cutting first would have left just
    // "Grand".
    editor->insertTextAtCaret("Grand\\^{}~Piano 2");
    EXPECT_EQ(editor->getText(), "Grand~Pi");
    editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(RunMessageLoopUntil([&] { return name.getCurrentTextEditor() == nullptr; }));

    EXPECT_EQ(tree["name"].toString(), "Grand~Pi");
    EXPECT_EQ(undoManager.getUndoDescription(), "Change Name");
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ(tree["name"].toString(), "Piano");
    EXPECT_EQ((int) tree["other"], 1);
    EXPECT_EQ(undoManager.getUndoDescription(), "Earlier");
}

TEST_F(ValueWidgetsTest, MultiLineTextFieldTakesReturnAsANewLine)
{
    // A length of 0 sets no limit, as the seven characters inserted below show.
    UndoableTextEditor notes("Notes", &undoManager, 0, true);
    host.addAndMakeVisible(notes);
    notes.setBounds(0, 0, 200, 60);
    notes.showEditor();
    auto* editor = notes.getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isMultiLine());
    editor->setText({}, false);
    editor->insertTextAtCaret("one\ntwo");
    EXPECT_EQ(editor->getText(), "one\ntwo");
    // Pins the size of the accepted set: adding or dropping a character fails here.
    EXPECT_EQ(UndoableTextEditor::AcceptedCharacters.length(), 90);
}

TEST_F(ValueWidgetsTest, ProgressWrittenFromAWorkerReachesTheBar)
{
    ProgressBarComponent bar;
    host.addAndMakeVisible(bar);
    // A frame of 2 pixels on each side leaves 100 by 6 for the bar, so its width in pixels equals
    // the percentage.
    bar.setBounds(0, 0, 104, 10);
    const auto green = CommonLookAndFeel::PleasantGreenColor;
    EXPECT_TRUE(BoundsOfColour(PaintComponent(bar), green).isEmpty());
    EXPECT_EQ(PixelAt(PaintComponent(bar), 1, 1), 0xff111111u);

    std::thread worker(
        [&bar]
        {
            bar.progress = 0.5;
            bar.triggerAsyncUpdate();
        });
    // The worker refers to a local object, so it has to finish before the test goes on. The
    // repaint it asked for is still queued and runs in the message loop below.
    worker.join();
    EXPECT_TRUE(RunMessageLoopUntil([&] { return !bar.isUpdatePending(); }));
    EXPECT_EQ(BoundsOfColour(PaintComponent(bar), green), juce::Rectangle<int>(2, 2, 50, 6));

    bar.cycling = true;
    bar.progress = 0.0;
    // A cycling bar draws a block 16 pixels wide whose place depends on the progress; at 0 it sits
    // at the left edge.
    EXPECT_EQ(BoundsOfColour(PaintComponent(bar), green), juce::Rectangle<int>(2, 2, 16, 6));

    // The timer advances a cycling bar and restarts it at the end.
    bar.step = 0.6;
    // Called directly, so the test need not wait for a timer. The first call moves 0 to 0.6; the
    // second would reach 1.2 and starts again at 0 instead of carrying over 0.2.
    bar.timerCallback();
    EXPECT_DOUBLE_EQ(bar.progress.load(), 0.6);
    bar.timerCallback();
    EXPECT_DOUBLE_EQ(bar.progress.load(), 0.0);

    // Out-of-range progress stays inside the frame; a bar too small for its frame draws only the ground.
    bar.cycling = false;
    bar.progress = 7.0;
    EXPECT_EQ(BoundsOfColour(PaintComponent(bar), green), juce::Rectangle<int>(2, 2, 100, 6));
    // Two pixels of frame on either side need 4, more than the 3 available.
    bar.setBounds(0, 0, 3, 3);
    EXPECT_TRUE(BoundsOfColour(PaintComponent(bar), green).isEmpty());
}

TEST_F(ValueWidgetsTest, DividerUsesOwnColour29AndWhenDisabled30)
{
    DividerComponent divider;
    host.addAndMakeVisible(divider);
    divider.setBounds(0, 0, 100, 2);
    // The whole area of 100 by 2 is filled, hence 200 pixels.
    EXPECT_EQ(CountOfColour(PaintComponent(divider), CommonLookAndFeel::DividingLineColor), 200);
    // Changing the disabled colour must not show while the divider is enabled; it appears once the
    // host, and with it the divider, is disabled.
    divider.setColour(CommonLookAndFeel::disabledDividerColourId, juce::Colours::red);
    EXPECT_EQ(CountOfColour(PaintComponent(divider), CommonLookAndFeel::DividingLineColor), 200);
    host.setEnabled(false);
    EXPECT_EQ(CountOfColour(PaintComponent(divider), juce::Colours::red), 200);
}
} // namespace Orvane::Common
