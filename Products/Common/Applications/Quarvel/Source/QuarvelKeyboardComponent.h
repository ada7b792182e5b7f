#pragma once
#include "KeyZonePlan.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
class QuarvelApplication;
class MultiSampleEditorComponent;

/** The audition keyboard along the bottom of the multisample editor: the piano keys of notes 0 to 127 with the
    zone bar above them. Key clicks go to the audio processor's pending-note hand-off; an Alt+click (or, since
    window managers often take Alt+click to move windows, a Ctrl+Shift+click) sets the selected zone's original
    key; audio files dropped on it are imported at the key under the pointer.
    Message thread only, except that the keys' MIDI input callback runs on MIDI input threads. */
class QuarvelKeyboardComponent : public juce::Component,
                                 public juce::MidiKeyboardState::Listener,
                                 public juce::FileDragAndDropTarget
{
public:
    class QuarvelMidiKeyboardComponent;
    class ZoneBarComponent;

    static constexpr int keysWidth = 1275;                   // 75 white keys of 17 pixels
    static constexpr float noteWidth = 17.0f * 7.0f / 12.0f; // one note of the zone bar

    QuarvelKeyboardComponent(QuarvelApplication* application, juce::WeakReference<MultiSampleEditorComponent> editor);
    ~QuarvelKeyboardComponent() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    // Keys pressed on the keys (any thread that changes keyboardState): the note goes to the audio processor.
    void handleNoteOn(juce::MidiKeyboardState* state, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* state, int midiChannel, int midiNoteNumber, float velocity) override;

    // The modifiers of a click that sets the selected zone's original key: Alt, or Ctrl with Shift.
    static bool IsOriginalKeyClick(juce::ModifierKeys modifiers);
    // The keys' tooltip, which names the original-key clicks.
    static const char* const keysTooltip;

    // Posts the selection of the first zone holding note, when the setting "RequireCommandKeyForSelectZone"
    // (default true) is off or the command key is down, and not during a Ctrl+Shift original-key click.
    // Message thread.
    void SelectZoneForNote(int note);
    // The selected zone changed: the zone bar marks its original key anew.
    void UpdateSelectedKeyZone();
    // The key under x (in this component's coordinates) on the zone bar's uniform note grid; -1 when none.
    int GetKeyAtX(float x) const;

    // Whether the command key flips "ForceUseFileNameForKeyDetection" for the dragged files.
    bool IsUsingFileNameForKeyDetection() const;

    QuarvelMidiKeyboardComponent& GetKeys() const { return *keys; }
    ZoneBarComponent& GetZoneBar() const { return *zoneBar; }
    MultiSampleEditorComponent* GetEditor() const { return editor.get(); }
    juce::MidiKeyboardState& GetKeyboardState() { return keyboardState; }

    int draggedFileCount = 0;           // files of the drag now over the component; 0 when none
    KeyZonePlan dropPlan;               // the plan for the dragged files at lastDropKey
    juce::StringArray invalidFileNames; // names the last planning rejected
    int lastDropKey = -1;               // key dropPlan was built for; -1 when none

private:
    juce::PropertiesFile* GetSettings() const;

    QuarvelApplication* application; // not owned
    juce::WeakReference<MultiSampleEditorComponent> editor;
    juce::MidiKeyboardState keyboardState;
    std::unique_ptr<QuarvelMidiKeyboardComponent> keys;
    std::unique_ptr<ZoneBarComponent> zoneBar;
    // Made on the message thread, copied by other threads that post work back to it.
    juce::Component::SafePointer<QuarvelKeyboardComponent> safeThis;
    // Selections posted by SelectZoneForNote and not yet made; while any is, the selection now is not the last
    // one asked for. Message thread.
    int selectionsInFlight = 0;
};
} // namespace Orvane::Common
