#pragma once
#include "Object/ServerObject.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Descriptors/CentsParameterDescriptor.h"
#include "Voice/Track.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Orvane
{
/** A performance: the root of its tracks, held in the child "Tracks" in their order. The least form the program
    patch reads: the track list and the performance's QVN index, which patch slots record.

    Threads: built and edited on control threads; the sub-rate thread reads the track list and the index. */
class Performance : public ServerObject
{
public:
    explicit Performance(Context* context);
    ~Performance() override;

    Context* GetContext() const override { return mContext; }
    Performance* FindParentPerformance() override { return this; }
    const Performance* FindParentPerformance() const override { return this; }

    /** Appends a new instrument track, named by its position, to the track list. */
    InstrumentTrack* AddInstrumentTrack();
    ServerObject& GetTrackList() { return mTrackList; }
    const ServerObject& GetTrackList() const { return mTrackList; }

    /** The sounding-voice counts of the tracks' sounding data summed in track order; a track without sounding data
        adds nothing. Sub-rate thread. */
    int GetNumSoundingVoicesForActiveTracks() const;

    static IntegerParameterDescriptor OctaveShiftDescriptor; // "Keyboard Octave Shift", -2 .. +2
    static IntegerParameterDescriptor TransposeDescriptor;   // "Keyboard Transpose", -12 .. +12

    int32_t mQvnPerformanceIndex = 0;

private:
    Context* mContext;
    ServerObject mTrackList{"Tracks"};
    std::vector<std::unique_ptr<Track>> mTracks;
};

/** "Performance Random Pitch": 0.0 .. 50.0 cents in tenths, smoothed. */
extern TenthCentsParameterDescriptor ParamDescRandomPitch;
} // namespace Orvane
