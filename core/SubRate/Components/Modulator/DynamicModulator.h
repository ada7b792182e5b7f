#pragma once
#include "Object/NamedDynamicTypedObject.h"
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/DynamicModulatorTypeChangeAction.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Modulation/ModulationSource.h"
#include "Util/LinkedList.h"

#include <string>

namespace Orvane
{
class ModulationContext;
class ModulationSourceSelector;
class ModulationSourceSelectorRecord;

/** A modulator slot: a named type-switchable slot ("Enable", "Name", "Type", "Object") whose inner object is a
    modulator, and at the same time the modulation source that selectors name by id (four ids per slot, one per
    output; see DynamicModulatorList). It keeps the selectors that point at it, so that it can move them with the
    slot, drop those whose output a new kind lacks, clear them when the slot goes and record them for undo.
    The concrete slot builds the inner kinds and stores them.

    Threads: storage, renames, type changes and selector upkeep on the editing thread; the ModulationSource reads
    on the sub-rate thread. */
class DynamicModulator
    : public StorableServerObject<VelkProtocolMessage::Modulator,
                                  NamedDynamicTypedObject<ModulatorBase, int, DynamicModulatorTypeChangeAction>, false>,
      public ModulationSource
{
public:
    /** name is static; "Enable" is registered here, the concrete slot then calls InitializeType. */
    DynamicModulator(const char* name, ModulationContext* modulationContext);
    ~DynamicModulator() override; // clears the referencing selectors

    const char* GetName() const override { return ServerObject::GetName(); } // the object name, not the source's

    // Off: "Off"; else the list's prefix, the kind's abbreviated name and the count of slots of this type.
    std::string GetDefaultName() const override;
    // The context of the slot's modulation context; else the tree's.
    Context* GetContext() const override;
    ModulationContext* GetModulationContext() const override;
    /** The sub-rate modulo of the parent list; 1 without one. */
    int GetSubRateModulo() const;

    // "Type": the base replaces the object and renames, then the referencing selectors are validated.
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    // ModulationSource, answered by the inner modulator and the slot's sub-rate block.
    std::string GetModulatorName(ModulationSourceId id) const override; // "Name" then the output's name
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int output) const override;
    ModulationValue<FloatVectorBase> GetModulationValueVector(const ModulationSourceData* data,
                                                              int output) const override;
    bool HasValidValue(const ModulationSourceData* data) const override;
    bool HasOutputIndex(int output) const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;
    Object* GetObject() const override; // the slot
    void IncrementModulatorReferenceCount(ModulationSourceSelector* selector) const override;
    void DecrementModulatorReferenceCount(ModulationSourceSelector* selector) const override;
    void IncrementUsedAsBuiltInModulation() const override;
    void DecrementUsedAsBuiltInModulation() const override;
    /** The block whose output records the source reads; null while there is none. */
    virtual ModulatorBaseSubRateParams* GetSubRateParamsForModulator(const ModulationSourceData* data) const = 0;

    /** Sets every referencing selector to 0 (Internal), with the context's lock held. */
    void ClearReferencingSelectors();
    /** Moves the referencing selectors to the ids of the slot's new index, keeping each one's output. */
    void FixUpReferencingSelectors(int firstSourceId, int newIndex);
    /** Every referencing selector's path with its id; null when none refers to the slot. Owned by the caller. */
    ModulationSourceSelectorRecord* CreateSourceSelectorRecord() const;
    int GetNumReferencingSelectors() const { return mReferencingSelectors.GetCount(); }

    bool IsEnabled() const { return mEnable.GetRawValue() != 0; }
    std::string GetSlotName() const { return mName.GetRawValue(); }

protected:
    /** name and enable; "Type", "Name" and "Enable" back from them (Enable true when the message lacks it). */
    void StoreCommon(VelkProtocolMessage::Modulator& message) const;
    void RecallCommon(const VelkProtocolMessage::Modulator& message);

    BoolParameter mEnable;

private:
    ModulationContext* mModulationContext;
    mutable LinkedList<ModulationSourceSelector> mReferencingSelectors; // editing thread and selector updates
};
} // namespace Orvane
