/*
 * Connects a list of modulator slots to a modulation context that offers their outputs by source
 * id. The list reports its changes to a listener, which has the context refresh its source
 * descriptors and also watches the names and types of added slots. A lookup turns an id into a
 * slot by arithmetic on the id block, and activation hands the source data to the list before it
 * completes the slots.
 */
#include "SubRate/Components/Modulator/DynamicModulatorOwner.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"

namespace Orvane
{
void SourceDescriptorUpdater::ChildAdded(Object* parent, int firstIndex, int count)
{
    for(int i = firstIndex; i < firstIndex + count; ++i)
        if(Object* slot = parent->GetMutableChildObject(i))
            for(const char* name : {"Name", "Type"})
                if(Object* child = slot->GetMutableChildObject(name))
                    child->AddListener(this);
    owner.RefreshModulationSourceDescriptors();
}

void SourceDescriptorUpdater::ChildChanged(Object*, int, Object*)
{
    owner.RefreshModulationSourceDescriptors();
}

void SourceDescriptorUpdater::ChildRemoved(Object*, int, int)
{
    owner.RefreshModulationSourceDescriptors();
}

void SourceDescriptorUpdater::ChildRearranged(Object*, const std::vector<int>&)
{
    owner.RefreshModulationSourceDescriptors();
}

void SourceDescriptorUpdater::ObjectValueChanged(Object*, Object::ChangeType)
{
    owner.RefreshModulationSourceDescriptors();
}

DynamicModulatorOwner::DynamicModulatorOwner(Context* context, ModulationContext* parent,
                                             const ContextDescription* description, int firstSourceId, int lastSourceId,
                                             const char* namePrefix)
    : ModulationContext(context, parent, description),
      mModulators("Modulators", lastSourceId - firstSourceId + 1, namePrefix, firstSourceId),
      mFirstSourceId(firstSourceId)
{
    mModulators.SetModulationContext(this);
    mModulators.AddListener(&mSourceDescriptorUpdater);
}

DynamicModulatorOwner::~DynamicModulatorOwner()
{
    // The updater is declared after the list and so destroyed before it, which is why it has to be
    // taken off first; the deletes below then refresh nothing.
    mModulators.RemoveListener(&mSourceDescriptorUpdater);
    if(const int count = mModulators.GetNumChildObjects(); count > 0)
        mModulators.DeleteChildObjects(0, count, Object::Internal);
}

int DynamicModulatorOwner::GetMaxModulationSourceId() const
{
    return mModulators.GetCapacity() + mFirstSourceId - 1;
}

ModulationSource* DynamicModulatorOwner::GetModulationSourceInContext(ModulationSourceId id)
{
    // Also keeps the division below correct: with a first id of 100, id 98 would give -2 / 4 = 0,
    // slot 0, while 109 gives slot 2.
    if(id < mFirstSourceId || id >= mFirstSourceId + mModulators.GetCapacity())
        return nullptr;
    DynamicCommonModulator* slot = mModulators.GetModulator((id - mFirstSourceId) / 4);
    if(slot == nullptr || !slot->HasOutputIndex(GetModulationSourceOutputIndex(id)))
        return nullptr;
    return slot;
}

bool DynamicModulatorOwner::ActivateModulators(ModulationSourceData* sourceData)
{
    mModulators.SetActiveSourceData(sourceData);
    bool all = true;
    for(int i = 0; i < mModulators.GetNumChildObjects(); ++i)
    {
        DynamicCommonModulator* slot = mModulators.GetModulator(i);
        // Running slots are passed over, so the call can be repeated until no slot is waiting;
        // disabled ones do not count against the answer.
        if(slot == nullptr || !slot->IsEnabled() || slot->GetActiveType() >= 0)
            continue;
        if(slot->IsActivationDelayComplete())
            slot->CompleteActivation();
        else
            all = false;
    }
    return all;
}
} // namespace Orvane
