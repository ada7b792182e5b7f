/*
 * Looks up the performance index through the track on each call, so a change of performance shows
 * at once.
 */
#include "Voice/SoundingTrackData.h"
#include "Voice/Performance.h"
#include "Voice/Track.h"

namespace Orvane
{
int SoundingTrackData::GetQvnPerformanceIndex() const
{
    const Performance* performance = mTrack != nullptr ? mTrack->GetPerformance() : nullptr;
    return performance != nullptr ? performance->mQvnPerformanceIndex : 0;
}
} // namespace Orvane
