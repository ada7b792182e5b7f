/*
 * Edits one multisample on a panel with text fields, a keyboard, a zone editor and a sample
 * editor. Menu items and keys arrive through perform, while typed text and zone changes are
 * recorded in one undo manager, whose change messages refresh the command states and hand the
 * multisample to the audio processor. New, open and reload do not rely on that path and publish
 * the result themselves. Zones live both in keyZones and as children of the "KeyZones" node, so
 * the undoable actions here change both lists at the same positions. They post the selection that
 * follows, so it runs after the list change is complete.
 */
#include "MultiSampleEditorComponent.h"

#include "BankEditorComponent.h"
#include "CategoryComboBox.h"
#include "CommandId.h"
#include "CommonLookAndFeel.h"
#include "DividerComponent.h"
#include "DocumentSaveChooser.h"
#include "FieldEditCommit.h"
#include "KeyZoneComponent.h"
#include "KeyZonePlanner.h"
#include "QuarvelApplication.h"
#include "QuarvelAudioProcessor.h"
#include "QuarvelKeyboardComponent.h"
#include "QuarvelMainComponent.h"
#include "SampleEditorComponent.h"
#include "UndoableTextEditor.h"
#include "UserDialogs.h"

namespace Orvane::Common
{
namespace
{
// Returns null when the application, its context or the context's properties are absent. Callers
// then fall back to a default, such as an empty author or the documents folder, and skip storing
// values.
juce::PropertiesFile* UserSettingsOf(QuarvelApplication* application)
{
    if(application == nullptr || application->context == nullptr || application->context->properties == nullptr)
        return nullptr;
    return &application->context->GetSettings();
}

std::unique_ptr<juce::Label> MakeCaption(const juce::String& name, const juce::String& text)
{
    auto caption = std::make_unique<juce::Label>(name, text);
    caption->setJustificationType(juce::Justification::centredRight);
    return caption;
}
} // namespace

// The order matters: the multisample needs the undo manager, the fields bind to the multisample's
// tree, and registering the commands calls getCommandInfo, which counts the multisample's zones.
MultiSampleEditorComponent::MultiSampleEditorComponent(QuarvelApplication* application) : application(application)
{
    setWantsKeyboardFocus(true);
    // The undo manager posts its change messages, so several steps made in one go can lead to a
    // single changeListenerCallback.
    undoManager.addChangeListener(this);
    multiSample = std::make_unique<MultiSample>(&undoManager);

    keyboard = std::make_unique<QuarvelKeyboardComponent>(application, this);
    addAndMakeVisible(*keyboard);
    sampleEditor = std::make_unique<SampleEditorComponent>(application, &undoManager);
    sampleEditor->SetKeyZone(nullptr);
    addAndMakeVisible(*sampleEditor);

    titleLabel = std::make_unique<juce::Label>("MULTISAMPLE", "MULTISAMPLE");
    titleLabel->setColour(juce::Label::textColourId, CommonLookAndFeel::TitleTextColor);
    addAndMakeVisible(*titleLabel);

    // Builds one captioned text field and ties it to a property of the multisample's tree. The
    // caption and the field are passed as references to the members that own them, so the
    // components outlive the lambda.
    const auto addField = [this](std::unique_ptr<juce::Label>& caption, const juce::String& captionName,
                                 const juce::String& captionText, std::unique_ptr<UndoableTextEditor>& field,
                                 const juce::String& propertyName, int maximumLength, bool multiLine,
                                 const juce::Identifier& property)
    {
        caption = MakeCaption(captionName, captionText);
        addAndMakeVisible(*caption);
        field = std::make_unique<UndoableTextEditor>(propertyName, &undoManager, maximumLength, multiLine);
        // The field shares its value with the tree property instead of holding a copy: typing
        // writes to the tree through the undo manager, and an undo or a newly read multisample
        // shows up in the field without further code.
        field->getTextValue().referTo(multiSample->tree.getPropertyAsValue(property, &undoManager));
        addAndMakeVisible(*field);
    };
    addField(nameLabel, "Name Label", "Name", nameEditor, "Name", 24, false, MultiSample::NameId);
    addField(authorLabel, "Author Label", "Author", authorEditor, "Author", 48, false, MultiSample::AuthorId);
    addField(notesLabel, "User Notes Label", "Notes", notesEditor, "User Notes", 2048, true, MultiSample::UserNotesId);

    categoryLabel = MakeCaption("Category Label", "Category");
    addAndMakeVisible(*categoryLabel);
    categoryComboBox = std::make_unique<CategoryComboBox>("Category", &undoManager);
    categoryComboBox->SetCategoryNames(CategoryComboBox::GetMultiSampleCategoryNames());
    // Bound like the text fields, so a category choice is an undoable step as well.
    categoryComboBox->BindToCategory(multiSample->tree.getPropertyAsValue(MultiSample::CategoryId, &undoManager));
    addAndMakeVisible(*categoryComboBox);

    keyboardDivider = std::make_unique<DividerComponent>();
    addAndMakeVisible(*keyboardDivider);
    keyZoneDivider = std::make_unique<DividerComponent>();
    addAndMakeVisible(*keyZoneDivider);
    sampleDivider = std::make_unique<DividerComponent>();
    addAndMakeVisible(*sampleDivider);

    keyZoneComponent = std::make_unique<KeyZoneComponent>(&undoManager, *multiSample);
    keyZoneComponent->SetKeyZone(nullptr);
    addAndMakeVisible(*keyZoneComponent);

    if(auto* commandManager = GetCommandManager())
    {
        commandManager->registerAllCommandsForTarget(this);
        // Resets the keys of every command registered with the manager so far, not just those of
        // this component, to the default keypresses set in getCommandInfo.
        commandManager->getKeyMappings()->resetToDefaultMappings();
        addKeyListener(commandManager->getKeyMappings());
    }

    // The fields are bound by now, so they show the default author at once. Clearing the texts is
    // undoable, which is why the history is emptied afterwards: the first undo must not bring back
    // a state from before the editor was ready.
    multiSample->Clear(application->context->GetSettings().getValue("DefaultAuthorName", {}));
    multiSample->modified = false;
    undoManager.clearUndoHistory();
}

MultiSampleEditorComponent::~MultiSampleEditorComponent()
{
    // Posted selections find nothing from here on.
    masterReference.clear();
    if(auto* commandManager = GetCommandManager())
        removeKeyListener(commandManager->getKeyMappings());
    // Removed before the history is cleared further down, because clearing also announces a change
    // and the callback would use the multisample while the editor is being taken apart.
    undoManager.removeChangeListener(this);
    // The fields refer to the multisample's tree: unbind them before it goes.
    for(auto* field : {nameEditor.get(), authorEditor.get(), notesEditor.get()})
        field->getTextValue().referTo(juce::Value());
    categoryComboBox->BindToCategory(juce::Value());
    // Undo actions refer to the multisample's zones: the history goes before the multisample.
    undoManager.clearUndoHistory();
}

// Null when there is no context or it has no command manager; callers then leave out shortcuts,
// menu items and status updates.
juce::ApplicationCommandManager* MultiSampleEditorComponent::GetCommandManager() const
{
    return application->context != nullptr ? application->context->commandManager.get() : nullptr;
}

void MultiSampleEditorComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::BackgroundColor);
}

