#pragma once
#include "SampleSource.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <mutex>

namespace Orvane::Common
{
/** The sample of one key zone: its audio file, the offsets, loop and boost settings held in a "Sample" node
    (mirrored in cached values under the multisample's undo manager), and the audio loaded from the file.
    Message thread, and the bank-transfer thread for a bank's multisamples; source is replaced, filled and
    deleted under sourceLock, and readers on other threads take it too. */
class Sample
{
public:
    static const juce::Identifier WaveFilePathId;
    static const juce::Identifier LoopTuneTenthsOfCentsId;
    static const juce::Identifier OneShotId;
    static const juce::Identifier Boost12dBId;
    static const juce::Identifier NormalStartOffsetSampleFramesId;
    static const juce::Identifier EndOffsetSampleFramesId;
    static const juce::Identifier LoopStartOffsetSampleFramesId;
    static const juce::Identifier AdditionalStartOffsetSampleFramesId; // declared only
    static const juce::Identifier ValueId;                             // declared only

    static constexpr int maxLoopTuneTenthsOfCents = 999; // loop tune from -99.9 to 99.9 cents

    /** Gives the node its initial properties (without undo) and binds the cached values to it. */
    Sample(juce::ValueTree& tree, juce::UndoManager* undoManager);
    virtual ~Sample();

    /** Reads file (its data too with readData) into a new SampleSource that replaces the loaded audio only when
        the read succeeded; a failed read changes nothing. On success sets file; with resetOffsets takes the end,
        one-shot and loop from the file (a WAV sampler loop, or an AIFF sustain loop between two markers); then
        keeps the offsets inside the audio. The last argument is not used. */
    bool ReadFromAudioFile(const juce::File& audioFile, bool resetOffsets, bool readData, int unused = 0);

    /** Reads file again with its data; takes a changed WAV loop but keeps the one-shot choice. A failed read
        keeps the loaded audio. */
    bool ReloadSample();

    /** For zones that name the same file: takes the audio other has read (its header and metadata copied, its
        data shared, never decoded again) as ReadFromAudioFile(other.file, false, ...) would, or as ReloadSample
        would for ReloadSampleFrom. False, changing nothing, when other holds no audio. */
    bool ShareAudioOf(Sample& other);
    bool ReloadSampleFrom(Sample& other);

    /** Keeps the end within the audio and at least 8 frames after both starts (starts never below 0); writes
        only what changes. Does nothing without loaded audio. */
    void ValidateStartOffsets();

    /** Binds the cached values to another undo manager (nullptr: writes are not recorded). */
    void SetUndoManager(juce::UndoManager* newUndoManager);

    /** The frames kept resident: from the normal start, at most 8192 frames and not past the end (half-open). */
    juce::SparseSet<int> GetPrecacheRanges() const;

    juce::File file; // the audio file; not part of the tree and not undoable
    juce::CachedValue<int> loopTuneTenthsOfCents;
    juce::CachedValue<bool> oneShot; // true: no loop
    juce::CachedValue<bool> boost12dB;
    juce::CachedValue<int> normalStartOffsetSampleFrames;
    juce::CachedValue<int> endOffsetSampleFrames; // the last frame played
    juce::CachedValue<int> loopStartOffsetSampleFrames;
    std::unique_ptr<SampleSource> source; // null before the first successful read; guarded by sourceLock
    juce::String readFailure;             // why the last read refused the file, when it says; empty otherwise
    std::mutex sourceLock;
    juce::ValueTree tree;
    juce::UndoManager* undoManager;

private:
    void BindCachedValues();
    void ReplaceSource(std::unique_ptr<SampleSource> loaded);
    std::unique_ptr<SampleSource> CopyOfSource();
    void TakeReloadedAudio(std::unique_ptr<SampleSource> loaded);

    JUCE_DECLARE_NON_COPYABLE(Sample)
};
} // namespace Orvane::Common
