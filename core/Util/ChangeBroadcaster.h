#pragma once
#include "Util/ListenerList.h"

namespace Orvane
{
/** Tells registered listeners that the broadcaster has changed; the base of the undo managers.
    Any thread may add, remove and broadcast (the list is a ListenerList): once RemoveChangeListener returns, the
    listener is not called again, and called from outside the listener no call of it still runs on another
    thread; two threads inside a listener that removes itself do not wait for each other. A listener may destroy
    the broadcaster from inside its callback. Listeners are called synchronously on the broadcasting thread. */
class ChangeBroadcaster
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void ChangeBroadcasterChanged(ChangeBroadcaster* broadcaster) = 0;
    };

    constexpr ChangeBroadcaster() = default;
    virtual ~ChangeBroadcaster() = default; // frees the list without notifying

    ChangeBroadcaster(const ChangeBroadcaster&) = delete;
    ChangeBroadcaster& operator=(const ChangeBroadcaster&) = delete;

    void AddChangeListener(Listener* listener);    // a listener already in the list is not added twice
    void RemoveChangeListener(Listener* listener); // a listener not in the list is ignored

protected:
    // Calls every listener in list order with this broadcaster. The list size is read again after each
    // call, so a listener added during the broadcast is called by it.
    void BroadcastChange();

private:
    ListenerList<Listener> listeners;
};
} // namespace Orvane
