/*
 * Draws the piano keys and merges two sources of held notes: the framework's keyboard state, and
 * atomic per-note channel masks filled from MIDI input threads. An incoming note changes its mask
 * and then raises a flag; the timer on the message thread takes the flag, compares the masks with
 * what was last shown and repaints just the keys that differ. Note-ons also post a zone selection
 * to the message thread. During a file drag, paint covers the keys with a message about the
 * planned import.
 */
#include "QuarvelMidiKeyboardComponent.h"

#include "CommonLookAndFeel.h"
#include "MultiSampleEditorComponent.h"
#include "QuarvelApplication.h"

namespace Orvane::Common
{
QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent::QuarvelMidiKeyboardComponent(
    QuarvelApplication* application, QuarvelKeyboardComponent* owner, juce::MidiKeyboardState* keyboardState)
    : juce::MidiKeyboardComponent(*keyboardState, juce::KeyboardComponentBase::horizontalKeyboard),
      application(application), owner(owner), keyboardState(keyboardState), safeOwner(owner)
{
    // Notes 0 to 127 hold 75 white keys, ten octaves of 7 plus C to G, so 17 pixels each fill the
    // 1275 of keysWidth and nothing needs scrolling.
    setKeyWidth(17.0f);
    setAvailableRange(0, 127);
    setScrollButtonsVisible(false);
    setColour(mouseOverKeyOverlayColourId, juce::Colours::transparentWhite);
    // 0x4C is an alpha of 76 out of 255, about 30 percent, so the key beneath stays visible.
    setColour(keyDownOverlayColourId, CommonLookAndFeel::BlueHighlightColor.withAlpha((juce::uint8) 0x4C));
    // Note 60 is labelled C4.
    setOctaveForMiddleC(4);
    setWantsKeyboardFocus(false);
    setTooltip(keysTooltip);
}

QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent::~QuarvelMidiKeyboardComponent()
{
    // No MIDI input may call back into deleted keys.
    if(application != nullptr && application->deviceManager != nullptr)
        for(const auto& input : juce::MidiInput::getAvailableDevices())
            application->deviceManager->removeMidiInputDeviceCallback(input.identifier, this);
}

juce::Colour QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent::GetKeyDownOverlayColour() const
{
    return findColour(keyDownOverlayColourId);
}

void QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent::RepaintKey(int key)
{
    // The range check lets callers pass -1, the value for no marked key. The area is rounded
    // outwards, so a key's fractional edges are repainted too.
    if(key >= 0 && key <= 127)
        repaint(getRectangleForKey(key).getSmallestIntegerContainer());
}

void QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent::paint(juce::Graphics& g)
{
    // The keys are drawn first because the drag message lies on a translucent dark layer over
    // them.
    juce::MidiKeyboardComponent::paint(g);
    if(owner->draggedFileCount == 0)
        return;

    const auto area = getLocalBounds();
    g.fillAll(juce::Colour(0xbb000000));
    juce::String text;
    const auto& plan = owner->dropPlan;
    // A plan with ranges takes precedence: its message shows even if some files were rejected.
    // With an empty plan, rejected names explain the failure; without such names the cause given
    // is lack of room.
    if(!plan.ranges.isEmpty())
    {
        if(plan.totalBytes >= MultiSampleEditorComponent::maxMultiSampleBytes)
            text = "Total Multisample size would exceed 4GB";
        else
            text = juce::String(owner->IsUsingFileNameForKeyDetection() ? "Exclusively using filename"
                                                                        : "Using audio file metadata and filename") +
                   " for sample Original Key detection. " + "Press command key to toggle behavior.";
    }
    else if(owner->invalidFileNames.isEmpty())
        text = "New zones will not fit";
    else
        text = "Invalid audio files: " + owner->invalidFileNames.joinIntoString(", ");

    // A default font stands in while there is no application context.
    juce::Font font =
        application != nullptr && application->context != nullptr ? application->context->appFont : juce::Font();
    g.setFont(font.withHeight(22.0f));
    g.setColour(juce::Colours::white);
    g.drawText(text, area, juce::Justification::centred, true);
}

void QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent::drawWhiteNote(int midiNoteNumber, juce::Graphics& g,
                                                                           juce::Rectangle<float> area, bool isDown,
                                                                           bool, juce::Colour lineColour,
                                                                           juce::Colour textColour)
{
    // Read straight from the live mask, so a repaint for another reason already shows the newest
    // state. The & 0x7F keeps the index within the 128 masks.
    const bool heldAtInput = incomingNoteChannels[(size_t) (midiNoteNumber & 0x7F)].load() != 0;
    juce::Colour colour = isDown || heldAtInput ? GetKeyDownOverlayColour() : juce::Colours::transparentWhite;
    // The result lies 65 percent of the way to the mark's colour. On a key that is up the start is
    // transparent, so the mark becomes a tint; on a held key it mixes with the held colour, and
    // both states stay distinguishable.
    if(midiNoteNumber == markedOriginalKey)
        colour = colour.interpolatedWith(markedOriginalKeyColour, 0.65f);
    g.setColour(colour);
    g.fillRect(area);

    const auto text = getWhiteNoteText(midiNoteNumber);
    if(text.isNotEmpty())
    {
        // At a key width of 17 this is min(12, 15.3) = 12.
        const float fontHeight = std::min(12.0f, getKeyWidth() * 0.9f);
        g.setColour(textColour);
        g.setFont(juce::Font(fontHeight).withHorizontalScale(0.8f));
        g.drawText(text, area.withTrimmedLeft(1.0f).withTrimmedBottom(2.0f), juce::Justification::centredBottom, false);
    }

    if(!lineColour.isTransparent())
    {
        g.setColour(lineColour);
        // Each key draws only its left edge, which also closes the key before it; note 127 has no
        // right neighbour and draws both.
        g.fillRect(area.withWidth(1.0f));
        if(midiNoteNumber == 127)
            g.fillRect(area.withLeft(area.getRight() - 1.0f));
    }
}

void QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent::drawBlackNote(int midiNoteNumber, juce::Graphics& g,
                                                                           juce::Rectangle<float> area, bool isDown,
                                                                           bool, juce::Colour noteFillColour)
{
    // The opaque fill comes first because the key-down colour is translucent.
    g.setColour(noteFillColour);
    g.fillRect(area);
    const bool marked = midiNoteNumber == markedOriginalKey;
    if(isDown)
    {
        juce::Colour colour = GetKeyDownOverlayColour();
        if(marked)
            colour = colour.interpolatedWith(markedOriginalKeyColour, 0.65f);
        g.setColour(colour);
        g.fillRect(area);
        g.setColour(noteFillColour);
        g.drawRect(area, 1.0f);
        return;
    }

    const bool heldAtInput = incomingNoteChannels[(size_t) (midiNoteNumber & 0x7F)].load() != 0;
    juce::Colour colour = heldAtInput ? GetKeyDownOverlayColour() : noteFillColour;
    // Without a mark, a note held at an input colours only the raised top drawn below; a marked
    // key is tinted over its whole area.
    if(marked)
    {
        colour = colour.interpolatedWith(markedOriginalKeyColour, 0.65f);
        g.setColour(colour);
        g.fillRect(area);
    }
    // The top leaves an eighth of the width free on either side and an eighth of the height at the
    // bottom: a 12 x 80 key gets a 9 x 70 top, inset by 1.5.
    const float sideInset = area.getWidth() / 8.0f;
    g.setColour(colour.brighter());
    g.fillRect(area.reduced(sideInset, 0.0f).withHeight(area.getHeight() * 7.0f / 8.0f));
}

void QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent::timerCallback()
{
    juce::MidiKeyboardComponent::timerCallback();
    // Cleared before the scan: a change arriving meanwhile is seen at the next tick.
    if(!incomingChanged.exchange(false))
        return;
    for(int note = 0; note < 128; ++note)
    {
        const bool held = incomingNoteChannels[(size_t) note].load() != 0;
        // Only the net change since the last tick counts. If two channels hold a note and one lets
        // go, the mask stays non-zero and nothing is repainted.
        if(held != notesShownFromInput[note])
        {
            notesShownFromInput.setBit(note, held);
            RepaintKey(note);
        }
    }
}

void QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent::handleIncomingMidiMessage(juce::MidiInput*,
                                                                                       const juce::MidiMessage& message)
{
    if(message.getRawDataSize() < 1)
        return;
    const auto* bytes = message.getRawData();
    const int status = bytes[0];
    const int kind = status & 0xF0;
    if(kind != 0x80 && kind != 0x90 && kind != 0xB0)
        return;
    // Checked before bytes 1 and 2 are read.
    if(message.getRawDataSize() < 3)
        return;
    // The low four bits of the status are the channel counted from 0: status 0x93 is a note-on for
    // MIDI channel 4 and gives bit 3, value 8.
    const auto channelBit = (uint16_t) (1u << (status & 0x0F));
    const int first = bytes[1] & 0x7F;
    const int second = bytes[2] & 0x7F;

    // A note-on with velocity 0 means note-off in MIDI, so it falls through to the branch that
    // clears the bit. Controller 123, all notes off, empties the masks of all channels.
    if(kind == 0x90 && second != 0)
    {
        // An atomic OR, so input threads changing other channels' bits of the same note do not
        // overwrite each other.
        incomingNoteChannels[(size_t) first].fetch_or(channelBit);
        // The model is read on the message thread only.
        juce::MessageManager::callAsync(
            [keyboard = safeOwner, first]
            {
                // The component may be deleted before the posted call runs; the pointer is then
                // null and the selection is dropped.
                if(auto* component = keyboard.getComponent())
                    component->SelectZoneForNote(first);
            });
    }
    else if(kind == 0x80 || kind == 0x90)
        incomingNoteChannels[(size_t) first].fetch_and((uint16_t) ~channelBit);
    else if(first == 123)
        ClearIncomingNotes();
    else
        return;
    // Raised after the mask has changed, so a tick that takes the flag finds the new mask. Other
    // controllers have returned above and cause no scan.
    incomingChanged = true;
}

void QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent::ClearIncomingNotes()
{
    for(auto& mask : incomingNoteChannels)
        mask = 0;
    // Raised last, so the next tick compares against the emptied masks and repaints the keys still
    // shown as held.
    incomingChanged = true;
}
} // namespace Orvane::Common
