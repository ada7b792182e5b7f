#pragma once
#include "Util/SparseSet.h"

#include <google/protobuf/repeated_field.h>

#include <algorithm>

namespace Orvane
{
/** Helpers between our own types and protobuf fields. Stateless; any thread. */
class ProtobufUtil
{
public:
    /** Writes the set's wire form into the field, replacing its contents: start and end of every range in
        ascending order. */
    template <typename T, typename U>
    static void CopySparseSet(const SparseSet<T>& set, google::protobuf::RepeatedField<U>* field)
    {
        field->Clear();
        field->Reserve(set.GetNumRanges() * 2);
        for(int k = 0; k < set.GetNumRanges(); ++k)
        {
            const Range<T> range = set.GetRange(k);
            field->Add((U) range.start);
            field->Add((U) std::max(range.start, range.end));
        }
    }

    /** Rebuilds a set from its wire form: pairs (start, end); a trailing odd element is ignored, empty or
        inverted pairs add nothing, unsorted or overlapping pairs are merged. The set is emptied first. */
    template <typename T, typename U>
    static void ReadSparseSet(const google::protobuf::RepeatedField<U>& field, SparseSet<T>& set)
    {
        set.Clear();
        for(int i = 0; i + 1 < field.size(); i += 2)
        {
            const T start = (T) field.Get(i);
            set.AddRange({start, std::max(start, (T) field.Get(i + 1))});
        }
    }
};

extern template void ProtobufUtil::CopySparseSet<int32_t, int32_t>(const SparseSet<int32_t>&,
                                                                   google::protobuf::RepeatedField<int32_t>*);
extern template void ProtobufUtil::CopySparseSet<int64_t, int64_t>(const SparseSet<int64_t>&,
                                                                   google::protobuf::RepeatedField<int64_t>*);
} // namespace Orvane
