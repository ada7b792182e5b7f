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
    virtual const char* GetModulatorTypeName() const = 0;
    virtual const char* GetAbbreviatedModulatorTypeName() const;          // the type name
    virtual ModulationSourceCategory GetModulationSourceCategory() const; // Other
    virtual bool IsValid(const ModulationSourceData* data) const;         // true
    virtual bool HasOutput(int index) const;                              // index 0 only
    virtual std::string GetOutputName(int index) const;                   // empty
    virtual void IncrementUsedAsBuiltInModulation();
    virtual void DecrementUsedAsBuiltInModulation();
    /** Prepares a block for running; nothing here. */
    virtual void DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* params, bool flag);

    int GetSubRateModulo() const { return mSubRateModulo; }
    int GetNumUsesAsBuiltInModulation() const { return mUsedAsBuiltInModulation.load(); }

private:
    int32_t mSubRateModulo;
    std::atomic<int32_t> mUsedAsBuiltInModulation{0};
};
} // namespace Orvane
