#pragma once
#include "Object/Object.h"

#include <boost/intrusive_ptr.hpp>

#include <mutex>

namespace Orvane
{
/** A listener that watches at most one object at a time and holds a counted reference to it. Switching the watched
    object moves the registration; when the watched object is deleted the listener drops it without unregistering
    (the dying object removes all its listeners itself). Further callbacks keep the listener's empty defaults.

    Any thread; the watched object is guarded by `mutex`, which is held while the object's listener lock is taken
    (never the other way round). */
class ClientObjectListener : public Object::Listener
{
public:
    ClientObjectListener() = default;
    /** Unregisters from the watched object, if any, and releases it. */
    ~ClientObjectListener() override;

    ClientObjectListener(const ClientObjectListener&) = delete;
    ClientObjectListener& operator=(const ClientObjectListener&) = delete;

    /** Drops the watched object, whichever object the callback names. */
    void ObjectDeleted(Object* object) override;

    /** Watches object (may be null) instead of the current one; the same object again does nothing. Unless
        objectIsBeingDeleted, the listener first unregisters from the old object. */
    virtual void UpdateListenedObject(boost::intrusive_ptr<Object> object, bool objectIsBeingDeleted);

    boost::intrusive_ptr<Object> GetListenedObject() const;

private:
    mutable std::recursive_mutex mutex;
    boost::intrusive_ptr<Object> listenedObject; // guarded by mutex
};
} // namespace Orvane
