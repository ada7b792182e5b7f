#include "SubRate/Components/Modulator/EG/GeneralEG.h"

namespace Orvane
{
GeneralEG::GeneralEG(ServerObject*, int subRateModulo, bool, const char* kindName, bool, bool)
    : ModulatorBase("", subRateModulo), typeName(kindName)
{
}

GeneralEG::~GeneralEG() = default;

const char* GeneralEG::GetModulatorTypeName() const
{
    return typeName;
}

ModulationSourceCategory GeneralEG::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryEG;
}

// The least form has no fields of its own to write or read.
void GeneralEG::Store(VelkProtocolMessage::EG&) const {}

void GeneralEG::Recall(const VelkProtocolMessage::EG&) {}
} // namespace Orvane
