// The key-zone panel: which controls a zone enables and shows, the key and tenths conversions, the linked levels
// and the zone colour, each edit an undo step of the editor's undo manager.
#include "KeyZoneComponent.h"
#include "CommonLookAndFeel.h"
#include "PaintingTestSupport.h"
#include "QuarvelLookAndFeel.h"
#include "TenthsText.h"
#include "TestSupport.h"
#include "UndoableTextButton.h"
#include "ValueEditWithLabelComponent.h"
#include "ValueSliderWithLabelAndEditComponent.h"
#include "WaveformFixtures.h"

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

namespace Orvane::Common
{
namespace
{
// One undo manager serves both the model and the panel, so whatever a control writes into a zone
// can be reverted by calling undo directly in a test.
class KeyZoneComponentTest : public ::testing::Test
{
protected:
    // Real bounds are needed before any painting, because the painting test sizes its images from
    // the controls' own width and height.
    KeyZoneComponentTest() { panel.setBounds(0, 0, 1200, 85); }

    // Adds a zone over the whole keyboard to the shared multisample and returns it without handing
    // it to the panel. Repeated calls add further zones on the same keys.
    KeyZone::Ptr Zone(int channels, bool fixedPitch = false)
    {
        Testing::MemoryAudio audio;
        audio.channels = channels;
        // Zero channels passes no audio at all, which gives a zone whose sample is not loaded
        // rather than one with an empty sample.
        KeyZone::Ptr zone = Testing::AddZone(multiSample, 0, 127, channels > 0 ? &audio : nullptr);
        zone->fixedPitch = fixedPitch;
        // Setting up the zone must not remain in the history, or an undo in a test could revert
        // the setup instead of the edit under test.
        undo.clearUndoHistory();
        return zone;
    }

