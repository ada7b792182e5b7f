#include "Engine/SoundDatabaseViewBase.h"

#include <algorithm>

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
    for(int k = 0; k < rows.GetNumRanges(); ++k)
    {
        const Range<int64_t> range = rows.GetRange(k);
        for(int64_t row = range.start; row < range.end; ++row)
        {
            const int index = GetIndexOfRowID(row);
            if(index >= 0)
                indexes.AddRange({index, index + 1});
        }
    }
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
