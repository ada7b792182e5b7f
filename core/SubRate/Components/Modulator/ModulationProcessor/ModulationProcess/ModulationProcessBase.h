#pragma once
#include "Object/ServerObject.h"
#include "SubRate/Modulation/ModulationSource.h"
#include "Util/FloatVectorBase.h"
#include "Util/IntVectorBase.h"

#include <cstdint>

namespace Orvane
{
class ModulationSourceData;
class ModulationSourceSelector;

/** The per-lane state of one process in a modulation processor's state block, built in place in storage the
    processor provides. The base holds no state of its own. Used on the sub-rate thread. */
class ModulationProcessBaseSubRateParams
{
public:
    virtual ~ModulationProcessBaseSubRateParams() = default;

    /** Copies lane sourceLane of source into lane `lane`; nothing here. source is of the same class. */
    virtual void CopyLane(int lane, int sourceLane, const ModulationProcessBaseSubRateParams& source);

private:
    [[maybe_unused]] int32_t reserved = 0;
};

/** One link of a modulation processor's chain: the inner object of a process slot (DynamicModulationProcess). It
    takes the value of the previous link (four voice lanes) and gives the next one.

    Threads: parameters change on editing threads, between ticks while the processor runs (its slot then pauses or
    its edits run as sub-rate transactions); the state block is built and used on the sub-rate thread, where nothing
    here allocates or locks. */
class ModulationProcessBase : public ServerObject
{
public:
    using ServerObject::ServerObject;

    /** Storage every process's state fits in. */
    static constexpr size_t kMaxSubRateParamsSize = 48;

    /** Builds the process's state in memory (kMaxSubRateParamsSize bytes, 16-byte aligned) and returns it; the base
        builds a plain ModulationProcessBaseSubRateParams. */
    virtual ModulationProcessBaseSubRateParams* CreateProcessSubRateParams(void* memory) const;
    /** (Re)starts the state of the lanes of mask (all bits set) from the input value; nothing here. */
    virtual void Initialize(FloatVectorBase value, const ModulationSourceData* data,
                            ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const;
    /** The output of the four lanes for the input value; the input itself here. */
    virtual FloatVectorBase Calculate(FloatVectorBase value, const ModulationSourceData* data,
                                      ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const;
    /** Whether the process reads a source that belongs to the voice; false here. */
    virtual bool UsesVoiceModulationSource() const;

    /** Source ids 309 ... 313 and 707 ... 962: the voice's own sources. */
    static bool IsVoiceModulationSourceId(ModulationSourceId id);

protected:
    /** The selected source's value in the four lanes (its output index from the id); 0 without a source. */
    static FloatVectorBase GetSourceValue(const ModulationSourceSelector& selector, const ModulationSourceData* data);
    /** Registers a selector of this process with the matrix of its modulation context (when there is one). */
    static void RegisterSourceSelector(ModulationSourceSelector& selector);
    /** Takes the member parameters out of the child list; process destructors call it first. */
    void RemoveMemberChildren();
};

/** A state of one value of type T per lane; CopyLane copies the lane's value. */
template <class T>
class ModulationProcessLaneState : public ModulationProcessBaseSubRateParams
{
public:
    void CopyLane(int lane, int sourceLane, const ModulationProcessBaseSubRateParams& source) override
    {
        lanes[lane & 3] = static_cast<const ModulationProcessLaneState&>(source).lanes[sourceLane & 3];
    }

    alignas(16) T lanes[4]{};
};
} // namespace Orvane
