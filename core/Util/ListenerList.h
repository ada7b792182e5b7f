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

    Once Remove returns, the listener is never called again, and no other thread is inside a call to it, with one
    exception: a removal does not wait for a call whose thread is itself waiting, in a removal or the destruction of
    this list that began earlier, for a call this thread sits inside, directly or through a chain of such waits (T
    waits for U, U for V, ... for this thread). That wait would never end: of removals that would wait for each
    other in a ring of any length, the one that comes last returns without waiting for the call it would close the
    ring with, while the others wait. A removal never waits for a call on its own thread (a listener removed from
    its own callback). The list's destruction waits as a removal does, and may also happen inside one of its own
    notifications: that walk then stops after the running call, so a listener may delete the owner of the list. Do
    not remove a listener while holding something that the listener's callback, running on another thread, waits
    for.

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

    // Waits for calls in progress on other threads, then stops every notification still walking the list. From
    // its start, Add answers false and lists nothing, Remove and notifications find the list empty.
    ~ListenerList()
    {
        State* const current = state.exchange(Destroyed(), std::memory_order_acq_rel);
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

    // Adds the listener unless it is already listed; true when it was added. Null is ignored, and so is every
    // listener added once the list's destruction has begun (from a call that destruction waits for).
    bool Add(L* listener)
    {
        if(listener == nullptr)
            return false;
        State* const found = GetOrCreateState();
        if(found == nullptr)
            return false;
        State& current = *found;
        std::lock_guard<std::mutex> lock(current.mutex);
        if(current.destroyed ||
           std::find(current.listeners.begin(), current.listeners.end(), listener) != current.listeners.end())
            return false;
        current.listeners.push_back(listener);
        return true;
    }

    // Removes the listener; nothing happens when it is not listed. Returns once no other thread is inside a call
    // to it, but for the calls that waiting would deadlock on (see above).
    void Remove(L* listener)
    {
        State* const current = state.load(std::memory_order_acquire);
        if(listener == nullptr || current == nullptr || current == Destroyed())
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
    // end. A thread waits in one removal at a time.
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
        WaitingRemoval* waiting = nullptr; // guarded by mutex: removals blocked until calls end, oldest first
        bool needsCleanUp = false;         // guarded by mutex: an entry was nulled during a notification
        bool destroyed = false;            // guarded by mutex: the list is gone; walks stop
        std::atomic<int> references{1};    // the list's own, plus one per running notification
    };

    // Marks the list as being destroyed in place of its state: never dereferenced.
    static State* Destroyed()
    {
        alignas(State) static char mark;
        return reinterpret_cast<State*>(&mark);
    }

    // The state, created when there is none; null once destruction has begun.
    State* GetOrCreateState()
    {
        State* current = state.load(std::memory_order_acquire);
        if(current != nullptr)
            return current == Destroyed() ? nullptr : current;
        State* const created = new State;
        if(state.compare_exchange_strong(current, created, std::memory_order_acq_rel))
            return created;
        delete created;
        return current == Destroyed() ? nullptr : current;
    }

    static void Release(State* current)
    {
        if(current->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete current;
    }

    /* The waits form a graph: a waiting removal's thread waits for each thread inside a call of its listener,
       unless that thread waits for it in turn through removals that began before it. Each removal's waits are
       thereby decided by the older ones only, so the graph never holds a ring: the newest removal of a ring
       would have its closing wait left out. The same rule is applied whenever a waiting removal checks again, so
       every thread sees the same graph. */

    // Whether the removal waits for the call walk is making.
    static bool WaitsFor(const State& current, const WaitingRemoval& removal, const ActiveWalk& walk)
    {
        return walk.calling != nullptr && walk.thread != removal.thread &&
               (removal.listener == nullptr || walk.calling == removal.listener) &&
               !Reaches(current, walk.thread, removal.thread, &removal);
    }

    // Whether thread from is thread to, or waits for it through removals that began before end (null: any).
    static bool Reaches(const State& current, std::thread::id from, std::thread::id to, const WaitingRemoval* end)
    {
        if(from == to)
            return true;
        for(const WaitingRemoval* removal = current.waiting; removal != end; removal = removal->next)
        {
            if(removal->thread != from)
                continue;
            for(const ActiveWalk* walk = current.walks; walk != nullptr; walk = walk->next)
                if(WaitsFor(current, *removal, *walk) && Reaches(current, walk->thread, to, end))
                    return true;
            return false;
        }
        return false;
    }

    // Waits while a walk of another thread is inside a call to the listener (null: to any listener), as the
    // graph above allows.
    static void WaitForCalls(State& current, std::unique_lock<std::mutex>& lock, const L* listener)
    {
        WaitingRemoval removal{listener, std::this_thread::get_id(), nullptr};
        const auto waitsForNone = [&]
        {
            for(const ActiveWalk* walk = current.walks; walk != nullptr; walk = walk->next)
                if(WaitsFor(current, removal, *walk))
                    return false;
            return true;
        };
        WaitingRemoval** link = &current.waiting;
        while(*link != nullptr)
            link = &(*link)->next;
        *link = &removal; // the newest
        // Older removals' waits do not depend on this one; those of newer ones only grow when it leaves.
        current.callEnded.wait(lock, waitsForNone);
        for(link = &current.waiting; *link != &removal; link = &(*link)->next)
        {
        }
        *link = removal.next;
    }

    template <class Function>
    void Walk(Function& function, bool includeAdded)
    {
        State* const current = state.load(std::memory_order_acquire);
        if(current == nullptr || current == Destroyed())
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

    // Created by the first Add; owned with the running notifications; Destroyed() from the start of destruction.
    std::atomic<State*> state{nullptr};
};

} // namespace Orvane