// Works by cutting strips off the remaining area, so the order of the calls is the layout. The
// fixed parts take their size first and the sample editor gets the height that is left: a panel
// 600 high leaves it 271.
void MultiSampleEditorComponent::resized()
{
    // Every size is cut to what is left, so a small panel never gets negative bounds.
    auto area = getLocalBounds().reduced(5);

    // The 122 pixels are 1 for the divider, 1 for a gap and 120 for the keyboard.
    auto bottomBand = area.removeFromBottom(122);
    keyboardDivider->setBounds(bottomBand.removeFromTop(1));
    bottomBand.removeFromTop(1);
    keyboard->setBounds(bottomBand);

    titleLabel->setBounds(area.removeFromTop(25));

    auto content = area.withTrimmedLeft(15).withTrimmedRight(15).withTrimmedTop(5).withTrimmedBottom(5);
    auto row = content.removeFromTop(40);
    // Each call takes its width off the left of row, which is captured by reference, so the calls
    // must stay in visual order. The row is 40 high, but a component placed here uses just its top
    // 20.
    const auto place = [&row](juce::Component& component, int width, int gapAfter)
    {
        component.setBounds(row.removeFromLeft(width).removeFromTop(20));
        row.removeFromLeft(gapAfter);
    };
    place(*nameLabel, 50, 5);
    place(*nameEditor, 180, 0);
    place(*authorLabel, 65, 5);
    place(*authorEditor, 165, 0);
    place(*categoryLabel, 80, 5);
    place(*categoryComboBox, 110, 0);
    row = row.withTrimmedLeft(15).withTrimmedRight(15);
    notesLabel->setBounds(row.removeFromLeft(50).removeFromTop(20));
    row.removeFromLeft(5);
    // The notes take the width that remains and the full 40 pixels of height. In a panel 1000 wide
    // the row starts at 960, the fields before it use 665, the trims 30 and the caption with its
    // gap 55, which leaves 210.
    notesEditor->setBounds(row);

    content.removeFromTop(15);
    keyZoneDivider->setBounds(content.removeFromTop(1));
    keyZoneComponent->setBounds(content.removeFromTop(85));
    content.removeFromTop(15);
    sampleDivider->setBounds(content.removeFromTop(1));
    sampleEditor->setBounds(content.withTrimmedBottom(5));
}

