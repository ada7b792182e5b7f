/*
 * Keeps a descriptor registered under an id for its lifetime and passes its notifications on,
 * first to its own listeners and then, if enabled, to those of the contexts.
 */
#include "Parameter/ServerParameterDescriptor.h"

#include "Object/ContextManager.h"
#include "Parameter/ParameterDescriptorMap.h"

namespace Orvane
{
ServerParameterDescriptor::ServerParameterDescriptor(const char* name) : ParameterDescriptor(name)
{
    // After exit has destroyed the registry a descriptor keeps the id 0.
    if(ParameterDescriptorMap* registry = ParameterDescriptorMap::GetInstance())
        id = registry->AddObject(this);
}

ServerParameterDescriptor::~ServerParameterDescriptor()
{
    if(ParameterDescriptorMap* registry = ParameterDescriptorMap::sInstance.load())
        registry->RemoveObject(id);
}

void ServerParameterDescriptor::Notify(ListenerCallback member) const
{
    ParameterDescriptor::Notify(member);
    // With the flag clear, the ContextManager is not even looked up.
    if(!notifyContexts)
        return;
    if(ContextManager* manager = ContextManager::GetInstance())
        manager->NotifyDescriptorListeners(this, member);
}
} // namespace Orvane
