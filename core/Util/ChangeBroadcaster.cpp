#include "Util/ChangeBroadcaster.h"
#include <algorithm>

namespace Orvane
{
void ChangeBroadcaster::AddChangeListener(Listener* listener)
{
    if(listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void ChangeBroadcaster::RemoveChangeListener(Listener* listener)
{
    auto found = std::find(listeners.begin(), listeners.end(), listener);
    if(found != listeners.end())
        listeners.erase(found);
}

void ChangeBroadcaster::BroadcastChange()
{
    for(size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->ChangeBroadcasterChanged(this);
}
} // namespace Orvane