// An index outside the list clears the selection instead of being an error. Callers rely on this:
// removing the first zone asks for index -1, and opening a multisample without zones asks for
// index 0.
void MultiSampleEditorComponent::SelectKeyZone(int index)
{
    // Without a "KeyZones" node this is an invalid tree with no children, so the count is 0 and
    // the selection is cleared.
    const int zoneCount = multiSample->tree.getChildWithName(MultiSample::KeyZonesId).getNumChildren();
    if(index < 0 || index >= zoneCount)
    {
        selectedKeyZoneIndex = -1;
        sampleEditor->SetKeyZone(nullptr);
        keyZoneComponent->SetKeyZone(nullptr);
        keyboard->repaint();
        return;
    }
    selectedKeyZoneIndex = index;
    // The range check above used the tree's nodes, so the zone list is checked separately; a node
    // without a matching zone object gives both editors null.
    const KeyZone::Ptr zone = index < multiSample->keyZones.size() ? multiSample->keyZones[index] : nullptr;
    keyZoneComponent->SetKeyZone(zone);
    sampleEditor->SetKeyZone(zone);
    keyboard->UpdateSelectedKeyZone();
    keyboard->repaint();
}

// Posts the selection to the message loop. The undoable actions use it because they run inside the
// undo manager, and the index is checked against the list as it is when the message arrives, not
// when it was posted.
void MultiSampleEditorComponent::SelectKeyZoneAsync(int index, bool resetView)
{
    // The message can arrive after the editor is gone, so it holds a weak reference, which the
    // destructor clears first.
    juce::WeakReference<MultiSampleEditorComponent> weakThis(this);
    juce::MessageManager::callAsync(
        [weakThis, index, resetView]
        {
            auto* editor = weakThis.get();
            if(editor == nullptr)
                return;
            editor->SelectKeyZone(index);
            if(resetView)
            {
                // Sent synchronously, so the sliders' listeners have applied the new zoom before
                // this message ends.
                editor->sampleEditor->horizontalZoomSlider.setValue(0.0, juce::sendNotificationSync);
                editor->sampleEditor->verticalZoomSlider.setValue(1.0, juce::sendNotificationSync);
            }
        });
}

// The range is checked again because the stored index can be stale: after zones are removed it
// keeps its old value until the posted selection runs.
KeyZone::Ptr MultiSampleEditorComponent::GetSelectedKeyZone() const
{
    if(selectedKeyZoneIndex < 0 || selectedKeyZoneIndex >= multiSample->keyZones.size())
        return nullptr;
    return multiSample->keyZones[selectedKeyZoneIndex];
}

void MultiSampleEditorComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // Undo and redo follow the history.
    if(auto* commandManager = GetCommandManager())
        commandManager->commandStatusChanged();
    // Every edit is a step of the history: the audition plays the multisample as it is now.
    PublishMultiSampleForAudition();
}

// Does nothing without a context or an audio processor. Code that changes the multisample without
// a history step, such as a reload, has to call this itself.
void MultiSampleEditorComponent::PublishMultiSampleForAudition()
{
    if(application->context != nullptr && application->context->audioProcessor != nullptr)
        application->context->audioProcessor->PublishMultiSample(*multiSample);
}

