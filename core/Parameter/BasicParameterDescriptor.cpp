/*
 * Answers range, type, smoothing and modulation queries from members set up during construction.
 * Whether a parameter can be modulated has no flag of its own: it follows from the presence of the
 * owned intensity descriptor.
 */
#include "Parameter/BasicParameterDescriptor.h"

#include "Parameter/ModulationIntensityParameterDescriptor.h"

namespace Orvane
{
BasicParameterDescriptor::BasicParameterDescriptor(const char* name, int min, int max,
                                                   const ParameterTextConverter* text, ParameterType type,
                                                   const ParameterStorageConverter* storage, bool canModulate,
                                                   bool smooth)
    : IntParameterDescriptor(name, text, storage), min(min), max(max), smooth(smooth), parameterType(type)
{
    // Virtual calls made while this constructor runs do not reach a derived class. A class whose
    // own overrides matter passes false and calls the helper from its own body.
    if(canModulate)
        CreateModulationIntensityDescriptor();
}

// Defined here because the unique_ptr needs the complete intensity type to delete it, and the
// header only forward-declares that type.
BasicParameterDescriptor::~BasicParameterDescriptor() = default;

void BasicParameterDescriptor::CreateModulationIntensityDescriptor()
{
    // An intensity descriptor that already exists is kept, so a repeated call changes nothing.
    if(modulationIntensity == nullptr)
        modulationIntensity = std::make_unique<ModulationIntensityParameterDescriptor>(this, nullptr, nullptr, 0);
}

void BasicParameterDescriptor::SetModulationIntensityDescriptor(
    std::unique_ptr<ModulationIntensityParameterDescriptor> intensity)
{
    // Destroys the previous intensity descriptor; passing null makes CanModulate false.
    modulationIntensity = std::move(intensity);
}

int BasicParameterDescriptor::GetMinValue() const
{
    return min;
}

int BasicParameterDescriptor::GetMaxValue() const
{
    return max;
}

bool BasicParameterDescriptor::ShouldSmooth() const
{
    return smooth && parameterType == NumericInt;
}

ParameterDescriptor::ParameterType BasicParameterDescriptor::GetParameterType() const
{
    return parameterType;
}

bool BasicParameterDescriptor::CanModulate() const
{
    return modulationIntensity != nullptr;
}

const ParameterDescriptor* BasicParameterDescriptor::GetModulationIntensityDescriptor() const
{
    return modulationIntensity.get();
}
} // namespace Orvane
