#pragma once

#include "Parameter/ParameterStorageConverter.h"

#include <array>
#include <cstdint>

namespace Orvane
{
/** Stores an internal enumeration, whose numbers are a descriptor's int values, as the numbers of a schema
    enumeration: entry i of the table is the schema number stored for internal value i. A stored number that is
    not in the table reads back as Default. Built once (usually as a static), then only read: any thread. */
template <typename SchemaEnum, typename InternalEnum, int Count, InternalEnum Default>
class TableMappingStorageConverter : public ParameterStorageConverter
{
    static_assert(Count > 0 && (int) Default >= 0 && (int) Default < Count, "Default must be an entry of the table");

public:
    explicit constexpr TableMappingStorageConverter(const std::array<SchemaEnum, Count>& entries)
    {
        for(int i = 0; i < Count; ++i)
            table[i] = (int32_t) entries[i];
    }

    /** The schema number of the int value (another kind counts as 0); a value outside the table, which a
        descriptor's clipping should have prevented, is stored as Default's number. */
    ParameterValue ConvertValueToStorage(const ParameterDescriptor&, const ParameterValue& value) const override
    {
        int32_t index = value.GetInt32();
        if(index < 0 || index >= Count)
            index = (int32_t) Default;
        return ParameterValue::Int32(table[index]);
    }

    /** The first internal value whose schema number is the stored int (another kind counts as 0); Default when
        no entry matches. */
    ParameterValue ConvertValueFromStorage(const ParameterDescriptor&, const ParameterValue& stored) const override
    {
        const int32_t number = stored.GetInt32();
        for(int i = 0; i < Count; ++i)
            if(table[i] == number)
                return ParameterValue::Int32(i);
        return ParameterValue::Int32((int32_t) Default);
    }

protected:
    std::array<int32_t, Count> table{};
};
} // namespace Orvane
