/*
 * Gives one number of an integer or key range a word of its own. Each override handles that number
 * or word first and leaves the rest to its base class, so ranges and ordinary texts follow the
 * base rules. The shared instances are defined at the end.
 */
#include "MIDI/ChordWithTriggerDescriptors.h"

using Orvane::ParameterValue;

NoteWithOffDescriptor::NoteWithOffDescriptor(const char* name, int min, int max)
    : MidiKeyParameterDescriptor(name, min, max, false)
{
}

std::string NoteWithOffDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    if(value.GetInt32() == -1)
        return "Off";
    return MidiKeyParameterDescriptor::ConvertValueToText(value);
}

// Both words are accepted, but only "Off" is written back: "None" reads as -1, which then shows as
// "Off".
ParameterValue NoteWithOffDescriptor::ConvertTextToValue(const std::string& text) const
{
    if(text == "None" || text == "Off")
        return ParameterValue::Int32(-1);
    return MidiKeyParameterDescriptor::ConvertTextToValue(text);
}

TriggerAdvanceGroupDescriptor::TriggerAdvanceGroupDescriptor(const char* name, int min, int max)
    : IntegerParameterDescriptor(name, min, max, nullptr, NumericInt, nullptr, false, false)
{
}

std::string TriggerAdvanceGroupDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    if(value.GetInt32() == 0)
        return "None";
    return IntegerParameterDescriptor::ConvertValueToText(value);
}

// Here the words run the other way: "Off" reads as 0, which shows as "None".
ParameterValue TriggerAdvanceGroupDescriptor::ConvertTextToValue(const std::string& text) const
{
    if(text == "None" || text == "Off")
        return ParameterValue::Int32(0);
    return IntegerParameterDescriptor::ConvertTextToValue(text); // clipped
}

namespace Orvane
{
// The range starts at -1, one below the lowest MIDI key, to make room for "Off".
NoteWithOffDescriptor sNoteWithOffDescriptor("NoteWithOffDescriptor", -1, 127);
IntegerParameterDescriptor sVelocityParamDescriptor("VelocityParamDesc", 0, 127, nullptr,
                                                    ParameterDescriptor::NumericInt, nullptr, false, false);
TriggerAdvanceGroupDescriptor sTriggerAdvanceGroupDescriptor("NoteWithOffDescriptor", 0, 4);
} // namespace Orvane
