#include "MultiSampleEditorComponent.h"

#include "KeyZonePlanner.h"
#include "QuarvelApplication.h"
#include "UserDialogs.h"

namespace Orvane::Common
{
namespace
{
juce::PropertiesFile* UserSettingsOf(QuarvelApplication* application)
{
    if(application == nullptr || application->context == nullptr || application->context->properties == nullptr)
        return nullptr;
    return &application->context->GetSettings();
}

void ShowFileWarning(const juce::String& title, const juce::String& message)
{
    UserDialogs::Request alert;
    alert.icon = UserDialogs::Icon::Warning;
    alert.title = title;
    alert.message = message;
    UserDialogs::Get().ShowMessageAsync(alert, nullptr);
}
} // namespace

MultiSampleEditorComponent::MultiSampleEditorComponent(QuarvelApplication* application) : application(application)
{
    multiSample = std::make_unique<MultiSample>(&undoManager);
    juce::PropertiesFile* settings = UserSettingsOf(application);
    multiSample->Clear(settings != nullptr ? settings->getValue("DefaultAuthorName") : juce::String());
    multiSample->modified = false;
    undoManager.clearUndoHistory();
}

MultiSampleEditorComponent::~MultiSampleEditorComponent()
{
    // Undo actions refer to the multisample's zones: the history goes first.
    undoManager.clearUndoHistory();
    multiSample.reset();
}

void MultiSampleEditorComponent::DoOpenMultisample(const juce::String& path)
{
    if(path.isEmpty())
        return;
    multiSamplePath = path;
    multiSampleModified = false;
    repaint();
}

void MultiSampleEditorComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff2b2b2b));
    g.setColour(juce::Colours::lightgrey);
    g.setFont(18.0f);
    g.drawText(multiSamplePath.isEmpty() ? juce::String("New Multisample") : multiSamplePath,
               getLocalBounds().reduced(20), juce::Justification::centred, true);
}

void MultiSampleEditorComponent::SelectKeyZone(int index)
{
    const int numZones = multiSample->tree.getChildWithName(MultiSample::KeyZonesId).getNumChildren();
    selectedKeyZoneIndex = index >= 0 && index < numZones ? index : -1;
}

void MultiSampleEditorComponent::SelectKeyZoneAsync(int index, bool resetView)
{
    juce::ignoreUnused(resetView);
    juce::Component::SafePointer<MultiSampleEditorComponent> editor(this);
    juce::MessageManager::callAsync(
        [editor, index]
        {
            if(editor != nullptr)
                editor->SelectKeyZone(index);
        });
}

KeyZone::Ptr MultiSampleEditorComponent::GetSelectedKeyZone() const
{
    if(selectedKeyZoneIndex < 0 || selectedKeyZoneIndex >= multiSample->keyZones.size())
        return nullptr;
    return multiSample->keyZones[selectedKeyZoneIndex];
}

void MultiSampleEditorComponent::DoImportAudioFiles(const juce::Array<juce::File>& files)
{
    juce::PropertiesFile* settings = UserSettingsOf(application);
    if(settings != nullptr)
        settings->setValue("LastUsedWaveFileFolder", files.isEmpty()
                                                         ? juce::String()
                                                         : files.getFirst().getFullPathName().upToLastOccurrenceOf(
                                                               juce::File::getSeparatorString(), false, false));
    const bool forceUseFileName =
        settings != nullptr && settings->getBoolValue("ForceUseFileNameForKeyDetection", false);

    KeyZonePlan plan;
    juce::StringArray invalidFileNames;
    if(BuildKeyZonePlanForImport(plan, files, forceUseFileName, invalidFileNames, -1))
    {
        if(plan.totalBytes >= maxMultiSampleBytes)
            ShowFileWarning("Import Error", "Unable to complete. Total Multisample size would exceed 4GB.");
        else
            AddKeyZones(plan);
        return;
    }
    ShowFileWarning("File Error", invalidFileNames.isEmpty()
                                      ? juce::String("New zones will not fit")
                                      : "Invalid audio files: " + invalidFileNames.joinIntoString(", "));
}

