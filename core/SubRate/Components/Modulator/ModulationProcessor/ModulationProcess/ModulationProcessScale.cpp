#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"

namespace Orvane
{
ModulationProcessScale::ModulationProcessScale(ServerObject* owner, const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessScale, ModulationProcessBase, false>(name),
      owner(owner)
{
}

ModulationProcessScale::~ModulationProcessScale() = default;

void ModulationProcessScale::Store(VelkProtocolMessage::ModulationProcessScale&) const {}

void ModulationProcessScale::Recall(const VelkProtocolMessage::ModulationProcessScale&) {}
} // namespace Orvane
