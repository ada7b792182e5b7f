#pragma once
#include "Object/DynamicSizeObjectGroup.h"
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/DynamicModulationProcess.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOwner.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Modulation/ModulationSourceSelector.h"

#include <cstdint>

namespace Orvane
{
/** The state of one position of the chain: the process type its state was built for and that state, in place in
    the storage. */
struct alignas(16) ModulationProcessorSlotState
{
    int32_t type = 0;                                     // 0 at creation
    ModulationProcessBaseSubRateParams* params = nullptr; // null at creation
    alignas(16) unsigned char storage[ModulationProcessBase::kMaxSubRateParamsSize];
};

/** The block of a modulation processor: the modulator's block, then the state of the five chain positions. */
struct alignas(16) ModulationProcessorSubRateParams : ModulatorBaseSubRateParams
{
    static constexpr int kNumSlots = 5;

    ModulationProcessorSlotState slots[kNumSlots];

    /** Builds the block in memory (16-byte aligned, at least sizeof bytes): the base as every modulator's, the
        positions with type 0 and no state. */
    static ModulationProcessorSubRateParams* Create(void* memory);
    /** The base's lane copy, then each position's process state where both blocks have one. The types stay. */
    void CopyLane(int to, int from, const ModulationProcessorSubRateParams& source);
};

/** The process slots of a processor, "0" ... "4". */
using ModulationProcessGroup =
    DynamicSizeObjectGroup<DynamicModulationProcess, ModulationProcessorSubRateParams::kNumSlots>;

/** Modulator type 9: the value of one modulation source ("Source") passed through a chain of at most five process
    slots ("Processors"); the chain's result is output 0, its jump always 0. Bypassed slots pass the value on. A
    position whose slot changed type rebuilds its state from the current input at the next tick.

    Threads: construction, edits, Store and Recall on the editing thread; while the slot above is active, slot type
    changes pause it and the group's child edits and parameter changes run as sub-rate transactions, so the
    sub-rate operations (ProcessSubRate, DoStartProcessing, IsValid) see whole slots. They neither allocate nor
    lock. */
class ModulationProcessor : public StorableServerObject<VelkProtocolMessage::ModulationProcessor, ModulatorBase, true>,
                            public ModulationProcessOwner
{
public:
    /** owner: the modulator slot, whose modulation context the source selectors use. */
    ModulationProcessor(ServerObject* owner, int subRateModulo);
    ~ModulationProcessor() override;

    ModulatorBaseSubRateParams* CreateModulatorSubRateParams(void* memory) override;
    const char* GetModulatorTypeName() const override;
    const char* GetAbbreviatedModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;
    int GetSubRateModulo() const override { return ModulatorBase::GetSubRateModulo(); }

    /** The chain for the lanes of activeMask, without initialization. */
    void ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                        IntVectorBase activeMask) override;
    /** The lane becomes active; then the chain with initialization for that lane alone. */
    void DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* params, int lane) override;
    /** The selected source's validity; false without a source. */
    bool IsValid(const ModulationSourceData* data) const override;

    void Store(VelkProtocolMessage::ModulationProcessor& message) const override;
    /** The source (the default one when absent), then as many new slots as the message has processes (at most
        five), each recalled from its entry. */
    void Recall(const VelkProtocolMessage::ModulationProcessor& message) override;

    ModulationSourceSelector& GetSourceSelector() { return mSource; }
    ModulationProcessGroup& GetProcessors() { return mProcessors; }

private:
    void ProcessSubRateInternal(const ModulationSourceData* data, ModulationProcessorSubRateParams* params,
                                bool initialize, IntVectorBase mask) const;
    ModulationSource* FindSource() const;

    ModulationSourceSelector mSource;
    ModulationProcessGroup mProcessors{"Processors"};
};
} // namespace Orvane
