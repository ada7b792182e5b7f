#pragma once
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Voice/SoundingTrackData.h"
#include "Voice/TimbreVoiceAllocator.h"
#include "Voice/VoiceModifiers.h"

#include <array>

#include <cstdint>

namespace Orvane
{
class Context;
class InstrumentTrack;
class Program;

/** The engine-side state of a sounding instrument track: its track, its program, the track's voice allocator and
    the per-track number that patch slots record, the channel values and poly aftertouch its voices read. As a dying
    object it holds its program's patches' fixed costs and patch slots, and starts its dying hold when its last voice
    has gone.

    Threads: the sub-rate thread, after construction on a control thread. */
class SoundingInstrumentTrackData : public SoundingTrackData
{
public:
    /** track and program may be null. */
    SoundingInstrumentTrackData(Context* context, InstrumentTrack* track, Program* program, int32_t trackNumber);
    ~SoundingInstrumentTrackData() override = default;

    SoundingInstrumentTrackData(const SoundingInstrumentTrackData&) = delete;
    SoundingInstrumentTrackData& operator=(const SoundingInstrumentTrackData&) = delete;

    InstrumentTrack* GetInstrumentTrack() const;
    Program* GetProgram() const { return mProgram; }
    TimbreVoiceAllocator& GetVoiceAllocator() { return mVoiceAllocator; }
    /** The voices of the timbre, as the track's allocator counts them. Sub-rate thread. */
    int GetNumSoundingVoices() const;
    /** The current poly aftertouch (0 ... 127) of a note. */
    int GetPolyAftertouch(int note) const { return mPolyAftertouch[size_t(note & 0x7F)]; }
    /** The allocator's last voice of the timbre has gone: a sounding track data (state 2) starts its dying hold;
        in any other state nothing changes. */
    virtual void NotifyLastVoiceFreed();

    /** The timbre's level factor, by which the stealing estimate of its clusters is scaled: the level of the
        track's sound, 1 at full level. */
    float GetTimbreLevelFactor() const { return mTimbreLevelFactor; }
    void SetTimbreLevelFactor(float factor) { mTimbreLevelFactor = factor; }

    // What the track data holds as a dying object: the fixed costs and the patch slots of its program's patches.
    AllocatedCost GetAllocatedCost() const override;
    int32_t GetNumPatchSlots() const override;

    int32_t mTrackNumber;
    ModulationChannelValues mChannelValues; // what the track's channel has received
    std::array<uint8_t, 128> mPolyAftertouch{};
    VoiceModifiers mVoiceModifiers; // what the track's voices vary by
    float mPitch = 0.0f;            // the track's pitch in semitones, added to every voice's pitch

private:
    Program* mProgram;
    float mTimbreLevelFactor = 1.0f;
    TimbreVoiceAllocator mVoiceAllocator;
};
} // namespace Orvane
