/*
 * Hosts the on-screen piano keys with a zone bar above them and links them to the sampler and the
 * multisample editor. A key press travels from keyboardState to handleNoteOn, which queues a MIDI
 * message for the audio processor and then may select the zone under that note. Modified clicks on
 * the keys set a zone's original key instead. File drags run in order: isInterestedInFileDrag
 * resets the drop plan, fileDragMove rebuilds it for the key under the mouse, and filesDropped
 * hands the finished plan to the editor. The editor is held weakly, so its users test it for null
 * first.
 */
#include "QuarvelKeyboardComponent.h"

#include "CommonLookAndFeel.h"
#include "MultiSampleEditorComponent.h"
#include "QuarvelApplication.h"
#include "QuarvelAudioProcessor.h"
#include "QuarvelMidiKeyboardComponent.h"
#include "ZoneBarComponent.h"

#include <cmath>

namespace Orvane::Common
{
namespace
{
bool IsAudioFileName(const juce::File& file)
{
    // Case-insensitive, as for a single dropped file.
    return file.hasFileExtension("wav;wave;aif;aiff");
}

// The audio files below folder (hidden ones skipped), in the order the search returns them.
juce::Array<juce::File> FindAudioFiles(const juce::File& folder)
{
    // The search lists all files and leaves the choice to IsAudioFileName, so files in folders and
    // single files pass the same test. It descends into subfolders; noCycles follows symbolic
    // links without going round a loop for ever.
    juce::Array<juce::File> found;
    for(const auto& entry :
        juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                      juce::File::FollowSymlinks::noCycles))
        if(IsAudioFileName(entry.getFile()))
            found.add(entry.getFile());
    return found;
}

// Maps 0..1 to a MIDI data byte: 0.5 gives 63.5, which rounds to 64. The limit keeps values
// outside that range from spilling into the status bit. In a note on, a result of 0 is handled by
// the processor as a note off.
int VelocityByte(float velocity)
{
    return juce::jlimit(0, 127, (int) std::round(velocity * 127.0f));
}
} // namespace

QuarvelKeyboardComponent::QuarvelKeyboardComponent(QuarvelApplication* application,
                                                   juce::WeakReference<MultiSampleEditorComponent> editor)
    : application(application), editor(std::move(editor)), safeThis(this)
{
    keys = std::make_unique<QuarvelMidiKeyboardComponent>(application, this, &keyboardState);
    addAndMakeVisible(*keys);
    keyboardState.addListener(this);
    // With true, clicks on children of the keys are reported too, so mouseDown below sees them as
    // well as this component's own clicks.
    keys->addMouseListener(this, true);
    // The member is passed because the parameter of the same name was already moved from in the
    // initialiser list.
    zoneBar = std::make_unique<ZoneBarComponent>(application, this->editor, this);
    addAndMakeVisible(*zoneBar);
    lastDropKey = -1;
}

// Both children were given a pointer to this component, so they are unhooked and deleted here,
// while its other members still exist.
QuarvelKeyboardComponent::~QuarvelKeyboardComponent()
{
    keyboardState.removeListener(this);
    keys->removeMouseListener(this);
    zoneBar.reset();
    keys.reset();
}

// Null when a link of the chain is absent; callers then fall back to their own defaults.
juce::PropertiesFile* QuarvelKeyboardComponent::GetSettings() const
{
    if(application == nullptr || application->context == nullptr || application->context->properties == nullptr)
        return nullptr;
    return &application->context->GetSettings();
}

// Leaves 5 pixels above and below. A height of 100 gives h = 90: the bar takes 15, the gap 2, and
// the keys run from y = 22 for 73 pixels, to 95. When space is short the keys shrink first, then
// the gap, then the bar; at height 20 the bar gets 10 and the keys 0. No size goes negative.
void QuarvelKeyboardComponent::resized()
{
    const int x = (std::max(0, getWidth()) - keysWidth) / 2;
    const int h = std::max(getHeight(), 10) - 10;
    const int barHeight = std::min(15, h);
    const int gap = std::min(2, h - barHeight);
    zoneBar->setBounds(x, 5, keysWidth, barHeight);
    keys->setBounds(x, 5 + barHeight + gap, keysWidth, h - barHeight - gap);
}

void QuarvelKeyboardComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::BackgroundColor);
    auto* multiSampleEditor = editor.get();
    // Index -1 means no zone is selected, so the marked key is dropped. RepaintKey needs the key
    // number, hence it runs before the mark is reset.
    if(multiSampleEditor != nullptr && multiSampleEditor->GetSelectedKeyZoneIndex() == -1 &&
       keys->markedOriginalKey >= 0 && keys->markedOriginalKey <= 127)
    {
        keys->RepaintKey(keys->markedOriginalKey);
        keys->markedOriginalKey = -1;
    }
    if(draggedFileCount != 0)
    {
        g.setColour(dropPlan.ranges.isEmpty() ? CommonLookAndFeel::DeepRedColor : CommonLookAndFeel::NeonGreenColor);
        g.drawRect(getLocalBounds(), 2);
    }
}

const char* const QuarvelKeyboardComponent::keysTooltip =
    "Click a key to play it. Alt+click or Ctrl+Shift+click sets the original key of the selected zone.";

bool QuarvelKeyboardComponent::IsOriginalKeyClick(juce::ModifierKeys modifiers)
{
    return modifiers.isAltDown() || (modifiers.isCtrlDown() && modifiers.isShiftDown());
}

void QuarvelKeyboardComponent::mouseDown(const juce::MouseEvent& e)
{
    auto* multiSampleEditor = editor.get();
    if(multiSampleEditor == nullptr || multiSampleEditor->GetMultiSample().keyZones.isEmpty() ||
       !IsOriginalKeyClick(e.mods))
        return;
    // The event may come from this component or from within the keys, so its position is converted
    // to the keys' coordinates before the hit test.
    const auto position = e.getEventRelativeTo(keys.get()).position;
    if(!keys->getLocalBounds().toFloat().contains(position))
        return;
    const int note = keys->getNoteAndVelocityAtPosition(position).note;
    if(note < 0 || note > 127)
        return;
    KeyZone::Ptr zone = multiSampleEditor->GetSelectedKeyZone();
    if(zone == nullptr || zone->fixedPitch.get())
        return;
    // Begun before the assignment, because JUCE files an undoable change under the transaction
    // open at that moment.
    multiSampleEditor->GetUndoManager().beginNewTransaction("Change Original Key");
    zone->originalKey = note;
}

void QuarvelKeyboardComponent::handleNoteOn(juce::MidiKeyboardState*, int, int midiNoteNumber, float velocity)
{
    // Always channel 1, whatever the keys say.
    const auto message = juce::MidiMessage(0x90, midiNoteNumber & 0x7F, VelocityByte(velocity));
    if(application != nullptr && application->context != nullptr && application->context->audioProcessor != nullptr)
        application->context->audioProcessor->AddPendingMidiMessage(message);

    // The model is read on the message thread only.
    if(juce::MessageManager::getInstance()->isThisTheMessageThread())
        SelectZoneForNote(midiNoteNumber);
    else
    {
        // The lambda copies the safe pointer made in the constructor and tests it when it runs, so
        // a component deleted in the meantime is skipped.
        juce::MessageManager::callAsync(
            [weakThis = safeThis, midiNoteNumber]
            {
                if(auto* keyboard = weakThis.getComponent())
                    keyboard->SelectZoneForNote(midiNoteNumber);
            });
    }
}

// Leaves the zone selection alone. The processor ignores the velocity here and starts its fixed
// fade-out.
void QuarvelKeyboardComponent::handleNoteOff(juce::MidiKeyboardState*, int, int midiNoteNumber, float velocity)
{
    const auto message = juce::MidiMessage(0x80, midiNoteNumber & 0x7F, VelocityByte(velocity));
    if(application != nullptr && application->context != nullptr && application->context->audioProcessor != nullptr)
        application->context->audioProcessor->AddPendingMidiMessage(message);
}

// Message thread only. Picks the first zone in list order whose inclusive key range holds the
// note: with ranges 0-60 and 48-72, note 50 selects the first. A note outside all ranges changes
// nothing. Without settings the command key is required.
void QuarvelKeyboardComponent::SelectZoneForNote(int note)
{
    auto* settings = GetSettings();
    const bool requireCommandKey =
        settings == nullptr || settings->getBoolValue("RequireCommandKeyForSelectZone", true);
    const auto modifiers = juce::ModifierKeys::getCurrentModifiers();
    if(requireCommandKey && !modifiers.isCommandDown())
        return;
    // Ctrl (the command key here) is part of that click: the zone being given its key stays selected.
    if(modifiers.isCtrlDown() && modifiers.isShiftDown())
        return;
    auto* multiSampleEditor = editor.get();
    if(multiSampleEditor == nullptr)
        return;
    const auto& zones = multiSampleEditor->GetMultiSample().keyZones;
    for(int index = 0; index < zones.size(); ++index)
    {
        const KeyZone& zone = *zones.getUnchecked(index);
        if(zone.bottomKey.get() <= note && note <= zone.topKey.get())
        {
            // Notes in quick succession: the zone of the last note wins, even over a selection still posted.
            if(index == multiSampleEditor->GetSelectedKeyZoneIndex() && selectionsInFlight == 0)
                return;
            // Counts selections posted but not yet run. Say zone 0 is selected and a note has
            // posted zone 2: a following note in zone 0 still finds 0 selected, but the count of 1
            // makes it post as well, so zone 0 ends up selected.
            ++selectionsInFlight;
            juce::MessageManager::callAsync(
                [weakThis = safeThis, index]
                {
                    auto* keyboard = weakThis.getComponent();
                    if(keyboard == nullptr)
                        return;
                    // Counted down before the editor is tested, so the count matches the posted
                    // calls even when the editor is gone.
                    --keyboard->selectionsInFlight;
                    if(auto* target = keyboard->editor.get())
                        target->SelectKeyZone(index);
                });
            return;
        }
    }
}

