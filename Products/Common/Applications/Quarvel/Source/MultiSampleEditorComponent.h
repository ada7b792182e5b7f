#pragma once
#include "KeyZonePlan.h"
#include "MultiSample.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
class QuarvelApplication;

/** The multisample editor shown in the main window's multisample mode: it owns the edited multisample and the
    undo manager of its edits, keeps the selected zone, imports audio files as key zones, opens multisample files
    and answers the multisample commands. Message thread only. */
class MultiSampleEditorComponent : public juce::Component, public juce::ApplicationCommandTarget
{
public:
    explicit MultiSampleEditorComponent(QuarvelApplication* application);
    ~MultiSampleEditorComponent() override;

    // Opens the multisample file at path.
    void DoOpenMultisample(const juce::String& path);

    // The edited multisample has changes that are not saved.
    bool IsMultiSampleModified() const { return multiSampleModified; }
    void SetMultiSampleModified(bool modified) { multiSampleModified = modified; }

    // The path of the multisample shown; empty for a new one.
    juce::String GetMultiSamplePath() const { return multiSamplePath; }

    void paint(juce::Graphics& g) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>&) override {}
    void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform(const InvocationInfo&) override { return false; }

    //==============================================================================================================
    // The edited multisample, its undo history and the zone selection; importing audio files as key zones.

    // Every edit of the multisample is a step of this undo manager; declared before the multisample it outlives.
    juce::UndoManager undoManager;
    // Created once with the editor and never replaced: New and Open clear or refill it.
    std::unique_ptr<MultiSample> multiSample;
    // Position in the multisample's zone list; -1 when no zone is selected.
    int selectedKeyZoneIndex = -1;

    /** Selects the zone at index; an index outside the zone list selects none. */
    void SelectKeyZone(int index);
    /** Selects the zone at index once the message loop runs; nothing happens when the editor is gone by then. */
    void SelectKeyZoneAsync(int index, bool resetView);
    /** The selected zone; empty when none is selected. */
    KeyZone::Ptr GetSelectedKeyZone() const;

    /** Plans the files as new zones of the multisample (remembering their folder in "LastUsedWaveFileFolder",
        detecting keys as "ForceUseFileNameForKeyDetection" says) and adds them as one undo step, or tells the user
        why nothing was added: unreadable files, no room for them, or a multisample of 4,000,000,000 bytes or
        more. */
    void DoImportAudioFiles(const juce::Array<juce::File>& files);

    /** Fills plan (cleared first) with the multisample's zones and new zones made from files; the names of files
        that can't be read are appended to invalidFileNames. dropKey is the key the files were dropped on, or -1.
        True when at least one new zone was placed and every file could be read. The multisample is not changed. */
    bool BuildKeyZonePlanForImport(KeyZonePlan& plan, const juce::Array<juce::File>& files,
                                   bool forceUseFileNameForKeyDetection, juce::StringArray& invalidFileNames,
                                   int dropKey);

    /** Adds the plan's new zones, loads their audio and gives every zone the plan's keys, as one undo step named
        "Add Key Zone"; then selects the first new zone. Nothing happens when the multisample has 128 zones or has
        changed since the plan was made. The caller keeps the plan's totalBytes below 4,000,000,000. */
    void AddKeyZones(KeyZonePlan& plan);

    /** Gives zones sorted by ascending original key adjoining ranges across the keyboard; false when zones is
        empty or the keys run out. */
    static bool AutoMapSortedZones(juce::ReferenceCountedArray<KeyZone>& zones);

    static constexpr uint64_t maxMultiSampleBytes = 4000000000ull;

private:
    QuarvelApplication* application;
    juce::String multiSamplePath;
    bool multiSampleModified = false;
};
} // namespace Orvane::Common
