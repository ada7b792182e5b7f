#include "Util/ChangeBroadcaster.h"

namespace Orvane
{
void ChangeBroadcaster::AddChangeListener(Listener* listener)
{
    listeners.Add(listener);
}

void ChangeBroadcaster::RemoveChangeListener(Listener* listener)
{
    listeners.Remove(listener);
}

void ChangeBroadcaster::BroadcastChange()
{
    // Nothing of this object is touched after the walk: a listener may have destroyed it.
    listeners.NotifyIncludingAdded([this](Listener* listener) { listener->ChangeBroadcasterChanged(this); });
}
} // namespace Orvane
