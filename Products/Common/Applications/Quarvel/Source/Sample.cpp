#include "Sample.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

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
constexpr int precacheFrames = 8192;
constexpr int minPlayedFrames = 8; // between a start and the end

// The leading decimal number of a metadata text as atoi reads it (0 when there is none), held to the int range.
int LeadingInteger(const juce::String& text)
{
    const long long value = std::strtoll(text.toRawUTF8(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}
} // namespace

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

bool Sample::ReadFromAudioFile(const juce::File& audioFile, bool resetOffsets, bool readData, int)
{
    // Decoded outside the lock, so that readers of the current audio wait only for the exchange.
    auto loaded = std::make_unique<SampleSource>();
    if(!loaded->ReadFromAudioFile(audioFile, readData))
        return false;
    const juce::StringPairArray metadata = loaded->metadata;
    const int numFrames = loaded->numFrames;
    ReplaceSource(std::move(loaded));
    file = audioFile;

    if(resetOffsets)
    {
        endOffsetSampleFrames = numFrames - 1;
        oneShot = true;
        if(metadata.containsKey("NumSampleLoops") && LeadingInteger(metadata["NumSampleLoops"]) != 0)
        {
            if(metadata.containsKey("Loop0Start") && metadata.containsKey("Loop0End"))
            {
                oneShot = false;
                loopStartOffsetSampleFrames = LeadingInteger(metadata["Loop0Start"]);
                endOffsetSampleFrames = LeadingInteger(metadata["Loop0End"]);
            }
            else if(metadata.containsKey("Loop0StartIdentifier") && metadata.containsKey("Loop0EndIdentifier"))
            {
                // An AIFF loop names its ends by marker identifier; markers are found by that identifier, not by
                // their position in the marker list.
                const int startIdentifier = LeadingInteger(metadata["Loop0StartIdentifier"]);
                const int endIdentifier = LeadingInteger(metadata["Loop0EndIdentifier"]);
                juce::String startKey, endKey;
                for(int marker = 0; metadata.containsKey("Cue" + juce::String(marker) + "Identifier"); ++marker)
                {
                    const juce::String prefix = "Cue" + juce::String(marker);
                    const int identifier = LeadingInteger(metadata[prefix + "Identifier"]);
                    if(startKey.isEmpty() && identifier == startIdentifier)
                        startKey = prefix + "Offset";
                    if(endKey.isEmpty() && identifier == endIdentifier)
                        endKey = prefix + "Offset";
                }
                if(startKey.isNotEmpty() && endKey.isNotEmpty() && metadata.containsKey(startKey) &&
                   metadata.containsKey(endKey))
                {
                    oneShot = false;
                    loopStartOffsetSampleFrames = LeadingInteger(metadata[startKey]);
                    endOffsetSampleFrames = LeadingInteger(metadata[endKey]);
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
    if(!loaded->ReadFromAudioFile(file, true))
        return false;
    const juce::StringPairArray metadata = loaded->metadata;
    ReplaceSource(std::move(loaded));

    if(metadata.containsKey("Loop0Start"))
    {
        const int end =
            metadata.containsKey("Loop0End") ? LeadingInteger(metadata["Loop0End"]) : endOffsetSampleFrames.get();
        loopStartOffsetSampleFrames = LeadingInteger(metadata["Loop0Start"]);
        endOffsetSampleFrames = end;
    }
    ValidateStartOffsets();
    return true;
}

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
    const int latestStart = std::max(0, end - minPlayedFrames);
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
    const int64_t start = normalStartOffsetSampleFrames.get();
    const int64_t end =
        std::max(start, std::min<int64_t>(int64_t(endOffsetSampleFrames.get()) + 1, start + precacheFrames));
    juce::SparseSet<int> ranges;
    ranges.addRange({static_cast<int>(start), static_cast<int>(std::min<int64_t>(end, INT_MAX))});
    return ranges;
}
} // namespace Orvane::Common
