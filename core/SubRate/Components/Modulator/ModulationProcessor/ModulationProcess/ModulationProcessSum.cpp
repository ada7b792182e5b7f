#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.h"

namespace Orvane
{
ModulationProcessSum::ModulationProcessSum(ServerObject* owner, const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessSum, ModulationProcessBase, false>(name), owner(owner)
{
}

ModulationProcessSum::~ModulationProcessSum() = default;

void ModulationProcessSum::Store(VelkProtocolMessage::ModulationProcessSum&) const {}

void ModulationProcessSum::Recall(const VelkProtocolMessage::ModulationProcessSum&) {}
} // namespace Orvane
