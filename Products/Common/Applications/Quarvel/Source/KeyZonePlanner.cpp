/*
 * Builds an import as a plan beside the multisample, whose zones stay as they are.
 * BuildPlanForImport first enters the existing zones in the plan and in the Placer's set of
 * occupied keys, then chooses one of three layouts: the whole keyboard, a split of the zone
 * dropped on, or a search for free keys. All three end in Placer::Place, which creates a zone,
 * reads its file and marks its keys as taken, so each placement limits the next. An import into an
 * empty multisample is then mapped again by original key, which needs the files read first.
 */
#include "KeyZonePlanner.h"
#include "MidiKeys.h"

#include "MultiSample.h"

#include <algorithm>
#include <cstdio>

namespace Orvane::Common
{
namespace
{
// Limits the free-key search only; files that share an empty keyboard or a split zone can get
// wider ranges.
constexpr int maxFreeKeyWidth = 12;
constexpr int dropSearchBelow = 6;      // a drop on a free key searches from this many keys below it
constexpr int highestSearchStart = 127; // drop keys from 133 on start the search here
constexpr int singleZoneOriginalKey = 60;

/** Places files one at a time into a plan, keeping the set of occupied keys. */
class Placer
{
public:
    // totalCount is the existing zones plus the files used, so it is 1 just for a single file
    // going into an empty multisample.
    Placer(MultiSample& multiSample, KeyZonePlan& plan, bool forceUseFileNameForKeyDetection,
           juce::StringArray& invalidFileNames, int totalCount)
        : multiSample(multiSample), plan(plan), forceUseFileNameForKeyDetection(forceUseFileNameForKeyDetection),
          invalidFileNames(invalidFileNames), totalCount(totalCount)
    {
    }

    // Also true for keys outside 0 to 127, so callers check the keyboard's end themselves.
    bool IsFree(int key) const { return !occupied.contains(key); }

    // The free keys need not adjoin: with 10 to 20 occupied, the count from key 0 is 117.
    int CountFreeKeysFrom(int start) const
    {
        int count = 0;
        for(int key = start; key <= highestKey; ++key)
            count += IsFree(key) ? 1 : 0;
        return count;
    }

    void Occupy(juce::Range<int> keys)
    {
        // An existing zone whose top lies below its bottom arrives as an empty range and occupies
        // nothing.
        if(!keys.isEmpty())
            occupied.addRange(keys);
    }

    void Release(juce::Range<int> keys)
    {
        if(!keys.isEmpty())
            occupied.removeRange(keys);
    }

    // Makes a zone for file from key start, at most width keys wide and stopping below the first occupied key.
    void Place(const juce::File& file, int index, int start, int width)
    {
        // Starting one below start marks "no key yet": if start is occupied or past the keyboard,
        // top stays there, no zone is made and neither counter moves. From 60 with width 5 and key
        // 63 occupied, top ends at 62.
        int top = start - 1;
        for(int key = start; key < start + width && key <= highestKey && IsFree(key); ++key)
            top = key;
        if(top < start)
            return;

        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        // Planned zones are not part of the multisample: their set-up is no step of its undo history.
        zone->SetUndoManager(nullptr);
        zone->bottomKey = start;
        zone->topKey = top;
        if(!zone->ImportFromAudioFile(file, forceUseFileNameForKeyDetection))
        {
            // The zone is dropped and its keys stay free, but the caller goes on with the next
            // file, so one import gathers the names of all unreadable files it tries.
            invalidFileNames.add(file.getFileName());
            ++numInvalid;
            return;
        }
        // Without an original key from the file, the middle of the range is used: keys 40 to 51
        // give 40 + 12 / 2 = 46. The result stays inside the range even for a single key.
        if(!zone->originalKeyFound)
            zone->originalKey = totalCount == 1 ? singleZoneOriginalKey : start + (top + 1 - start) / 2;
        zone->SetColor(index);

        const juce::Range<int> keys(start, top + 1);
        plan.ranges.add({keys, index, zone});
        plan.totalBytes += KeyZonePlanner::ZoneBytes(*zone);
        Occupy(keys);
        ++numPlaced;
    }

