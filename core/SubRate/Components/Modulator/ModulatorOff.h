#pragma once
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** The modulator of an unused slot: named "Off", one silent output, the base block. Threads: as ModulatorBase. */
class ModulatorOff : public ModulatorBase
{
public:
    ModulatorOff();

    const char* GetModulatorTypeName() const override; // "Off"
};
} // namespace Orvane
