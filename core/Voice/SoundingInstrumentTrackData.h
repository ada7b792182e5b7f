#pragma once
#include "Voice/TimbreVoiceAllocator.h"

#include <cstdint>

namespace Orvane
{
class Context;
class InstrumentTrack;
class Program;

/** The engine-side state of a sounding instrument track: its track, its program, the track's voice allocator and
    the per-track number that patch slots record. The least form that the program patch reads.

    Threads: the sub-rate thread, after construction on a control thread. */
class SoundingInstrumentTrackData
{
public:
    /** track and program may be null. */
    SoundingInstrumentTrackData(Context* context, InstrumentTrack* track, Program* program, int32_t trackNumber);

    SoundingInstrumentTrackData(const SoundingInstrumentTrackData&) = delete;
    SoundingInstrumentTrackData& operator=(const SoundingInstrumentTrackData&) = delete;

    InstrumentTrack* GetInstrumentTrack() const { return mTrack; }
    Program* GetProgram() const { return mProgram; }
    /** The QVN index of the performance of the track; 0 without a track or performance. */
    int GetQvnPerformanceIndex() const;
    TimbreVoiceAllocator& GetVoiceAllocator() { return mVoiceAllocator; }

    int32_t mTrackNumber;

private:
    InstrumentTrack* mTrack;
    Program* mProgram;
    TimbreVoiceAllocator mVoiceAllocator;
};
} // namespace Orvane