// Plans the whole import before touching the multisample, so a file that can't be used or a lack
// of room leaves it as it was. The zones are added by AddKeyZones as one undoable step.
void MultiSampleEditorComponent::DoImportAudioFiles(const juce::Array<juce::File>& files)
{
    juce::PropertiesFile* settings = UserSettingsOf(application);
    // Stored before the plan is made, so the folder is remembered even when the import is refused.
    // The separator is dropped: "/Audio/Piano/C3.wav" is stored as "/Audio/Piano".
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
        // A plan that reaches the limit exactly is refused too.
        if(plan.totalBytes >= maxMultiSampleBytes)
            UserDialogs::ShowWarningAsync("Import Error",
                                          "Unable to complete. Total Multisample size would exceed 4GB.");
        else
            AddKeyZones(plan);
        return;
    }
    // A failed plan has two causes, told apart by the name list: names in it are files that could
    // not be used, and an empty list means that the zones found no room.
    UserDialogs::ShowWarningAsync("File Error", invalidFileNames.isEmpty()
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
            // A false return matters beyond this call: on a first perform the undo manager drops
            // the action, and on a redo it clears the whole history.
            if(editor == nullptr)
                return false;
            MultiSample& multiSample = *editor->multiSample;
            // The plan's entries match the zone list only when the zones it was made for are still there.
            int numExisting = 0;
            // Entries without a zone stand for zones already in the list, entries with one are
            // new. With 3 existing and 2 new zones the plan has 5 entries, 3 of them without a
            // zone, and the list must hold exactly 3 zones.
            for(const KeyZoneRange& range : plan.ranges)
                numExisting += range.zone == nullptr ? 1 : 0;
            if(multiSample.keyZones.size() != numExisting || plan.ranges.size() > MultiSample::maxKeyZones)
                return false;

            // Taken anew on each perform, as it decides both which entries are new and how far
            // undo cuts the list back.
            zoneCountBefore = multiSample.keyZones.size();
            // The plan already gives the final keys of all zones. With the adjustment left on,
            // writing one zone's keys could move a neighbour away from its planned range. It must
            // be on again before the action returns.
            multiSample.adjustNeighbourZones = false;
            for(int position = 0; position < plan.ranges.size(); ++position)
            {
                const KeyZoneRange& range = plan.ranges.getReference(position);
                // New zones are appended, so they have to come after the existing ones in the
                // plan; only then does position point at the same zone in the plan and in keyZones
                // below.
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
                    // A key range ends one past its last key: a range from 60 to 65 gives bottom
                    // key 60 and top key 64.
                    zone->topKey = range.keys.getEnd() - 1;
                }
            }
            multiSample.adjustNeighbourZones = true;
            firstPerform = false;
            // Selects the first of the new zones, which sits at the old count.
            editor->SelectKeyZoneAsync(zoneCountBefore, false);
            return true;
        }

        bool undo() override
        {
            if(editor == nullptr)
                return false;
            MultiSample& multiSample = *editor->multiSample;
            juce::ValueTree zones = multiSample.tree.getChildWithName(MultiSample::KeyZonesId);
            // The new zones are the last ones, so cutting from the end removes exactly those. The
            // zone objects survive because the plan still holds references to them.
            while(multiSample.keyZones.size() > zoneCountBefore)
                multiSample.keyZones.remove(multiSample.keyZones.size() - 1);
            // No undo manager is passed: this action is itself the record of the change, and a
            // second record must not be made while an undo is running.
            while(zones.getNumChildren() > zoneCountBefore)
                zones.removeChild(zones.getNumChildren() - 1, nullptr);
            // Selects the last zone that remains; with none left the index is -1, which clears the
            // selection.
            editor->SelectKeyZoneAsync(zoneCountBefore - 1, false);
            return true;
        }

    private:
        juce::Component::SafePointer<MultiSampleEditorComponent> editor;
        int zoneCountBefore = 0;
        // False after the first successful perform, so a redo does not read the audio files again.
        bool firstPerform = true;
        KeyZonePlan plan;
    };

    // A full multisample is left unchanged without a message. The action checks the total as well,
    // since a plan can start below 128 zones and end above it.
    if(multiSample->keyZones.size() >= MultiSample::maxKeyZones)
        return;
    undoManager.beginNewTransaction("Add Key Zone");
    // The undo manager takes ownership of the action. The new transaction keeps this step apart
    // from earlier edits, so one undo takes back the import alone.
    undoManager.perform(new AddKeyZonesAction(this, plan));
}
} // namespace Orvane::Common

//==================================================================================================================
// Commands

namespace Orvane::Common
{
namespace
{
const char* const audioFilePatterns = "*.wav;*.wave;*.aif;*.aiff";
// isInterestedInFileDrag compares with the same extension written out in lower case, so the two
// must change together.
const char* const multiSampleExtension = ".velkmultisample";
const char* const multiSamplePatterns = "*.velkmultisample";

// The reason the loader's checks gave for refusing an audio file, as a line of its own; nothing without one.
juce::String FailureLine(const juce::String& failure)
{
    return failure.isEmpty() ? juce::String() : "\n(" + failure + ")";
}
} // namespace

// While this is true, getCommandInfo switches off all commands of this component.
bool MultiSampleEditorComponent::IsBusy() const
{
    return application->context != nullptr && application->context->deviceBusy;
}

// Falls back to the documents folder when there are no settings, when the key has no value yet, or
// when the value is not an absolute path. Whether the folder still exists is not checked here.
juce::File MultiSampleEditorComponent::SettingFolder(const juce::String& key) const
{
    const juce::File documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    juce::PropertiesFile* settings = UserSettingsOf(application);
    if(settings == nullptr)
        return documents;
    const juce::String folder = settings->getValue(key, {});
    return juce::File::isAbsolutePath(folder) ? juce::File(folder) : documents;
}

void MultiSampleEditorComponent::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    commands.addArray({CommandId::NewMultisample, CommandId::OpenMultisample, CommandId::SaveMultisample,
                       CommandId::SaveMultisampleAs, CommandId::ReloadSelectedSample, CommandId::ReloadAllSamples,
                       CommandId::ImportAudioFiles, CommandId::DeleteSelectedKeyZone, CommandId::AutoMapKeyZones});
}

