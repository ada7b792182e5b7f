// The audition keyboard in a running application: clicks reach the audio processor's pending-note hand-off in
// order, MIDI input lights the keys, modifier clicks select zones and set original keys, and files dropped on
// the keys are imported at the key under the pointer.
#include "KeyboardFixture.h"
#include "QuarvelAudioProcessor.h"

#include <atomic>
#include <thread>

namespace Orvane::Common
{
namespace
{
class QuarvelKeyboardComponentTest : public Testing::KeyboardFixture
{
protected:
    void SetUp() override
    {
        KeyboardFixture::SetUp();
        // The keyboard's notes go to a processor of the test's own, rendered by the test.
        application->context->audioProcessor = &processor;
    }

    void TearDown() override
    {
        if(application != nullptr)
            application->context->audioProcessor = application->audioProcessor.get();
        KeyboardFixture::TearDown();
    }

    juce::Point<float> KeyCentre(int note)
    {
        // Low on the key, where black keys do not reach.
        const auto area = Keys().getRectangleForKey(note);
        return {area.getCentreX(), area.getBottom() - 3.0f};
    }

    // A click on the keys as the window delivers it: to the keys, then to the keyboard as their mouse listener.
    void Press(int note, juce::ModifierKeys modifiers = {})
    {
        const auto at = KeyCentre(note);
        const auto event =
            Testing::MouseEventAt(Keys(), at, at, modifiers.withFlags(juce::ModifierKeys::leftButtonModifier));
        juce::ModifierKeys::currentModifiers = event.mods;
        Keys().mouseDown(event);
        Keyboard().mouseDown(event);
    }

    void Release(int note)
    {
        const auto at = KeyCentre(note);
        juce::ModifierKeys::currentModifiers = {};
        Keys().mouseUp(Testing::MouseEventAt(Keys(), at, at));
    }

    void Render(int frames)
    {
        juce::AudioBuffer<float> buffer(2, frames);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }

    std::vector<int> ActiveNotes() const
    {
        std::vector<int> notes;
        for(int position = 0; position < processor.GetNumActiveVoices(); ++position)
            notes.push_back(processor.GetActiveVoice(position)->note);
        return notes;
    }

    QuarvelAudioProcessor processor;
};

juce::String Describe(const juce::Colour colour)
{
    return colour.toDisplayString(true);
}
} // namespace

TEST_F(QuarvelKeyboardComponentTest, ClicksReachTheProcessorInOrderOnChannelOne)
{
    AddZones({{36, 83}}, Audio("a.wav"));
    Press(60);
    Release(60);
    Press(62);
    Release(62);
    Press(64);
    // Still releasing after one block: three voices, oldest first.
    Render(64);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{60, 62, 64}));
    // The note-offs ended the first two; the held key sounds on.
    Render(256);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{64}));
    Release(64);
    Render(256);
    EXPECT_TRUE(ActiveNotes().empty());
}

TEST_F(QuarvelKeyboardComponentTest, ThreadsClicksFromAnotherThreadReachTheAudioThreadInOrderAndNoneIsLost)
{
    // Long enough to sound on through every block the test renders.
    AddZones({{0, 127}}, Audio("long.wav", 96000));
    Model().keyZones[0]->originalKey = 100;
    processor.PublishMultiSample(Model());
    std::atomic<int> blocks{0};
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 128);
            juce::MidiBuffer midi;
            while(!stop.load())
            {
                processor.processBlock(buffer, midi);
                ++blocks;
            }
        });
    std::atomic<bool> clicksDone{false};
    std::thread clicker(
        [&]
        {
            auto& state = Keyboard().GetKeyboardState();
            for(int i = 0; i < 4000; ++i)
            {
                state.noteOn(1, i % 100, 1.0f);
                state.noteOff(1, i % 100, 0.0f);
                // Never more waiting than the hand-off holds: let the audio thread take a block now and then.
                if(i % 100 == 99)
                {
                    const int seen = blocks.load();
                    while(blocks.load() < seen + 2)
                        std::this_thread::yield();
                }
            }
            // Eight notes not played before, held: taken in order, they hold all eight voices in that order.
            for(int note = 100; note < 108; ++note)
                state.noteOn(1, note, 1.0f);
            clicksDone = true;
        });
    // The message thread meanwhile handles the zone selections the clicks post.
    Testing::RunMessageLoopUntil([&] { return clicksDone.load(); }, 60000);
    clicker.join();
    const int seen = blocks.load();
    while(blocks.load() < seen + 2)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));
}