    // Declared first, so JUCE is running before the other members are built and is shut down after
    // them. The panel comes last because it is given both the undo manager and the multisample and
    // must be destroyed before them.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::UndoManager undo;
    MultiSample multiSample{&undo};
    KeyZoneComponent panel{&undo, multiSample};
};
} // namespace

TEST_F(KeyZoneComponentTest, ZoneDecidesWhichControlsAreEnabledAndShownAndTheLevelCaption)
{
    // The original key has its own column because it depends on two things: a zone must be set and
    // its pitch must not be fixed.
    struct Case
    {
        const char* name;
        int channels; // -1: no zone; 0: a zone without loaded audio
        bool fixedPitch;
        bool enabled;
        bool originalKeyEnabled;
        bool stereoControls;
        const char* levelCaption;
    };
    // A zone without audio behaves like a mono one. Two channels change only the caption and the
    // visibility of the right level and the link; fixed pitch changes only the original key.
    const Case cases[] = {
        {"no zone", -1, false, false, false, false, "Level (%)"},
        {"zone without audio", 0, false, true, true, false, "Level (%)"},
        {"mono", 1, false, true, true, false, "Level (%)"},
        {"mono, fixed pitch", 1, true, true, false, false, "Level (%)"},
        {"stereo", 2, false, true, true, true, "Left Level (%)"},
        {"stereo, fixed pitch", 2, true, true, false, true, "Left Level (%)"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rows run on one panel in sequence, so each call also has to replace the state left
        // by the row before.
        panel.SetKeyZone(c.channels < 0 ? nullptr : Zone(c.channels, c.fixedPitch));
        for(juce::Component* control : std::initializer_list<juce::Component*>{
                &panel.GetBottomKeyField(), &panel.GetTopKeyField(), &panel.GetFixedPitchButton(),
                &panel.GetTuneControl(), &panel.GetLeftLevelControl()})
            EXPECT_EQ(control->isEnabled(), c.enabled) << control->getName();
        EXPECT_EQ(panel.GetOriginalKeyField().isEnabled(), c.originalKeyEnabled);
        EXPECT_EQ(panel.GetRightLevelControl().isVisible(), c.stereoControls);
        EXPECT_EQ(panel.GetLinkButton().isVisible(), c.stereoControls);
        EXPECT_EQ(panel.GetLeftLevelControl().GetCaption().getText(), c.levelCaption);
    }
}

TEST_F(KeyZoneComponentTest, ControlsShowTheZoneAndWriteItThroughTheUndoManager)
{
    KeyZone::Ptr zone = Zone(2);
    zone->originalKey = 61;
    zone->tuneTenthsOfCents = -125;
    // Drops whatever the two preparatory writes recorded, so the undo further down can only meet
    // the slider's edit.
    undo.clearUndoHistory();
    panel.SetKeyZone(zone);

    auto& originalKey = panel.GetOriginalKeyField().GetValueEdit();
    // The field stores the key as a number and turns it into a name only for display: 61 becomes
    // C#4, which puts C4 at 60.
    EXPECT_EQ(originalKey.valueToText((int) originalKey.getTextValue().getValue()), "C#4");
    auto& tune = panel.GetTuneControl();
    // The slider works directly in tenths of a cent, the unit of the zone, while the box shows
    // cents: -125 is shown as -12.5.
    EXPECT_EQ(tune.GetSlider().getValue(), -125.0);
    EXPECT_EQ(tune.GetValueEdit().valueToText((int) tune.GetValueEdit().getTextValue().getValue()), "-12.5");

    // JUCE appends actions to the current transaction until a new one begins, so the caller of an
    // edit decides where an undo step starts.
    undo.beginNewTransaction("Change Tune (cents)");
    tune.GetSlider().setValue(300.0);
    // No messages are run before this check, so the slider has to write the zone within setValue
    // and not in its asynchronous notification.
    EXPECT_EQ(zone->tuneTenthsOfCents.get(), 300);
    undo.undo();
    EXPECT_EQ(zone->tuneTenthsOfCents.get(), -125);

    // Without a zone nothing is written anywhere.
    panel.SetKeyZone(nullptr);
    tune.GetSlider().setValue(500.0);
    panel.GetFixedPitchButton().setToggleState(true, juce::sendNotificationSync);
    // The test still holds the zone that the panel has let go, so a write through a stale binding
    // would show here as 500.
    EXPECT_EQ(zone->tuneTenthsOfCents.get(), -125);
    EXPECT_FALSE(zone->fixedPitch.get());
}

TEST_F(KeyZoneComponentTest, FixedPitchDisablesTheOriginalKeyAtOnceAndUndoEnablesItAgain)
{
    KeyZone::Ptr zone = Zone(1);
    panel.SetKeyZone(zone);
    ASSERT_TRUE(panel.GetOriginalKeyField().isEnabled());

    undo.beginNewTransaction("Change Fixed Pitch");
    panel.GetFixedPitchButton().setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(zone->fixedPitch.get());
    // Checked without running messages: the field must follow the zone's flag immediately.
    EXPECT_FALSE(panel.GetOriginalKeyField().isEnabled());
    // The undo changes only the zone and never touches the button, so the panel has to react to
    // the zone's value, not just to its own clicks.
    undo.undo();
    EXPECT_FALSE(zone->fixedPitch.get());
    EXPECT_TRUE(panel.GetOriginalKeyField().isEnabled());
}

TEST_F(KeyZoneComponentTest, KeyFieldsReadNoteNamesAndKeepTheNeighbouringZonesLastKey)
{
    // Two adjoining zones, so each has a neighbour on one side only: the lower one above it, the
    // upper one below it.
    KeyZone::Ptr lower = Testing::AddZone(multiSample, 0, 59);
    KeyZone::Ptr upper = Testing::AddZone(multiSample, 60, 127);
    undo.clearUndoHistory();

    auto& bottom = panel.GetBottomKeyField().GetValueEdit();
    auto& top = panel.GetTopKeyField().GetValueEdit();
    auto& original = panel.GetOriginalKeyField().GetValueEdit();
    // Without a zone the requested key passes unchanged.
    EXPECT_EQ(top.constraint(127), 127);
    EXPECT_EQ(bottom.constraint(0), 0);

    panel.SetKeyZone(lower);
    // The zone above must keep at least its last key, 127, so the highest top key the lower zone
    // can ask for is 126.
    EXPECT_EQ(top.constraint(127), 126);
    panel.SetKeyZone(upper);
    // Mirrored at the other end: the lower zone keeps key 0, so the upper one can start at 1 at
    // the lowest. Its own top key has no neighbour above and may stay at 127.
    EXPECT_EQ(bottom.constraint(0), 1);
    EXPECT_EQ(top.constraint(127), 127);
    // The original key has no constraint: only its range.
    EXPECT_FALSE(original.constraint);
    EXPECT_EQ(original.minimum, 0);
    EXPECT_EQ(original.maximum, 127);

    for(auto* field : {&bottom, &top, &original})
    {
        EXPECT_EQ(field->textToValue("C4"), 60);
        EXPECT_EQ(field->textToValue("61"), 61);
        // Unreadable text gives an empty optional, which a caller can tell apart from key 0.
        EXPECT_FALSE(field->textToValue("H4").has_value());
        // Four characters are enough for a name with both a sharp and a negative octave, such as
        // C#-1, which is key 1 when C4 is 60.
        EXPECT_EQ(field->maximumTextLength, 4);
        EXPECT_EQ(field->allowedCharacters, "ABCDEFGabcdefg#-0123456789");
        EXPECT_EQ(field->step, 1);
        // A large step is one octave.
        EXPECT_EQ(field->largeStep, 12);
    }
}

TEST_F(KeyZoneComponentTest, TenthsBoxesReadTheLeadingNumberTruncatedAndTheSlidersStopAtTheirRange)
{
    struct Case
    {
        const char* text;
        int tenths;
    };
    // Digits after the first decimal are cut towards zero, not rounded or floored: -12.57 gives
    // -125 and not -126, and -0.05 gives 0. Reading stops at the first character that does not
    // belong to the number, so 7.5x gives 75, and text without a leading number gives 0.
    for(const auto& c : {Case{"-0.05", 0}, Case{"99.99", 999}, Case{"12.34", 123}, Case{"-12.57", -125},
                         Case{"25", 250}, Case{"", 0}, Case{"abc", 0}, Case{"7.5x", 75}})
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextToTenths(c.text), c.tenths);
    }
    // The way back always writes one decimal, so 250 becomes 25.0 and not 25.
    EXPECT_EQ(TenthsToText(-125), "-12.5");
    EXPECT_EQ(TenthsToText(250), "25.0");

