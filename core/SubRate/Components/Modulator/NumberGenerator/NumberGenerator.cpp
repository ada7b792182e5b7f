#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.h"

namespace Orvane
{
NumberGenerator::NumberGenerator(ServerObject*) : ModulatorBase("", 1) {}

NumberGenerator::~NumberGenerator() = default;

const char* NumberGenerator::GetModulatorTypeName() const
{
    return "Number Generator";
}

const char* NumberGenerator::GetAbbreviatedModulatorTypeName() const
{
    return "Num Generator";
}

ModulationSourceCategory NumberGenerator::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryOther;
}

// The least form has no fields of its own to write or read.
void NumberGenerator::Store(VelkProtocolMessage::NumberGenerator&) const {}

void NumberGenerator::Recall(const VelkProtocolMessage::NumberGenerator&) {}
} // namespace Orvane