TEST_F(QuarvelKeyboardComponentTest, MidiInputLightsTheKeysPerChannelUntilAllNotesOff)
{
    auto& keys = Keys();
    const auto KeyColour = [&](int note)
    {
        const auto image = Testing::PaintComponent(keys);
        const auto at = KeyCentre(note).toInt();
        return image.getPixelAt(at.x, at.y);
    };
    const juce::Colour unlit = KeyColour(60);

    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(2, 60, (juce::uint8) 100));
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100));
    EXPECT_TRUE(keys.incomingChanged.load());
    keys.timerCallback();
    EXPECT_FALSE(keys.incomingChanged.load());
    EXPECT_TRUE(keys.notesShownFromInput[60]);
    EXPECT_TRUE(keys.notesShownFromInput[64]);
    EXPECT_NE(Describe(KeyColour(60)), Describe(unlit));

    // Channel 2 still holds 60 after channel 1 lets go; a note-on of velocity 0 is a note-off.
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOff(1, 60));
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 64, (juce::uint8) 0));
    keys.timerCallback();
    EXPECT_TRUE(keys.notesShownFromInput[60]);
    EXPECT_FALSE(keys.notesShownFromInput[64]);

    // Other messages change nothing.
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::pitchWheel(1, 100));
    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::controllerEvent(1, 7, 100));
    EXPECT_FALSE(keys.incomingChanged.load());

    keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::allNotesOff(5));
    keys.timerCallback();
    EXPECT_FALSE(keys.notesShownFromInput[60]);
    EXPECT_EQ(keys.incomingNoteChannels[60].load(), 0);
    EXPECT_EQ(Describe(KeyColour(60)), Describe(unlit));

    // Nothing of this reached the sampler.
    Render(64);
    EXPECT_TRUE(ActiveNotes().empty());
}

TEST_F(QuarvelKeyboardComponentTest, ThreadsMidiInputOnItsOwnThreadLightsKeysAndSelectsZonesOnTheMessageThread)
{
    AddZones({{0, 59}, {60, 127}});
    application->context->GetSettings().setValue("RequireCommandKeyForSelectZone", false);
    std::atomic<bool> done{false};
    std::thread input(
        [&]
        {
            auto& keys = Keys();
            for(int i = 0; i < 2000; ++i)
            {
                const int channel = 1 + i % 16;
                keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(channel, i % 128, (juce::uint8) 90));
                keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOff(channel, i % 128));
            }
            keys.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 30, (juce::uint8) 90));
            done = true;
        });
    // Meanwhile the message thread paints the keys, runs their timer and handles the posted selections.
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&]
        {
            Testing::PaintComponent(Keys());
            return done.load();
        },
        60000));
    input.join();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Keys().notesShownFromInput[30]; }, 2000));
    EXPECT_EQ(Keys().notesShownFromInput.countNumberOfSetBits(), 1);
    // Every selection was posted before the last note: once a marker posted behind them has been handled, the
    // last one made is that of note 30, even when earlier ones were still waiting as it was played.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([handled] { *handled = true; });
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return handled->load(); }, 60000));
    EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), 0);
}

TEST_F(QuarvelKeyboardComponentTest, AMidiNoteSelectsItsZoneOnTheMessageThreadWhenTheSettingAllows)
{
    AddZones({{0, 47}, {40, 71}, {72, 127}});
    application->context->GetSettings().setValue("RequireCommandKeyForSelectZone", false);
    Keys().handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 80, (juce::uint8) 100));
    EXPECT_TRUE(SelectionBecomes(2));
    // Overlapping zones: the first in the list holds the note.
    Keys().handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 45, (juce::uint8) 100));
    EXPECT_TRUE(SelectionBecomes(0));
}

TEST_F(QuarvelKeyboardComponentTest, ACommandClickSelectsTheZoneOfTheKeyOnlyWhileCommandIsHeld)
{
    AddZones({{0, 59}, {60, 127}});
    Press(70);
    Release(70);
    Testing::RunPendingMessages();
    EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), -1);
    Press(70, juce::ModifierKeys::commandModifier);
    Release(70);
    EXPECT_TRUE(SelectionBecomes(1));

    // Without the setting, a plain click selects.
    application->context->GetSettings().setValue("RequireCommandKeyForSelectZone", false);
    Press(10);
    Release(10);
    EXPECT_TRUE(SelectionBecomes(0));
}

