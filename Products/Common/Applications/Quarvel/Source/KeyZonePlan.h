#pragma once
#include "KeyZone.h"

#include <cstdint>

namespace Orvane::Common
{
/** One zone of an import plan: its keys as a half-open range (start = bottom key, end = top key + 1), its
    position in the zone list (and, for a new zone, its colour index), and the new zone itself (null for a zone
    the multisample already has). */
struct KeyZoneRange
{
    juce::Range<int> keys;
    int index = 0;
    KeyZone::Ptr zone;
};

/** Where the zones of an import go: the existing zones first, in list order, then the new zones in the order
    they were placed, with the sample bytes of the whole planned multisample. Holds the new zones, which are
    not part of the multisample until an import action adds them. Owned by value; message thread. */
struct KeyZonePlan
{
    void Clear()
    {
        totalBytes = 0;
        ranges.clear();
    }

    // For every zone: (end offset - normal start offset + 1) x channels x bytes per sample.
    uint64_t totalBytes = 0;
    juce::Array<KeyZoneRange> ranges;
};
} // namespace Orvane::Common

/** Orders zones by original key for ReferenceCountedArray::addSorted. */
struct ZoneOriginalKeyComparator
{
    static int compareElements(const Orvane::Common::KeyZone* a, const Orvane::Common::KeyZone* b)
    {
        return a->originalKey.get() - b->originalKey.get();
    }
};
