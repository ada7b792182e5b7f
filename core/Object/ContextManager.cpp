/*
 * Keeps one process-wide list of contexts and passes descriptor events on to their listeners. Two
 * locks divide the work: the file-level mutex covers creation and deletion of the manager, and the
 * member mutex covers the list.
 */
#include "Object/ContextManager.h"

#include "Object/Context.h"

#include <algorithm>

namespace Orvane
{
namespace
{
std::mutex contextManagerCreationMutex;
ContextManager* contextManagerInstance = nullptr; // guarded by contextManagerCreationMutex
bool contextManagerCreatedOnce = false;           // guarded by contextManagerCreationMutex
} // namespace

ContextManager* ContextManager::GetInstance()
{
    std::lock_guard<std::mutex> lock(contextManagerCreationMutex);
    // The destructor clears the pointer but leaves the flag set, so later calls return null
    // instead of building a second manager.
    if(contextManagerInstance == nullptr && !contextManagerCreatedOnce)
    {
        contextManagerCreatedOnce = true;
        contextManagerInstance = new ContextManager();
    }
    return contextManagerInstance;
}

ContextManager::~ContextManager()
{
    std::lock_guard<std::mutex> lock(contextManagerCreationMutex);
    if(contextManagerInstance == this)
        contextManagerInstance = nullptr;
}

void ContextManager::AddContext(Context* context)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A context listed twice would have its listener called twice for each event.
    if(std::find(contexts.begin(), contexts.end(), context) == contexts.end())
        contexts.push_back(context);
}

void ContextManager::RemoveContext(Context* context)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    contexts.erase(std::remove(contexts.begin(), contexts.end(), context), contexts.end());
}

void ContextManager::NotifyDescriptorListeners(const ParameterDescriptor* descriptor,
                                               ParameterDescriptor::ListenerCallback member)
{
    // Held through the listener calls, so RemoveContext() on another thread waits until this round
    // is over.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // By index: a listener may add or remove a context on this thread (the mutex is recursive).
    for(size_t i = 0; i < contexts.size(); ++i)
        if(Context* context = contexts[i]; context->IsActive())
            if(ParameterDescriptor::Listener* listener = context->GetDescriptorListener())
                (listener->*member)(descriptor);
}
} // namespace Orvane