    auto& tune = panel.GetTuneControl();
    // In tenths, so tuning stops at 99.9 cents either way, just short of a semitone.
    EXPECT_EQ(tune.GetSlider().getMinimum(), -999.0);
    EXPECT_EQ(tune.GetSlider().getMaximum(), 999.0);
    EXPECT_EQ(tune.GetValueEdit().constraint(1500), 999); // a typed 150 cents is cut to the range
    for(auto* level : {&panel.GetLeftLevelControl(), &panel.GetRightLevelControl()})
    {
        // Also in tenths: levels run from -100.0 % to 100.0 %, and a value outside is cut to the
        // nearer end.
        EXPECT_EQ(level->GetSlider().getMinimum(), -1000.0);
        EXPECT_EQ(level->GetSlider().getMaximum(), 1000.0);
        EXPECT_EQ(level->GetValueEdit().constraint(-2000), -1000);
    }
}

TEST_F(KeyZoneComponentTest, LinkedLevelsMoveTogetherAsOneUndoStep)
{
    KeyZone::Ptr zone = Zone(2);
    // Two different levels, so that a mirrored write, a reset to zero and a restored value can be
    // told apart later.
    zone->leftLevelSignedTenthsOfPercent = -100;
    zone->rightLevelSignedTenthsOfPercent = 300;
    undo.clearUndoHistory();
    panel.SetKeyZone(zone);
    auto& left = panel.GetLeftLevelControl().GetSlider();
    auto& link = panel.GetLinkButton();

    // Unlinked, the levels are independent.
    undo.beginNewTransaction("Change Left Level (%)");
    left.setValue(50.0);
    EXPECT_EQ(zone->rightLevelSignedTenthsOfPercent.get(), 300);
    // Delivers the slider's queued change message while the link is still off. Left pending, it
    // would arrive after linking and could mix with the next step.
    Testing::RunPendingMessages();

    // Switching the link on sets both to 0.0 % in one step.
    link.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(zone->leftLevelSignedTenthsOfPercent.get(), 0);
    EXPECT_EQ(zone->rightLevelSignedTenthsOfPercent.get(), 0);
    // The test began no transaction for this click, so the panel itself must have started and
    // named the step.
    EXPECT_EQ(undo.getUndoDescription(), "Change Stereo Levels");
    Testing::RunPendingMessages();

    undo.beginNewTransaction("Change Left Level (%)");
    left.setValue(250.0);
    EXPECT_EQ(zone->leftLevelSignedTenthsOfPercent.get(), 250);
    // Only the left slider was moved; the right level takes the same value, not the same offset.
    EXPECT_EQ(zone->rightLevelSignedTenthsOfPercent.get(), 250);
    Testing::RunPendingMessages();

    // One undo restores both; undo is not mirrored.
    undo.undo();
    // Both levels return from 250 to 0 together, which shows that the mirrored write went into the
    // transaction of the slider that was moved.
    EXPECT_EQ(zone->leftLevelSignedTenthsOfPercent.get(), 0);
    EXPECT_EQ(zone->rightLevelSignedTenthsOfPercent.get(), 0);
    // This second undo reverts the linking itself, so the levels return to 50 and 300, the state
    // after the unlinked edit, and not to the initial -100 and 300.
    undo.undo();
    EXPECT_EQ(zone->leftLevelSignedTenthsOfPercent.get(), 50);
    EXPECT_EQ(zone->rightLevelSignedTenthsOfPercent.get(), 300);
    Testing::RunPendingMessages();

    // Switching the link off changes nothing; the link stays as the user left it across zones.
    const int steps = undo.getNumActionsInCurrentTransaction();
    link.setToggleState(false, juce::sendNotificationSync);
    EXPECT_EQ(zone->leftLevelSignedTenthsOfPercent.get(), 50);
    // An unchanged action count shows that unlinking recorded nothing, not even a write of equal
    // values.
    EXPECT_EQ(undo.getNumActionsInCurrentTransaction(), steps);
    // Set without notification, so the levels are not reset to zero and only the effect of
    // changing the zone is tested.
    link.setToggleState(true, juce::dontSendNotification);
    panel.SetKeyZone(Zone(2));
    EXPECT_TRUE(link.getToggleState());
}

