/*
 * Keeps a doubly linked list whose links live in the pool objects, so adding and removing take
 * constant time without allocating.
 */
#include "DynamicMemory/DynamicObjectPoolManager.h"
#include "DynamicMemory/PoolObject.h"
#include "Object/Context.h"

#include <mutex>

namespace Orvane
{
DynamicObjectPoolManager::DynamicObjectPoolManager(Context& owner) : context(owner) {}

void DynamicObjectPoolManager::Unlink(PoolObject* object)
{
    // A null previous link fits both the head and an unlisted object; comparing with head tells
    // them apart.
    if(object->previousSuggestion == nullptr && head != object)
        return; // not listed
    if(object->previousSuggestion != nullptr)
        object->previousSuggestion->nextSuggestion = object->nextSuggestion;
    else
        head = object->nextSuggestion;
    if(object->nextSuggestion != nullptr)
        object->nextSuggestion->previousSuggestion = object->previousSuggestion;
    else
        tail = object->previousSuggestion;
    // Cleared links are what marks the object as unlisted for the next call.
    object->nextSuggestion = nullptr;
    object->previousSuggestion = nullptr;
}

void DynamicObjectPoolManager::AddSuggestion(PoolObject* object)
{
    std::lock_guard<SharedRecursiveMutex> lock(context.GetLock());
    // Unlinking first turns a repeated suggestion into a move and keeps the object from linking to
    // itself.
    Unlink(object);
    object->nextSuggestion = head;
    if(head != nullptr)
        head->previousSuggestion = object;
    head = object;
    if(tail == nullptr)
        tail = object;
}

void DynamicObjectPoolManager::RemoveSuggestion(PoolObject* object)
{
    std::lock_guard<SharedRecursiveMutex> lock(context.GetLock());
    Unlink(object);
}
} // namespace Orvane
