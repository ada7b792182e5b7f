#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"

namespace Orvane
{
ModulationProcessor::ModulationProcessor(ServerObject*, int subRateModulo) : ModulatorBase("", subRateModulo) {}

ModulationProcessor::~ModulationProcessor() = default;

const char* ModulationProcessor::GetModulatorTypeName() const
{
    return "Modulation Processor";
}

const char* ModulationProcessor::GetAbbreviatedModulatorTypeName() const
{
    return "Mod Processor";
}

ModulationSourceCategory ModulationProcessor::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryOther;
}

// The least form has no fields of its own to write or read.
void ModulationProcessor::Store(VelkProtocolMessage::ModulationProcessor&) const {}

void ModulationProcessor::Recall(const VelkProtocolMessage::ModulationProcessor&) {}
} // namespace Orvane
