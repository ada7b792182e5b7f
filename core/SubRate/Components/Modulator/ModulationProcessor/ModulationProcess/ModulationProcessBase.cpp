/*
 * Gives processes neutral defaults and shared access to modulation sources. A process that
 * overrides nothing passes its input through, keeps no lane state and reports no voice source.
 * Derived processes register their selectors with the matrix, then read them through
 * GetSourceValue, which falls back to 0 in all lanes.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationSourceSelector.h"

#include <new>

namespace Orvane
{
static_assert(sizeof(ModulationProcessBaseSubRateParams) <= ModulationProcessBase::kMaxSubRateParamsSize &&
                  alignof(ModulationProcessBaseSubRateParams) <= 16,
              "the state fits the storage of a chain position");

void ModulationProcessBaseSubRateParams::CopyLane(int, int, const ModulationProcessBaseSubRateParams&) {}

ModulationProcessBaseSubRateParams* ModulationProcessBase::CreateProcessSubRateParams(void* memory) const
{
    // Placement new allocates nothing; the storage stays the caller's, so the result must not be
    // freed with delete.
    return new(memory) ModulationProcessBaseSubRateParams();
}

void ModulationProcessBase::Initialize(FloatVectorBase, const ModulationSourceData*,
                                       ModulationProcessBaseSubRateParams*, IntVectorBase) const
{
}

FloatVectorBase ModulationProcessBase::Calculate(FloatVectorBase value, const ModulationSourceData*,
                                                 ModulationProcessBaseSubRateParams*, IntVectorBase) const
{
    return value;
}

bool ModulationProcessBase::UsesVoiceModulationSource() const
{
    return false;
}

bool ModulationProcessBase::IsVoiceModulationSourceId(ModulationSourceId id)
{
    // Both ranges include their ends: 313 and 707 count, 314 and 706 don't.
    return (id >= 309 && id <= 313) || (id >= 707 && id <= 962);
}

FloatVectorBase ModulationProcessBase::GetSourceValue(const ModulationSourceSelector& selector,
                                                      const ModulationSourceData* data)
{
    const ModulationSourceId id = selector.GetSourceId();
    if(id == 0)
        return FloatVectorBase(0.0f);
    // The update is requested before the pointer is read; swapping the two could use a pointer
    // from before it.
    selector.RequestUpdateSource();
    ModulationSource* source = selector.GetSource();
    // A selector that holds no source gets a direct lookup by id in its context; if that fails
    // too, the lanes read 0.
    if(source == nullptr)
        if(ModulationContext* context = selector.GetSelectorModulationContext())
            source = context->GetModulationSource(id);
    if(source == nullptr)
        return FloatVectorBase(0.0f);
    return source->GetValueVector(data, GetModulationSourceOutputIndex(id));
}

void ModulationProcessBase::RegisterSourceSelector(ModulationSourceSelector& selector)
{
    if(ModulationContext* context = selector.GetSelectorModulationContext())
        context->GetModulationMatrix().RegisterSourceSelector(&selector, context);
}

void ModulationProcessBase::RemoveMemberChildren()
{
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
}
} // namespace Orvane
