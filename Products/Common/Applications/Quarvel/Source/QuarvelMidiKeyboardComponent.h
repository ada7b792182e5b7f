#pragma once
#include "QuarvelKeyboardComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace Orvane::Common
{
/** The piano keys of the audition keyboard. They draw notes held by a click and notes held at a MIDI input
    (taken from the MIDI input callback), and mark the selected zone's original key in the zone's colour.
    Message thread, except handleIncomingMidiMessage, which runs on MIDI input threads and only touches the
    atomic note masks (and posts zone selections to the message thread). */
class QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent : public juce::MidiKeyboardComponent,
                                                               public juce::MidiInputCallback,
                                                               public juce::SettableTooltipClient
{
public:
    QuarvelMidiKeyboardComponent(QuarvelApplication* application, QuarvelKeyboardComponent* owner,
                                 juce::MidiKeyboardState* keyboardState);
    ~QuarvelMidiKeyboardComponent() override;

    void paint(juce::Graphics& g) override;
    void drawWhiteNote(int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote(int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour noteFillColour) override;
    // Every 50 ms: the framework's key-state update, then the keys whose MIDI input state changed are repainted.
    void timerCallback() override;
    // A MIDI input thread: note on/off and all-notes-off update the shown keys; nothing reaches the sampler here.
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    // Forgets every note held at a MIDI input (before the inputs are attached anew). Any thread.
    void ClearIncomingNotes();
    // Repaints the area of key (0..127).
    void RepaintKey(int key);

    int markedOriginalKey = -1; // the selected zone's original key; -1 when none
    juce::Colour markedOriginalKeyColour;

    // Per note, bit c - 1 is set while MIDI channel c holds the note at a MIDI input.
    std::array<std::atomic<uint16_t>, 128> incomingNoteChannels{};
    juce::BigInteger notesShownFromInput; // message thread
    std::atomic<bool> incomingChanged{false};

private:
    juce::Colour GetKeyDownOverlayColour() const;

    QuarvelApplication* application; // not owned
    QuarvelKeyboardComponent* owner; // not owned
    juce::MidiKeyboardState* keyboardState;
    // Made on the message thread, copied on MIDI threads to post zone selections.
    juce::Component::SafePointer<QuarvelKeyboardComponent> safeOwner;
};
} // namespace Orvane::Common
