/*
 * Converts between the channel numbers 0 to 15 and the 1 to 16 shown to users, with -1 for no
 * channel.
 */
#include "Parameter/Descriptors/MidiChannelParameterDescriptor.h"

#include "Parameter/TextConverters/NumberText.h"

namespace Orvane
{
MidiChannelParameterDescriptor MidiChannelParameterDescriptor::Instance("MIDI Channel", 0, 15);
MidiChannelParameterDescriptor MidiChannelParameterDescriptor::NullableInstance("Nullable MIDI Channel", -1, 15);

std::string MidiChannelParameterDescriptor::ParameterTextConverter::ConvertValueToText(int value) const
{
    if(value == -1)
        return "None";
    // Widening first keeps the addition from overflowing at the largest int.
    return std::to_string((int64_t) value + 1);
}

int MidiChannelParameterDescriptor::ParameterTextConverter::ConvertTextToValue(const std::string& text) const
{
    // The match is exact, including case, and ignores the descriptor's range, so -1 also comes
    // back for Instance.
    if(text == "None")
        return -1;
    return NumberText::SaturateToInt((int64_t) IntegerNumberParameterTextConverter<false>::ConvertTextToValue(text) -
                                     1);
}

MidiChannelParameterDescriptor::MidiChannelParameterDescriptor(const char* name, int min, int max)
    : BasicParameterDescriptor(name, min, max, nullptr, NumericInt, nullptr, false, false)
{
    // The converter is a member and is constructed after the base, so the base starts with null
    // and gets the pointer here.
    textConverter = &channelTextConverter;
}
} // namespace Orvane
