#pragma once
#include <algorithm>
#include <mutex>
#include <vector>

namespace Orvane
{

/** A thread-safe list of listener pointers (not owned) of the interface type L. Listeners are called with the
    list's mutex released, so a listener may add or remove listeners of the same list, or notify it again, from
    inside its callback or from another thread. A listener removed while a notification runs is only nulled until
    the outermost notification ends; entries added during a notification are called by the next one.

    Any thread may add, remove or notify; guarded by `mutex`. A listener removed from another thread while a
    notification runs may still be called once if that walk had already read it: do not destroy a listener while a
    notification on another thread may still be inside it. */
template <class L>
class ListenerList
{
public:
    constexpr ListenerList() = default;
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

    // Adds the listener unless it is already listed. Null is ignored.
    void Add(L* listener)
    {
        if(listener == nullptr)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        if(std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
            listeners.push_back(listener);
    }

    // Removes the listener; nothing happens when it is not listed.
    void Remove(L* listener)
    {
        if(listener == nullptr)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = std::find(listeners.begin(), listeners.end(), listener);
        if(found == listeners.end())
            return;
        if(activeNotifications < 1)
        {
            listeners.erase(found);
        }
        else
        {
            // A walk is indexing the array: keep the positions until the outermost notification ends.
            *found = nullptr;
            needsCleanUp = true;
        }
    }

    // Calls `function(L*)` once for every listener listed when the notification starts and not removed before its
    // turn. If the function throws, the list is left consistent and the exception passes on.
    template <class Function>
    void Notify(Function&& function)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++activeNotifications;
        try
        {
            const size_t count = listeners.size();
            for(size_t i = 0; i < count; ++i)
            {
                L* const listener = listeners[i];
                if(listener == nullptr)
                    continue;
                lock.unlock();
                function(listener);
                lock.lock();
            }
        }
        catch(...)
        {
            if(!lock.owns_lock())
                lock.lock();
            EndNotification();
            throw;
        }
        EndNotification();
    }

private:
    void EndNotification() // mutex held
    {
        if(--activeNotifications == 0 && needsCleanUp)
        {
            listeners.erase(std::remove(listeners.begin(), listeners.end(), nullptr), listeners.end());
            needsCleanUp = false;
        }
    }

    std::vector<L*> listeners;   // guarded by mutex; an entry is null only while a notification runs
    int activeNotifications = 0; // guarded by mutex: walks in progress, nested or concurrent
    bool needsCleanUp = false;   // guarded by mutex: an entry was nulled during a notification
    std::mutex mutex;
};

} // namespace Orvane
