/*
 * Shows MIDI keys as a note name with an octave and reads back either such a name or a plain key
 * number. Both directions count octaves so that key 0 is C-1 and key 60 is C4. Reading goes
 * through the static ConvertTextToKey, which falls back to 60 when the number part does not parse.
 */
#include "Parameter/Descriptors/MidiKeyParameterDescriptor.h"

#include "Parameter/TextConverters/NumberText.h"

namespace Orvane
{
namespace
{
const char* const midiKeyNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// The semitone of a note letter, -1 for another character.
int MidiKeyLetterSemitone(char letter)
{
    switch(letter)
    {
    case 'C':
        return 0;
    case 'D':
        return 2;
    case 'E':
        return 4;
    case 'F':
        return 5;
    case 'G':
        return 7;
    case 'A':
        return 9;
    case 'B':
        return 11;
    default:
        return -1;
    }
}
} // namespace

MidiKeyParameterDescriptor MidiKeyParameterDescriptor::StandardRangeInstance("Standard Midi Key", 0, 127, true);
MidiKeyParameterDescriptor
    MidiKeyParameterDescriptor::NonModulatableStandardRangeInstance("Non-Modulatable Standard Midi Key", 0, 127, false);

MidiKeyParameterDescriptor::MidiKeyParameterDescriptor(const char* name, int min, int max, bool canModulate)
    : BasicParameterDescriptor(name, min, max, nullptr, NumericInt, nullptr, canModulate, false)
{
}

std::string MidiKeyParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    const int64_t n = (int64_t) value.GetInt32() - 12;
    // Plain division would round toward zero and make the index below negative. Key 11 gives n =
    // -1 and octave -1, so the index is -1 + 12 = 11 and the text "B-1".
    const int64_t octave = n >= 0 ? n / 12 : -((-n + 11) / 12); // toward minus infinity
    return std::string(midiKeyNoteNames[n - 12 * octave]) + std::to_string(octave);
}

ParameterValue MidiKeyParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    // The key is not clipped to the descriptor's range here: "C20" gives 252.
    return ParameterValue::Int32(ConvertTextToKey(text));
}

int32_t MidiKeyParameterDescriptor::ConvertTextToKey(const std::string& text)
{
    constexpr int kFallback = 60;
    const std::string upper = NumberText::ToUpper(NumberText::Trim(text));
    int semitone = upper.empty() ? -1 : MidiKeyLetterSemitone(upper[0]);
    size_t octaveStart = 1;
    if(semitone >= 0 && upper.size() > 1 && upper[1] == '#')
    {
        // E# and B# are not note names: such a text is read as a key number (and fails).
        semitone = (semitone == 4 || semitone == 11) ? -1 : semitone + 1;
        octaveStart = 2;
    }
    int number = 0;
    if(semitone >= 0)
    {
        // The start never exceeds the text length, so substr does not throw; for a lone "A" it
        // yields an empty string.
        if(!NumberText::ParseInteger(upper.substr(octaveStart), number))
            return kFallback;
        // "A4" gives 12 + 9 + 48 = 69, the inverse of the 12 subtracted for display. The 64-bit
        // product lets a huge octave saturate instead of overflowing.
        return NumberText::SaturateToInt(12 + semitone + 12 * (int64_t) number);
    }
    if(!NumberText::ParseInteger(upper, number))
        return kFallback;
    return number;
}
} // namespace Orvane
