#pragma once
#include "TestInstrument/TestInstrument.h"

namespace TestInstrument
{

/** Gives the instrument the EventService: NoteOn, NoteOff and RawMidiMessage answer RESULT_OK. The events are read
    back from the request log. */
void InstallEventService(Instrument& instrument);

} // namespace TestInstrument
