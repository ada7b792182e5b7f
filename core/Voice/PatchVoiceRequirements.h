#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace Orvane
{
class ProgramPatchBase;

/** Per patch, the number of new voices a note needs: a fixed array of (patch, number of voices) entries and their
    count, filled by the patches of a program for a note-on. Nothing allocates. Threads: the sub-rate thread. */
struct PatchVoiceRequirements
{
    static constexpr int kMaxNumEntries = 16;

    struct Entry
    {
        ProgramPatchBase* patch = nullptr;
        int32_t numVoices = 0;
    };

    /** Appends an entry; false (and nothing kept) when the array is full. */
    bool Add(ProgramPatchBase* patch, int32_t numVoices)
    {
        if(mNumEntries >= kMaxNumEntries)
            return false;
        mEntries[size_t(mNumEntries++)] = {patch, numVoices};
        return true;
    }

    std::array<Entry, kMaxNumEntries> mEntries{};
    int32_t mNumEntries = 0;
};
} // namespace Orvane
