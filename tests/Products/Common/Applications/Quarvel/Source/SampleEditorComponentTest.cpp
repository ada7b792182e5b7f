// The sample editor: offset constraints, the markers (hit order, dragging as one undo step), zoom and scrolling,
// and dropped audio files.
#include "SampleEditorComponent.h"
#include "AudioFixtures.h"
#include "CommonLookAndFeel.h"
#include "MyAudioThumbnail.h"
#include "PaintingTestSupport.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"
#include "UndoableTextButton.h"
#include "ValueEditWithLabelComponent.h"
#include "ValueSliderWithLabelAndEditComponent.h"
#include "WaveformComponent.h"
#include "WaveformFixtures.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using Waveform = SampleEditorComponent::WaveformComponent;

// Serves as both the sample rate and the default frame count of a test zone, so such a zone lasts
// exactly one second and a time in seconds equals a fraction of the whole sample.
constexpr int rate = 48000;

// Gives each test its own editor, zones and undo history. Tests put a zone in the editor with
// Show() and then drive the waveform directly with synthetic events, so no window or real mouse is
// needed.
class SampleEditorComponentTest : public ::testing::Test
{
protected:
    SampleEditorComponentTest()
    {
        // The waveform is 750 wide; its area 732 x 237 at y 18.
        editor.setBounds(0, 0, 1030, 300);
    }

    // One second of mono audio at 48000 Hz with the given offsets, shown in the editor.
    KeyZone::Ptr Show(int start, int loopStart, int end, bool oneShot, int frames = rate)
    {
        Testing::MemoryAudio audio;
        audio.frames = frames;
        audio.rate = rate;
        KeyZone::Ptr zone = Testing::AddZone(multiSample, 0, 127, &audio);
        Sample& sample = *zone->sample;
        sample.oneShot = oneShot;
        sample.endOffsetSampleFrames = end;
        sample.loopStartOffsetSampleFrames = loopStart;
        sample.normalStartOffsetSampleFrames = start;
        // Setting up the zone must not count as an edit: the tests check canUndo() and expect
        // undo() to revert only what they did themselves.
        undo.clearUndoHistory();
        // The editor receives the zone with its offsets already in place. A test that needs a
        // marker selected changes its offset after this call.
        editor.SetKeyZone(zone);
        return zone;
    }

    Waveform& View() { return editor.GetWaveform(); }

    // The x of a frame in the waveform at the whole-sample view.
    static float XOf(int frame) { return (float) frame / rate * 732.0f; }

    // The first position is the pointer, the second the point of the press. At(x + 50, x) is thus
    // a drag 50 pixels to the right. The height is fixed at 100, inside the waveform area, because
    // only x matters to the markers here.
    juce::MouseEvent At(float x, float downX, juce::ModifierKeys modifiers = {})
    {
        return Testing::MouseEventAt(View(), {x, 100.0f}, {downX, 100.0f}, modifiers);
    }

    // Declared first so that JUCE is initialised before any other member is built and shut down
    // after the last is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    // The multisample and the editor both keep a pointer to this manager, so it has to be declared
    // before them and outlive them.
    juce::UndoManager undo;
    MultiSample multiSample{&undo};
    SampleEditorComponent editor{nullptr, &undo};
};
} // namespace

