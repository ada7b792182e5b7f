#pragma once
#include <cstdint>
#include <map>
#include <mutex>

namespace Orvane
{
/** A registry that gives each object it is handed a sequential 64-bit id and finds the object by that id until
    it is removed. Ids start at 2 (0 and 1 are never issued) and are never reused, so an id that is no longer
    found names an object that is gone. The map does not own its objects.

    Any thread; guarded by a recursive mutex, which a caller may hold across several calls (GetMutex), for example
    while it tears an object down. */
template <typename T>
class ObjectMap
{
public:
    static constexpr uint64_t kFirstObjectID = 2;

    ObjectMap() = default;
    ObjectMap(const ObjectMap&) = delete;
    ObjectMap& operator=(const ObjectMap&) = delete;

    // Registers `object` under the next id and answers that id.
    uint64_t AddObject(T* object)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const uint64_t id = nextObjectID++;
        objects.emplace(id, object);
        return id;
    }

    // Forgets the object of `id`; nothing when none is registered under it.
    void RemoveObject(uint64_t id)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        objects.erase(id);
    }

    // The object registered under `id`, null when there is none.
    T* FindObject(uint64_t id) const
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto found = objects.find(id);
        return found != objects.end() ? found->second : nullptr;
    }

    bool ContainsObject(uint64_t id) const
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return objects.count(id) != 0;
    }

    int GetNumObjects() const
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return static_cast<int>(objects.size());
    }

    // The first registered object, in id order, for which `predicate(object)` is true; null when none is. The
    // predicate runs with the mutex held, so no object is removed meanwhile.
    template <typename Predicate>
    T* FindObjectIf(Predicate&& predicate) const
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for(const auto& entry : objects)
            if(predicate(entry.second))
                return entry.second;
        return nullptr;
    }

    std::recursive_mutex& GetMutex() const { return mutex; }

private:
    mutable std::recursive_mutex mutex;
    std::map<uint64_t, T*> objects;         // guarded by mutex
    uint64_t nextObjectID = kFirstObjectID; // guarded by mutex
};
} // namespace Orvane
