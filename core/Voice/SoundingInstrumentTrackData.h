#pragma once
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Voice/TimbreVoiceAllocator.h"

#include <array>

#include <cstdint>

namespace Orvane
{
class Context;
class InstrumentTrack;
class Program;

/** The engine-side state of a sounding instrument track: its track, its program, the track's voice allocator and
    the per-track number that patch slots record, the channel values and poly aftertouch its voices read.

    Threads: the sub-rate thread, after construction on a control thread. */
class SoundingInstrumentTrackData
{
public:
    /** track and program may be null. */
    SoundingInstrumentTrackData(Context* context, InstrumentTrack* track, Program* program, int32_t trackNumber);
    virtual ~SoundingInstrumentTrackData() = default;

    SoundingInstrumentTrackData(const SoundingInstrumentTrackData&) = delete;
    SoundingInstrumentTrackData& operator=(const SoundingInstrumentTrackData&) = delete;

    InstrumentTrack* GetInstrumentTrack() const { return mTrack; }
    Program* GetProgram() const { return mProgram; }
    /** The QVN index of the performance of the track; 0 without a track or performance. */
    int GetQvnPerformanceIndex() const;
    TimbreVoiceAllocator& GetVoiceAllocator() { return mVoiceAllocator; }
    /** The voices of the timbre, as the track's allocator counts them. Sub-rate thread. */
    int GetNumSoundingVoices() const;
    /** The current poly aftertouch (0 ... 127) of a note. */
    int GetPolyAftertouch(int note) const { return mPolyAftertouch[size_t(note & 0x7F)]; }
    /** The allocator's last voice of the timbre has gone. */
    virtual void NotifyLastVoiceFreed() {}

    int32_t mTrackNumber;
    ModulationChannelValues mChannelValues; // what the track's channel has received
    std::array<uint8_t, 128> mPolyAftertouch{};

private:
    InstrumentTrack* mTrack;
    Program* mProgram;
    TimbreVoiceAllocator mVoiceAllocator;
};
} // namespace Orvane
