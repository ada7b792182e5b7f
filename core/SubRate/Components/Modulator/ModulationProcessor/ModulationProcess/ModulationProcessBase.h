#pragma once
#include "Object/ServerObject.h"

#include <cstdint>

namespace Orvane
{
/** The per-lane state of one process in a modulation processor's state block, built in place in storage the
    processor provides. The base holds no state of its own. Used on the sub-rate thread. */
class ModulationProcessBaseSubRateParams
{
public:
    virtual ~ModulationProcessBaseSubRateParams() = default;

    /** Copies lane sourceLane of source into lane `lane`; nothing here. */
    virtual void CopyLane(int lane, int sourceLane, const ModulationProcessBaseSubRateParams& source);

private:
    [[maybe_unused]] int32_t reserved = 0;
};

/** One link of a modulation processor's chain: the inner object of a process slot (DynamicModulationProcess).
    Threads: parameters change on editing threads; the state block is built and used on the sub-rate thread. */
class ModulationProcessBase : public ServerObject
{
public:
    using ServerObject::ServerObject;

    /** Builds the process's state in memory (at least the size of the process's state class, suitably aligned) and
        returns it; the base builds a plain ModulationProcessBaseSubRateParams. */
    virtual ModulationProcessBaseSubRateParams* CreateProcessSubRateParams(void* memory) const;
};
} // namespace Orvane