// Called by the command manager at registration and again whenever it refreshes the command
// states, so it must reflect the current zones and selection and change nothing.
void MultiSampleEditorComponent::getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result)
{
    const int numZones = multiSample->keyZones.size();
    const bool hasZones = numZones > 0;
    const bool zoneSelected = hasZones && selectedKeyZoneIndex != -1;
    const auto command = juce::ModifierKeys::commandModifier;
    const auto set = [&result](const juce::String& name, const juce::String& description, bool enabled)
    {
        result.setInfo(name, description, "Editing", 0);
        result.setActive(enabled);
    };
    switch(commandId)
    {
    case CommandId::ImportAudioFiles:
        set("Import Audio File(s)...", "Import audio file(s) as new key zone(s)", numZones < MultiSample::maxKeyZones);
        result.addDefaultKeypress('i', command);
        break;
    case CommandId::NewMultisample:
        set("New Multisample", "Create a new multisample", true);
        result.addDefaultKeypress('n', command);
        break;
    case CommandId::OpenMultisample:
        set("Open Multisample...", "Load a multisample", true);
        result.addDefaultKeypress('o', command);
        break;
    case CommandId::SaveMultisample:
        set("Save Multisample...", "Save a multisample", hasZones);
        result.addDefaultKeypress('s', command);
        break;
    case CommandId::SaveMultisampleAs:
        set("Save Multisample As...", "Save a multisample", hasZones);
        result.addDefaultKeypress('s', command | juce::ModifierKeys::shiftModifier);
        break;
    case CommandId::ReloadSelectedSample:
        set("Reload Selected Sample", "Reload selected samples", zoneSelected);
        break;
    case CommandId::ReloadAllSamples:
        set("Reload All Samples", "Reload all samples for the current multisample", hasZones);
        result.addDefaultKeypress('r', command);
        break;
    case CommandId::DeleteSelectedKeyZone:
        set("Delete Selected Key Zone", "Delete key zone", zoneSelected);
        break;
    case CommandId::AutoMapKeyZones:
        set("Auto Map Key Zones", "Automatically map key zones based on their original keys", hasZones);
        break;
    default:
        return;
    }
    // Comes last so that it overrides whatever the cases above enabled.
    if(IsBusy())
        result.setActive(false);
}

// The result tells whether the command belongs to this component, not whether it succeeded: a
// cancelled chooser or a failed save still gives true. False lets the command manager offer the
// command to another target.
bool MultiSampleEditorComponent::perform(const InvocationInfo& info)
{
    switch(info.commandID)
    {
    case CommandId::ImportAudioFiles:
    {
        const juce::Array<juce::File> files =
            UserDialogs::Get().ChooseFiles(UserDialogs::FileChooserMode::OpenFiles, "Select Audio File(s) For Import",
                                           SettingFolder("LastUsedWaveFileFolder"), audioFilePatterns);
        // An empty list means that nothing was chosen; the stored import folder then stays as it
        // is.
        if(!files.isEmpty())
            DoImportAudioFiles(files);
        return true;
    }
    case CommandId::NewMultisample:
        DoNewMultisample(true);
        return true;
    case CommandId::OpenMultisample:
        DoOpenMultisample({});
        return true;
    case CommandId::SaveMultisample:
        DoSaveMultisample(false);
        return true;
    case CommandId::SaveMultisampleAs:
        DoSaveMultisample(true);
        return true;
    case CommandId::ReloadSelectedSample:
        DoReloadSelectedSample();
        return true;
    case CommandId::ReloadAllSamples:
        DoReloadAllSamples();
        return true;
    case CommandId::DeleteSelectedKeyZone:
        DoDeleteKeyZone();
        return true;
    case CommandId::AutoMapKeyZones:
        DoAutoMapKeyZones();
        return true;
    default:
        return false;
    }
}

//==================================================================================================================
// Documents

bool MultiSampleEditorComponent::AskShouldProceedIfMultiSampleDirty()
{
    // Text still being typed is written to the multisample before modified is looked at, so that
    // an unfinished edit can count as an unsaved change.
    CommitTextEditChanges();
    if(!multiSample->modified)
        return true;
    return UserDialogs::AskOkCancel(UserDialogs::Icon::Warning, "Unsaved Changes",
                                    "Any unsaved changes in Multisample will be lost. Continue?");
}

