#pragma once
#include "Parameter/Descriptors/MidiKeyParameterDescriptor.h"

/** A key or "Off" (-1): -1 reads "Off", other values as note names; the texts "None" and "Off" (exactly) read as -1,
    others as keys. Immutable after construction; any thread. */
class NoteWithOffDescriptor : public Orvane::MidiKeyParameterDescriptor
{
public:
    NoteWithOffDescriptor(const char* name, int min, int max);

    std::string ConvertValueToText(const Orvane::ParameterValue& value) const override;
    Orvane::ParameterValue ConvertTextToValue(const std::string& text) const override;
};

/** A trigger-advance group 0 ... 4, 0 reading "None"; "None" and "Off" (exactly) read as 0, other texts as plain
    integers, clipped. Immutable after construction; any thread. */
class TriggerAdvanceGroupDescriptor : public Orvane::IntegerParameterDescriptor
{
public:
    TriggerAdvanceGroupDescriptor(const char* name, int min, int max);

    std::string ConvertValueToText(const Orvane::ParameterValue& value) const override;
    Orvane::ParameterValue ConvertTextToValue(const std::string& text) const override;
};

namespace Orvane
{
// The settings of the chord-with-trigger source; not modulatable, not smoothed.
extern NoteWithOffDescriptor sNoteWithOffDescriptor;                 // "NoteWithOffDescriptor", -1..127
extern IntegerParameterDescriptor sVelocityParamDescriptor;          // "VelocityParamDesc", 0..127
extern TriggerAdvanceGroupDescriptor sTriggerAdvanceGroupDescriptor; // "NoteWithOffDescriptor", 0..4
} // namespace Orvane
