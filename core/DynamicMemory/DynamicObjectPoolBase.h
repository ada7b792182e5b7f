#pragma once
#include <cstdint>
#include <map>
#include <mutex>

namespace Orvane
{
class Context;
class PoolObject;

/** A named pool of the engine context: a lookup of its pool objects by pool key. An object enters with
    AddObjectToPool and leaves with RemoveObjectFromPool, which also withdraws its load requests; the pool does not
    own its objects (DeleteObjectFromPool deletes one through the loader's cancellation).

    Threads: any; the map is guarded by `mutex` (recursive). */
class DynamicObjectPoolBase
{
public:
    // The name is not copied: it must outlive the pool.
    DynamicObjectPoolBase(Context& context, const char* name);
    virtual ~DynamicObjectPoolBase() = default;

    DynamicObjectPoolBase(const DynamicObjectPoolBase&) = delete;
    DynamicObjectPoolBase& operator=(const DynamicObjectPoolBase&) = delete;

    const char* GetName() const { return name; }
    Context* GetContext() const { return &context; }

    // Lists the object under its pool key; false when another object has that key.
    bool AddObjectToPool(PoolObject* object);
    // The object with that key, or null.
    PoolObject* FindObject(int64_t key);
    int GetNumObjects();

    // Unlists the object, then cancels its load requests (one requester, as CancelLoadRequest(object, false)).
    void RemoveObjectFromPool(PoolObject* object);
    // As RemoveObjectFromPool, with the object deleted once its load is cancelled (at once when none runs).
    void DeleteObjectFromPool(PoolObject* object);

private:
    Context& context;
    const char* const name;
    std::recursive_mutex mutex;
    std::map<int64_t, PoolObject*> objects; // guarded by mutex
};
} // namespace Orvane
