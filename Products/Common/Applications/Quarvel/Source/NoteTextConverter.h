#pragma once
#include <juce_core/juce_core.h>

namespace Orvane::Common
{
/** Converts between MIDI keys (0-127) and note names with middle C as C4 (key 60): "C#4", "Db3", "C-1".
    Used by the zone key fields and by the original-key detection from file names. No state; any thread. */
class NoteTextConverter
{
public:
    NoteTextConverter() = delete;

    /** The sharp note name with its octave ("C4" for 60, "C#4" for 61, "C-1" for 0); empty outside 0-127. */
    static juce::String ValueToText(int key);

    /** The key of a note name (sharp or flat, any case, blanks around it ignored), limited to 0-127; a name
        without an octave is in octave 0. With allowMidiNumber a plain number below 128 is taken as the key.
        -1 for anything else. */
    static int ValueFromText(juce::String text, bool allowMidiNumber);

    static int ValueFromTextOrMidiNumber(juce::String text) { return ValueFromText(text, true); }
};
} // namespace Orvane::Common