TEST_F(QuarvelKeyboardComponentTest, AnOptionClickSetsTheSelectedZonesOriginalKeyAsOneUndoStep)
{
    AddZones({{0, 59}, {60, 127}}, Audio("a.wav"));
    editor->SelectKeyZone(1);
    KeyZone::Ptr zone = Model().keyZones[1];
    ASSERT_EQ(zone->originalKey.get(), 60);
    EXPECT_EQ(Keys().markedOriginalKey, 60);

    Press(67, juce::ModifierKeys::altModifier);
    Release(67);
    EXPECT_EQ(zone->originalKey.get(), 67);
    EXPECT_EQ(Undo().getUndoDescription(), "Change Original Key");
    // The click also sounds.
    Render(64);
    EXPECT_EQ(ActiveNotes(), (std::vector<int>{67}));
    // The key is marked in the zone's colour.
    EXPECT_TRUE(Testing::RunMessageLoopUntil([&] { return Keys().markedOriginalKey == 67; }, 2000));
    EXPECT_EQ(Keys().markedOriginalKeyColour.getARGB(), (juce::uint32) zone->color.get());
    ASSERT_TRUE(Undo().undo());
    EXPECT_EQ(zone->originalKey.get(), 60);
    Undo().clearUndoHistory();

    // Nothing selected: the click changes nothing, and the mark goes at the next paint.
    editor->SelectKeyZone(-1);
    Press(10, juce::ModifierKeys::altModifier);
    Release(10);
    EXPECT_EQ(Model().keyZones[0]->originalKey.get(), 0);
    EXPECT_FALSE(Undo().canUndo());
    Testing::PaintComponent(Keyboard());
    EXPECT_EQ(Keys().markedOriginalKey, -1);

    // A fixed-pitch zone keeps its key.
    editor->SelectKeyZone(1);
    zone->fixedPitch = true;
    Undo().clearUndoHistory();
    Press(70, juce::ModifierKeys::altModifier);
    Release(70);
    EXPECT_EQ(zone->originalKey.get(), 60);
    EXPECT_FALSE(Undo().canUndo());
}

TEST_F(QuarvelKeyboardComponentTest, CtrlShiftClickAlsoSetsTheOriginalKeyAndKeepsTheZoneSelected)
{
    // Alt+click is often taken by the window manager: Ctrl+Shift+click does the same, and the keys say so.
    AddZones({{0, 59}, {60, 127}}, Audio("a.wav"));
    editor->SelectKeyZone(1);
    KeyZone::Ptr zone = Model().keyZones[1];
    const auto ctrlShift = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);

    // A key outside the zone: its original key moves there, and Ctrl does not select the zone of that key.
    Press(40, ctrlShift);
    Release(40);
    EXPECT_EQ(zone->originalKey.get(), 40);
    EXPECT_EQ(Undo().getUndoDescription(), "Change Original Key");
    Testing::RunPendingMessages();
    EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), 1);

    // Ctrl or Shift alone set nothing.
    Undo().clearUndoHistory();
    for(const auto modifier : {juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::shiftModifier})
    {
        Press(90, modifier);
        Release(90);
    }
    EXPECT_EQ(zone->originalKey.get(), 40);
    EXPECT_FALSE(Undo().canUndo());

    const juce::String tip = Keys().getTooltip();
    EXPECT_TRUE(tip.contains("Alt+click")) << tip;
    EXPECT_TRUE(tip.contains("Ctrl+Shift+click")) << tip;
}

struct DragCase
{
    const char* name;
    std::function<juce::StringArray(Testing::TemporaryFolder&)> paths;
    bool accepted;
};

