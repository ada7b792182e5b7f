#pragma once
#include "Util/SparseSet.h"

#include <google/protobuf/repeated_field.h>

#include <algorithm>
#include <vector>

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
        inverted pairs add nothing, unsorted or overlapping pairs are merged. The set is emptied first. Ascending
        pairs are appended in one pass; any other order is sorted and merged first, so that reading stays
        O(n log n) in the number of pairs at worst. */
    template <typename T, typename U>
    static void ReadSparseSet(const google::protobuf::RepeatedField<U>& field, SparseSet<T>& set)
    {
        set.Clear();
        for(int i = 0; i + 1 < field.size(); i += 2)
        {
            const T start = (T) field.Get(i);
            const Range<T> range{start, std::max(start, (T) field.Get(i + 1))};
            if(range.IsEmpty())
                continue;
            const int numRanges = set.GetNumRanges();
            if(numRanges > 0 && range.start < set.GetRange(numRanges - 1).end)
            {
                ReadUnsortedSparseSet(field, set);
                return;
            }
            set.AddRange(range); // appends
        }
    }

private:
    // The union of the field's pairs, whatever their order: sorted by start, merged, then appended.
    template <typename T, typename U>
    static void ReadUnsortedSparseSet(const google::protobuf::RepeatedField<U>& field, SparseSet<T>& set)
    {
        std::vector<Range<T>> ranges;
        ranges.reserve((size_t) field.size() / 2);
        for(int i = 0; i + 1 < field.size(); i += 2)
        {
            const T start = (T) field.Get(i);
            const Range<T> range{start, std::max(start, (T) field.Get(i + 1))};
            if(!range.IsEmpty())
                ranges.push_back(range);
        }
        std::sort(ranges.begin(), ranges.end(), [](const Range<T>& a, const Range<T>& b) { return a.start < b.start; });
        set.Clear();
        Range<T> pending{};
        bool hasPending = false;
        for(const Range<T>& range : ranges)
        {
            if(hasPending && range.start <= pending.end)
            {
                pending.end = std::max(pending.end, range.end);
                continue;
            }
            if(hasPending)
                set.AddRange(pending);
            pending = range;
            hasPending = true;
        }
        if(hasPending)
            set.AddRange(pending);
    }
};

extern template void ProtobufUtil::CopySparseSet<int32_t, int32_t>(const SparseSet<int32_t>&,
                                                                   google::protobuf::RepeatedField<int32_t>*);
extern template void ProtobufUtil::CopySparseSet<int64_t, int64_t>(const SparseSet<int64_t>&,
                                                                   google::protobuf::RepeatedField<int64_t>*);
} // namespace Orvane
