#pragma once
#include "KeyZone.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <cstdint>

namespace VelkQuarvel
{
class MultiSample;
}

namespace Orvane
{
class ReplacingFileWriter;
}

namespace Orvane::Common
{
class ApplicationContext;

/** The multisample being edited: a "MultiSample" value tree with its texts and a "KeyZones" list of zones,
    mirrored in cached values under the owning editor's undo manager. Keeps neighbouring zones from overlapping
    while a zone's keys change, clamps the loop start when a loop is switched on, tracks unsaved changes,
    computes the multisample's memory and storage sizes, and converts to and from the stored message.
    Message thread; the audio thread and the bank-transfer thread read zones and loaded audio as Sample says. */
class MultiSample : public juce::ValueTree::Listener, public juce::AsyncUpdater
{
public:
    static const juce::Identifier MultiSampleId;
    static const juce::Identifier KeyZonesId;
    static const juce::Identifier KeyZoneId;
    static const juce::Identifier NameId;
    static const juce::Identifier AuthorId;
    static const juce::Identifier CategoryId;
    static const juce::Identifier UserNotesId;
    static const juce::Identifier NumStartOffsetsToEnableId;

    // The characters accepted in typed text.
    static const juce::String& ValidStringCharacters; // the characters a text field accepts

    static constexpr int maxKeyZones = 128;
    // The decoded audio of all zones of one multisample (16-bit frames), the limit an import keeps as well.
    static constexpr int64_t maxAudioBytes = 4000000000;

    /** An empty multisample (Category "None") with a new identity; undoManager must outlive it. */
    explicit MultiSample(juce::UndoManager* undoManager);
    ~MultiSample() override;

    void valueTreePropertyChanged(juce::ValueTree& changedTree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

    /** A new zone on a detached node; set it up, then add it with AddKeyZone. */
    KeyZone::Ptr CreateKeyZone();
    /** Appends the zone (without undo; the caller's action undoes it) and marks the multisample modified. */
    void AddKeyZone(KeyZone::Ptr zone);

    /** Empties the multisample: texts cleared (undoable), author set, zones removed, a new identity, not
        modified. */
    void Clear(juce::String defaultAuthor);

    /** True when every zone's bottom key is at most its top key and no key lies in two zones. */
    bool IsValidZoneLayout() const;

    /** The bottom (top) key that zone may take for requestedKey: never past its own other end, never taking the
        last key of the neighbouring zone. */
    int ConstrainZoneBottomKey(KeyZone::Ptr zone, int requestedKey) const;
    int ConstrainZoneTopKey(KeyZone::Ptr zone, int requestedKey) const;

    /** Recomputes ramSizeBytes (the resident start frames) and storageSizeBytes (the whole multisample as the
        instrument stores it). A zone without loaded audio counts without audio data. */
    void CalculateSizes();

    /** Fills an empty message; sample paths are made relative to folder. */
    void Store(VelkQuarvel::MultiSample& message, juce::File folder) const;

    /** Replaces the whole content with the message read from file (whose folder resolves the sample paths);
        with readData loads the audio data, otherwise headers only. Keeps at most 128 zones; a zone whose audio
        can't be read stays without audio. Zones that name the same file share one copy of its audio, and a
        file whose audio would take the multisample past audioBudgetBytes is not loaded: its zones stay without
        audio and its path is listed in audioOverBudget. Tune, levels and loop tune are held to the ranges of
        their controls (NaN reads as 0). Ends not modified. */
    void Recall(const VelkQuarvel::MultiSample& message, juce::File file, bool readData);

    /** Reloads every zone's audio (Sample::ReloadSample), each file once, within audioBudgetBytes. Stops at the
        first zone that fails, giving its file and, when known, the reason; earlier zones stay reloaded. */
    bool ReloadAllSamples(juce::File& failedFile, juce::String& failure);

    /** Saves the multisample as a ".velkmultisample" file at the full path: written beside it and renamed over
        it only when every write succeeded. On failure shows the "File Error" alert, leaves an existing file as it
        was and returns false. Sets file on success; modified is not changed. */
    bool WriteToFile(ApplicationContext* context, juce::String path);

    /** Writes the multisample as a ".velkmultisample" file for the full path into writer (made for that path, not
        yet opened) and finishes it without a sync, for ReplacingFileWriter::CommitAll with other files. On failure
        shows the "File Error" alert and returns false. file is not changed. */
    bool WriteUnsynced(ApplicationContext* context, ReplacingFileWriter& writer, const juce::String& path);

    juce::File file; // empty until saved or read
    juce::CachedValue<juce::String> name;
    juce::CachedValue<juce::String> author;
    juce::CachedValue<juce::String> category;
    juce::CachedValue<juce::String> userNotes;
    juce::CachedValue<int> numStartOffsetsToEnable;
    juce::ReferenceCountedArray<KeyZone> keyZones; // entry i is the zone of child i of "KeyZones"
    juce::Uuid uuid;
    int64_t ramSizeBytes = 0;
    int64_t storageSizeBytes = 0;
    juce::ValueTree tree;
    juce::UndoManager* undoManager; // not owned, never null
    bool adjustNeighbourZones = true;
    bool clampLoopStartOnLoopOn = true;
    bool modified = false;
    int64_t audioBudgetBytes = maxAudioBytes; // what the decoded audio of all zones may take; tests lower it
    juce::StringArray audioOverBudget;        // audio files the last Recall did not load: over the budget

private:
    // Opens writer and writes the file's header and the multisample stored for path's folder.
    bool WritePayload(ApplicationContext* context, ReplacingFileWriter& writer, const juce::String& path);
    KeyZone* FindZoneOfNode(const juce::ValueTree& node) const;
    Sample* FindSampleOfNode(const juce::ValueTree& node) const;
    // The other zone with the smallest bottom key above zone's bottom key; the first in list order on a tie.
    KeyZone* FindZoneAbove(const KeyZone* zone) const;
    // The other zone with the greatest top key below zone's top key; the first in list order on a tie.
    KeyZone* FindZoneBelow(const KeyZone* zone) const;
    void RemoveAllKeyZones();

    JUCE_DECLARE_NON_COPYABLE(MultiSample)
};
} // namespace Orvane::Common
