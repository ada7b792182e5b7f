#pragma once
#include "SubRate/Modulation/ModulationMatrix.h"
#include "SubRate/Modulation/ModulationSource.h"
#include "SubRate/Modulation/ModulationSourceParameterDescriptor.h"
#include "SubRate/Modulation/ModulationTargetParameterDescriptor.h"

#include <array>

namespace Orvane
{
class Context;

/** Where modulation sources are found by their identifiers: the built-in and channel sources, then the sources of
    this context's owner (a program patch, a performance) and of the parent contexts, the nearest first. A context
    owns the modulation matrix of its routings and the descriptors that list its sources for selectors (one for
    every source, one per category).
    Threads: lookups on any thread (the built-in sources are created by the first lookup, which happens when
    selectors resolve their sources on a control thread); construction, refresh and uninitialisation on control
    threads. */
class ModulationContext
{
public:
    struct ContextDescription
    {
        const char* sourceDescriptorName;
        const char* targetDescriptorName;
    };

    static constexpr int kMaxModulationSourceId = 962;

    ModulationContext(Context* context, ModulationContext* parent, const ContextDescription* description);
    virtual ~ModulationContext();
    ModulationContext(const ModulationContext&) = delete;
    ModulationContext& operator=(const ModulationContext&) = delete;

    virtual Context* GetContext() const;
    virtual Object* GetModulationContextOwnerObject() = 0;
    virtual bool IsVoiceLevelModulationContext() const; // false
    virtual int GetMaxModulationSourceId() const;       // 962
    /** The owner's own source of an identifier (its modulators and controls); null here. */
    virtual ModulationSource* GetModulationSourceInContext(ModulationSourceId id);

    /** The source of an identifier: built-in (0 to 3, 309 to 313), channel (5 to 255), else the first context of the
        chain, from this one up, that knows it; null when none does. */
    ModulationSource* GetModulationSource(ModulationSourceId id);
    Object* GetModulationSourceObject(ModulationSourceId id);
    ModulationContext* GetModulationSourceOwnerContext(ModulationSourceId id);
    /** Tells the listeners of the six source descriptors (not the target descriptor) that they changed. */
    void RefreshModulationSourceDescriptors();
    /** Deletes all rows of the matrix; the owner calls it before it is torn down. */
    void UninitializeModulationContext();

    ModulationContext* GetParent() const { return parent; }
    ModulationMatrix& GetModulationMatrix() { return matrix; }
    const ModulationSourceParameterDescriptor& GetSourceDescriptor() const { return sourceDescriptor; }
    const ModulationTargetParameterDescriptor& GetTargetDescriptor() const { return targetDescriptor; }
    /** The descriptor for a category; the unfiltered one for -1 (or an unknown category). */
    const ModulationSourceParameterDescriptor& GetSourceDescriptor(ModulationSourceCategory category) const;

private:
    Context* context;
    ModulationContext* parent;
    ModulationMatrix matrix;
    ModulationSourceParameterDescriptor sourceDescriptor;
    ModulationTargetParameterDescriptor targetDescriptor;
    std::array<FilteredModulationSourceParameterDescriptor, kNumModulationSourceCategories> filteredDescriptors;
};
} // namespace Orvane
