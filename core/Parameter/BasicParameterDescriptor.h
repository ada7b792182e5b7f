#pragma once
#include "Parameter/IntParameterDescriptor.h"

#include <memory>

namespace Orvane
{
class ModulationIntensityParameterDescriptor;

/** An int descriptor with a fixed minimum, maximum and parameter type, whether value changes are smoothed, and,
    when the parameter can be modulated, the descriptor of its modulation intensity, which it owns. The concrete
    layer of most engine descriptors. Immutable after construction; any thread. */
class BasicParameterDescriptor : public IntParameterDescriptor
{
public:
    /** With canModulate an intensity descriptor is made that takes over this descriptor's converters. */
    BasicParameterDescriptor(const char* name, int min, int max, const ParameterTextConverter* text, ParameterType type,
                             const ParameterStorageConverter* storage, bool canModulate, bool smooth);
    ~BasicParameterDescriptor() override;

    int GetMinValue() const override;
    int GetMaxValue() const override;
    bool ShouldSmooth() const override; // smooth set and the type NumericInt
    ParameterType GetParameterType() const override;
    bool CanModulate() const override; // whether the intensity descriptor exists
    const ParameterDescriptor* GetModulationIntensityDescriptor() const override;

    const ModulationIntensityParameterDescriptor* GetModulationIntensity() const { return modulationIntensity.get(); }

protected:
    /** For descriptors that set their converters or range in their own constructor body: makes the intensity
        descriptor (when there is none) from the state at the time of the call, so that the overrides of the
        calling constructor's class apply. */
    void CreateModulationIntensityDescriptor();
    void SetModulationIntensityDescriptor(std::unique_ptr<ModulationIntensityParameterDescriptor> intensity);

    int32_t min;
    int32_t max;
    bool smooth;
    std::unique_ptr<ModulationIntensityParameterDescriptor> modulationIntensity;
    ParameterType parameterType;
};

/** The class of plain integer parameters. */
class IntegerParameterDescriptor : public BasicParameterDescriptor
{
public:
    using BasicParameterDescriptor::BasicParameterDescriptor;
};
} // namespace Orvane
