#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

#include <new>

namespace Orvane
{
void ModulationProcessBaseSubRateParams::CopyLane(int, int, const ModulationProcessBaseSubRateParams&) {}

ModulationProcessBaseSubRateParams* ModulationProcessBase::CreateProcessSubRateParams(void* memory) const
{
    return new(memory) ModulationProcessBaseSubRateParams();
}
} // namespace Orvane
