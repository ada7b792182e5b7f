#pragma once
#include "Object/ServerObject.h"
#include "SubRate/Modulation/ModulationSource.h"
#include "Util/FloatVectorBase.h"
#include "Util/IntVectorBase.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Orvane
{
class ModulationSourceData;
class Voice;

/** The state block of a modulator for one voice vector (or for one common modulator slot): a 32-byte head (the
    always-start flag, two words, the active mask), the four outputs as value and second vector each, and the
    random state (four 32-bit words and a further seed). Built in memory the engine provides; never freed on its
    own. Threads: written by the sub-rate thread while the modulator runs. */
struct alignas(16) ModulatorBaseSubRateParams
{
    bool alwaysStart;
    int32_t headWords[2];
    IntVectorBase activeMask; // a lane runs while all of its bits are set
    ModulationValue<FloatVectorBase> outputs[4];
    uint32_t randomState[4];
    uint32_t secondSeed;

    /** Builds the base block in memory (16-byte aligned, at least sizeof bytes): flag false, words, mask and
        outputs zero, the random state seeded from the block's address and the processor's cycle counter. */
    static ModulatorBaseSubRateParams* Create(void* memory);
    /** The same for a block already constructed in place (derived blocks call it from their own Create). */
    void InitializeBase();
    /** Copies lane from of source into lane to: the active mask (as 0 or all bits), both output vectors of every
        output and the lane's random state; the further seed stays. */
    void CopyLane(int to, int from, const ModulatorBaseSubRateParams& source);

    /** The counter whose low 32 bits seed new blocks; the processor's time-stamp counter unless replaced (tests
        fix it so that random draws repeat). Any thread; set it while no block is being built. */
    using CycleCounterFunction = uint32_t (*)();
    static void SetCycleCounter(CycleCounterFunction counter); // null restores the time-stamp counter
    static uint32_t ReadCycleCounter();
};
static_assert(offsetof(ModulatorBaseSubRateParams, outputs) == 32, "the outputs follow a 32-byte head");

/** A modulator: the inner object of a modulator slot, one kind per class. Keeps its sub-rate modulo (it runs once
    every that many sub-rate ticks) and how often it serves as a built-in modulation. This is the least form the
    slot needs; each kind's own behaviour is added by its class behind the same constructor.

    Threads: construction, names and storage on the editing thread; the block and DoStartProcessing on the sub-rate
    thread (or before the owner activates the slot). */
class ModulatorBase : public ServerObject
{
public:
    ModulatorBase(const char* name, int subRateModulo);
    ~ModulatorBase() override;

    /** Builds this kind's block in memory (16-byte aligned, large enough for the kind) and returns it. The base
        builds a ModulatorBaseSubRateParams. */
    virtual ModulatorBaseSubRateParams* CreateModulatorSubRateParams(void* memory);
    /** Gives back what a block built by this modulator holds outside itself, before the block is dropped or
        rebuilt; nothing here. On the sub-rate thread (or while the block's owner is not active). */
    virtual void ReleaseModulatorSubRateParams(ModulatorBaseSubRateParams* params);
    virtual const char* GetModulatorTypeName() const = 0;
    virtual const char* GetAbbreviatedModulatorTypeName() const;          // the type name
    virtual ModulationSourceCategory GetModulationSourceCategory() const; // Other
    virtual bool IsPolyphonicModulator() const;                           // false
    virtual bool VoiceModulatorUsingPatchMode() const;                    // false
    /** One tick of the modulator for the lanes of activeMask; nothing here. */
    virtual void ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                                IntVectorBase activeMask);
    virtual bool StartProcessingWantsReferenceVoice(const Voice* voice) const; // false
    /** InitializeVoiceVariation, then the voice's lane becomes active. */
    virtual void StartProcessingWithReferenceVoice(const Voice* voice, ModulatorBaseSubRateParams* params,
                                                   const ModulatorBaseSubRateParams* referenceParams, int referenceLane,
                                                   int variationIndex);
    virtual void ProcessNoteOff(const Voice* voice, ModulatorBaseSubRateParams* params); // once per released note
    virtual void Retrigger(const Voice* voice, ModulatorBaseSubRateParams* params, bool legato);
    virtual void RetriggerWithReferenceVoice(const Voice* voice, ModulatorBaseSubRateParams* params,
                                             const ModulatorBaseSubRateParams* referenceParams, int referenceLane,
                                             bool legato);
    virtual void NotifyPatchProcessNoteOn(const ModulationSourceData* data, ModulatorBaseSubRateParams* params);
    virtual bool IsValid(const ModulationSourceData* data) const; // true
    virtual bool HasOutput(int index) const;                      // index 0 only
    virtual std::string GetOutputName(int index) const;           // empty
    virtual int GetSubRateCost() const;                           // 1000 per voice vector
    virtual void IncrementUsedAsBuiltInModulation();
    virtual void DecrementUsedAsBuiltInModulation();
    virtual void InitializeVoiceVariation(const Voice* voice, ModulatorBaseSubRateParams* params,
                                          int variationIndex); // nothing
    /** Starts lane (0 ... 3) of a block; nothing here. */
    virtual void DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* params, int lane);

    int GetSubRateModulo() const { return mSubRateModulo; }
    int GetNumUsesAsBuiltInModulation() const { return mUsedAsBuiltInModulation.load(); }

private:
    int32_t mSubRateModulo;
    std::atomic<int32_t> mUsedAsBuiltInModulation{0};
};
} // namespace Orvane
