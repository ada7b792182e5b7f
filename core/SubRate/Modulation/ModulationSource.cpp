/*
 * Supplies the default answers of a modulation source with one output and no object of its own, so
 * that a derived source need only write GetValueVector. The two-vector form calls that override,
 * and the user counts do nothing.
 */
#include "SubRate/Modulation/ModulationSource.h"

namespace Orvane
{
// Indexed by category number from 0; ModulationSourceCategoryAll is -1 and has no entry, so an
// index must be range-checked before it is used here.
const char* const ModulationSourceCategoryNames[kNumModulationSourceCategories] = {"Off", "EG", "LFO", "KeyTrack",
                                                                                   "Other"};

ModulationValue<FloatVectorBase> ModulationSource::GetModulationValueVector(const ModulationSourceData* data,
                                                                            int outputIndex) const
{
    return {GetValueVector(data, outputIndex), FloatVectorBase()};
}

bool ModulationSource::HasValidValue(const ModulationSourceData*) const
{
    return true;
}

bool ModulationSource::HasOutputIndex(int outputIndex) const
{
    return outputIndex == 0;
}

std::string ModulationSource::GetModulatorName(ModulationSourceId) const
{
    return name;
}

ModulationSourceCategory ModulationSource::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryOther;
}

Object* ModulationSource::GetObject() const
{
    return nullptr;
}

void ModulationSource::IncrementModulatorReferenceCount(ModulationSourceSelector*) const {}
void ModulationSource::DecrementModulatorReferenceCount(ModulationSourceSelector*) const {}
void ModulationSource::IncrementUsedAsBuiltInModulation() const {}
void ModulationSource::DecrementUsedAsBuiltInModulation() const {}
} // namespace Orvane