    // From key start, each file at the first free key at or above the previous start plus width.
    void PlaceFrom(const juce::Array<juce::File>& files, int firstFile, int numFiles, int firstIndex, int start,
                   int width)
    {
        // numFiles is the end index of the files, not a count from firstFile. Width must be at
        // least 1, which both callers ensure by dividing a number of keys that is not below the
        // number of files.
        int key = start;
        for(int file = firstFile; file < numFiles; ++file)
        {
            while(key <= highestKey && !IsFree(key))
                ++key;
            if(key > highestKey)
                return;
            Place(files.getReference(file), firstIndex + file, key, width);
            // The step is the full width even if the zone was cut short or its file failed. With
            // width 12 from key 50 and keys 55 to 59 occupied, the zone gets 50 to 54 and the next
            // search starts at 62.
            key += width;
        }
    }

    int numPlaced = 0;
    int numInvalid = 0;

private:
    MultiSample& multiSample;
    KeyZonePlan& plan;
    const bool forceUseFileNameForKeyDetection;
    juce::StringArray& invalidFileNames;
    const int totalCount;
    juce::SparseSet<int> occupied;
};
} // namespace

uint64_t KeyZonePlanner::ZoneBytes(const KeyZone& zone)
{
    Sample& sample = *zone.sample;
    uint64_t frameBytes = 0;
    {
        // Channels and sample width must come from the same source, so both are read under the
        // lock that guards it.
        const std::lock_guard<std::mutex> lock(sample.sourceLock);
        if(sample.source != nullptr)
            frameBytes = static_cast<uint64_t>(sample.source->numChannels) *
                         static_cast<uint64_t>(sample.source->bytesPerSample);
    }
    // The end frame is included: offsets 0 and 99 are 100 frames, or 400 bytes in 16-bit stereo.
    // Widening before the subtraction keeps it from overflowing.
    const int64_t frames = int64_t(sample.endOffsetSampleFrames.get()) - sample.normalStartOffsetSampleFrames.get() + 1;
    return frames > 0 ? static_cast<uint64_t>(frames) * frameBytes : 0;
}

bool KeyZonePlanner::BuildPlanForImport(MultiSample& multiSample, KeyZonePlan& plan,
                                        const juce::Array<juce::File>& files, bool forceUseFileNameForKeyDetection,
                                        juce::StringArray& invalidFileNames, int dropKey)
{
    plan.Clear();
    const int numZones = multiSample.keyZones.size();
    const int numFiles = std::min(files.size(), MultiSample::maxKeyZones - numZones);
    if(numFiles <= 0)
        return false;

    Placer placer(multiSample, plan, forceUseFileNameForKeyDetection, invalidFileNames, numZones + numFiles);
    for(int index = 0; index < numZones; ++index)
    {
        const KeyZone& zone = *multiSample.keyZones.getObjectPointerUnchecked(index);
        const int bottom = zone.bottomKey.get();
        // An inverted zone, such as bottom 60 and top 50, becomes the empty range at 60. It still
        // gets an entry, because the code below takes a position in ranges for the position in the
        // zone list.
        const juce::Range<int> keys(bottom, std::max(bottom, zone.topKey.get() + 1));
        plan.ranges.add({keys, index, nullptr});
        plan.totalBytes += ZoneBytes(zone);
        placer.Occupy(keys);
    }

    int dropTarget = -1;
    if(numZones > 0 && dropKey != -1)
        for(int index = 0; index < numZones && dropTarget < 0; ++index)
            if(plan.ranges.getReference(index).keys.contains(dropKey))
                dropTarget = index;

    if(numZones == 0)
    {
        // Three files get 128 / 3 = 42 keys each, leaving 126 and 127 unused. These ranges are
        // provisional, since the mapping by original key below replaces them.
        placer.PlaceFrom(files, 0, numFiles, 0, 0, numKeys / numFiles);
    }
    else if(dropTarget >= 0 && plan.ranges.getReference(dropTarget).keys.getLength() >= 2)
    {
        // The target keeps its first keys; the new zones share the rest, the last file taking what remains.
        juce::Range<int>& target = plan.ranges.getReference(dropTarget).keys;
        // Keys 40 to 51 with two files give width 12 / 3 = 4: the target keeps 40 to 43, the files
        // get 44 to 47 and 48 to 51. The keys must be released first, as Place stops at occupied
        // ones. Place also appends to plan.ranges, which can move its storage, so target is not
        // used once placing begins.
        const int oldEnd = target.getEnd();
        const int width = std::max(1, target.getLength() / (numFiles + 1));
        target.setEnd(target.getStart() + width);
        placer.Release({target.getEnd(), oldEnd});
        int key = target.getEnd();
        for(int file = 0; file < numFiles && key < oldEnd; ++file, key += width)
            placer.Place(files.getReference(file), numZones + file, key, file == numFiles - 1 ? oldEnd - key : width);
    }
    else
    {
        int searchStart = 0;
        if(dropKey != -1)
            searchStart = dropKey < dropSearchBelow                         ? 0
                          : dropKey >= highestSearchStart + dropSearchBelow ? highestSearchStart
                                                                            : dropKey - dropSearchBelow;
        int start = -1, width = 0;
        // Walking down can only add free keys, so the first hit is the highest start with a key
        // for each file. A drop on 60 with 54 to 127 free and two files finds 74 keys at 54; 37
        // each is cut to 12, giving 54 to 65 and 66 to 77. Without a drop, only key 0 is tried.
        for(int key = searchStart; key >= 0 && start < 0; --key)
        {
            const int freeKeys = placer.CountFreeKeysFrom(key);
            if(freeKeys >= numFiles)
            {
                start = key;
                width = std::min(freeKeys / numFiles, maxFreeKeyWidth);
            }
        }
        if(start >= 0)
            placer.PlaceFrom(files, 0, numFiles, numZones, start, width);
    }

    bool succeeded = placer.numInvalid == 0 && placer.numPlaced > 0;
    if(succeeded && numZones == 0)
    {
        // The sorted array refers to the same zones as the plan, so mapping changes them in place.
        // The plan keeps its placement order and only its key ranges are read again afterwards.
        juce::ReferenceCountedArray<KeyZone> sorted;
        ZoneOriginalKeyComparator comparator;
        for(const KeyZoneRange& range : plan.ranges)
            sorted.addSorted(comparator, range.zone.get());
        succeeded = AutoMapSortedZones(sorted);
        if(succeeded)
            for(KeyZoneRange& range : plan.ranges)
                range.keys = {range.zone->bottomKey.get(), range.zone->topKey.get() + 1};
    }

    // From here on the new zones' edits belong to the multisample's history.
    for(KeyZoneRange& range : plan.ranges)
        if(range.zone != nullptr)
            range.zone->SetUndoManager(multiSample.undoManager);
    return succeeded;
}

bool KeyZonePlanner::AutoMapSortedZones(juce::ReferenceCountedArray<KeyZone>& zones)
{
    const int count = zones.size();
    if(count == 0)
        return false;
    zones[0]->bottomKey = 0;
    for(int index = 0; index + 1 < count; ++index)
    {
        KeyZone& zone = *zones.getObjectPointerUnchecked(index);
        KeyZone& next = *zones.getObjectPointerUnchecked(index + 1);
        const int original = zone.originalKey.get();
        const int nextOriginal = next.originalKey.get();
        // Original keys 60 and 71 put the boundary at 60 + 11 / 2 = 65, so the next zone starts at
        // 66. The maximum gives a zone at least its bottom key when original keys repeat: three
        // zones at 60 end at 60, 61 and 127, the later two starting above their original key.
        const int top = std::max(original + (nextOriginal - original) / 2, zone.bottomKey.get());
        zone.topKey = top;
        if(top > highestKey - 1)
            return false;
        next.bottomKey = top + 1;
        std::printf("Automap - set zone %d (orig key %d) top to %d (with bottom %d), and zone %d (orig key %d) bottom "
                    "to %d (top %d)\n",
                    index, original, top, zone.bottomKey.get(), index + 1, nextOriginal, next.bottomKey.get(),
                    next.topKey.get());
    }
    std::fflush(stdout);
    zones[count - 1]->topKey = highestKey;
    return true;
}
} // namespace Orvane::Common