bool MultiSampleEditorComponent::BuildKeyZonePlanForImport(KeyZonePlan& plan, const juce::Array<juce::File>& files,
                                                           bool forceUseFileNameForKeyDetection,
                                                           juce::StringArray& invalidFileNames, int dropKey)
{
    return KeyZonePlanner::BuildPlanForImport(*multiSample, plan, files, forceUseFileNameForKeyDetection,
                                              invalidFileNames, dropKey);
}

bool MultiSampleEditorComponent::AutoMapSortedZones(juce::ReferenceCountedArray<KeyZone>& zones)
{
    return KeyZonePlanner::AutoMapSortedZones(zones);
}

void MultiSampleEditorComponent::AddKeyZones(KeyZonePlan& plan)
{
    /** Appends the plan's new zones and sets every zone's keys; undo removes the new zones again. Holds the new
        zones for as long as the undo history keeps it, so that redo brings back the same zones with their audio
        already loaded. */
    class AddKeyZonesAction : public juce::UndoableAction
    {
    public:
        AddKeyZonesAction(MultiSampleEditorComponent* editor, const KeyZonePlan& plan) : editor(editor), plan(plan) {}

        bool perform() override
        {
            if(editor == nullptr)
                return false;
            MultiSample& multiSample = *editor->multiSample;
            // The plan's entries match the zone list only when the zones it was made for are still there.
            int numExisting = 0;
            for(const KeyZoneRange& range : plan.ranges)
                numExisting += range.zone == nullptr ? 1 : 0;
            if(multiSample.keyZones.size() != numExisting || plan.ranges.size() > MultiSample::maxKeyZones)
                return false;

            zoneCountBefore = multiSample.keyZones.size();
            multiSample.adjustNeighbourZones = false;
            for(int position = 0; position < plan.ranges.size(); ++position)
            {
                const KeyZoneRange& range = plan.ranges.getReference(position);
                if(range.index >= zoneCountBefore && range.zone != nullptr)
                {
                    multiSample.AddKeyZone(range.zone);
                    if(firstPerform)
                        range.zone->sample->ReadFromAudioFile(range.zone->sample->file, false, true);
                }
                // The keys of an existing zone change when a drop splits it: those writes are recorded in the
                // transaction ahead of this action, so one undo restores them too.
                if(KeyZone* zone = multiSample.keyZones[position].get())
                {
                    zone->bottomKey = range.keys.getStart();
                    zone->topKey = range.keys.getEnd() - 1;
                }
            }
            multiSample.adjustNeighbourZones = true;
            firstPerform = false;
            editor->SelectKeyZoneAsync(zoneCountBefore, false);
            return true;
        }

        bool undo() override
        {
            if(editor == nullptr)
                return false;
            MultiSample& multiSample = *editor->multiSample;
            juce::ValueTree zones = multiSample.tree.getChildWithName(MultiSample::KeyZonesId);
            while(multiSample.keyZones.size() > zoneCountBefore)
                multiSample.keyZones.remove(multiSample.keyZones.size() - 1);
            while(zones.getNumChildren() > zoneCountBefore)
                zones.removeChild(zones.getNumChildren() - 1, nullptr);
            editor->SelectKeyZoneAsync(zoneCountBefore - 1, false);
            return true;
        }

    private:
        juce::Component::SafePointer<MultiSampleEditorComponent> editor;
        int zoneCountBefore = 0;
        bool firstPerform = true;
        KeyZonePlan plan;
    };

    if(multiSample->keyZones.size() >= MultiSample::maxKeyZones)
        return;
    undoManager.beginNewTransaction("Add Key Zone");
    undoManager.perform(new AddKeyZonesAction(this, plan));
}
} // namespace Orvane::Common
