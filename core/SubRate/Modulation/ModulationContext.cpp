/*
 * Resolves a source identifier to an object. Fixed number ranges go to the shared built-in and
 * channel sources; other identifiers are put to this context and then to its parents in turn.
 * Derived contexts take part by overriding the in-context lookup, which finds nothing here. The
 * context also holds the descriptors that list sources and targets, and the matrix whose rows
 * depend on them.
 */
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/BuiltInModulationSources.h"
#include "SubRate/Modulation/ChannelModulationSources.h"

namespace Orvane
{
ModulationContext::ModulationContext(Context* engineContext, ModulationContext* parentContext,
                                     const ContextDescription* description)
    : context(engineContext), parent(parentContext), matrix("Modulation Matrix"),
      sourceDescriptor(description != nullptr ? description->sourceDescriptorName : ""),
      targetDescriptor(description != nullptr ? description->targetDescriptorName : "", this)
{
    const char* sourceName = description != nullptr ? description->sourceDescriptorName : "";
    sourceDescriptor.Initialize(this);
    // The array position equals the category number, which GetSourceDescriptor relies on when it
    // indexes by category.
    for(int category = 0; category < kNumModulationSourceCategories; ++category)
        filteredDescriptors[static_cast<size_t>(category)].Initialize(sourceName, this,
                                                                      static_cast<ModulationSourceCategory>(category));
}

// Members are destroyed in reverse order of declaration, so the target descriptor would go before
// the matrix; emptying the matrix in the body avoids that.
ModulationContext::~ModulationContext()
{
    // Rows go before the target descriptors they are governed by.
    UninitializeModulationContext();
}

Context* ModulationContext::GetContext() const
{
    return context;
}

bool ModulationContext::IsVoiceLevelModulationContext() const
{
    return false;
}

int ModulationContext::GetMaxModulationSourceId() const
{
    return kMaxModulationSourceId;
}

ModulationSource* ModulationContext::GetModulationSourceInContext(ModulationSourceId)
{
    return nullptr;
}

ModulationSource* ModulationContext::GetModulationSource(ModulationSourceId id)
{
    if((id >= 0 && id <= 3) || (id >= 309 && id <= 313))
        return GetBuiltInModulationSource(id);
    // Identifiers in this range never reach the contexts, not even 4, for which the channel
    // sources return null.
    if(id >= 4 && id <= 255)
    {
        ChannelModulationSources* channel = ChannelModulationSources::GetInstance();
        return channel != nullptr ? channel->GetModulationSource(id) : nullptr;
    }
    // The nearest context wins, so an inner context hides a parent's source with the same
    // identifier.
    for(ModulationContext* owner = this; owner != nullptr; owner = owner->parent)
        if(ModulationSource* source = owner->GetModulationSourceInContext(id))
            return source;
    return nullptr;
}

Object* ModulationContext::GetModulationSourceObject(ModulationSourceId id)
{
    ModulationSource* source = GetModulationSource(id);
    return source != nullptr ? source->GetObject() : nullptr;
}

ModulationContext* ModulationContext::GetModulationSourceOwnerContext(ModulationSourceId id)
{
    // Asks the contexts only and skips the fixed ranges, so a built-in or channel source has no
    // owner unless a context itself claims its number.
    for(ModulationContext* owner = this; owner != nullptr; owner = owner->parent)
        if(owner->GetModulationSourceInContext(id) != nullptr)
            return owner;
    return nullptr;
}

void ModulationContext::RefreshModulationSourceDescriptors()
{
    sourceDescriptor.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    for(const FilteredModulationSourceParameterDescriptor& filtered : filteredDescriptors)
        filtered.Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
}

void ModulationContext::UninitializeModulationContext()
{
    // A repeated call finds no rows and does nothing, so an owner may call this early and the
    // destructor can still run it again.
    if(const int rows = matrix.GetNumChildObjects(); rows > 0)
        matrix.DeleteChildObjects(0, rows, Object::Internal);
}

const ModulationSourceParameterDescriptor&
ModulationContext::GetSourceDescriptor(ModulationSourceCategory category) const
{
    if(category >= 0 && category < kNumModulationSourceCategories)
        return filteredDescriptors[static_cast<size_t>(category)];
    return sourceDescriptor;
}
} // namespace Orvane
