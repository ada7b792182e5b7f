#pragma once
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"

namespace Orvane
{
/** "Patch Voice Type": a patch's voice model as its registry index (which may differ between builds), shown as the
    model's name and stored as the model's UUID, so that a stored program names its voice model by UUID. An unknown
    stored UUID reads back as 0, the Off model. Built at start-up; the registry is reached on first use. Any thread
    once the models are registered. */
class ParameterDescriptorPatchVoiceType : public IntParameterDescriptor
{
public:
    /** Index to UUID (the nil UUID for an empty entry; std::out_of_range beyond the registry) and UUID to index. */
    class StorageConverter : public ParameterStorageConverter
    {
    public:
        constexpr StorageConverter() = default;
        ParameterValue ConvertValueToStorage(const ParameterDescriptor& descriptor,
                                             const ParameterValue& value) const override;
        ParameterValue ConvertValueFromStorage(const ParameterDescriptor& descriptor,
                                               const ParameterValue& stored) const override;
    };

    ParameterDescriptorPatchVoiceType();

    int GetMaxValue() const override; // number of registered models - 1, at least 0
    /** The registry name of the model (0 for a value that is not an integer); std::out_of_range beyond the
        registry. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** The index of the model of that name (0 when none). */
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    /** Through the storage converter without clipping, so that an index beyond the registry raises. */
    ParameterValue ConvertValueToStorage(const ParameterValue& value) const override;

    static const StorageConverter sStorageConverter;
    static ParameterDescriptorPatchVoiceType sInstance;
};
} // namespace Orvane
