/*
 * Hands out shuffled step orders from a block of entries that is sized once in the constructor, so
 * later calls need no new memory. Acquire pops a number off the free stack and fills its entry,
 * RandomizeStepList shuffles that entry again in place, Lookup reads it and Release pushes the
 * number back. The inUse flag and the free stack change together. The caller keeps the entry
 * number and the random state between calls.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepListMapPool.h"
#include "SubRate/Components/Modulator/EngineRandom.h"

#include <utility>

namespace Orvane
{
RhythmicStepGeneratorStepListMapPool::RhythmicStepGeneratorStepListMapPool(int numEntries)
{
    // A negative count gives an empty pool, where Acquire returns -1 and Lookup hands the step
    // back unchanged.
    entries.resize(static_cast<size_t>(numEntries > 0 ? numEntries : 0));
    freeEntries.reserve(entries.size());
    // Entry 0 ends on top of the stack and is taken first.
    for(int i = GetNumEntries() - 1; i >= 0; --i)
    {
        entries[static_cast<size_t>(i)].number = i;
        entries[static_cast<size_t>(i)].map.reserve(kMaxSteps);
        freeEntries.push_back(i);
    }
}

bool RhythmicStepGeneratorStepListMapPool::IsValidRange(int first, int last)
{
    // The upper limit keeps the map within its reserved 64 places, so push_back never has to grow
    // it.
    return first >= 0 && last >= first && last < kMaxSteps;
}

int RhythmicStepGeneratorStepListMapPool::Acquire(uint32_t& randomState, int first, int last)
{
    // A refused call leaves the random state as it was.
    if(freeEntries.empty() || !IsValidRange(first, last))
        return -1;
    const int number = freeEntries.back();
    freeEntries.pop_back();
    Entry& entry = entries[static_cast<size_t>(number)];
    entry.inUse = true;
    FillAndShuffle(randomState, entry, first, last);
    return number;
}

void RhythmicStepGeneratorStepListMapPool::RandomizeStepList(uint32_t& randomState, int entry, int first, int last)
{
    if(entry < 0 || entry >= GetNumEntries() || !IsValidRange(first, last))
        return;
    Entry& e = entries[static_cast<size_t>(entry)];
    if(e.inUse)
        FillAndShuffle(randomState, e, first, last);
}

void RhythmicStepGeneratorStepListMapPool::Release(int entry)
{
    if(entry < 0 || entry >= GetNumEntries())
        return;
    Entry& e = entries[static_cast<size_t>(entry)];
    if(!e.inUse)
        return;
    e.inUse = false;
    freeEntries.push_back(entry); // never beyond the reserved size: each entry is on the stack at most once
}

int RhythmicStepGeneratorStepListMapPool::Lookup(int entry, int step) const
{
    const Entry* e = GetEntry(entry);
    if(e == nullptr || !e->inUse)
        return step;
    // An entry for steps 4 ... 7 has offsets 0 ... 3: step 6 reads map[2], while step 3 gives
    // offset -1 and comes back as it is.
    const int offset = step - e->firstStep;
    if(offset < 0 || offset >= static_cast<int>(e->map.size()))
        return step;
    return e->map[static_cast<size_t>(offset)];
}

const RhythmicStepGeneratorStepListMapPool::Entry* RhythmicStepGeneratorStepListMapPool::GetEntry(int entry) const
{
    if(entry < 0 || entry >= GetNumEntries())
        return nullptr;
    return &entries[static_cast<size_t>(entry)];
}

void RhythmicStepGeneratorStepListMapPool::FillAndShuffle(uint32_t& randomState, Entry& entry, int first, int last)
{
    entry.firstStep = first;
    entry.lastStep = last;
    entry.map.clear(); // keeps the reserved capacity
    for(int step = first; step <= last; ++step)
        entry.map.push_back(step);
    const int n = last - first + 1;
    for(int i = 0; i < n; ++i)
    {
        randomState = EngineRandom::Next(randomState);
        // The draw lies in [-1, 1), so the product stays below 2n and j below n.
        const double shifted = static_cast<double>(EngineRandom::ToFloat(randomState)) + 1.0;
        const float scaled = static_cast<float>(shifted * static_cast<double>(static_cast<float>(n)));
        // The float cast may round up to 2n itself; the factor 0.49 still keeps the product at
        // 0.98n or less, so j is a valid index. With n = 4 and a draw of 0.5: 1.5 x 4 = 6, x 0.49
        // = 2.94, j = 2.
        const int j = static_cast<int>(static_cast<double>(scaled) * 0.49);
        std::swap(entry.map[static_cast<size_t>(i)], entry.map[static_cast<size_t>(j)]);
    }
}
} // namespace Orvane
