#pragma once

namespace Orvane
{

/** Where note and raw MIDI events are sent: the connected instrument, or a local engine. Thread rules are those of
    the implementation. */
class EventManagerBase
{
public:
    virtual ~EventManagerBase() = default;

    virtual void NoteOn(int channel, int note, int velocity) = 0;
    virtual void NoteOff(int channel, int note, int velocity) = 0;
    // `length` bytes from `bytes`; nothing is sent for a negative length or missing bytes.
    virtual void RawMidiMessage(const unsigned char* bytes, int length) = 0;
};

} // namespace Orvane
