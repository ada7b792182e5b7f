#pragma once

namespace Orvane
{
/** What a process slot reads of the modulation processor that owns its group (the slot's grandparent): the
    processor's sub-rate modulo, which the smooth process takes. The processor implements it. */
class ModulationProcessOwner
{
public:
    virtual ~ModulationProcessOwner() = default;

    virtual int GetSubRateModulo() const = 0; // the processor runs once every that many sub-rate ticks
};
} // namespace Orvane
