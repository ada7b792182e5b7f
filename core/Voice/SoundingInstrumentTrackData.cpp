#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/Performance.h"
#include "Voice/Track.h"

namespace Orvane
{
SoundingInstrumentTrackData::SoundingInstrumentTrackData(Context* context, InstrumentTrack* track, Program* program,
                                                         int32_t trackNumber)
    : mTrackNumber(trackNumber), mTrack(track), mProgram(program), mVoiceAllocator(context, this)
{
}

int SoundingInstrumentTrackData::GetQvnPerformanceIndex() const
{
    const Performance* performance = mTrack != nullptr ? mTrack->GetPerformance() : nullptr;
    return performance != nullptr ? performance->mQvnPerformanceIndex : 0;
}

int SoundingInstrumentTrackData::GetNumSoundingVoices() const
{
    return mVoiceAllocator.GetNumVoices();
}
} // namespace Orvane
