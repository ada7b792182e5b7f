/*
 * Holds one sample: its audio, guarded by a lock, and its playback offsets, kept as properties of
 * a value tree through cached values with undo. New audio comes from a file or from a copy of
 * another sample; it is prepared in full and then exchanged under the lock, so a failed load
 * leaves the current audio in place. Each successful path ends by holding the offsets to the range
 * of the new audio. Loop points are taken from the metadata on a resetting load or a reload, but
 * not when audio is shared.
 */
#include "Sample.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>

namespace Orvane::Common
{
const juce::Identifier Sample::WaveFilePathId("WaveFilePath");
const juce::Identifier Sample::LoopTuneTenthsOfCentsId("LoopTuneTenthsOfCents");
const juce::Identifier Sample::OneShotId("OneShotId");
const juce::Identifier Sample::Boost12dBId("Boost12dB");
const juce::Identifier Sample::NormalStartOffsetSampleFramesId("NormalStartOffsetSampleFrames");
const juce::Identifier Sample::EndOffsetSampleFramesId("EndOffsetSampleFrames");
const juce::Identifier Sample::LoopStartOffsetSampleFramesId("LoopStartOffsetSampleFrames");
const juce::Identifier Sample::AdditionalStartOffsetSampleFramesId("AdditionalStartOffsetSampleFrames");
const juce::Identifier Sample::ValueId("Value");

namespace
{
constexpr int samplePrecacheFrames = 8192;
constexpr int sampleMinPlayedFrames = 8; // between a start and the end

// The leading decimal number of a metadata text as atoi reads it (0 when there is none), held to the int range.
int LeadingInteger(const juce::String& text)
{
    // Text after the digits is ignored and large values are clamped: "12abc" gives 12, a text
    // without digits 0 and "3000000000" gives 2147483647.
    const long long value = std::strtoll(text.toRawUTF8(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

/** A file's metadata with keys compared without regard to case, looked up by a map: a file may hold thousands of
    values, and a search of the whole list per lookup made reading it take seconds. */
class MetadataIndex
{
public:
    explicit MetadataIndex(const juce::StringPairArray& metadata)
    {
        const juce::StringArray& keys = metadata.getAllKeys();
        const juce::StringArray& values = metadata.getAllValues();
        // emplace keeps the first value when keys differ only in case. The strings are copied, so
        // the index stays usable after the source it was built from is handed on.
        for(int index = 0; index < keys.size() && index < values.size(); ++index)
            entries.emplace(keys[index].toLowerCase(), values[index]);
    }

    bool Contains(const juce::String& key) const { return entries.count(key.toLowerCase()) != 0; }

    juce::String Get(const juce::String& key) const
    {
        const auto found = entries.find(key.toLowerCase());
        return found != entries.end() ? found->second : juce::String();
    }

    int GetInteger(const juce::String& key) const { return LeadingInteger(Get(key)); }

private:
    std::map<juce::String, juce::String> entries;
};
} // namespace

// The tree handle shares its node with the caller's tree, so these defaults appear there and
// replace values already present. They are written without the undo manager, so they do not become
// undoable edits.
Sample::Sample(juce::ValueTree& sampleTree, juce::UndoManager* undo) : tree(sampleTree), undoManager(undo)
{
    tree.setProperty(WaveFilePathId, juce::String(), nullptr);
    tree.setProperty(LoopTuneTenthsOfCentsId, 0, nullptr);
    tree.setProperty(OneShotId, true, nullptr);
    tree.setProperty(Boost12dBId, false, nullptr);
    tree.setProperty(NormalStartOffsetSampleFramesId, 0, nullptr);
    tree.setProperty(EndOffsetSampleFramesId, 0, nullptr);
    tree.setProperty(LoopStartOffsetSampleFramesId, 0, nullptr);

    BindCachedValues();
}

void Sample::BindCachedValues()
{
    loopTuneTenthsOfCents.referTo(tree, LoopTuneTenthsOfCentsId, undoManager, 0);
    oneShot.referTo(tree, OneShotId, undoManager, false);
    boost12dB.referTo(tree, Boost12dBId, undoManager, false);
    normalStartOffsetSampleFrames.referTo(tree, NormalStartOffsetSampleFramesId, undoManager, 0);
    endOffsetSampleFrames.referTo(tree, EndOffsetSampleFramesId, undoManager, 0);
    loopStartOffsetSampleFrames.referTo(tree, LoopStartOffsetSampleFramesId, undoManager, 0);
}

void Sample::SetUndoManager(juce::UndoManager* newUndoManager)
{
    undoManager = newUndoManager;
    // A cached value keeps the undo manager given to referTo, so each one has to be bound again
    // before its edits go to the new one.
    BindCachedValues();
}

Sample::~Sample()
{
    const std::lock_guard<std::mutex> lock(sourceLock);
    source.reset();
}

void Sample::ReplaceSource(std::unique_ptr<SampleSource> loaded)
{
    {
        const std::lock_guard<std::mutex> lock(sourceLock);
        std::swap(source, loaded);
    }
    // loaded now holds the previous audio, freed here outside the lock.
}

// On failure only readFailure changes; audio, file and offsets stay as they were. With
// resetOffsets the end and the one-shot state start afresh, and a usable first loop in the file
// then replaces them; without it the present offsets are only held to the new length.
bool Sample::ReadFromAudioFile(const juce::File& audioFile, bool resetOffsets, bool readData, int)
{
    // Decoded outside the lock, so that readers of the current audio wait only for the exchange.
    auto loaded = std::make_unique<SampleSource>();
    readFailure.clear();
    if(!loaded->ReadFromAudioFile(audioFile, readData))
    {
        readFailure = loaded->failure;
        return false;
    }
    const MetadataIndex metadata(loaded->metadata);
    const int numFrames = loaded->numFrames;
    ReplaceSource(std::move(loaded));
    file = audioFile;

    if(resetOffsets)
    {
        endOffsetSampleFrames = numFrames - 1;
        oneShot = true;
        if(metadata.Contains("NumSampleLoops") && metadata.GetInteger("NumSampleLoops") != 0)
        {
            if(metadata.Contains("Loop0Start") && metadata.Contains("Loop0End"))
            {
                oneShot = false;
                loopStartOffsetSampleFrames = metadata.GetInteger("Loop0Start");
                endOffsetSampleFrames = metadata.GetInteger("Loop0End");
            }
            else if(metadata.Contains("Loop0StartIdentifier") && metadata.Contains("Loop0EndIdentifier"))
            {
                // An AIFF loop names its ends by marker identifier; markers are found by that identifier, not by
                // their position in the marker list (the first marker of an identifier counts).
                std::map<int, juce::String> offsetKeys;
                // The scan stops at the first number without an identifier. With Cue0Identifier 1,
                // Cue1Identifier 3 and Loop0StartIdentifier 3, the loop starts at the value of
                // Cue1Offset.
                for(int marker = 0; metadata.Contains("Cue" + juce::String(marker) + "Identifier"); ++marker)
                {
                    const juce::String prefix = "Cue" + juce::String(marker);
                    offsetKeys.emplace(metadata.GetInteger(prefix + "Identifier"), prefix + "Offset");
                }
                const auto start = offsetKeys.find(metadata.GetInteger("Loop0StartIdentifier"));
                const auto end = offsetKeys.find(metadata.GetInteger("Loop0EndIdentifier"));
                // If either marker or its offset is missing, the sample stays one-shot and ends at
                // its last frame.
                if(start != offsetKeys.end() && end != offsetKeys.end() && metadata.Contains(start->second) &&
                   metadata.Contains(end->second))
                {
                    oneShot = false;
                    loopStartOffsetSampleFrames = metadata.GetInteger(start->second);
                    endOffsetSampleFrames = metadata.GetInteger(end->second);
                }
            }
        }
    }

    ValidateStartOffsets();
    return true;
}

bool Sample::ReloadSample()
{
    auto loaded = std::make_unique<SampleSource>();
    readFailure.clear();
    if(!loaded->ReadFromAudioFile(file, true))
    {
        readFailure = loaded->failure;
        return false;
    }
    TakeReloadedAudio(std::move(loaded));
    return true;
}

// The copy is made under this sample's lock, which is released before the receiver takes its own;
// two samples copying from each other therefore cannot block one another.
std::unique_ptr<SampleSource> Sample::CopyOfSource()
{
    const std::lock_guard<std::mutex> lock(sourceLock);
    return source != nullptr ? std::make_unique<SampleSource>(*source) : nullptr;
}

// Takes over the other sample's file along with its audio, but no loop points from the metadata:
// this sample's own offsets are kept and only clamped. Returns false, changing nothing, when the
// other has no audio.
bool Sample::ShareAudioOf(Sample& other)
{
    std::unique_ptr<SampleSource> copy = other.CopyOfSource();
    if(copy == nullptr)
        return false;
    readFailure.clear();
    ReplaceSource(std::move(copy));
    file = other.file;
    ValidateStartOffsets();
    return true;
}

// Unlike ShareAudioOf, leaves file as it is and applies the loop points, as ReloadSample does, but
// without reading a file.
bool Sample::ReloadSampleFrom(Sample& other)
{
    std::unique_ptr<SampleSource> copy = other.CopyOfSource();
    if(copy == nullptr)
        return false;
    readFailure.clear();
    TakeReloadedAudio(std::move(copy));
    return true;
}

void Sample::TakeReloadedAudio(std::unique_ptr<SampleSource> loaded)
{
    const MetadataIndex metadata(loaded->metadata);
    ReplaceSource(std::move(loaded));

    if(metadata.Contains("Loop0Start"))
    {
        // A loop start without a loop end keeps the present end. oneShot is not touched here.
        const int end = metadata.Contains("Loop0End") ? metadata.GetInteger("Loop0End") : endOffsetSampleFrames.get();
        loopStartOffsetSampleFrames = metadata.GetInteger("Loop0Start");
        endOffsetSampleFrames = end;
    }
    ValidateStartOffsets();
}

// Afterwards 0 <= normal start <= loop start <= max(0, end - 8) holds. The end is settled first,
// as both starts depend on it. For 1000 frames with end 5000, normal start 995 and loop start 200,
// the end becomes 999 and both starts become 991. Without a source nothing changes.
void Sample::ValidateStartOffsets()
{
    int numFrames = 0;
    {
        const std::lock_guard<std::mutex> lock(sourceLock);
        if(source == nullptr)
            return;
        numFrames = source->numFrames;
    }

    const int end = endOffsetSampleFrames < SampleSource::minFrames - 1
                        ? SampleSource::minFrames - 1
                        : std::min(endOffsetSampleFrames.get(), numFrames - 1);
    if(end != endOffsetSampleFrames.get())
        endOffsetSampleFrames = end;

    // A sample of exactly 8 frames has no start 8 frames before its end: its starts are held at 0.
    const int latestStart = std::max(0, end - sampleMinPlayedFrames);
    const int normalStart =
        normalStartOffsetSampleFrames < 0 ? 0 : std::min(normalStartOffsetSampleFrames.get(), latestStart);
    if(normalStart != normalStartOffsetSampleFrames.get())
        normalStartOffsetSampleFrames = normalStart;

    const int loopStart = loopStartOffsetSampleFrames < normalStart
                              ? normalStart
                              : std::min(loopStartOffsetSampleFrames.get(), latestStart);
    if(loopStart != loopStartOffsetSampleFrames.get())
        loopStartOffsetSampleFrames = loopStart;
}

juce::SparseSet<int> Sample::GetPrecacheRanges() const
{
    // Works in 64 bits because the end plus 1, or the start plus 8192, can exceed the int range.
    const int64_t start = normalStartOffsetSampleFrames.get();
    const int64_t end =
        std::max(start, std::min<int64_t>(int64_t(endOffsetSampleFrames.get()) + 1, start + samplePrecacheFrames));
    juce::SparseSet<int> ranges;
    // The range excludes its end: a start of 100 and an end of 50000 give 100 to 8292, and an end
    // well before the start gives an empty range.
    ranges.addRange({static_cast<int>(start), static_cast<int>(std::min<int64_t>(end, INT_MAX))});
    return ranges;
}
} // namespace Orvane::Common