// Calls the constraint of each edit field directly and checks what it returns. Start lies between
// 0 and the loop start, loop start between start and end - 8, and end between loop start + 8 and
// the last frame. In one-shot mode the loop start drops out, so start and end limit each other
// with the same gap of 8.
TEST_F(SampleEditorComponentTest, OffsetEditsStoreOnlyValuesInsideTheOtherMarkers)
{
    struct Case
    {
        const char* name;
        bool oneShot;
        // The waveform uses the same numbers for its markers, with -1 for none.
        int marker; // 0 start, 1 loop start, 2 end
        int entered;
        // What the constraint returns. With the end at 900, a loop start of 895 becomes 900 - 8 =
        // 892; with the loop start at 400, an end of 300 becomes 408.
        int stored;
    };
    // Start 100, loop start 400, end 900 of 1000 frames.
    const Case cases[] = {
        {"negative start", false, 0, -5, 0},
        {"start past the loop start", false, 0, 500, 400},
        {"start inside", false, 0, 250, 250},
        {"one-shot start up to 8 before the end", true, 0, 950, 892},
        {"one-shot start may pass the loop start", true, 0, 600, 600},
        {"loop start before the start", false, 1, 50, 100},
        {"loop start within 8 of the end", false, 1, 895, 892},
        {"loop start inside", false, 1, 500, 500},
        {"end below loop start + 8", false, 2, 300, 408},
        {"one-shot end below start + 8", true, 2, 50, 108},
        {"end past the last frame", false, 2, 5000, 999},
        {"end inside", false, 2, 950, 950},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh zone for each row, so no row depends on the one before. With 1000 frames the
        // last valid offset is 999.
        Show(100, 400, 900, c.oneShot, 1000);
        // The order has to match the numbering of Case::marker, which indexes this array.
        ValueEditWithLabelComponent* edits[] = {&editor.GetStartEdit(), &editor.GetLoopStartEdit(),
                                                &editor.GetEndEdit()};
        EXPECT_EQ(edits[c.marker]->GetValueEdit().constraint(c.entered), c.stored);
        // The arrow keys and drags step inside the audio.
        EXPECT_EQ(edits[c.marker]->GetValueEdit().maximum, 999);
    }

    // Without a zone the value passes unchanged.
    editor.SetKeyZone(nullptr);
    // With a zone shown, the same entry of -5 gave 0.
    EXPECT_EQ(editor.GetStartEdit().GetValueEdit().constraint(-5), -5);
    EXPECT_FALSE(editor.GetStartEdit().isEnabled());
    EXPECT_FALSE(editor.GetOneShotButton().isEnabled());
}

TEST_F(SampleEditorComponentTest, OneShotDisablesLoopStartAndLoopTuneAndHidesTheLoopMarker)
{
    KeyZone::Ptr zone = Show(0, 24000, 40000, false);
    EXPECT_TRUE(editor.GetLoopStartEdit().isEnabled());
    EXPECT_TRUE(editor.GetLoopTuneSlider().isEnabled());
    // The loop-start line lies at x 365.5 (half of each of two columns); the silence draws nothing.
    const float loopX = XOf(24000);
    const auto ground = CommonLookAndFeel::DarkBackgroundColor.getARGB();
    // At this point the marker can be hit as well as seen; both are checked again once one-shot is
    // on.
    EXPECT_EQ(View().GetMouseOverStartOffset(At(loopX, loopX)), 1);
    // Compared with the background only, not with a line colour: the line covers just half of this
    // column, so the pixel is a blend.
    EXPECT_NE(Testing::PixelAt(Testing::PaintComponent(View()), 365, 100), ground);

    // Makes the toggle a transaction of its own, which the undo() further down takes back in one
    // step.
    undo.beginNewTransaction("Change One Shot");
    // The synchronous notification runs the listeners before the call returns, so the zone and the
    // controls can be checked right away.
    editor.GetOneShotButton().setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(zone->sample->oneShot.get());
    EXPECT_FALSE(editor.GetLoopStartEdit().isEnabled());
    EXPECT_FALSE(editor.GetLoopTuneSlider().isEnabled());
    EXPECT_EQ(View().GetMouseOverStartOffset(At(loopX, loopX)), -1);
    EXPECT_EQ(Testing::PixelAt(Testing::PaintComponent(View()), 365, 100), ground);

    // Undo changes the sample, not the button, so this shows that the controls follow the stored
    // value and not just the click.
    undo.undo();
    EXPECT_TRUE(editor.GetLoopStartEdit().isEnabled());
    EXPECT_TRUE(editor.GetLoopTuneSlider().isEnabled());
}

TEST_F(SampleEditorComponentTest, LoopTuneShowsCentsAndStopsAtItsRange)
{
    KeyZone::Ptr zone = Show(0, 0, 40000, false);
    zone->sample->loopTuneTenthsOfCents = 125;
    auto& tune = editor.GetLoopTuneSlider();
    auto& box = tune.GetValueEdit();
    // The box holds the raw integer in tenths of a cent and only its text is in cents: 125 reads
    // as 12.5.
    EXPECT_EQ(box.valueToText((int) box.getTextValue().getValue()), "12.5");
    // Digits beyond a tenth are cut off, not rounded: -12.57 cents are -125.7 tenths, stored as
    // -125.
    EXPECT_EQ(box.textToValue("-12.57"), -125);
    EXPECT_EQ(tune.GetSlider().getMinimum(), -999.0);
    EXPECT_EQ(tune.GetSlider().getMaximum(), 999.0);
    // The slider limits the value to its range, so 5000 arrives in the sample as 999, which is
    // 99.9 cents.
    tune.GetSlider().setValue(5000.0);
    EXPECT_EQ(zone->sample->loopTuneTenthsOfCents.get(), 999);
}

