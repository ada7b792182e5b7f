#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"

namespace Orvane
{
ModulationProcessSmooth::ModulationProcessSmooth(int subRateModulo, const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessSmooth, ModulationProcessBase, false>(name),
      subRateModulo(subRateModulo)
{
}

ModulationProcessSmooth::~ModulationProcessSmooth() = default;

void ModulationProcessSmooth::Store(VelkProtocolMessage::ModulationProcessSmooth&) const {}

void ModulationProcessSmooth::Recall(const VelkProtocolMessage::ModulationProcessSmooth&) {}
} // namespace Orvane
