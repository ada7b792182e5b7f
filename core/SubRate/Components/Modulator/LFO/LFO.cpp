#include "SubRate/Components/Modulator/LFO/LFO.h"

namespace Orvane
{
LFO::LFO(ServerObject*, int subRateModulo, bool) : ModulatorBase("", subRateModulo) {}

LFO::~LFO() = default;

const char* LFO::GetModulatorTypeName() const
{
    return "LFO";
}

ModulationSourceCategory LFO::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryLFO;
}

// The least form has no fields of its own to write or read.
void LFO::Store(VelkProtocolMessage::LFO&) const {}

void LFO::Recall(const VelkProtocolMessage::LFO&) {}
} // namespace Orvane
