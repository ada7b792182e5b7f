#pragma once
#include "DynamicMemory/PoolObject.h"
#include "Object/ServerObject.h"
#include "Parameter/BasicParameterDescriptor.h"

#include <atomic>

namespace Orvane
{
class MinusInfinityGainDecibelParameterDescriptor;
class Performance;
class SoundingInstrumentTrackData;

/** A track of a performance, a child of the performance's track list, named by its position. The least form the
    program patch reads: the performance it belongs to. Threads: as ServerObject. */
class Track : public ServerObject
{
public:
    /** name is static (a position text); performance may be null. */
    Track(const char* name, Performance* performance) : ServerObject(name), mPerformance(performance) {}

    Performance* GetPerformance() const { return mPerformance; }

    /** The engine-side state of the sounding track, lent by its owner; null while the track does not sound. */
    SoundingInstrumentTrackData* GetSoundingTrackData() const
    {
        return mSoundingTrackData.load(std::memory_order_acquire);
    }
    void SetSoundingTrackData(SoundingInstrumentTrackData* data)
    {
        mSoundingTrackData.store(data, std::memory_order_release);
    }

    static MinusInfinityGainDecibelParameterDescriptor TrackVolumeParamDescriptor; // "Track Volume", up to +6 dB

private:
    Performance* mPerformance;
    std::atomic<SoundingInstrumentTrackData*> mSoundingTrackData{nullptr};
};

/** A track that plays a program; it waits for the sample data its sounds load. */
class InstrumentTrack : public Track, public PoolObject::LoadStatusListener
{
public:
    using Track::Track;
};

extern IntegerParameterDescriptor ParamDescKeySlope;      // "Key Fade Range", 0 .. 127
extern IntegerParameterDescriptor ParamDescVelocitySlope; // "Velocity Fade Range", 0 .. 126
} // namespace Orvane
