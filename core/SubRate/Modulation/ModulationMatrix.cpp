#include "SubRate/Modulation/ModulationMatrix.h"

namespace Orvane
{
ModulationMatrix::ModulationMatrix(const char* name) : ServerObject(name) {}

ModulationMatrix::~ModulationMatrix()
{
    HandleObjectDestruction();
}

bool ModulationMatrix::RegisterModulation(Modulation*)
{
    return true;
}

bool ModulationMatrix::RegisterSourceSelector(ModulationSourceSelector*, ModulationContext*)
{
    return true;
}
} // namespace Orvane
