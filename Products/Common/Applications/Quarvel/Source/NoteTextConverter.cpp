#include "NoteTextConverter.h"
#include "MidiKeys.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace Orvane::Common
{
namespace
{
constexpr int notesPerOctave = 12;

bool IsAllDigits(const juce::String& text)
{
    return text.containsOnly("0123456789");
}

// The leading integer as atoi reads it (an optional "-", then digits; 0 when there are none), held to a range
// wide enough for any octave so that long digit runs cannot overflow.
int LeadingOctave(const juce::String& text)
{
    const bool negative = text.startsWithChar('-');
    int value = 0;
    for(int index = negative ? 1 : 0; index < text.length() && juce::CharacterFunctions::isDigit(text[index]); ++index)
        value = std::min(value * 10 + (text[index] - '0'), 1000);
    return negative ? -value : value;
}
} // namespace

juce::String NoteTextConverter::ValueToText(int key)
{
    if(key < 0 || key > highestKey)
        return {};
    return juce::MidiMessage::getMidiNoteName(key, true, true, 4);
}

int NoteTextConverter::ValueFromText(juce::String text, bool allowMidiNumber)
{
    const juce::StringArray sharpNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const juce::StringArray flatNames{"C", "DB", "D", "EB", "E", "F", "GB", "G", "AB", "A", "BB", "B"};

    const juce::String upper = text.trim().toUpperCase();
    const juce::juce_wchar second = upper.length() > 1 ? upper[1] : 0;
    const bool flat = second == 'B';
    const bool sharp = second == '#';
    const int nameLength = flat || sharp ? 2 : 1;
    const juce::String name = upper.substring(0, nameLength);
    const juce::StringArray& names = flat ? flatNames : sharpNames;

    // Exact comparison: the arrays hold upper-case names only.
    const int index = names.indexOf(name, false);
    if(index >= 0)
    {
        const juce::String rest = upper.substring(name.length());
        const juce::String digits = rest.startsWithChar('-') ? rest.substring(1) : rest;
        if(!IsAllDigits(digits))
            return -1;
        const int key = (LeadingOctave(rest) + 1) * notesPerOctave + index;
        return std::clamp(key, 0, highestKey);
    }

    if(allowMidiNumber && IsAllDigits(upper))
    {
        // At most three digits can be below 128; longer runs of digits are never a key.
        const juce::String significant = upper.trimCharactersAtStart("0");
        if(significant.length() <= 3 && significant.getIntValue() <= highestKey)
            return significant.getIntValue();
    }
    return -1;
}
} // namespace Orvane::Common