TEST_F(SampleEditorComponentTest, MarkersAtOneFrameAreGrabbedEndFirstThenLoopStartThenStart)
{
    // Eight frames are a tenth of a pixel here: all three markers share a pixel.
    KeyZone::Ptr zone = Show(1000, 1000, 1008, false);
    const float x = XOf(1000);
    // The end wins the tie. If start or loop start won, an end pushed up against them could not be
    // pulled away again.
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x, x)), 2);
    // Moves the end to x 610, far from the shared pixel at about x 15, which uncovers the loop
    // start.
    zone->sample->endOffsetSampleFrames = 40000;
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x, x)), 1);
    // One-shot takes the loop start out of the hit test although its offset is unchanged, so the
    // start is next in line.
    zone->sample->oneShot = true;
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x, x)), 0);

    // The grip reaches 3.5 pixels either side of the line.
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x + 3.4f, x)), 0);
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x + 4.0f, x)), -1);
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x - 3.6f, x)), -1);
    // Pointer moves mark the marker under the pointer.
    View().mouseMove(At(x, x));
    EXPECT_EQ(View().GetHoverMarker(), 0);
    View().mouseMove(At(x + 50.0f, x + 50.0f));
    EXPECT_EQ(View().GetHoverMarker(), -1);
}

TEST_F(SampleEditorComponentTest, DraggingAMarkerBackAndForthIsOneUndoStep)
{
    KeyZone::Ptr zone = Show(0, 10000, 40000, false);
    const float x = XOf(40000);

    // A press without movement leaves no undo step.
    View().mouseDown(At(x, x));
    // Marker 2, the end, is held from the press on, before any movement.
    EXPECT_EQ(View().GetDragMarker(), 2);
    View().mouseUp(At(x, x));
    EXPECT_FALSE(undo.canUndo());

    View().mouseDown(At(x, x));
    View().mouseDrag(At(x + 50.0f, x));
    // 50 pixels of 1/732 s each at 48000 Hz, truncated.
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), 40000 + 3278);
    // Distances count from the press, not from the last drag event: this lands 20 pixels left of
    // 40000, not of 43278. The distance itself is truncated: 20 / 732 * 48000 = 1311.5 gives 1311,
    // hence 38689.
    View().mouseDrag(At(x - 20.0f, x));
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), 40000 - 1311);
    // 600 pixels are 39344 frames, which would put the end at 656, before the loop start.
    View().mouseDrag(At(x - 600.0f, x));
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), 10008); // loop start + 8
    // Would reach frame 59672, so it stops at the last frame. The earlier stop at 10008 leaves no
    // trace, because each position is worked out from the press.
    View().mouseDrag(At(x + 300.0f, x));
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), rate - 1);
    View().mouseUp(At(x + 300.0f, x));
    // Releasing ends the drag but keeps the marker selected, and the zoom centres on the selected
    // marker.
    EXPECT_EQ(View().GetDragMarker(), -1);
    EXPECT_EQ(View().GetSelectedMarker(), 2);

    EXPECT_EQ(undo.getUndoDescription(), "Change Offset");
    undo.undo();
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), 40000);
    // One undo has emptied the history, so the four drag events made a single step and the earlier
    // plain press added none.
    EXPECT_FALSE(undo.canUndo());

    // The start stops at the loop start; a press beside every marker does nothing.
    View().mouseDown(At(XOf(0), XOf(0)));
    // 700 pixels are about 45900 frames, well past the loop start at 10000.
    View().mouseDrag(At(XOf(0) + 700.0f, XOf(0)));
    EXPECT_EQ(zone->sample->normalStartOffsetSampleFrames.get(), 10000);
    View().mouseUp(At(XOf(0) + 700.0f, XOf(0)));
    // x 300 is about frame 19672, between the loop start at x 152.5 and the end at x 610.
    View().mouseDown(At(300.0f, 300.0f));
    EXPECT_EQ(View().GetDragMarker(), -1);
}

