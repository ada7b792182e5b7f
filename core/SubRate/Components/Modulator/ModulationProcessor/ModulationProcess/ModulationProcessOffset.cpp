#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"

namespace Orvane
{
ModulationProcessOffset::ModulationProcessOffset(const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessOffset, ModulationProcessBase, false>(name)
{
}

ModulationProcessOffset::~ModulationProcessOffset() = default;

void ModulationProcessOffset::Store(VelkProtocolMessage::ModulationProcessOffset&) const {}

void ModulationProcessOffset::Recall(const VelkProtocolMessage::ModulationProcessOffset&) {}
} // namespace Orvane
