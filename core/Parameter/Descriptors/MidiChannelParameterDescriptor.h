#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

namespace Orvane
{
/** A MIDI channel 0 ... 15 shown as 1 ... 16; -1, where allowed, means none. Immutable after construction; any
    thread. */
class MidiChannelParameterDescriptor : public BasicParameterDescriptor
{
public:
    /** -1 reads "None", v reads v + 1. Reading: exactly "None" is -1, else the leading integer minus 1 (a text
        without one gives -1). */
    class ParameterTextConverter : public IntegerNumberParameterTextConverter<false>
    {
    public:
        constexpr ParameterTextConverter() = default;
        std::string ConvertValueToText(int value) const override;
        int ConvertTextToValue(const std::string& text) const override;
    };

    MidiChannelParameterDescriptor(const char* name, int min, int max);

    static MidiChannelParameterDescriptor Instance;         // "MIDI Channel", 0..15
    static MidiChannelParameterDescriptor NullableInstance; // "Nullable MIDI Channel", -1..15

private:
    ParameterTextConverter channelTextConverter;
};
} // namespace Orvane
