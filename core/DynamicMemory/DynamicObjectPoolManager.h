#pragma once

namespace Orvane
{
class Context;
class PoolObject;

/** The context's list of suggested pool objects, most recently suggested first, linked through the objects
    themselves: owners pick from it which objects to preload or to evict.

    Threads: any; guarded by the context lock, which every operation takes. */
class DynamicObjectPoolManager
{
public:
    explicit DynamicObjectPoolManager(Context& context);

    // Puts the object at the head (moving it there when it is already listed).
    void AddSuggestion(PoolObject* object);
    // Unlinks the object; nothing when it is not listed.
    void RemoveSuggestion(PoolObject* object);

    // Read under the context lock.
    PoolObject* GetHead() const { return head; }
    PoolObject* GetTail() const { return tail; }

private:
    void Unlink(PoolObject* object);

    Context& context;
    PoolObject* head = nullptr; // guarded by the context lock
    PoolObject* tail = nullptr; // guarded by the context lock
};
} // namespace Orvane
