#include "SubRate/Components/Modulator/EG/AnalogAdsr.h"

namespace Orvane
{
AnalogAdsr::AnalogAdsr(ServerObject*, bool, const char* kindName, bool) : ModulatorBase("", 1), typeName(kindName) {}

AnalogAdsr::~AnalogAdsr() = default;

const char* AnalogAdsr::GetModulatorTypeName() const
{
    return typeName;
}

ModulationSourceCategory AnalogAdsr::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryEG;
}

// The least form has no fields of its own to write or read.
void AnalogAdsr::Store(VelkProtocolMessage::ADSR&) const {}

void AnalogAdsr::Recall(const VelkProtocolMessage::ADSR&) {}
} // namespace Orvane
