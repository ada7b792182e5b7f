/*
 * Builds a performance's object tree and sums its sounding voices. Each track has two ties:
 * mTracks owns it, while the child list mTrackList gives its order and is what the voice count
 * walks. AddInstrumentTrack sets up both, and the destructor undoes the tree links before the
 * members are destroyed.
 */
#include "Voice/Performance.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"
#include "Util/LiteralNumberStrings.h"
#include "Voice/SoundingInstrumentTrackData.h"

namespace Orvane
{
IntegerParameterDescriptor Performance::OctaveShiftDescriptor("Keyboard Octave Shift", -2, 2,
                                                              &IntegerNumberParameterTextConverter<true>::Instance,
                                                              ParameterDescriptor::NumericInt, nullptr, false, false);
IntegerParameterDescriptor Performance::TransposeDescriptor("Keyboard Transpose", -12, 12,
                                                            &IntegerNumberParameterTextConverter<true>::Instance,
                                                            ParameterDescriptor::NumericInt, nullptr, false, false);
TenthCentsParameterDescriptor ParamDescRandomPitch("Performance Random Pitch", 0.0f, 50.0f, false, nullptr, false,
                                                   true);

Performance::Performance(Context* context) : ServerObject("Performance"), mContext(context)
{
    Object* list = &mTrackList;
    AddChildObjects(&list, 1, -1);
}

Performance::~Performance()
{
    // The list and the tracks are members: taken out of the tree, not deleted by it.
    if(const int count = mTrackList.GetNumChildObjects(); count > 0)
        mTrackList.RemoveChildObject(0, count, false);
    // Unlinks the track list itself, which is a member and is already gone by the time the base
    // class destructor runs.
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
}

InstrumentTrack* Performance::AddInstrumentTrack()
{
    // Read before the track is added, so the index equals the new track's place: 0 for the first,
    // 1 for the second.
    const int index = mTrackList.GetNumChildObjects();
    auto track = std::make_unique<InstrumentTrack>(LiteralNumberStrings::GetNumberString(index), this);
    InstrumentTrack* added = track.get();
    mTracks.push_back(std::move(track));
    Object* child = added;
    mTrackList.AddChildObjects(&child, 1, -1);
    return added;
}

int Performance::GetNumSoundingVoicesForActiveTracks() const
{
    int count = 0;
    // A child that is not a Track is passed over. Counts of 3, no data and 5 give 8.
    for(int i = 0; i < mTrackList.GetNumChildObjects(); ++i)
        if(const auto* track = dynamic_cast<const Track*>(mTrackList.GetMutableChildObject(i)))
            if(const SoundingInstrumentTrackData* data = track->GetSoundingTrackData())
                count += data->GetNumSoundingVoices();
    return count;
}
} // namespace Orvane
