#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace Orvane
{

/** A half-open range [start, end) of integers; empty when start >= end. */
template <typename T>
struct Range
{
    T start = 0;
    T end = 0;

    bool IsEmpty() const { return start >= end; }
    bool operator==(const Range&) const = default;
};

/** A set of integers stored as a sorted list of half-open ranges, so a run of consecutive values costs two numbers.
    The boundary list b0, e0, b1, e1, ... always has an even count and is strictly increasing (ranges neither
    overlap nor touch). Instances for 32-bit (view indexes) and 64-bit (database row ids) values.
    A plain value type: no locking, copies are independent. */
template <typename T>
class SparseSet
{
public:
    void Clear() { boundaries.clear(); }
    bool IsEmpty() const { return boundaries.empty(); }

    bool Contains(T value) const
    {
        const auto found = std::upper_bound(boundaries.begin(), boundaries.end(), value);
        return found != boundaries.end() && ((found - boundaries.begin()) & 1) != 0;
    }

    // The number of values; the largest T when there are more (a set as wide as the whole type).
    T Size() const
    {
        using Count = std::make_unsigned_t<T>;
        const Count most = (Count) std::numeric_limits<T>::max();
        Count total = 0;
        for(size_t i = 0; i + 1 < boundaries.size(); i += 2)
        {
            const Count length = (Count) boundaries[i + 1] - (Count) boundaries[i]; // end > start: no wrap
            if(length > most - total)
                return std::numeric_limits<T>::max();
            total += length;
        }
        return (T) total;
    }

    // The value at the index in ascending order; 0 when the index is negative or not below the size.
    T GetValue(T index) const
    {
        if(index < 0)
            return 0;
        // Unsigned: a range may be wider than the largest T (from the lowest value up to the largest).
        using Count = std::make_unsigned_t<T>;
        Count left = (Count) index;
        for(size_t i = 0; i + 1 < boundaries.size(); i += 2)
        {
            const Count length = (Count) boundaries[i + 1] - (Count) boundaries[i];
            if(left < length)
                return (T) ((Count) boundaries[i] + left);
            left -= length;
        }
        return 0;
    }

    int GetNumRanges() const { return (int) (boundaries.size() / 2); }

    // Precondition: 0 <= k < GetNumRanges().
    Range<T> GetRange(int k) const { return {boundaries[(size_t) k * 2], boundaries[(size_t) k * 2 + 1]}; }

    void AddRange(Range<T> range)
    {
        if(range.IsEmpty())
            return;
        // At or beyond the last boundary: appended (or the last range extended) in constant time.
        if(boundaries.empty() || range.start > boundaries.back())
        {
            boundaries.push_back(range.start);
            boundaries.push_back(range.end);
            return;
        }
        if(range.start == boundaries.back())
        {
            boundaries.back() = range.end;
            return;
        }
        RemoveRange(range);
        InsertSorted(range.start);
        InsertSorted(range.end);
        Simplify();
    }

    void RemoveRange(Range<T> range)
    {
        if(range.IsEmpty() || boundaries.empty() || range.start >= boundaries.back() || boundaries.front() >= range.end)
            return;

        // The first boundary at or above start being an end means start - 1 is in the set.
        const auto firstAtStart = std::lower_bound(boundaries.begin(), boundaries.end(), range.start);
        const bool onAtStart = ((firstAtStart - boundaries.begin()) & 1) != 0;
        const T lastValue = std::min(range.end, boundaries.back());
        const bool onAtEnd = Contains(lastValue);

        const auto eraseEnd = std::upper_bound(boundaries.begin(), boundaries.end(), lastValue);
        const auto eraseBegin = std::lower_bound(boundaries.begin(), eraseEnd, range.start);
        boundaries.erase(eraseBegin, eraseEnd);

        if(onAtStart)
            InsertSorted(range.start);
        if(onAtEnd)
            InsertSorted(lastValue);
        Simplify();
    }

    // Adds one value; appending is constant time when values arrive in ascending order. The largest T is never
    // held (no half-open range ends past it): adding it adds nothing.
    void AddSortedValue(T value)
    {
        if(value == std::numeric_limits<T>::max())
            return;
        if(!boundaries.empty() && boundaries.back() == value)
            boundaries.back() = value + 1;
        else if(!boundaries.empty() && boundaries.back() > value)
            AddRange({value, (T) (value + 1)});
        else
        {
            boundaries.push_back(value);
            boundaries.push_back(value + 1);
        }
    }

    bool operator==(const SparseSet&) const = default;

    // The boundary list b0, e0, b1, e1, ...
    const std::vector<T>& GetBoundaries() const { return boundaries; }

private:
    void InsertSorted(T value)
    {
        boundaries.insert(std::upper_bound(boundaries.begin(), boundaries.end(), value), value);
    }

    // Removes every pair of equal neighbours, which merges ranges that touch.
    void Simplify()
    {
        for(size_t i = boundaries.size(); i >= 2;)
        {
            if(boundaries[i - 1] == boundaries[i - 2])
            {
                boundaries.erase(boundaries.begin() + (std::ptrdiff_t)(i - 2), boundaries.begin() + (std::ptrdiff_t) i);
                i -= 2;
            }
            else
            {
                --i;
            }
        }
    }

    std::vector<T> boundaries;
};

extern template class SparseSet<int32_t>;
extern template class SparseSet<int64_t>;

} // namespace Orvane
