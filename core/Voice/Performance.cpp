#include "Voice/Performance.h"
#include "Util/LiteralNumberStrings.h"

namespace Orvane
{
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
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
}

InstrumentTrack* Performance::AddInstrumentTrack()
{
    const int index = mTrackList.GetNumChildObjects();
    auto track = std::make_unique<InstrumentTrack>(LiteralNumberStrings::GetNumberString(index), this);
    InstrumentTrack* added = track.get();
    mTracks.push_back(std::move(track));
    Object* child = added;
    mTrackList.AddChildObjects(&child, 1, -1);
    return added;
}
} // namespace Orvane