TEST_F(KeyZoneComponentTest, ChosenColourIsStoredOpaqueAndTheSameColourWritesNothing)
{
    KeyZone::Ptr zone = Zone(1);
    // The zone keeps its colour as a signed int, hence the cast here and the casts back to
    // unsigned where it is compared.
    zone->color = (int) 0xff112233;
    undo.clearUndoHistory();
    auto& swatch = panel.GetColorSwatch();

    // Without a zone the swatch shows the background and a click does nothing.
    EXPECT_EQ(Testing::PixelAt(Testing::PaintComponent(swatch), 3, 3), CommonLookAndFeel::BackgroundColor.getARGB());
    swatch.mouseDown(Testing::MouseEventAt(swatch, {3.0f, 3.0f}, {3.0f, 3.0f}));
    // No component on the desktop means that the click opened no window for choosing a colour.
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);

    panel.SetKeyZone(zone);
    EXPECT_EQ(Testing::PixelAt(Testing::PaintComponent(swatch), 3, 3), 0xff112233u);

    juce::ColourSelector selector(juce::ColourSelector::showColourspace);
    selector.setCurrentColour(juce::Colour(0xff112233), juce::dontSendNotification);
    // The callback is called directly with a selector, in place of a change message from an open
    // one. Choosing the colour already stored must leave the history empty.
    swatch.changeListenerCallback(&selector);
    EXPECT_FALSE(undo.canUndo());

    undo.beginNewTransaction("Change Zone Color");
    // The selector's half-transparent alpha is discarded: 0x80445566 is stored as 0xff445566.
    selector.setCurrentColour(juce::Colour(0x80445566), juce::dontSendNotification);
    swatch.changeListenerCallback(&selector);
    EXPECT_EQ((juce::uint32) zone->color.get(), 0xff445566u);
    undo.undo();
    EXPECT_EQ((juce::uint32) zone->color.get(), 0xff112233u);
}

TEST_F(KeyZoneComponentTest, LayoutPlacesTheRowsAndTheLinkButtonOfTheEditorsBand)
{
    panel.setBounds(0, 0, 1200, 85);
    EXPECT_EQ(panel.GetTitle().getBounds(), juce::Rectangle<int>(0, 0, 75, 30));
    EXPECT_EQ(panel.GetColorSwatch().getBounds(), juce::Rectangle<int>(75, 8, 30, 14));
    EXPECT_EQ(panel.GetBottomKeyField().getBounds(), juce::Rectangle<int>(15, 35, 150, 23));
    EXPECT_EQ(panel.GetTopKeyField().getBounds(), juce::Rectangle<int>(180, 35, 134, 23));
    // The lower row starts at 63, so a full height of 23 would end at 86, one pixel below the
    // panel; 22 ends exactly at 85.
    EXPECT_EQ(panel.GetOriginalKeyField().getBounds(), juce::Rectangle<int>(15, 63, 150, 23 - 1));
    EXPECT_EQ(panel.GetFixedPitchButton().getBounds(), juce::Rectangle<int>(194, 63, 120, 22));
    // Ends at x 402, where both level controls begin, so the linked bracket meets them without a
    // gap.
    EXPECT_EQ(panel.GetLinkButton().getBounds(), juce::Rectangle<int>(375, 46, 27, 28));
    EXPECT_EQ(panel.GetLeftLevelControl().getBounds(), juce::Rectangle<int>(402, 35, 293, 20));
    EXPECT_EQ(panel.GetRightLevelControl().getBounds(), juce::Rectangle<int>(402, 60, 293, 20));
    EXPECT_EQ(panel.GetTuneControl().getBounds(), juce::Rectangle<int>(755, 35, 275, 20));
}