// The visible range is centred on the selected marker and then shifted, without changing its
// width, until it lies inside the sample.
TEST_F(SampleEditorComponentTest, HorizontalZoomCentresOnTheSelectedMarkerInsideTheSample)
{
    struct Case
    {
        const char* name;
        int endFrame; // the end marker is selected
        // Slider position from 0, the whole sample, to 1, a view of 0.0005 s. The scale is not
        // linear: halfway shows an eighth.
        double zoom;
        double visibleStart;
        double visibleEnd;
    };
    // For the row near the start, frame 10 is at 0.00021 s, less than half the view width of
    // 0.00025 s, so a centred view would begin before 0.
    const Case cases[] = {
        {"whole sample at zoom 0", 24000, 0.0, 0.0, 1.0},
        {"0.0005 s at zoom 1", 24000, 1.0, 0.5 - 0.00025, 0.5 + 0.00025},
        {"an eighth at zoom 0.5", 24000, 0.5, 0.5 - 0.0625, 0.5 + 0.0625},
        {"near the start: pushed right", 10, 1.0, 0.0, 0.0005},
        {"near the end: pushed left", rate - 1, 1.0, 1.0 - 0.0005, 1.0},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The initial end of 47000 differs from the end frame of each row, so the assignment below
        // is a real change.
        KeyZone::Ptr zone = Show(0, 0, 47000, true);
        zone->sample->endOffsetSampleFrames = c.endFrame; // selects the end marker
        ASSERT_EQ(View().GetSelectedMarker(), 2);
        editor.horizontalZoomSlider.setValue(c.zoom, juce::sendNotificationSync);
        // Called directly because a slider notifies only when its value changes, and the row with
        // zoom 0 may set the value it already has.
        View().UpdateHorizontalZoomFactor();
        const auto visible = View().GetVisibleRange();
        EXPECT_NEAR(visible.getStart(), c.visibleStart, 1e-6);
        EXPECT_NEAR(visible.getEnd(), c.visibleEnd, 1e-6);
        EXPECT_NEAR(View().GetScrollBar().getCurrentRangeStart(), c.visibleStart, 1e-6);
        // Back to the whole sample, so the next row starts from the same view.
        editor.horizontalZoomSlider.setValue(0.0, juce::sendNotificationSync);
    }
}

