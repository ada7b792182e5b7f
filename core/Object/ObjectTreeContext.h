#pragma once
#include "Object/Object.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace Orvane
{
/** What an engine context gives the objects of its tree: the notification bookkeeping that all of them share (one
    listener mutex, one count of running notifications, one set of objects whose listener lists await clean-up,
    and an optional global listener), and the lookup of an object by its full path from the tree's root, through
    which undo actions find their targets again.

    Threads: the count and the clean-up set are used only with GetListenersMutex() held (Object does so); the global
    listener and the root may be set and read from any thread, but must outlive their use. */
class ObjectTreeContext
{
public:
    ObjectTreeContext() = default;
    ObjectTreeContext(const ObjectTreeContext&) = delete;
    ObjectTreeContext& operator=(const ObjectTreeContext&) = delete;

    // The bookkeeping, in the form of Object's virtual operations, so that objects forward to it.

    void AdjustNumActiveNotifications(int delta) { numActiveNotifications += delta; }
    int GetNumActiveNotifications() const { return numActiveNotifications; }
    std::mutex& GetListenersMutex() { return listenersMutex; }
    std::set<Object*>& GetObjectsWaitingForListenerCleanup() { return objectsWaitingForListenerCleanup; }

    /** Hears the notifications of every object of the context that notifies the global listener; may be null. */
    Object::Listener* GetGlobalListener() const { return globalListener; }
    void SetGlobalListener(Object::Listener* listener) { globalListener = listener; }

    // The object directory.

    /** The unnamed root below which full paths name every ancestor; null until set. */
    Object* GetRootObject() const { return root; }
    void SetRootObject(Object* rootObject) { root = rootObject; }

    /** A counted reference to the object with that full path ("|"-separated names from the root, as
        Object::GetFullPath gives it); null when no object has it or there is no root. */
    boost::intrusive_ptr<Object> FindObjectByFullPath(const std::string& path) const;

private:
    std::mutex listenersMutex;
    int numActiveNotifications = 0;                     // guarded by listenersMutex
    std::set<Object*> objectsWaitingForListenerCleanup; // guarded by listenersMutex
    std::atomic<Object::Listener*> globalListener{nullptr};
    std::atomic<Object*> root{nullptr};
};
} // namespace Orvane
