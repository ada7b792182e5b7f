#pragma once
#include <cstdint>
#include <vector>

namespace Orvane
{
/** Random step orders for the step lists of the rhythmic step generator: a fixed number of entries, each a shuffled
    map of the step indices first ... last, and a stack of the free entries. A lane and voice acquire an entry when
    randomisation first needs one and give it back when their generator state is rebuilt or dropped.

    Every entry is sized for a whole step list when the pool is built, so acquiring, shuffling and returning never
    allocate. Threads: the sub-rate thread only (construction and the counts for tests excepted). */
class RhythmicStepGeneratorStepListMapPool
{
public:
    static constexpr int kMaxSteps = 64;

    struct Entry
    {
        int number = 0;
        int firstStep = 0;
        int lastStep = -1;
        std::vector<int> map; // the steps first ... last in random order
        bool inUse = false;
    };

    explicit RhythmicStepGeneratorStepListMapPool(int numEntries);

    /** Takes a free entry, fills it with first ... last shuffled (advancing randomState) and returns its number; -1
        when no entry is free or the range is not one of 1 to 64 steps within 0 ... 63. */
    int Acquire(uint32_t& randomState, int first, int last);
    /** Refills and reshuffles an entry in use for first ... last; nothing for -1, a free entry or a bad range. */
    void RandomizeStepList(uint32_t& randomState, int entry, int first, int last);
    /** Puts an entry in use back on the free stack; a free entry or a number outside the pool is ignored, so an
        entry that two states share goes back once. */
    void Release(int entry);

    /** The step that step maps to in the entry; the step itself when the entry is not in use or the step lies
        outside the entry's range. */
    int Lookup(int entry, int step) const;

    int GetNumEntries() const { return static_cast<int>(entries.size()); }
    int GetNumFreeEntries() const { return static_cast<int>(freeEntries.size()); }
    /** The entry, or null outside the pool. */
    const Entry* GetEntry(int entry) const;

private:
    void FillAndShuffle(uint32_t& randomState, Entry& entry, int first, int last);
    static bool IsValidRange(int first, int last);

    std::vector<Entry> entries;
    std::vector<int> freeEntries; // a stack: the top is taken first
};
} // namespace Orvane
