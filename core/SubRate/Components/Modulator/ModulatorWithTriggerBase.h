#pragma once
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/Modulator/ModulatorTrigger.h"
#include "Voice/Voice.h"

#include <memory>
#include <new>

namespace Orvane
{
/** The block of a triggered modulator: the base block and the trigger's lane state, zeroed at creation. Blocks of
    triggered modulators derive from it; one that adds lane fields hides ClearOwnLane and CopyLane with its own. */
struct alignas(16) ModulatorWithTriggerBaseSubRateParams : ModulatorBaseSubRateParams
{
    ModulatorTriggerSubRateParams trigger;

    void InitializeWithTrigger()
    {
        InitializeBase();
        trigger = ModulatorTriggerSubRateParams();
    }
    /** The modulator's own fields of a lane, cleared when the lane starts; none here. */
    void ClearOwnLane(int) {}
    /** The base fields of the lane, then the trigger's (masks as 0 or all bits). */
    void CopyLane(int to, int from, const ModulatorWithTriggerBaseSubRateParams& source)
    {
        ModulatorBaseSubRateParams::CopyLane(to, from, source);
        trigger.triggered.SetLane(to, source.trigger.triggered[from] != 0 ? -1 : 0);
        trigger.previousValue.SetLane(to, source.trigger.previousValue[from]);
        trigger.previousChannelFlag.SetLane(to, source.trigger.previousChannelFlag[from] != 0 ? -1 : 0);
    }
};

/** A modulator that starts per lane through its ModulatorTrigger child "Trigger" (its first child): at note-on,
    at a retrigger, or when a sub-rate test of the trigger fires. T is its block type, derived from
    ModulatorWithTriggerBaseSubRateParams and default-constructible in place.

    Threads: as ModulatorBase; the starts and Trigger run on the sub-rate thread. */
template <class T>
class ModulatorWithTriggerBase : public ModulatorBase
{
public:
    /** name is static; owner is the object whose modulation context the trigger's source uses (the slot). */
    ModulatorWithTriggerBase(const char* name, ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn,
                             bool hasTrigger)
        : ModulatorBase(name, subRateModulo)
    {
        if(!hasTrigger)
            return;
        mTrigger = std::make_unique<ModulatorTrigger>(owner, "Trigger", offerTriggerAtNoteOn);
        Object* child = mTrigger.get();
        AddChildObjects(&child, 1, -1);
    }

    ModulatorBaseSubRateParams* CreateModulatorSubRateParams(void* memory) override
    {
        T* params = new(memory) T();
        params->InitializeWithTrigger();
        return params;
    }

    /** Marks the lane triggered; modulators start their lane here. */
    virtual void Trigger(const ModulationSourceData*, T* params, int lane)
    {
        params->trigger.triggered.SetLane(lane, -1);
    }
    virtual void Trigger(const ModulationSourceData* data, T* params, int lane, bool /*retrigger*/)
    {
        Trigger(data, params, lane);
    }
    virtual void TriggerWithReferenceVoice(const ModulationSourceData*, T*, int, const T*, int) {}

    /** The lane becomes active with its outputs, trigger fields and own fields cleared; it triggers when the block
        always starts or the note-on test passes. */
    void DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* block, int lane) override
    {
        T* params = static_cast<T*>(block);
        params->activeMask.SetLane(lane, -1);
        for(auto& output : params->outputs)
        {
            output.value.SetLane(lane, 0.0f);
            output.second.SetLane(lane, 0.0f);
        }
        params->trigger.ClearLane(lane);
        params->ClearOwnLane(lane);
        InitializeTrigger(data, params, lane);
        if(params->alwaysStart || NoteOnShouldTrigger(data, lane))
            Trigger(data, params, lane, false);
    }

    /** Nothing is cleared: the lane continues from what the reference voice's block holds. */
    void StartProcessingWithReferenceVoice(const Voice* voice, ModulatorBaseSubRateParams* block,
                                           const ModulatorBaseSubRateParams* referenceBlock, int referenceLane,
                                           int variationIndex) override
    {
        T* params = static_cast<T*>(block);
        const ModulationSourceData* data = voice->GetModulationSourceData();
        const int lane = voice->GetLane();
        InitializeVoiceVariation(voice, params, variationIndex);
        params->activeMask.SetLane(lane, -1);
        InitializeTrigger(data, params, lane);
        if(NoteOnShouldTrigger(data, lane))
            TriggerWithReferenceVoice(data, params, lane, static_cast<const T*>(referenceBlock), referenceLane);
    }

    void Retrigger(const Voice* voice, ModulatorBaseSubRateParams* block, bool legato) override
    {
        if(legato)
            return;
        const ModulationSourceData* data = voice->GetModulationSourceData();
        if(NoteOnShouldTrigger(data, voice->GetLane()))
            Trigger(data, static_cast<T*>(block), voice->GetLane(), true);
    }

    void RetriggerWithReferenceVoice(const Voice* voice, ModulatorBaseSubRateParams* block,
                                     const ModulatorBaseSubRateParams* referenceBlock, int referenceLane,
                                     bool legato) override
    {
        if(legato)
            return;
        const ModulationSourceData* data = voice->GetModulationSourceData();
        if(NoteOnShouldTrigger(data, voice->GetLane()))
            TriggerWithReferenceVoice(data, static_cast<T*>(block), voice->GetLane(),
                                      static_cast<const T*>(referenceBlock), referenceLane);
    }

    /** Null for a modulator built without one. */
    ModulatorTrigger* GetTrigger() const { return mTrigger.get(); }

private:
    void InitializeTrigger(const ModulationSourceData* data, T* params, int lane) const
    {
        if(mTrigger != nullptr)
            mTrigger->Initialize(data, &params->trigger, lane);
    }
    bool NoteOnShouldTrigger(const ModulationSourceData* data, int lane) const
    {
        return mTrigger == nullptr || mTrigger->ProcessNoteOnShouldTrigger(data, lane);
    }

    std::unique_ptr<ModulatorTrigger> mTrigger;
};
} // namespace Orvane
