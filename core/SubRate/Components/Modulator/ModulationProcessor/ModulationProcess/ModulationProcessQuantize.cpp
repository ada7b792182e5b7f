#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.h"

namespace Orvane
{
ModulationProcessQuantize::ModulationProcessQuantize(const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessQuantize, ModulationProcessBase, false>(name)
{
}

ModulationProcessQuantize::~ModulationProcessQuantize() = default;

void ModulationProcessQuantize::Store(VelkProtocolMessage::ModulationProcessQuantize&) const {}

void ModulationProcessQuantize::Recall(const VelkProtocolMessage::ModulationProcessQuantize&) {}
} // namespace Orvane
