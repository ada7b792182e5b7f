#include "Engine/SoundDatabaseViewBase.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace Orvane
{
void SoundDatabaseViewBase::Cache::Initialize(int newRowsPerBlock, int numBlocks)
{
    std::lock_guard<std::mutex> lock(mutex);
    firstMarker = -1;
    rowsPerBlock = newRowsPerBlock;
    blocks.resize((size_t) std::max(numBlocks, 0));
    for(auto& block : blocks)
        block.Clear();
    blockOfNumber.clear();
    numberOfBlock.clear();
    secondMarker = 0;
    thirdMarker = -1;
}

int SoundDatabaseViewBase::Cache::GetRowsPerBlock() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return rowsPerBlock;
}

int SoundDatabaseViewBase::Cache::GetNumBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return (int) blocks.size();
}

SoundDatabaseViewBase::SoundDatabaseViewBase(const google::protobuf::RepeatedField<int>& columns,
                                             const SortCondition& sort, const SearchCondition& search)
    : readColumns(columns), sortCondition(sort), searchCondition(search)
{
}

SoundDatabaseViewBase::~SoundDatabaseViewBase() = default;

int64_t SoundDatabaseViewBase::GetRowIDOfIndex(int index)
{
    SparseSet<int32_t> indexes;
    indexes.AddRange({index, index + 1});
    SparseSet<int64_t> rows;
    GetRowIDOfIndex(indexes, rows);
    return rows.Size() == 1 ? rows.GetValue(0) : 0;
}

void SoundDatabaseViewBase::GetIndexOfRowID(const SparseSet<int64_t>& rows, SparseSet<int32_t>& indexes)
{
    // The work follows the view's rows and the set's ranges, never the set's width: a set no wider than the view
    // asks the one-row form for each of its ids; a wider one walks the view's rows and asks it for those in the set.
    const int numRows = std::max(CountResults(), 0);
    std::vector<int> found;
    const auto ask = [&](int64_t row)
    {
        const int index = GetIndexOfRowID(row);
        if(index >= 0)
            found.push_back(index);
    };
    if(rows.Size() <= numRows) // Size stops at the largest int64_t
    {
        for(int k = 0; k < rows.GetNumRanges(); ++k)
            for(int64_t row = rows.GetRange(k).start; row < rows.GetRange(k).end; ++row)
                ask(row);
    }
    else
    {
        SparseSet<int32_t> all;
        all.AddRange({0, numRows});
        std::vector<int64_t> viewRows;
        GetRowIDOfIndex(all, viewRows);
        std::unordered_set<int64_t> asked; // a row the view holds twice is asked once
        for(const int64_t row : viewRows)
            if(rows.Contains(row) && asked.insert(row).second)
                ask(row);
    }
    // Added in ascending order, so that each one appends.
    std::sort(found.begin(), found.end());
    for(const int index : found)
        indexes.AddRange({index, index + 1});
}

void SoundDatabaseViewBase::GetAllRowIDs(SparseSet<int64_t>& rows)
{
    SparseSet<int32_t> indexes;
    indexes.AddRange({0, std::max(CountResults(), 0)});
    GetRowIDOfIndex(indexes, rows);
}

void SoundDatabaseViewBase::NotifyUpdated()
{
    if(cache != nullptr)
        cache->Initialize(cache->GetRowsPerBlock(), cache->GetNumBlocks());
    listeners.Notify([this](Listener* listener) { listener->SoundDatabaseViewUpdated(this); });
}

} // namespace Orvane
