#include "SubRate/Components/Modulator/EG/AdsrEG.h"

namespace Orvane
{
AdsrEG::AdsrEG(ServerObject*, int subRateModulo, bool, const char* kindName, bool)
    : ModulatorBase("", subRateModulo), typeName(kindName)
{
}

AdsrEG::~AdsrEG() = default;

const char* AdsrEG::GetModulatorTypeName() const
{
    return typeName;
}

ModulationSourceCategory AdsrEG::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryEG;
}

// The least form has no fields of its own to write or read.
void AdsrEG::Store(VelkProtocolMessage::ADSR&) const {}

void AdsrEG::Recall(const VelkProtocolMessage::ADSR&) {}
} // namespace Orvane
