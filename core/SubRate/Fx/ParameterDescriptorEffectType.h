#pragma once
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"

namespace Orvane
{
/** "Effect Type": an effect slot's algorithm as its registration index (which may differ between builds), shown as
    the algorithm's name and stored as its id, so that a stored effect names its algorithm by id. An id no
    registered algorithm has reads back as 0 ("Off"). Values outside the registry are not valid: they show as the
    empty text and store the nil id. Built at start-up; the registry is reached on first use. Any thread once the
    algorithms are registered. */
class ParameterDescriptorEffectType : public IntParameterDescriptor
{
public:
    /** Index to id (the nil id for an empty entry or an index outside the registry) and id to index. */
    class StorageConverter : public ParameterStorageConverter
    {
    public:
        constexpr StorageConverter() = default;
        ParameterValue ConvertValueToStorage(const ParameterDescriptor& descriptor,
                                             const ParameterValue& value) const override;
        ParameterValue ConvertValueFromStorage(const ParameterDescriptor& descriptor,
                                               const ParameterValue& stored) const override;
    };

    ParameterDescriptorEffectType();

    int GetMinValue() const override;                // 0
    int GetMaxValue() const override;                // number of registered algorithms - 1, at least 0
    ParameterType GetParameterType() const override; // StringList
    int GetCoarseChangeMultiplier() const override { return 1; }
    /** An integer inside the range whose algorithm is not hidden. */
    bool IsValidValue(const ParameterValue& value) const override;
    /** The name of the algorithm at the index; the empty text outside the registry or for an empty entry. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** Through the storage converter without clipping, so that a value outside the registry stores the nil id. */
    ParameterValue ConvertValueToStorage(const ParameterValue& value) const override;

    static const StorageConverter sStorageConverter;
};

extern ParameterDescriptorEffectType ParamDescEffectType;
} // namespace Orvane