void MultiSampleEditorComponent::CommitTextEditChanges()
{
    CommitFieldsBeingEdited(*this);
    if(categoryComboBox->isPopupActive())
        categoryComboBox->hidePopup();
}

// askFirst is false after a failed open, where the user has already agreed to lose the changes.
void MultiSampleEditorComponent::DoNewMultisample(bool askFirst)
{
    if(askFirst && !AskShouldProceedIfMultiSampleDirty())
        return;
    juce::PropertiesFile* settings = UserSettingsOf(application);
    multiSample->Clear(settings != nullptr ? settings->getValue("DefaultAuthorName", {}) : juce::String());
    // Selected directly, not posted, so the editors let go of the removed zones before this method
    // returns.
    SelectKeyZone(-1);
    // Follows Clear, whose text changes are undoable. It also drops actions that still hold zones
    // of the previous multisample.
    undoManager.clearUndoHistory();
    PublishMultiSampleForAudition();
}

// Returns an empty string when the multisample was opened, otherwise the reason it was not. An
// empty path asks the user for a file; a given path is opened without a chooser.
juce::String MultiSampleEditorComponent::DoOpenMultisample(const juce::String& path)
{
    if(!AskShouldProceedIfMultiSampleDirty())
        return "the multisample open there has unsaved changes, which were kept";
    juce::File file(path);
    if(path.isEmpty())
    {
        const juce::Array<juce::File> chosen =
            UserDialogs::Get().ChooseFiles(UserDialogs::FileChooserMode::OpenFile, "Select Multisample File",
                                           SettingFolder("LastUsedMultisampleFolder"), multiSamplePatterns);
        if(chosen.isEmpty())
            return "no file was chosen";
        file = chosen.getFirst();
    }
    return DoOpenMultisampleFile(file);
}

// Replaces the current multisample without asking, so callers settle the question of unsaved
// changes first. The folder is remembered even if the read fails.
juce::String MultiSampleEditorComponent::DoOpenMultisampleFile(const juce::File& file)
{
    if(juce::PropertiesFile* settings = UserSettingsOf(application))
        settings->setValue("LastUsedMultisampleFolder", file.getParentDirectory().getFullPathName());

    juce::File target = file;
    juce::StringArray searchFolders;
    if(application->ReadMultisample(multiSample.get(), target, searchFolders, true, nullptr, nullptr))
    {
        SelectKeyZoneAsync(0, true);
        // The old steps refer to zones and texts of the multisample that was just replaced, so
        // they can't be undone any more.
        undoManager.clearUndoHistory();
        PublishMultiSampleForAudition();
        // This still counts as a successful open: the zones of the listed files are there, but
        // without audio.
        if(!multiSample->audioOverBudget.isEmpty())
            UserDialogs::ShowWarningAsync("File Error",
                                          "Not loaded: the multisample's audio would take more than 4GB of memory:\n'" +
                                              multiSample->audioOverBudget.joinIntoString("'\n'") + "'");
        return {};
    }
    UserDialogs::ShowWarningAsync("File Error", "Unable to read file '" + file.getFullPathName() + "'");
    // A failed read may have replaced part of the content, so the editor goes back to an empty
    // multisample instead of showing a mixture.
    DoNewMultisample(false);
    return "unable to read it as a multisample";
}

void MultiSampleEditorComponent::DoSaveMultisample(bool saveAs)
{
    // Writes a name that is still being typed into the multisample, so the check for an empty name
    // sees it.
    CommitTextEditChanges();
    if(multiSample->name.get().isEmpty())
    {
        UserDialogs::Request request;
        request.icon = UserDialogs::Icon::Warning;
        request.title = "Multisample Name";
        request.message = "Please enter a multisample name before saving";
        // The message is answered later, when the field may no longer exist; the safe pointer is
        // then null and nothing happens.
        juce::Component::SafePointer<UndoableTextEditor> nameField(nameEditor.get());
        UserDialogs::Get().ShowMessageAsync(request,
                                            [nameField]
                                            {
                                                if(nameField != nullptr)
                                                    nameField->showEditor();
                                            });
        return;
    }

    juce::String path = multiSample->file.getFullPathName();
    const juce::Uuid previousUuid = multiSample->uuid;
    // A multisample that was never saved has an empty path, so a plain save asks for a file name
    // as well.
    if(saveAs || path.isEmpty())
    {
        const auto chosen = DocumentSaveChooser::ChooseFileToSave("Select File Name for Multisample",
                                                                  SettingFolder("LastUsedMultisampleFolder"),
                                                                  multiSample->name.get(), multiSampleExtension);
        if(!chosen.has_value())
            return;
        path = chosen->getFullPathName();
        // Saving under a chosen name makes a separate document, so it gets its own identity. It is
        // set before the write and put back if the write fails. A plain save to the known file
        // keeps the identity.
        multiSample->uuid = juce::Uuid();
    }

    if(!multiSample->WriteToFile(application->context.get(), path))
    {
        // Nothing was saved: the multisample keeps the identity of its file.
        multiSample->uuid = previousUuid;
        return;
    }
    multiSample->modified = false;
    const juce::File saved(path);
    juce::PropertiesFile* settings = UserSettingsOf(application);
    if(settings != nullptr)
        settings->setValue("LastUsedMultisampleFolder", saved.getParentDirectory().getFullPathName());

    // Adding to the bank is the default, also when there are no settings. It needs an open main
    // window with a bank editor and is skipped without one.
    if(settings == nullptr || settings->getBoolValue("SaveMultiSampleAddsToBank", true))
        if(auto* mainComponent = application->GetMainClientWindowComponent())
            if(auto* bankEditor = mainComponent->GetBankEditor())
                bankEditor->AddSavedMultiSample(saved);
    if(auto* commandManager = GetCommandManager())
        commandManager->commandStatusChanged();
}

