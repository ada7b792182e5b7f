#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.h"

namespace Orvane
{
ModulationProcessShape::ModulationProcessShape(const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessShape, ModulationProcessBase, false>(name)
{
}

ModulationProcessShape::~ModulationProcessShape() = default;

void ModulationProcessShape::Store(VelkProtocolMessage::ModulationProcessShape&) const {}

void ModulationProcessShape::Recall(const VelkProtocolMessage::ModulationProcessShape&) {}
} // namespace Orvane
