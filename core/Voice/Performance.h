#pragma once
#include "Object/ServerObject.h"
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

    /** Appends a new instrument track, named by its position, to the track list. */
    InstrumentTrack* AddInstrumentTrack();
    ServerObject& GetTrackList() { return mTrackList; }
    const ServerObject& GetTrackList() const { return mTrackList; }

    int32_t mQvnPerformanceIndex = 0;

private:
    Context* mContext;
    ServerObject mTrackList{"Tracks"};
    std::vector<std::unique_ptr<Track>> mTracks;
};
} // namespace Orvane