juce::PopupMenu MultiSampleEditorComponent::CreatePopupMenu() const
{
    juce::PopupMenu menu;
    if(auto* commandManager = GetCommandManager())
    {
        menu.addCommandItem(commandManager, CommandId::ReloadSelectedSample);
        // This component does not register this command, so the item is added only when another
        // target has registered it with the command manager.
        menu.addCommandItem(commandManager, CommandId::RevealInFinder);
        menu.addSeparator();
        menu.addCommandItem(commandManager, CommandId::DeleteSelectedKeyZone);
    }
    return menu;
}

void MultiSampleEditorComponent::ShowPopupMenu()
{
    // Command items invoke their command through the command manager when chosen.
    CreatePopupMenu().showMenuAsync(juce::PopupMenu::Options().withMousePosition());
}

//==================================================================================================================
// Dropped files

bool MultiSampleEditorComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Accepts exactly one file, with the extension in upper or lower case: "Grand.VELKMULTISAMPLE"
    // is taken, two files dropped together are not.
    return files.size() == 1 && juce::File(files[0]).getFileExtension().toLowerCase() == ".velkmultisample";
}

void MultiSampleEditorComponent::filesDropped(const juce::StringArray& files, int, int)
{
    if(files.isEmpty())
        return;
    // The drag can start in another application, so the window comes forward before the question
    // about unsaved changes is asked.
    application->BringMainWindowToFront();
    if(!AskShouldProceedIfMultiSampleDirty())
        return;
    DoOpenMultisampleFile(juce::File(files[0]));
}

//==================================================================================================================
// Zone commands

void MultiSampleEditorComponent::DoReloadSelectedSample()
{
    const KeyZone::Ptr zone = GetSelectedKeyZone();
    if(zone == nullptr)
        return;
    // Copied before the reload, so both messages name the file that was asked for.
    const juce::File file = zone->sample->file;
    if(!zone->sample->ReloadSample())
    {
        UserDialogs::ShowWarningAsync("File Error", "Unable to reload sample from '" + file.getFullPathName() + "'" +
                                                        FailureLine(zone->sample->readFailure));
        return;
    }
    // A reload is not a step of the undo history, so no change message would bring the new audio
    // to the audio processor.
    PublishMultiSampleForAudition();
    sampleEditor->repaint();
    UserDialogs::ShowWarningAsync("Sample Reloaded", "Reloaded sample from  '" + file.getFileName() + "'");
}

void MultiSampleEditorComponent::DoReloadAllSamples()
{
    // Counts zones, not files: three zones that share one file are reported as 3 samples, although
    // the file is read once.
    const int count = multiSample->keyZones.size();
    if(count == 0)
        return;
    // Each file is read once for all zones that name it.
    juce::File failedFile;
    juce::String failure;
    if(!multiSample->ReloadAllSamples(failedFile, failure))
    {
        // Published on failure too, because the zones before the failing one keep their reloaded
        // audio.
        PublishMultiSampleForAudition();
        UserDialogs::ShowWarningAsync("File Error", "Unable to reload sample from '" + failedFile.getFullPathName() +
                                                        "'" + FailureLine(failure));
        return;
    }
    PublishMultiSampleForAudition();
    sampleEditor->repaint();
    UserDialogs::ShowWarningAsync("Sample Reloaded",
                                  "Reloaded " + juce::String(count) + " sample" + (count > 1 ? "s" : ""));
}

