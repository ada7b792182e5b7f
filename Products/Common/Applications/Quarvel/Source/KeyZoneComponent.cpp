/*
 * Shows one key zone and lets the user edit it. The controls are bound straight to the properties
 * of the zone's tree, so an edit goes from the control to the property under the zone's undo
 * manager, and the tree then calls valueTreePropertyChanged, which updates what depends on it: the
 * original key field, the colour swatch and the other level while the two are linked. SetKeyZone
 * is the one place where the panel changes zones; it moves the tree listener and rebinds the
 * controls, and with no zone it leaves them disabled and unbound.
 */
#include "KeyZoneComponent.h"

#include "CommonLookAndFeel.h"
#include "MultiSample.h"
#include "NoteTextConverter.h"
#include "TenthsText.h"
#include "UndoableTextButton.h"
#include "ValueEditWithLabelComponent.h"
#include "ValueSliderWithLabelAndEditComponent.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cmath>
#include <mutex>

namespace Orvane::Common
{
namespace
{
void SetUpKeyField(ValueEditWithLabelComponent& field)
{
    auto& edit = field.GetValueEdit();
    edit.minimum = 0;
    edit.maximum = 127;
    edit.step = 1;
    edit.largeStep = 12;
    // Four characters hold a sharp in a negative octave, such as C#-1, as well as a number up to
    // 127.
    edit.maximumTextLength = 4;
    edit.allowedCharacters = "ABCDEFGabcdefg#-0123456789";
    edit.valueToText = [](int key) { return NoteTextConverter::ValueToText(key); };
    edit.textToValue = [](const juce::String& text) -> std::optional<int>
    {
        const int key = NoteTextConverter::ValueFromTextOrMidiNumber(text);
        if(key < 0)
            return std::nullopt;
        return key;
    };
}

// The slider and its box share a range; typed values are cut to it too.
void SetUpTenthsControl(ValueSliderWithLabelAndEditComponent& control, int limit)
{
    // Values are whole tenths: a limit of 999 stands for 99.9, a step is 0.1 and a large step 1.0.
    // A typed 1234 is cut to 999.
    control.GetSlider().setRange(-limit, limit, 1.0);
    auto& edit = control.GetValueEdit();
    edit.minimum = -limit;
    edit.maximum = limit;
    edit.step = 1;
    edit.largeStep = 10;
    edit.valueToText = TenthsToText;
    edit.textToValue = TextToTenths;
    edit.constraint = [limit](int value) { return juce::jlimit(-limit, limit, value); };
}

bool HoldsStereoAudio(const KeyZone::Ptr& zone)
{
    if(zone == nullptr || zone->sample == nullptr)
        return false;
    // The channel count is read under the same lock as the pointer, so the source can't be
    // exchanged between the two by code that takes this lock. A sample with no source yet counts
    // as not stereo.
    const std::lock_guard<std::mutex> lock(zone->sample->sourceLock);
    return zone->sample->source != nullptr && zone->sample->source->numChannels == 2;
}

// Writes value to the slider's bound property unless it holds it already; the slider follows the property.
void WriteSliderValue(juce::Slider& slider, int value)
{
    auto& bound = slider.getValueObject();
    // Compared as numbers, so a 5.0 left by the slider equals an int 5. The test also ends the
    // mirroring of linked levels, where each level's change would otherwise write the other one
    // again.
    if((double) bound.getValue() != (double) value)
        bound = value;
}
} // namespace

//======================================================================================================================
KeyZoneComponent::LinkChannelsButton::LinkChannelsButton() : juce::ToggleButton() {}

void KeyZoneComponent::LinkChannelsButton::paint(juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const bool linked = getToggleState();
    g.setColour(CommonLookAndFeel::TextColor);

    // At 27 by 28 the band is 16 high, the lock's body 9 high and 10 wide with its top at y = 13,
    // and the 7 above it are left for the shackle.
    const float band = juce::jmax(0.0f, h - 12.0f);
    const float bodyHeight = std::floor(0.6f * band);
    const float bodyWidth = juce::jmax(0.0f, w - 17.0f);
    g.fillRoundedRectangle(0.0f, 6.0f + band - bodyHeight, bodyWidth, bodyHeight, 1.0f);

    const float above = band - bodyHeight;
    // At least 4, so that the radius below can't become negative in a narrow button.
    const float shackleWidth = juce::jmax(4.0f, bodyWidth);
    juce::Path path;
    path.startNewSubPath(shackleWidth - 2.0f, 6.0f + above);
    const float radiusX = (shackleWidth - 4.0f) / 2.0f;
    const float radiusY = above / 2.0f;
    if(radiusX > 0.0f && radiusY > 0.0f)
    {
        const float centreX = 2.0f + radiusX;
        const float centreY = 6.0f + radiusY;
        for(float angle = 0.0f; angle < juce::MathConstants<float>::pi; angle += 0.05f)
            path.lineTo(centreX + radiusX * std::cos(angle), centreY - radiusY * std::sin(angle));
        // The angle steps by 0.05 and stops short of pi, so the arc's left end is added exactly.
        // Linked, the left leg then runs down to the body; unlinked, it stays open.
        path.lineTo(centreX - radiusX, centreY);
        if(linked)
            path.lineTo(2.0f, 6.0f + above);
    }
    if(linked)
    {
        // The bracket opens to the right, towards the two level rows that resized places beside
        // the button.
        const float x0 = w - 15.0f;
        path.startNewSubPath(x0 + 11.0f, 0.0f);
        path.lineTo(x0 + 4.0f, 0.0f);
        path.lineTo(x0 + 4.0f, h);
        path.lineTo(x0 + 11.0f, h);
    }
    g.strokePath(path, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//======================================================================================================================
KeyZoneComponent::ColorSwatch::ColorSwatch(juce::UndoManager* undoManager, KeyZoneComponent& panel)
    : undoManager(undoManager), panel(panel)
{
}

void KeyZoneComponent::ColorSwatch::mouseDown(const juce::MouseEvent&)
{
    const KeyZone::Ptr zone = panel.GetKeyZone();
    if(zone == nullptr)
        return;
    // Begun once, before the selector opens, so that the colours tried while dragging in it share
    // one undo step.
    if(undoManager != nullptr)
        undoManager->beginNewTransaction("Change Zone Color");
    auto selector = std::make_unique<juce::ColourSelector>(juce::ColourSelector::showColourspace, 4, 7);
    selector->addChangeListener(this);
    selector->setName("Zone Color");
    // The listener is already attached, so the current colour is set silently to avoid writing it
    // back.
    selector->setCurrentColour(juce::Colour((juce::uint32) zone->color.get()), juce::dontSendNotification);
    selector->setSize(200, 200);
    juce::CallOutBox::launchAsynchronously(std::move(selector), getScreenBounds(), nullptr);
}

void KeyZoneComponent::ColorSwatch::paint(juce::Graphics& g)
{
    const KeyZone::Ptr zone = panel.GetKeyZone();
    g.fillAll(zone != nullptr ? juce::Colour((juce::uint32) zone->color.get()) : CommonLookAndFeel::BackgroundColor);
}

void KeyZoneComponent::ColorSwatch::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    auto* selector = dynamic_cast<juce::ColourSelector*>(source);
    const KeyZone::Ptr zone = panel.GetKeyZone();
    if(selector == nullptr || zone == nullptr)
        return;
    // A new zone's colour is 0, which is fully transparent; forcing the alpha makes the chosen
    // colour visible.
    const juce::uint32 chosen = selector->getCurrentColour().withAlpha((juce::uint8) 0xff).getARGB();
    if(chosen != (juce::uint32) zone->color.get())
        zone->color = (int) chosen;
    repaint();
}

//======================================================================================================================
KeyZoneComponent::KeyZoneComponent(juce::UndoManager* undoManager, MultiSample& multiSample)
    : undoManager(undoManager), multiSample(multiSample)
{
    title = std::make_unique<juce::Label>("KEY ZONE", "KEY ZONE");
    title->setColour(juce::Label::textColourId, CommonLookAndFeel::TitleTextColor);
    addAndMakeVisible(*title);

    bottomKeyField = std::make_unique<ValueEditWithLabelComponent>("Bottom Key", undoManager, 85);
    originalKeyField = std::make_unique<ValueEditWithLabelComponent>("Original Key", undoManager, 85);
    topKeyField = std::make_unique<ValueEditWithLabelComponent>("Top Key", undoManager, 65);
    for(auto* field : {bottomKeyField.get(), originalKeyField.get(), topKeyField.get()})
    {
        SetUpKeyField(*field);
        addAndMakeVisible(*field);
    }
    // The constraints read the zone when they run, so they are set once and follow later zone
    // changes. The explicit this-> reaches the member, since the constructor's parameter of the
    // same name is not captured.
    bottomKeyField->GetValueEdit().constraint = [this](int key)
    { return zone != nullptr ? this->multiSample.ConstrainZoneBottomKey(zone, key) : key; };
    topKeyField->GetValueEdit().constraint = [this](int key)
    { return zone != nullptr ? this->multiSample.ConstrainZoneTopKey(zone, key) : key; };

    fixedPitchButton = std::make_unique<UndoableTextButton>("Fixed Pitch", undoManager);
    addAndMakeVisible(*fixedPitchButton);

    tuneControl = std::make_unique<ValueSliderWithLabelAndEditComponent>("Tune (cents)", undoManager, 80, 48);
    SetUpTenthsControl(*tuneControl, 999);
    addAndMakeVisible(*tuneControl);
    leftLevelControl = std::make_unique<ValueSliderWithLabelAndEditComponent>("Left Level (%)", undoManager, 98, 60);
    SetUpTenthsControl(*leftLevelControl, 1000);
    addAndMakeVisible(*leftLevelControl);
    rightLevelControl = std::make_unique<ValueSliderWithLabelAndEditComponent>("Right Level (%)", undoManager, 98, 60);
    SetUpTenthsControl(*rightLevelControl, 1000);
    addAndMakeVisible(*rightLevelControl);

    linkButton = std::make_unique<LinkChannelsButton>();
    linkButton->addListener(this);
    addAndMakeVisible(*linkButton);

    colorSwatch = std::make_unique<ColorSwatch>(undoManager, *this);
    addAndMakeVisible(*colorSwatch);

    // Comes last because it touches all the controls made above.
    SetKeyZone(nullptr);
}

KeyZoneComponent::~KeyZoneComponent()
{
    // Undo actions and lists can keep the zone alive after the panel, so its tree must stop
    // calling the panel before the controls go.
    if(zone != nullptr)
        zone->tree.removeListener(this);
    zone = nullptr;
    linkButton->removeListener(this);
    colorSwatch.reset();
    linkButton.reset();
    rightLevelControl.reset();
    leftLevelControl.reset();
    tuneControl.reset();
    fixedPitchButton.reset();
    topKeyField.reset();
    originalKeyField.reset();
    bottomKeyField.reset();
    title.reset();
}

void KeyZoneComponent::SetKeyZone(KeyZone::Ptr newZone)
{
    // No property change reaches the panel while it rebinds; the listener is added back at the
    // end. Passing the zone already shown is allowed and refreshes the stereo state and the
    // bindings.
    if(zone != nullptr)
        zone->tree.removeListener(this);
    if(newZone != zone)
        zone = std::move(newZone);

    const bool shown = zone != nullptr;
    for(juce::Component* control : std::initializer_list<juce::Component*>{
            bottomKeyField.get(), topKeyField.get(), fixedPitchButton.get(), tuneControl.get(), leftLevelControl.get()})
        control->setEnabled(shown);
    originalKeyField->setEnabled(shown && !zone->fixedPitch.get());

    const bool stereo = HoldsStereoAudio(zone);
    // Without stereo audio the left level stands alone, so it takes the plain caption and the link
    // button goes too.
    rightLevelControl->setVisible(stereo);
    linkButton->setVisible(stereo);
    leftLevelControl->GetCaption().setText(stereo ? "Left Level (%)" : "Level (%)", juce::dontSendNotification);

    BindControls();

    if(zone != nullptr)
        zone->tree.addListener(this);
    colorSwatch->repaint();
}

void KeyZoneComponent::BindControls()
{
    // Without a zone each control gets a fresh value of its own, which cuts it off from the zone
    // shown before.
    const auto bound = [this](const juce::Identifier& property)
    { return zone != nullptr ? zone->tree.getPropertyAsValue(property, zone->undoManager) : juce::Value(); };

    // Without a zone the key fields hold -1, which names no key and shows as an empty field.
    const auto boundKey = [this, &bound](const juce::Identifier& property)
    { return zone != nullptr ? bound(property) : juce::Value(juce::var(-1)); };
    bottomKeyField->GetValueEdit().getTextValue().referTo(boundKey(KeyZone::BottomKeyId));
    topKeyField->GetValueEdit().getTextValue().referTo(boundKey(KeyZone::TopKeyId));
    originalKeyField->GetValueEdit().getTextValue().referTo(boundKey(KeyZone::OriginalKeyId));
    fixedPitchButton->getToggleStateValue().referTo(bound(KeyZone::FixedPitchId));
    const std::pair<ValueSliderWithLabelAndEditComponent*, juce::Identifier> sliders[] = {
        {tuneControl.get(), KeyZone::TuneTenthsOfCentsId},
        {leftLevelControl.get(), KeyZone::LeftLevelSignedTenthsOfPercentId},
        {rightLevelControl.get(), KeyZone::RightLevelSignedTenthsOfPercentId},
    };
    for(const auto& [control, property] : sliders)
    {
        // The slider and its box refer to the same property, which is what keeps them in step with
        // each other.
        control->GetSlider().getValueObject().referTo(bound(property));
        control->GetValueEdit().getTextValue().referTo(bound(property));
    }
}

void KeyZoneComponent::resized()
{
    auto area = getLocalBounds();

    auto header = area.removeFromTop(30);
    title->setBounds(header.removeFromLeft(75));
    colorSwatch->setBounds(header.removeFromLeft(30).withTrimmedTop(8).withTrimmedBottom(8));

    area.removeFromTop(5);
    area.removeFromLeft(15);

    auto firstColumn = area.removeFromLeft(300);
    auto row = firstColumn.removeFromTop(23);
    bottomKeyField->setBounds(row.removeFromLeft(150));
    row.removeFromLeft(15);
    topKeyField->setBounds(row.removeFromLeft(134));
    firstColumn.removeFromTop(5);
    row = firstColumn.removeFromTop(23);
    originalKeyField->setBounds(row.removeFromLeft(150));
    row.removeFromLeft(29);
    // Ends at 150 + 29 + 120 = 299, level with the right edge of the top key field above, 150 + 15
    // + 134.
    fixedPitchButton->setBounds(row.removeFromLeft(120));

    area.removeFromLeft(60);

    auto secondColumn = area.removeFromLeft(320);
    auto linkStrip = secondColumn.removeFromLeft(27);
    linkButton->setBounds(
        linkStrip.withSizeKeepingCentre(juce::jmin(27, linkStrip.getWidth()), juce::jmin(28, linkStrip.getHeight())));
    leftLevelControl->setBounds(secondColumn.removeFromTop(20));
    secondColumn.removeFromTop(5);
    rightLevelControl->setBounds(secondColumn.removeFromTop(20));

    area.removeFromLeft(60);
    // Takes what is left of the width. The full layout needs 15 + 300 + 60 + 320 + 60 + 275 =
    // 1030, and in a narrower panel this control shrinks first.
    tuneControl->setBounds(area.removeFromLeft(275).withHeight(leftLevelControl->getHeight()));
}

void KeyZoneComponent::valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property)
{
    // The zone's sample node reports here too: only the zone's own properties count.
    if(zone == nullptr || tree != zone->tree)
        return;
    if(property == KeyZone::FixedPitchId)
    {
        originalKeyField->setEnabled(!zone->fixedPitch.get());
        return;
    }
    if(property == KeyZone::ColorId)
    {
        colorSwatch->repaint();
        return;
    }
    const bool left = property == KeyZone::LeftLevelSignedTenthsOfPercentId;
    if(!left && property != KeyZone::RightLevelSignedTenthsOfPercentId)
        return;
    // Mirrored inside the transaction of the change that caused it; undo and redo restore the exact pair.
    if(!linkButton->getToggleState() || (undoManager != nullptr && undoManager->isPerformingUndoRedo()))
        return;
    const int value = (int) tree.getProperty(property);
    // If the left level goes to 120, this writes 120 to the right one, which calls this method
    // again for the right level; the left already holds 120, so nothing more is written.
    WriteSliderValue(left ? rightLevelControl->GetSlider() : leftLevelControl->GetSlider(), value);
}

void KeyZoneComponent::buttonClicked(juce::Button* button)
{
    if(button != linkButton.get() || zone == nullptr || !linkButton->getToggleState())
        return;
    // Begun before the writes so that both levels return with one undo. Unlinking returned above
    // and leaves the levels as they are.
    if(undoManager != nullptr)
        undoManager->beginNewTransaction("Change Stereo Levels");
    // Both writes are needed. With the levels at 50 and 20, the first also clears the right one
    // through the mirroring and the second finds nothing to do; with 0 and 20, the first does
    // nothing and the second clears the right one.
    WriteSliderValue(leftLevelControl->GetSlider(), 0);
    WriteSliderValue(rightLevelControl->GetSlider(), 0);
}
} // namespace Orvane::Common
