#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.h"

namespace Orvane
{
ModulationProcessGate::ModulationProcessGate(ServerObject* owner, const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessGate, ModulationProcessBase, false>(name), owner(owner)
{
}

ModulationProcessGate::~ModulationProcessGate() = default;

void ModulationProcessGate::Store(VelkProtocolMessage::ModulationProcessGate&) const {}

void ModulationProcessGate::Recall(const VelkProtocolMessage::ModulationProcessGate&) {}
} // namespace Orvane