TEST_F(KeyZoneComponentTest, LinkButtonDrawsTheBracketOnlyWhenLinked)
{
    auto& link = panel.GetLinkButton();
    link.setSize(27, 28);
    // Paints the button alone into an image of its own size. The state is set silently, so no link
    // logic runs between the two pictures.
    const auto drawn = [&link](bool linked)
    {
        link.setToggleState(linked, juce::dontSendNotification);
        return Testing::DrawnBounds(Testing::PaintImage(27, 28, [&link](juce::Graphics& g) { link.paint(g); }));
    };
    const auto open = drawn(false);
    const auto closed = drawn(true);
    // The padlock's body and shackle lie in the left 10 pixels; the bracket runs from x 16 to 23 over the height.
    EXPECT_EQ(open.getX(), 0);
    EXPECT_LE(open.getRight(), 11);
    // The right edge of a JUCE rectangle is exclusive, so 23 means that the last drawn column is
    // 22.
    EXPECT_EQ(closed.getRight(), 23);
    EXPECT_EQ(closed.getY(), 0);
    EXPECT_EQ(closed.getBottom(), 28);
}

TEST_F(KeyZoneComponentTest, WithoutAZoneTheKeyFieldsAreEmptyAndTheSlidersAreDimmed)
{
    // Lives only as long as this test body while the panel belongs to the fixture, so it has to be
    // detached from the panel before the end.
    QuarvelLookAndFeel look;
    panel.setLookAndFeel(&look);
    const auto paint = [](juce::Component& component)
    {
        // Passing true ignores the alpha set on the component itself, so the dimming measured
        // below has to come from how the slider is drawn.
        return Testing::PaintImage(component.getWidth(), component.getHeight(),
                                   [&component](juce::Graphics& g) { component.paintEntireComponent(g, true); });
    };
    // Pixels inside a key field's outline that are not its background: its text.
    const auto textPixels = [&paint](ValueEditWithLabelComponent& field)
    {
        auto& edit = field.GetValueEdit();
        const auto image = paint(edit);
        int count = 0;
        for(int y = 1; y < image.getHeight() - 1; ++y)
            for(int x = 1; x < image.getWidth() - 1; ++x)
                if(Testing::PixelAt(image, x, y) != CommonLookAndFeel::TextEditBackgroundColor.getARGB())
                    ++count;
        return count;
    };
    const auto fields = {&panel.GetBottomKeyField(), &panel.GetTopKeyField(), &panel.GetOriginalKeyField()};

    panel.SetKeyZone(nullptr);
    for(auto* field : fields)
        EXPECT_EQ(textPixels(*field), 0) << field->getName();
    const auto disabledTune = paint(panel.GetTuneControl().GetSlider());
    const auto disabledLevel = paint(panel.GetLeftLevelControl().GetSlider());

    KeyZone::Ptr zone = Zone(1);
    panel.SetKeyZone(zone);
    for(auto* field : fields)
        EXPECT_GT(textPixels(*field), 20) << field->getName();
    const auto enabledTune = paint(panel.GetTuneControl().GetSlider());
    const auto enabledLevel = paint(panel.GetLeftLevelControl().GetSlider());
    // The images can only be compared if the thumb sits in the same place; a level or tuning other
    // than zero would move it.
    ASSERT_EQ(panel.GetTuneControl().GetSlider().getValue(), 0.0);

    // Same value, same place: the disabled slider is the enabled one at half strength.
    for(const auto& [disabled, enabled] :
        {std::pair(disabledTune, enabledTune), std::pair(disabledLevel, enabledLevel)})
    {
        EXPECT_FALSE(Testing::SameImages(disabled, enabled));
        // The enabled image tells where the thumb is, and the same pixel is then read in the
        // disabled one.
        const auto thumb = Testing::BoundsOfColour(enabled, CommonLookAndFeel::BlueHighlightColor);
        ASSERT_FALSE(thumb.isEmpty());
        const auto dimmed = disabled.getPixelAt(thumb.getCentreX(), thumb.getCentreY());
        // Half of 255 is about 128; the tolerance of 2 absorbs rounding in the blending.
        EXPECT_LE(std::abs((int) dimmed.getAlpha() - 128), 2) << dimmed.toDisplayString(true);
        EXPECT_EQ(Testing::CountOfColour(disabled, CommonLookAndFeel::BlueHighlightColor), 0);
    }
    // JUCE requires that no component still uses a look-and-feel when it is destroyed.
    panel.setLookAndFeel(nullptr);
}
} // namespace Orvane::Common
