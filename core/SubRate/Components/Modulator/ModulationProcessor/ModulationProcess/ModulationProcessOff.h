#pragma once
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

namespace Orvane
{
/** The process of an Off slot: no parameters, the base state block. */
class ModulationProcessOff : public ModulationProcessBase
{
public:
    ModulationProcessOff();
    ~ModulationProcessOff() override;
};
} // namespace Orvane
