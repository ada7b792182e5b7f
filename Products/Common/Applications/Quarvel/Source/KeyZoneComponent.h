#pragma once
#include "KeyZone.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
class MultiSample;
class ValueEditWithLabelComponent;
class ValueSliderWithLabelAndEditComponent;
class UndoableTextButton;

/** The band of the multisample editor that edits the selected key zone: its bottom, top and original key, fixed
    pitch, tune, left and right level (which a link button can move together) and colour. Every control refers
    directly to a property of the zone, so edits are undoable writes under the editor's undo manager and every
    change of the zone shows at once. Without a zone the controls are empty and disabled. Message thread only. */
class KeyZoneComponent : public juce::Component, public juce::ValueTree::Listener, public juce::Button::Listener
{
public:
    /** The padlock with its bracket between the two level controls; its toggle state links them. Not stored. */
    class LinkChannelsButton : public juce::ToggleButton
    {
    public:
        LinkChannelsButton();
        void paint(juce::Graphics& g) override;
    };

    /** The zone's colour; a click opens a colour selector whose choice is written, opaque, to the zone. */
    class ColorSwatch : public juce::Component, public juce::ChangeListener
    {
    public:
        ColorSwatch(juce::UndoManager* undoManager, KeyZoneComponent& panel);
        void mouseDown(const juce::MouseEvent& event) override;
        void paint(juce::Graphics& g) override;
        // source is the colour selector opened by mouseDown.
        void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    private:
        juce::UndoManager* undoManager; // not owned
        KeyZoneComponent& panel;
    };

    KeyZoneComponent(juce::UndoManager* undoManager, MultiSample& multiSample);
    ~KeyZoneComponent() override;

    // Shows zone, or nothing when it is empty; holding it keeps it alive until the next call.
    void SetKeyZone(KeyZone::Ptr zone);
    KeyZone::Ptr GetKeyZone() const { return zone; }

    void resized() override;
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void buttonClicked(juce::Button* button) override;

    // The controls, for the tests.
    ValueEditWithLabelComponent& GetBottomKeyField() const { return *bottomKeyField; }
    ValueEditWithLabelComponent& GetOriginalKeyField() const { return *originalKeyField; }
    ValueEditWithLabelComponent& GetTopKeyField() const { return *topKeyField; }
    UndoableTextButton& GetFixedPitchButton() const { return *fixedPitchButton; }
    ValueSliderWithLabelAndEditComponent& GetTuneControl() const { return *tuneControl; }
    ValueSliderWithLabelAndEditComponent& GetLeftLevelControl() const { return *leftLevelControl; }
    ValueSliderWithLabelAndEditComponent& GetRightLevelControl() const { return *rightLevelControl; }
    LinkChannelsButton& GetLinkButton() const { return *linkButton; }
    ColorSwatch& GetColorSwatch() const { return *colorSwatch; }
    juce::Label& GetTitle() const { return *title; }

private:
    // Refers every control to the zone's properties, or to fresh values without a zone.
    void BindControls();

    std::unique_ptr<juce::Label> title;
    std::unique_ptr<ValueEditWithLabelComponent> bottomKeyField;
    std::unique_ptr<ValueEditWithLabelComponent> originalKeyField;
    std::unique_ptr<ValueEditWithLabelComponent> topKeyField;
    std::unique_ptr<UndoableTextButton> fixedPitchButton;
    std::unique_ptr<ValueSliderWithLabelAndEditComponent> tuneControl;
    std::unique_ptr<ValueSliderWithLabelAndEditComponent> leftLevelControl;
    std::unique_ptr<ValueSliderWithLabelAndEditComponent> rightLevelControl;
    std::unique_ptr<LinkChannelsButton> linkButton;
    std::unique_ptr<ColorSwatch> colorSwatch;
    KeyZone::Ptr zone;              // empty when none is shown
    juce::UndoManager* undoManager; // the editor's; not owned
    MultiSample& multiSample;       // the editor's; the key constraints consult it
};
} // namespace Orvane::Common
