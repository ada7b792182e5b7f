#pragma once
#include "Parameter/BasicParameterDescriptor.h"

namespace Orvane
{
/** A MIDI key number shown as a note name with sharps and the octave, key 60 being "C4". Immutable after
    construction; any thread. */
class MidiKeyParameterDescriptor : public BasicParameterDescriptor
{
public:
    MidiKeyParameterDescriptor(const char* name, int min, int max, bool canModulate);

    /** A value of another kind counts as 0. Not clipped. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** Trimmed, any case: a note name with an octave ("c#4" is 61), else a plain key number; 60 when neither
        parses. Not clipped. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    int GetMaxTextLength() const override { return 4; }

    /** The key of a note text, as ConvertTextToValue reads it. */
    static int32_t ConvertTextToKey(const std::string& text);

    static MidiKeyParameterDescriptor StandardRangeInstance;               // "Standard Midi Key", 0..127
    static MidiKeyParameterDescriptor NonModulatableStandardRangeInstance; // not modulatable
};
} // namespace Orvane
