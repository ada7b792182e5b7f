#pragma once
#include "Voice/QvnStateMachine.h"

namespace Orvane
{
class Track;

/** The engine-side state of a sounding track: a dying object once the instrument has moved to another sound.
    Threads: the sub-rate thread, after construction on a control thread. */
class SoundingTrackData : public QvnStateMachine
{
public:
    /** context and track may be null. */
    SoundingTrackData(Context* context, Track* track) : QvnStateMachine(context), mTrack(track) {}

    /** The QVN index of the performance of the track; 0 without a track or performance. */
    int GetQvnPerformanceIndex() const;

protected:
    Track* mTrack;
};
} // namespace Orvane
