/*
 * Builds a process with an empty name and leaves destruction to the base.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOff.h"

namespace Orvane
{
ModulationProcessOff::ModulationProcessOff() : ModulationProcessBase("") {}

ModulationProcessOff::~ModulationProcessOff() = default;
} // namespace Orvane
