#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Orvane
{

/** A thread-safe list of listener pointers (not owned) of the interface type L. Listeners are called with the
    list's mutex released, so a listener may add or remove listeners of the same list, or notify it again, from
    inside its callback or from another thread. A listener removed while a notification runs is only nulled until
    the outermost notification ends; entries added during a notification are called by the next one.

    Once Remove returns, the listener is never called again, and a removal from outside the listener returns only
    once no other thread is inside a call to it. A removal waits for the calls of other threads, never for one it
    sits inside itself (a listener removed from its own callback), nor for a call whose thread is blocked in a
    removal that waits for a call this thread sits inside: two threads each inside a listener that removes itself
    would otherwise wait for each other for ever (the removal that came first waits for the other call to end).
    The list's destruction waits as a removal does, and may also happen inside one of its own notifications: that
    walk then stops after the running call, so a listener may delete the owner of the list. Do not remove a
    listener while holding something that the listener's callback, running on another thread, waits for.

    Any thread may add, remove or notify; the listener state lives in a block guarded by its `mutex`, created on
    the first Add and kept alive by every running notification. Nothing allocates after that block but the
    growth of the list itself. */
template <class L>
class ListenerList
{
public:
    constexpr ListenerList() = default;
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

    // Waits for calls in progress on other threads, then stops every notification still walking the list.
    ~ListenerList()
    {
        State* const current = state.exchange(nullptr, std::memory_order_acq_rel);
        if(current == nullptr)
            return;
        {
            std::unique_lock<std::mutex> lock(current->mutex);
            current->destroyed = true;
            WaitForCalls(*current, lock, nullptr);
            current->listeners.clear();
        }
        Release(current);
    }

    // Adds the listener unless it is already listed. Null is ignored.
    void Add(L* listener)
    {
        if(listener == nullptr)
            return;
        State& current = GetOrCreateState();
        std::lock_guard<std::mutex> lock(current.mutex);
        if(std::find(current.listeners.begin(), current.listeners.end(), listener) == current.listeners.end())
            current.listeners.push_back(listener);
    }

    // Removes the listener; nothing happens when it is not listed. Called from outside the listener, returns once
    // no other thread is inside a call to it.
    void Remove(L* listener)
    {
        State* const current = state.load(std::memory_order_acquire);
        if(listener == nullptr || current == nullptr)
            return;
        std::unique_lock<std::mutex> lock(current->mutex);
        const auto found = std::find(current->listeners.begin(), current->listeners.end(), listener);
        if(found != current->listeners.end())
        {
            if(current->walks == nullptr)
            {
                current->listeners.erase(found);
            }
            else
            {
                // A walk is indexing the array: keep the positions until the outermost notification ends.
                *found = nullptr;
                current->needsCleanUp = true;
            }
        }
        WaitForCalls(*current, lock, listener);
    }

    // Calls `function(L*)` once for every listener listed when the notification starts and not removed before its
    // turn. If the function throws, the list is left consistent and the exception passes on. When a listener
    // destroys the list, no further listener is called and the caller must not touch the list's owner again.
    template <class Function>
    void Notify(Function&& function)
    {
        Walk(function, false);
    }

    // As Notify, but the length is read again after each call: listeners added during the notification are
    // called by it too.
    template <class Function>
    void NotifyIncludingAdded(Function&& function)
    {
        Walk(function, true);
    }

private:
    // One running notification: the listener it is calling (null between calls) on its thread.
    struct ActiveWalk
    {
        const L* calling = nullptr;
        std::thread::id thread;
        ActiveWalk* next = nullptr;
    };

    // A removal (or the destruction, with a null listener) blocked until calls of its listener on other threads
    // end.
    struct WaitingRemoval
    {
        const L* listener = nullptr;
        std::thread::id thread;
        WaitingRemoval* next = nullptr;
    };

    struct State
    {
        std::mutex mutex;
        std::condition_variable callEnded;
        std::vector<L*> listeners;         // guarded by mutex; an entry is null only while a notification runs
        ActiveWalk* walks = nullptr;       // guarded by mutex: notifications in progress, nested or concurrent
        WaitingRemoval* waiting = nullptr; // guarded by mutex: removals blocked until calls end
        bool needsCleanUp = false;         // guarded by mutex: an entry was nulled during a notification
        bool destroyed = false;            // guarded by mutex: the list is gone; walks stop
        std::atomic<int> references{1};    // the list's own, plus one per running notification
    };

    State& GetOrCreateState()
    {
        State* current = state.load(std::memory_order_acquire);
        if(current != nullptr)
            return *current;
        State* const created = new State;
        if(state.compare_exchange_strong(current, created, std::memory_order_acq_rel))
            return *created;
        delete created;
        return *current;
    }

    static void Release(State* current)
    {
        if(current->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete current;
    }

    // Waits while a walk of another thread is inside a call to the listener (null: to any listener), unless that
    // thread is itself blocked in a removal that waits for a call this thread sits inside.
    static void WaitForCalls(State& current, std::unique_lock<std::mutex>& lock, const L* listener)
    {
        const std::thread::id self = std::this_thread::get_id();
        const auto sitsInsideCallOf = [&](const L* calledListener)
        {
            for(const ActiveWalk* walk = current.walks; walk != nullptr; walk = walk->next)
                if(walk->thread == self && walk->calling != nullptr &&
                   (calledListener == nullptr || walk->calling == calledListener))
                    return true;
            return false;
        };
        const auto waitsForThisThread = [&](std::thread::id thread)
        {
            for(const WaitingRemoval* removal = current.waiting; removal != nullptr; removal = removal->next)
                if(removal->thread == thread && sitsInsideCallOf(removal->listener))
                    return true;
            return false;
        };
        const auto calledElsewhere = [&]
        {
            for(const ActiveWalk* walk = current.walks; walk != nullptr; walk = walk->next)
                if(walk->calling != nullptr && walk->thread != self &&
                   (listener == nullptr || walk->calling == listener) && !waitsForThisThread(walk->thread))
                    return true;
            return false;
        };
        if(!calledElsewhere())
            return;
        WaitingRemoval removal{listener, self, current.waiting};
        current.waiting = &removal;
        current.callEnded.wait(lock, [&] { return !calledElsewhere(); });
        for(WaitingRemoval** link = &current.waiting; *link != nullptr; link = &(*link)->next)
            if(*link == &removal)
            {
                *link = removal.next;
                break;
            }
    }

    template <class Function>
    void Walk(Function& function, bool includeAdded)
    {
        State* const current = state.load(std::memory_order_acquire);
        if(current == nullptr)
            return;
        current->references.fetch_add(1, std::memory_order_relaxed);

        ActiveWalk walk;
        walk.thread = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(current->mutex);
        walk.next = current->walks;
        current->walks = &walk;
        try
        {
            const size_t count = current->listeners.size();
            for(size_t i = 0; !current->destroyed && i < (includeAdded ? current->listeners.size() : count); ++i)
            {
                L* const listener = current->listeners[i];
                if(listener == nullptr)
                    continue;
                walk.calling = listener;
                lock.unlock();
                function(listener);
                lock.lock();
                EndCall(*current, walk);
            }
        }
        catch(...)
        {
            if(!lock.owns_lock())
                lock.lock();
            EndCall(*current, walk);
            EndWalk(*current, walk);
            lock.unlock();
            Release(current);
            throw;
        }
        EndWalk(*current, walk);
        lock.unlock();
        Release(current);
    }

    static void EndCall(State& current, ActiveWalk& walk) // mutex held
    {
        walk.calling = nullptr;
        if(current.waiting != nullptr)
            current.callEnded.notify_all();
    }

    static void EndWalk(State& current, ActiveWalk& walk) // mutex held
    {
        for(ActiveWalk** link = &current.walks; *link != nullptr; link = &(*link)->next)
            if(*link == &walk)
            {
                *link = walk.next;
                break;
            }
        if(current.walks == nullptr && current.needsCleanUp)
        {
            current.listeners.erase(std::remove(current.listeners.begin(), current.listeners.end(), nullptr),
                                    current.listeners.end());
            current.needsCleanUp = false;
        }
    }

    std::atomic<State*> state{nullptr}; // created by the first Add; owned with the running notifications
};

} // namespace Orvane
