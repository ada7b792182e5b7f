/*
 * Ties a listener to one object at a time: a switch unregisters from the old object, swaps the
 * counted reference and registers with the new one, all under the mutex.
 */
#include "Object/ClientObjectListener.h"

#include <utility>

namespace Orvane
{
ClientObjectListener::~ClientObjectListener()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if(listenedObject != nullptr)
        listenedObject->RemoveListener(this);
    listenedObject.reset();
}

void ClientObjectListener::ObjectDeleted(Object*)
{
    UpdateListenedObject(nullptr, true);
}

void ClientObjectListener::UpdateListenedObject(boost::intrusive_ptr<Object> object, bool objectIsBeingDeleted)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Also covers a deletion callback that arrives when nothing is watched: null equals null.
    if(object == listenedObject)
        return;
    if(listenedObject != nullptr && !objectIsBeingDeleted)
        listenedObject->RemoveListener(this);
    // The member already names the new object when the old reference goes.
    std::swap(listenedObject, object);
    object.reset(); // the old object's reference
    if(listenedObject != nullptr)
        listenedObject->AddListener(this);
}

boost::intrusive_ptr<Object> ClientObjectListener::GetListenedObject() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return listenedObject;
}
} // namespace Orvane