void MultiSampleEditorComponent::DoDeleteKeyZone()
{
    /** Removes one zone; undo puts the same zone back at the position it had, so that the list order (and
        with it the bank file's zone order) is what it was before. */
    class DeleteKeyZoneAction : public juce::UndoableAction
    {
    public:
        DeleteKeyZoneAction(MultiSampleEditorComponent* editor, int zoneIndex) : editor(editor), zoneIndex(zoneIndex) {}

        bool perform() override
        {
            auto* target = editor.get();
            if(target == nullptr)
                return false;
            MultiSample& multiSample = *target->multiSample;
            juce::ValueTree zones = multiSample.tree.getChildWithName(MultiSample::KeyZonesId);
            // The index has to be valid in both lists, since the zone and its node are removed
            // separately. On a redo this also catches a list that no longer matches.
            if(zoneIndex < 0 || zoneIndex >= multiSample.keyZones.size() || zoneIndex >= zones.getNumChildren())
                return false;
            removedZones.clear();
            // Takes a reference before the removal below, which would otherwise delete a zone that
            // nothing else holds.
            removedZones.add(multiSample.keyZones[zoneIndex]);
            multiSample.keyZones.remove(zoneIndex);
            // Removed without the undo manager, because undo below puts the node back itself.
            zones.removeChild(zoneIndex, nullptr);
            multiSample.modified = true;
            // Selects the zone before the removed one. Deleting zone 0 gives -1 and clears the
            // selection, even when other zones remain.
            target->SelectKeyZoneAsync(zoneIndex - 1, false);
            return true;
        }

        bool undo() override
        {
            auto* target = editor.get();
            if(target == nullptr || removedZones.isEmpty())
                return false;
            MultiSample& multiSample = *target->multiSample;
            juce::ValueTree zones = multiSample.tree.getChildWithName(MultiSample::KeyZonesId);
            // Held to the end of the list if it has become shorter: index 5 in a list of 3 zones
            // becomes 3, which appends the zone.
            const int position = juce::jlimit(0, multiSample.keyZones.size(), zoneIndex);
            KeyZone::Ptr zone = removedZones[0];
            // The zone's own node goes back in at the same position as the zone object, which
            // keeps entry i of keyZones matched with child i of the tree.
            zones.addChild(zone->tree, position, nullptr);
            multiSample.keyZones.insert(position, zone.get());
            multiSample.modified = true;
            // The list holds the zone again, so this reference is dropped; a redo takes a new one.
            removedZones.clear();
            zoneIndex = position;
            target->SelectKeyZoneAsync(zoneIndex, false);
            return true;
        }

    private:
        juce::WeakReference<MultiSampleEditorComponent> editor;
        // Holds the zone between perform and undo, and is empty while the zone is in the
        // multisample.
        juce::ReferenceCountedArray<KeyZone> removedZones;
        int zoneIndex;
    };

    if(selectedKeyZoneIndex < 0 || selectedKeyZoneIndex >= multiSample->keyZones.size())
        return;
    undoManager.beginNewTransaction("Delete Key Zone");
    undoManager.perform(new DeleteKeyZoneAction(this, selectedKeyZoneIndex));
}

// Maps the zones by writing new keys only; their order in the multisample stays the same. The
// writes go through the undo manager, so the new transaction makes them one undo step.
void MultiSampleEditorComponent::DoAutoMapKeyZones()
{
    if(multiSample->keyZones.isEmpty())
        return;
    undoManager.beginNewTransaction("Auto Map Key Zones");

    juce::ReferenceCountedArray<KeyZone> sorted;
    ZoneOriginalKeyComparator comparator;
    juce::Array<std::pair<int, int>> previousKeys;
    for(auto* zone : multiSample->keyZones)
    {
        // Only this second list of references is sorted. previousKeys keeps the multisample's own
        // order, so previousKeys[2] belongs to keyZones[2] wherever that zone ends up in sorted.
        sorted.addSorted(comparator, zone);
        previousKeys.add({zone->bottomKey.get(), zone->topKey.get()});
    }

    // Stays off through the restoring loop as well: in both cases the keys are written zone by
    // zone, and adjusting neighbours in between would alter keys already set.
    multiSample->adjustNeighbourZones = false;
    if(!AutoMapSortedZones(sorted))
    {
        // A failed mapping may have changed some zones before it stopped, so the keys of all zones
        // are put back. These writes join the same transaction.
        for(int index = 0; index < multiSample->keyZones.size(); ++index)
        {
            KeyZone& zone = *multiSample->keyZones.getObjectPointerUnchecked(index);
            zone.bottomKey = previousKeys[index].first;
            zone.topKey = previousKeys[index].second;
        }
        UserDialogs::ShowWarningAsync("Auto Map Error", "Auto Map failed to complete");
    }
    multiSample->adjustNeighbourZones = true;
    keyboard->repaint();
}
} // namespace Orvane::Common
