/*
 * Takes the value of one selected modulation source and passes it through a chain of process
 * slots, each working on the result of the one before. Settings live in the processor and its
 * slots, while running state lives in a parameter block the caller supplies, so const processing
 * code can serve several blocks. A block must come from CreateModulatorSubRateParams;
 * DoStartProcessing then sets up one lane, and ProcessSubRate advances the chain. Slot states are
 * built during processing, when a slot's type is found to differ from the one recorded in the
 * block.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"

#include "SubRate/Modulation/ModulationContext.h"

#include <algorithm>
#include <new>

namespace Orvane
{
ModulationProcessorSubRateParams* ModulationProcessorSubRateParams::Create(void* memory)
{
    auto* params = new(memory) ModulationProcessorSubRateParams();
    params->InitializeBase();
    for(ModulationProcessorSlotState& slot : params->slots)
    {
        // Type 0 with no state matches an Off slot, so a slot of another type builds its state on
        // its first pass. Until its type changes, an Off slot gets a null state pointer.
        slot.type = 0;
        slot.params = nullptr;
    }
    return params;
}

void ModulationProcessorSubRateParams::CopyLane(int to, int from, const ModulationProcessorSubRateParams& source)
{
    ModulatorBaseSubRateParams::CopyLane(to, from, source);
    // A slot is skipped when either block has not yet built a state for it.
    for(int i = 0; i < kNumSlots; ++i)
        if(slots[i].params != nullptr && source.slots[i].params != nullptr)
            slots[i].params->CopyLane(to, from, *source.slots[i].params);
}

ModulationProcessor::ModulationProcessor(ServerObject* owner, int subRateModulo)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessor, ModulatorBase, true>("", subRateModulo),
      mSource("Source", owner != nullptr ? owner->GetModulationContext() : nullptr, ModulationSourceCategoryAll)
{
    RegisterParameter(mSource);
    Object* group = &mProcessors;
    AddChildObjects(&group, 1, -1);
    // Without a modulation context there is no matrix to register with, and the selector stays
    // unregistered.
    if(ModulationContext* context = mSource.GetSelectorModulationContext())
        context->GetModulationMatrix().RegisterSourceSelector(&mSource, context);
}

ModulationProcessor::~ModulationProcessor()
{
    // Source and group are members.
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
}

ModulatorBaseSubRateParams* ModulationProcessor::CreateModulatorSubRateParams(void* memory)
{
    return ModulationProcessorSubRateParams::Create(memory);
}

const char* ModulationProcessor::GetModulatorTypeName() const
{
    return "Modulation Processor";
}

const char* ModulationProcessor::GetAbbreviatedModulatorTypeName() const
{
    return "Mod Processor";
}

ModulationSourceCategory ModulationProcessor::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryOther;
}

// Processing and IsValid both look the source up here, so they agree on which one is used. Id 0
// means no source.
ModulationSource* ModulationProcessor::FindSource() const
{
    const ModulationSourceId id = mSource.GetSourceId();
    if(id == 0)
        return nullptr;
    // The selector is asked to refresh before its source is read; if it still has none, the
    // context is searched by id.
    mSource.RequestUpdateSource();
    if(ModulationSource* source = mSource.GetSource())
        return source;
    ModulationContext* context = mSource.GetSelectorModulationContext();
    return context != nullptr ? context->GetModulationSource(id) : nullptr;
}

void ModulationProcessor::ProcessSubRateInternal(const ModulationSourceData* data,
                                                 ModulationProcessorSubRateParams* params, bool initialize,
                                                 IntVectorBase mask) const
{
    // Without a source the chain still runs, on 0: an offset slot at 50 % then outputs 0.5.
    FloatVectorBase value(0.0f);
    if(const ModulationSource* source = FindSource())
        value = source->GetValueVector(data, GetModulationSourceOutputIndex(mSource.GetSourceId()));

    if(const std::vector<Object*>* slots = mProcessors.GetChildListForSubRate())
    {
        // The block has state for kNumSlots slots only, so slots beyond that are ignored.
        const int count = std::min(static_cast<int>(slots->size()), ModulationProcessorSubRateParams::kNumSlots);
        for(int i = 0; i < count; ++i)
        {
            const auto* slot = static_cast<const DynamicModulationProcess*>((*slots)[static_cast<size_t>(i)]);
            // A skipped slot hands the value on unchanged and keeps its state as it was; a type
            // change made meanwhile is noticed when the slot next runs.
            if(slot == nullptr || slot->IsBypassed())
                continue;
            const ModulationProcessBase* process = slot->GetDynamicObject();
            const int32_t type = slot->GetDynamicObjectTypeValue();
            ModulationProcessorSlotState& state = params->slots[i];
            // Each block records the type its state was built for, so a changed slot is handled
            // separately in every block. From Off to Smooth, 0 differs from 5: a new state is
            // built and set up before Calculate reads it.
            if(type != state.type)
            {
                // The state sits in the slot's own storage, so its destructor is called by hand,
                // and before the new state is built over it.
                if(state.params != nullptr)
                    state.params->~ModulationProcessBaseSubRateParams();
                state.params = process->CreateProcessSubRateParams(state.storage);
                state.type = type;
                // Starts from the value that reaches this slot, already changed by earlier slots,
                // and only in the masked lanes.
                process->Initialize(value, data, state.params, mask);
            }
            else if(initialize)
                process->Initialize(value, data, state.params, mask);
            value = process->Calculate(value, data, state.params, mask);
        }
    }
    params->outputs[0].value = value;
    params->outputs[0].second = FloatVectorBase(0.0f);
}

void ModulationProcessor::ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                                         IntVectorBase activeMask)
{
    // The cast relies on the block having been made by CreateModulatorSubRateParams.
    ProcessSubRateInternal(data, static_cast<ModulationProcessorSubRateParams*>(params), false, activeMask);
}

void ModulationProcessor::DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                                            int lane)
{
    // Keeps the lane within 0 to 3, so 6 becomes 2.
    lane &= 3;
    params->activeMask.SetLane(lane, -1);
    // A mask of this one lane, unlike activeMask, makes the initializing pass leave the stored
    // values of lanes already running from being reset.
    IntVectorBase laneMask(0);
    laneMask.SetLane(lane, -1);
    ProcessSubRateInternal(data, static_cast<ModulationProcessorSubRateParams*>(params), true, laneMask);
}

bool ModulationProcessor::IsValid(const ModulationSourceData* data) const
{
    // Depends on the source alone; the slots have no say, even if they would produce a value
    // without one.
    const ModulationSource* source = FindSource();
    return source != nullptr && source->HasValidValue(data);
}

void ModulationProcessor::Store(VelkProtocolMessage::ModulationProcessor& message) const
{
    mSource.StoreModulationSource(message.mutable_source());
    mProcessors.Store(*message.mutable_process());
}

void ModulationProcessor::Recall(const VelkProtocolMessage::ModulationProcessor& message)
{
    mSource.RecallModulationSource(message.source(), 0);
    // The old slots go first, so that new slot i lines up with message entry i. A message without
    // entries leaves an empty chain, which passes the source through.
    if(const int count = mProcessors.GetNumChildObjects(); count > 0)
        mProcessors.DeleteChildObjects(0, count, Internal);
    const int wanted = message.process_size();
    const int created = wanted > 0 ? mProcessors.CreateChildObjectsAt(-1, wanted, Internal) : 0;
    // Bounded by the number actually created, which may be less than wanted; entries beyond it are
    // not read.
    for(int i = 0; i < created; ++i)
        if(DynamicModulationProcess* slot = mProcessors.GetChild(i))
            slot->Recall(message.process(i));
}
} // namespace Orvane