void QuarvelKeyboardComponent::UpdateSelectedKeyZone()
{
    zoneBar->UpdateOriginalKey();
    zoneBar->repaint();
}

// Takes x in this component's coordinates and rounds to the nearest key: 60.4 note widths from the
// keys' left edge gives 60, 60.6 gives 61. Outside 0..127 the result is -1.
int QuarvelKeyboardComponent::GetKeyAtX(float x) const
{
    const int key = (int) std::round((x - (float) keys->getX()) / noteWidth);
    return key >= 0 && key <= 127 ? key : -1;
}

bool QuarvelKeyboardComponent::IsUsingFileNameForKeyDetection() const
{
    auto* settings = GetSettings();
    const bool forced = settings != nullptr && settings->getBoolValue("ForceUseFileNameForKeyDetection", false);
    // The command key inverts the setting while held: off becomes on, on becomes off. Missing
    // settings count as off.
    return forced != juce::ModifierKeys::getCurrentModifiers().isCommandDown();
}

bool QuarvelKeyboardComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    // A folder without audio files, or any other file among the audio files, refuses the whole drag at once.
    for(const auto& path : files)
    {
        if(path.isEmpty() || !juce::File::isAbsolutePath(path))
            return false;
        const juce::File file(path);
        if(file.isDirectory())
        {
            if(FindAudioFiles(file).isEmpty())
                return false;
        }
        else if(!file.existsAsFile() || !IsAudioFileName(file))
            return false;
    }
    // Plan and key are reset together. If the old key stayed, a new drag starting on it would look
    // already planned and keep the empty plan.
    dropPlan.Clear();
    lastDropKey = -1;
    return true;
}

void QuarvelKeyboardComponent::fileDragMove(const juce::StringArray& files, int x, int)
{
    draggedFileCount = files.size();
    const int key = GetKeyAtX((float) x);
    // Rebuilding searches the dropped folders again, so it happens only when the key changes. A
    // drag that starts beside the keys has key -1, equal to the reset value, and keeps the empty
    // plan and the red frame.
    if(key == lastDropKey)
    {
        repaint();
        return;
    }
    juce::Array<juce::File> list;
    for(const auto& path : files)
    {
        const juce::File file(path);
        if(file.isDirectory())
            list.addArray(FindAudioFiles(file));
        else
            list.add(file);
    }
    invalidFileNames.clear();
    auto* multiSampleEditor = editor.get();
    // A failed build is cleared, so that a partly filled plan can neither turn the frame green nor
    // be dropped.
    if(multiSampleEditor == nullptr || !multiSampleEditor->BuildKeyZonePlanForImport(
                                           dropPlan, list, IsUsingFileNameForKeyDetection(), invalidFileNames, key))
        dropPlan.Clear();
    lastDropKey = key;
    repaint();
}

// Ignores the file list and imports the plan from the last fileDragMove. The total must be
// strictly below the limit; an empty plan adds nothing.
void QuarvelKeyboardComponent::filesDropped(const juce::StringArray&, int, int)
{
    draggedFileCount = 0;
    auto* multiSampleEditor = editor.get();
    if(multiSampleEditor != nullptr && !dropPlan.ranges.isEmpty() &&
       dropPlan.totalBytes < MultiSampleEditorComponent::maxMultiSampleBytes)
        multiSampleEditor->AddKeyZones(dropPlan);
    repaint();
}

void QuarvelKeyboardComponent::fileDragExit(const juce::StringArray&)
{
    // Zero only hides the frame; the plan stays until the next accepted drag clears it.
    draggedFileCount = 0;
    repaint();
}
} // namespace Orvane::Common
