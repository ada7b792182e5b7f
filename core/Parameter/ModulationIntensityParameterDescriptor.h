#pragma once
#include "Parameter/IntParameterDescriptor.h"

#include <string>

namespace Orvane
{
/** The descriptor of how strongly a modulation moves a parameter, derived from the descriptor of the parameter it
    modulates (the target): with the target's modulation range a ... b, an intensity spans a − b ... b − a, so that it
    can move the parameter across the whole range either way; the magnitude max(|a|, |b|) scales a normalised
    modulation sum onto the target's units. Named after the target, with " Modulation Intensity".

    Built by its target's constructor; Refresh() runs when the target's modulation range changed, before other
    threads read the new range. Otherwise any thread. */
class ModulationIntensityParameterDescriptor : public IntParameterDescriptor
{
public:
    /** Null converters take the target's. target must outlive this descriptor. */
    ModulationIntensityParameterDescriptor(const IntParameterDescriptor* target, const ParameterTextConverter* text,
                                           const ParameterStorageConverter* storage, int defaultValue);

    /** Recomputes the name and the range from the target, then notifies ParameterDescriptorChanged. */
    void Refresh();

    int GetMinValue() const override;
    int GetMaxValue() const override;
    int GetCoarseChangeMultiplier() const override; // the target's
    std::string GetUnitText() const override;       // the target's
    virtual int GetDefaultValue() const;

    const IntParameterDescriptor* GetTarget() const { return target; }
    unsigned int GetMagnitude() const { return magnitude; }
    double GetInverseMagnitude() const { return inverseMagnitude; } // 0 for a magnitude of 0
    float GetNormalizedMinimum() const { return normalizedMinimum; }
    float GetNormalizedMaximum() const { return normalizedMaximum; }

private:
    int minimum = 0;
    int maximum = 0;
    int defaultValue;
    const IntParameterDescriptor* target;
    unsigned int magnitude = 0;
    double inverseMagnitude = 0.0;
    float normalizedMinimum = 0.0f;
    float normalizedMaximum = 0.0f;
    std::string nameText; // the base's name points into it
};
} // namespace Orvane
