#pragma once
#include "KeyZonePlan.h"

namespace Orvane::Common
{
class MultiSample;

/** Lays audio files out as new key zones beside the zones a multisample already has: a new multisample is
    mapped across the keyboard by the files' original keys, a drop onto a wide zone splits it, anything else
    goes to the nearest free keys. The new zones are made and their headers read, but the multisample is not
    changed. Message thread only. */
class KeyZonePlanner
{
public:
    KeyZonePlanner() = delete;

    /** Fills plan (cleared first) for files dropped on dropKey (-1: not dropped on a key). The names of files
        that can't be read are appended to invalidFileNames. True when at least one new zone was placed and
        every file could be read. Files beyond 128 zones are not used; files for which no key is left are left
        out. */
    static bool BuildPlanForImport(MultiSample& multiSample, KeyZonePlan& plan, const juce::Array<juce::File>& files,
                                   bool forceUseFileNameForKeyDetection, juce::StringArray& invalidFileNames,
                                   int dropKey);

    /** Gives zones sorted by ascending original key adjoining ranges from key 0 to 127, each boundary halfway
        between neighbouring original keys, and prints each boundary to standard output. False when zones is
        empty or a boundary would leave no key for the zones above it; the ranges set so far stay. */
    static bool AutoMapSortedZones(juce::ReferenceCountedArray<KeyZone>& zones);

    /** The zone's sample bytes; 0 without loaded audio. */
    static uint64_t ZoneBytes(const KeyZone& zone);
};
} // namespace Orvane::Common
