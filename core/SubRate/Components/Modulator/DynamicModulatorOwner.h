#pragma once
#include "Object/Object.h"
#include "SubRate/Components/Modulator/DynamicModulatorList.h"
#include "SubRate/Modulation/ModulationContext.h"

namespace Orvane
{
class DynamicModulatorOwner;

/** Keeps the owner's source descriptors in step with its list: any change of the list, and any rename or type
    change of a slot, refreshes them. Threads: the editing thread. */
class SourceDescriptorUpdater : public Object::Listener
{
public:
    explicit SourceDescriptorUpdater(DynamicModulatorOwner& owner) : owner(owner) {}

    // Also listens to "Name" and "Type" of every added slot.
    void ChildAdded(Object* parent, int firstIndex, int count) override;
    void ChildChanged(Object* parent, int index, Object* child) override;
    void ChildRemoved(Object* parent, int firstIndex, int count) override;
    void ChildRearranged(Object* parent, const std::vector<int>& order) override;
    void ObjectValueChanged(Object* object, Object::ChangeType changeType) override;

private:
    DynamicModulatorOwner& owner;
};

/** A modulation context that owns the list "Modulators" of common modulator slots and offers them as sources:
    ids from the first source id, four per slot, up to the last id given. The owner object (a program patch) makes
    the list its child and drives the activation: Activate sets the source data the slots run against and
    activates each slot; Deactivate ends it. Threads: the editing thread; activation as the owner's. */
class DynamicModulatorOwner : public ModulationContext
{
public:
    /** namePrefix is a static text ("Patch" for the patch list). */
    DynamicModulatorOwner(Context* context, ModulationContext* parent, const ContextDescription* description,
                          int firstSourceId, int lastSourceId, const char* namePrefix);
    /** Stops listening, then deletes every slot (Internal) before the list and the context go. */
    ~DynamicModulatorOwner() override;

    int GetMaxModulationSourceId() const override; // capacity + first source id - 1
    /** The slot of a source id when it exists and has that output; null otherwise. */
    ModulationSource* GetModulationSourceInContext(ModulationSourceId id) override;

    /** Sets the source data and activates every slot whose cost fits (IsActivationDelayComplete, then
        CompleteActivation); the slots that are still waiting stay inactive. Answers whether all were activated. */
    bool ActivateModulators(ModulationSourceData* sourceData);
    void DeactivateModulators() { mModulators.Deactivate(); }

    CommonModulatorList& GetModulators() { return mModulators; }
    const CommonModulatorList& GetModulators() const { return mModulators; }
    int GetFirstSourceId() const { return mFirstSourceId; }

private:
    CommonModulatorList mModulators;
    int32_t mFirstSourceId;
    SourceDescriptorUpdater mSourceDescriptorUpdater{*this};
};
} // namespace Orvane
