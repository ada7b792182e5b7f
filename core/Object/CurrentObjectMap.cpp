/*
 * Creates the object map on demand and publishes it through an atomic pointer, so finding an
 * existing map takes no lock.
 */
#include "Object/CurrentObjectMap.h"

#include <atomic>
#include <mutex>

namespace Orvane
{
namespace
{
std::atomic<CurrentObjectMap*> currentObjectMapInstance{nullptr};
std::mutex currentObjectMapCreationMutex;
bool currentObjectMapAlreadyInside = false; // guarded by currentObjectMapCreationMutex
} // namespace

CurrentObjectMap* CurrentObjectMap::GetInstance()
{
    if(CurrentObjectMap* existing = currentObjectMapInstance.load())
        return existing;
    std::lock_guard<std::mutex> lock(currentObjectMapCreationMutex);
    // Another thread may have created the map while this one waited for the lock.
    if(currentObjectMapInstance.load() == nullptr && !currentObjectMapAlreadyInside)
    {
        currentObjectMapAlreadyInside = true;
        currentObjectMapInstance.store(new CurrentObjectMap());
        currentObjectMapAlreadyInside = false;
    }
    return currentObjectMapInstance.load();
}

CurrentObjectMap* CurrentObjectMap::GetInstanceWithoutCreating()
{
    return currentObjectMapInstance.load();
}

CurrentObjectMap::~CurrentObjectMap()
{
    // A local copy, because a failed compare_exchange_strong overwrites it; the pointer is cleared
    // only while it still names this map.
    CurrentObjectMap* self = this;
    currentObjectMapInstance.compare_exchange_strong(self, nullptr);
}
} // namespace Orvane
