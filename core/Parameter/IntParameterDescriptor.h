#pragma once
#include "Parameter/ServerParameterDescriptor.h"

namespace Orvane
{
class ModulatableIntParameterBase;
class ModulationSourceData;
class ParameterStorageConverter;
class ParameterTextConverter;

/** An instrument-side descriptor of int values whose text and stored form come from a text converter and a
    storage converter. Values are clipped into GetMinValue() ... GetMaxValue() before they are shown or stored and
    after they are read from text or storage; a value of another kind counts as 0.
    Immutable after construction; any thread. */
class IntParameterDescriptor : public ServerParameterDescriptor
{
public:
    /** Null converters take the plain integer text and the storage that keeps the value as it is. name, text and
        storage must outlive the descriptor. */
    explicit IntParameterDescriptor(const char* name, const ParameterTextConverter* text = nullptr,
                                    const ParameterStorageConverter* storage = nullptr);

    void ClipValue(ParameterValue& value) const override;
    bool IsValidValue(const ParameterValue& value) const override;
    ParameterType GetParameterType() const override; // NumericInt
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    std::string ConvertValueToText(const ParameterValue& value) const override;
    int GetMaxTextLength() const override;
    std::string GetUnitText() const override;
    ParameterValue ConvertValueToStorage(const ParameterValue& value) const override;
    ParameterValue ConvertValueFromStorage(const ParameterValue& value) const override;

    /** The control position of the parameter's modulated value in voice lane `lane` (0 ... 3) of the voice vector
        whose modulation data is given. On the sub-rate thread. */
    virtual float GetValueWithModulationsAsControlPosition(const ModulatableIntParameterBase& parameter,
                                                           const ModulationSourceData* data, int lane) const;

    const ParameterTextConverter* GetTextConverter() const { return textConverter; }
    const ParameterStorageConverter* GetStorageConverter() const { return storageConverter; }

protected:
    // Set by the constructors of derived descriptors only; never null.
    const ParameterTextConverter* textConverter;
    const ParameterStorageConverter* storageConverter;
};
} // namespace Orvane