TEST_F(SampleEditorComponentTest, ShiftArrowsZoomAndPlainArrowsAndDraggingScroll)
{
    KeyZone::Ptr zone = Show(0, 0, 40000, true);
    auto& horizontal = editor.horizontalZoomSlider;
    auto& vertical = editor.verticalZoomSlider;
    // One press moves the horizontal slider by 0.1 and the vertical one by 0.375, from their rest
    // values of 0 and 1.
    EXPECT_TRUE(View().keyPressed(juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR(horizontal.getValue(), 0.1, 1e-9);
    EXPECT_TRUE(View().keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR(vertical.getValue(), 1.375, 1e-9);
    EXPECT_TRUE(View().keyPressed(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR(vertical.getValue(), 1.0, 1e-9);
    // Returning false leaves a key that the waveform doesn't use to other handlers.
    EXPECT_FALSE(View().keyPressed(juce::KeyPress('x', juce::ModifierKeys::shiftModifier, 0)));
    Testing::RunPendingMessages();

    // A double click returns each slider to its rest.
    horizontal.setValue(0.7, juce::sendNotificationSync);
    vertical.setValue(3.0, juce::sendNotificationSync);
    horizontal.mouseDoubleClick(Testing::MouseEventAt(horizontal, {5.0f, 5.0f}, {5.0f, 5.0f}));
    vertical.mouseDoubleClick(Testing::MouseEventAt(vertical, {5.0f, 5.0f}, {5.0f, 5.0f}));
    EXPECT_EQ(horizontal.getValue(), 0.0);
    EXPECT_EQ(vertical.getValue(), 1.0);

    // Scrolling keeps the width of the view.
    horizontal.setValue(0.5, juce::sendNotificationSync);
    const double width = View().GetVisibleRange().getLength();
    // Calls the listener method directly with the new start of the view, as the scroll bar would
    // after being moved.
    View().scrollBarMoved(&View().GetScrollBar(), 0.75);
    EXPECT_NEAR(View().GetVisibleRange().getStart(), 0.75, 1e-9);
    EXPECT_NEAR(View().GetVisibleRange().getLength(), width, 1e-9);
    EXPECT_NEAR(View().GetScrollBar().getCurrentRangeStart(), 0.75, 1e-9);

    // A marker dragged past the edge of the view takes the view along.
    const float x = (float) ((40000.0 / rate - 0.75) / width * 732.0);
    // The view runs from 0.75 s to 0.875 s, so the end marker at 0.833 s is at about x 488. 400
    // pixels further is beyond the area's right edge at 732.
    View().mouseDown(At(x, x));
    ASSERT_EQ(View().GetDragMarker(), 2);
    View().mouseDrag(At(x + 400.0f, x));
    // At this zoom 400 pixels are about 0.068 s, so the marker reaches roughly 0.90 s. The right
    // edge of the view has to follow it there with the width unchanged.
    const double at = zone->sample->endOffsetSampleFrames.get() / (double) rate;
    EXPECT_NEAR(View().GetVisibleRange().getEnd(), at, 1e-6);
    EXPECT_NEAR(View().GetVisibleRange().getLength(), width, 1e-9);
    View().mouseUp(At(x + 400.0f, x));

    // Without a zone the sliders rest and hide.
    editor.SetKeyZone(nullptr);
    EXPECT_EQ(horizontal.getValue(), 0.0);
    EXPECT_FALSE(horizontal.isVisible());
    EXPECT_FALSE(vertical.isVisible());
}

// The test creates none of these files, so the answer depends only on how many paths there are and
// on the extension, whatever its case.
TEST_F(SampleEditorComponentTest, OnlyOneAudioFileIsAcceptedForADrop)
{
    struct Case
    {
        const char* name;
        juce::StringArray files;
        bool accepted;
    };
    const Case cases[] = {
        {"one WAV", {"/tmp/a.wav"}, true},
        {"upper-case extension", {"/tmp/a.WAV"}, true},
        {"wave", {"/tmp/a.wave"}, true},
        {"AIFF", {"/tmp/a.aif"}, true},
        {"aiff", {"/tmp/a.aiff"}, true},
        {"two WAVs", {"/tmp/a.wav", "/tmp/b.wav"}, false},
        {"text file", {"/tmp/a.txt"}, false},
        {"folder-like name", {"/tmp/samples"}, false},
        {"nothing", {}, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(View().isInterestedInFileDrag(c.files), c.accepted);
    }
}

// Drops files three times on the same zone: refused by the user, accepted but unreadable, and
// accepted and readable. The first two must leave the sample as it was, since the later steps
// start from it.
TEST_F(SampleEditorComponentTest, ReplaceSampleAsksFirstAndKeepsTheOldSampleWhenTheNewFileCannotBeRead)
{
    Testing::ScriptedDialogs dialogs;
    Testing::TemporaryFolder folder;
    Testing::AudioFileSpec spec;
    // Two channels and 2000 frames differ from the mono, one-second zone, so the checks at the end
    // can tell new audio from old.
    spec.channels = 2;
    spec.frames = 2000;
    spec.value = [](int channel, int) { return channel == 0 ? 0.5f : -0.5f; };
    const juce::File stereo = folder.GetFile("Stereo Pad.wav");
    ASSERT_TRUE(Testing::WriteAudioFile(stereo, spec));
    const juce::File broken = folder.GetFile("Broken.wav");
    // The extension gets this file past the name check; only reading its content fails.
    ASSERT_TRUE(broken.replaceWithText("not audio"));

    KeyZone::Ptr zone = Show(0, 0, 40000, true);
    const juce::File original = zone->sample->file;

    // Cancel changes nothing.
    dialogs.answers = {1};
    View().filesDropped({stereo.getFullPathName()}, 10, 10);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Replace Sample");
    EXPECT_EQ(dialogs.shown[0].message, "Replace sample in this zone with 'Stereo Pad.wav'?");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    EXPECT_EQ(zone->sample->file, original);

    // A file that can't be read keeps the old audio and path, and says so.
    dialogs.answers = {0};
    View().filesDropped({broken.getFullPathName()}, 10, 10);
    EXPECT_EQ(zone->sample->file, original);
    // Stops the test here if the audio is gone, since the next line dereferences it.
    ASSERT_NE(zone->sample->source, nullptr);
    EXPECT_EQ(zone->sample->source->numFrames, rate);
    // The list keeps growing across drops: the declined question, the confirmed question and then
    // the error message.
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[2].title, "File Error");

    // A readable file replaces the audio; the view shows it at once.
    dialogs.answers = {0};
    View().filesDropped({stereo.getFullPathName()}, 10, 10);
    EXPECT_EQ(zone->sample->file, stereo);
    ASSERT_NE(zone->sample->source, nullptr);
    EXPECT_EQ(zone->sample->source->numChannels, 2);
    EXPECT_EQ(zone->sample->source->numFrames, 2000);
    // The old end of 40000 lies outside 2000 frames, so it moves to the last one.
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), 1999); // kept inside the new audio
    EXPECT_EQ(View().GetThumbnail().getNumChannels(), 2);
    EXPECT_EQ(View().GetInfoLabel().getText(), "Stereo Pad.wav   16-bit   48000 Hz");
}
} // namespace Orvane::Common
