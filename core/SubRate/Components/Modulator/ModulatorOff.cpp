/*
 * Passes modulo 1 to the base, whose empty ProcessSubRate leaves the outputs zero.
 */
#include "SubRate/Components/Modulator/ModulatorOff.h"

namespace Orvane
{
ModulatorOff::ModulatorOff() : ModulatorBase("Off", 1) {}

const char* ModulatorOff::GetModulatorTypeName() const
{
    return "Off";
}
} // namespace Orvane
