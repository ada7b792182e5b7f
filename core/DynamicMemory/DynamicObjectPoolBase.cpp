/*
 * Keeps a locked map from pool key to object and ties leaving it to cancelling the object's load.
 */
#include "DynamicMemory/DynamicObjectPoolBase.h"
#include "DynamicMemory/BackgroundLoader.h"
#include "DynamicMemory/PoolObject.h"
#include "Object/Context.h"

namespace Orvane
{
DynamicObjectPoolBase::DynamicObjectPoolBase(Context& owner, const char* poolName) : context(owner), name(poolName) {}

bool DynamicObjectPoolBase::AddObjectToPool(PoolObject* object)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return objects.emplace(object->GetPoolKey(), object).second;
}

PoolObject* DynamicObjectPoolBase::FindObject(int64_t key)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = objects.find(key);
    return found != objects.end() ? found->second : nullptr;
}

int DynamicObjectPoolBase::GetNumObjects()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return static_cast<int>(objects.size());
}

void DynamicObjectPoolBase::RemoveObjectFromPool(PoolObject* object)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto found = objects.find(object->GetPoolKey());
        // Another object may be listed under the same key, and its entry must stay.
        if(found != objects.end() && found->second == object)
            objects.erase(found);
    }
    // Called with the pool's mutex released, as the loader may delete the object here.
    context.GetBackgroundLoader().CancelLoadRequest(object, false);
}

void DynamicObjectPoolBase::DeleteObjectFromPool(PoolObject* object)
{
    // Marked before the cancel, which acts on the mark: it deletes an idle object at once and
    // leaves a running one to the loader. The caller must not use the object afterwards.
    object->SetDeleteAfterCancel(true);
    RemoveObjectFromPool(object);
}
} // namespace Orvane
