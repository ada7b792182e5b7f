#pragma once
#include "Object/DynamicTypedObject.h"
#include "Object/StorableServerObject.h"
#include "Object/UndoActions.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessTypeParameterDescriptor.h"

namespace Orvane
{
/** One entry of a modulation processor's chain: a type-switchable slot holding one process (off, gate, offset,
    scale, shape, smooth, sum or quantize) and a "Bypass" switch; children "Bypass", "Type", "Object". Built by the
    processor's process group with its index text as name; the group sits between the slot and the processor
    (ModulationProcessOwner), whose sub-rate modulo the smooth process takes. Stored as ModulationProcess, the
    process's message in the field of its type.

    Threads: as DynamicTypedObjectBase. */
class DynamicModulationProcess
    : public StorableServerObject<VelkProtocolMessage::ModulationProcess,
                                  DynamicTypedObject<ModulationProcessBase, ModulationProcessType, TypeChangeAction>,
                                  false>
{
public:
    /** name must outlive the slot. Type Off, "Bypass" off. */
    explicit DynamicModulationProcess(const char* name);
    ~DynamicModulationProcess() override;

    ModulationProcessBase* CreateObjectOfType(ModulationProcessType type) override;

    void Store(VelkProtocolMessage::ModulationProcess& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcess& message) override;

    /** The sub-rate modulo of the processor above the slot's group; 1 without one. */
    int GetProcessorSubRateModulo() const;

    bool IsBypassed() const { return mBypass.GetRawValue() != 0; }

private:
    BoolParameter mBypass;
};
} // namespace Orvane