TEST_F(QuarvelKeyboardComponentTest, OnlyAudioFilesAndFoldersHoldingThemAreAcceptedAtOnce)
{
    const auto wav = [this](const juce::String& name) { return Audio(name, 100).getFullPathName(); };
    const auto text = [](Testing::TemporaryFolder& f, const juce::String& name)
    {
        f.GetFile(name).replaceWithText("text");
        return f.GetFile(name).getFullPathName();
    };
    const DragCase cases[] = {
        {"one WAV file", [&](Testing::TemporaryFolder&) { return juce::StringArray{wav("one.wav")}; }, true},
        {"upper-case AIFF extension", [&](Testing::TemporaryFolder&) { return juce::StringArray{wav("Two.AIFF")}; },
         true},
        {"a WAV and a text file",
         [&](Testing::TemporaryFolder& f) {
             return juce::StringArray{wav("three.wav"), text(f, "notes.txt")};
         },
         false},
        {"a file that does not exist",
         [&](Testing::TemporaryFolder& f) { return juce::StringArray{f.GetFile("gone.wav").getFullPathName()}; },
         false},
        {"a folder with a WAV deep inside",
         [&](Testing::TemporaryFolder&)
         {
             wav("deep/er/four.wav");
             return juce::StringArray{folder.GetFile("deep").getFullPathName()};
         },
         true},
        {"a folder with only hidden and other files",
         [&](Testing::TemporaryFolder& f)
         {
             wav("empty/.hidden.wav");
             text(f, "empty/readme.txt");
             return juce::StringArray{folder.GetFile("empty").getFullPathName()};
         },
         false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Keyboard().isInterestedInFileDrag(c.paths(folder)), c.accepted);
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(QuarvelKeyboardComponentTest, FilesDroppedOnAZoneSplitItAtTheKeyUnderThePointerAsOneUndoStep)
{
    AddZones({{36, 47}}, Audio("zone.wav"));
    const juce::StringArray files{Audio("a.wav").getFullPathName(), Audio("b.wav").getFullPathName()};
    auto& keyboard = Keyboard();
    const int x = juce::roundToInt(keyboard.GetKeys().getX() + 40 * QuarvelKeyboardComponent::noteWidth);

    ASSERT_TRUE(keyboard.isInterestedInFileDrag(files));
    keyboard.fileDragMove(files, x, 20);
    EXPECT_EQ(keyboard.draggedFileCount, 2);
    EXPECT_EQ(keyboard.lastDropKey, 40);
    ASSERT_EQ(keyboard.dropPlan.ranges.size(), 3);
    // The planned zones show on the bar and the frame is green while the files are over the keys.
    const auto image = Testing::PaintComponent(keyboard);
    EXPECT_EQ(Describe(image.getPixelAt(0, 50)), Describe(CommonLookAndFeel::NeonGreenColor));
    const auto barPixel = [&](int key)
    {
        const auto bar = keyboard.GetZoneBar().getBounds();
        return image.getPixelAt(bar.getX() + juce::roundToInt((key + 0.5f) * QuarvelKeyboardComponent::noteWidth),
                                bar.getCentreY());
    };
    EXPECT_EQ(Describe(barPixel(37)), Describe(juce::Colour((juce::uint32) Model().keyZones[0]->color.get())));
    for(int planned : {1, 2})
    {
        const auto& range = keyboard.dropPlan.ranges.getReference(planned);
        ASSERT_NE(range.zone, nullptr);
        EXPECT_EQ(Describe(barPixel(range.keys.getStart() + 1)),
                  Describe(juce::Colour((juce::uint32) range.zone->color.get())));
    }

    keyboard.filesDropped(files, x, 20);
    EXPECT_EQ(keyboard.draggedFileCount, 0);
    EXPECT_EQ(Ranges(), (Testing::KeyRanges{{36, 39}, {40, 43}, {44, 47}}));
    EXPECT_EQ(Undo().getUndoDescription(), "Add Key Zone");
    ASSERT_TRUE(Undo().undo());
    EXPECT_EQ(Ranges(), (Testing::KeyRanges{{36, 47}}));
}

TEST_F(QuarvelKeyboardComponentTest, ADropThatHasNoRoomAddsNothingAndTheFrameTurnsRed)
{
    // Every key taken by one-key zones: the new zone has nowhere to go.
    Testing::KeyRanges everyKey;
    for(int key = 0; key < 128; ++key)
        everyKey.emplace_back(key, key);
    AddZones(everyKey);
    const juce::StringArray files{Audio("a.wav").getFullPathName()};
    auto& keyboard = Keyboard();
    ASSERT_TRUE(keyboard.isInterestedInFileDrag(files));
    keyboard.fileDragMove(files, 300, 20);
    EXPECT_TRUE(keyboard.dropPlan.ranges.isEmpty());
    const auto image = Testing::PaintComponent(keyboard);
    EXPECT_EQ(Describe(image.getPixelAt(0, 50)), Describe(CommonLookAndFeel::DeepRedColor));
    keyboard.filesDropped(files, 300, 20);
    EXPECT_EQ(Model().keyZones.size(), 128);
    EXPECT_FALSE(Undo().canUndo());
    EXPECT_TRUE(dialogs.shown.empty());
}
} // namespace Orvane::Common
