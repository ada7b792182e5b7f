#include "MultiSampleEditorComponent.h"

#include "CategoryComboBox.h"
#include "CommonLookAndFeel.h"
#include "DividerComponent.h"
#include "KeyZoneComponent.h"
#include "KeyZonePlanner.h"
#include "QuarvelApplication.h"
#include "QuarvelAudioProcessor.h"
#include "QuarvelKeyboardComponent.h"
#include "SampleEditorComponent.h"
#include "UndoableTextEditor.h"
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

std::unique_ptr<juce::Label> MakeCaption(const juce::String& name, const juce::String& text)
{
    auto caption = std::make_unique<juce::Label>(name, text);
    caption->setJustificationType(juce::Justification::centredRight);
    return caption;
}
} // namespace

MultiSampleEditorComponent::MultiSampleEditorComponent(QuarvelApplication* application) : application(application)
{
    setWantsKeyboardFocus(true);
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

    const auto addField = [this](std::unique_ptr<juce::Label>& caption, const juce::String& captionName,
                                 const juce::String& captionText, std::unique_ptr<UndoableTextEditor>& field,
                                 const juce::String& propertyName, int maximumLength, bool multiLine,
                                 const juce::Identifier& property)
    {
        caption = MakeCaption(captionName, captionText);
        addAndMakeVisible(*caption);
        field = std::make_unique<UndoableTextEditor>(propertyName, &undoManager, maximumLength, multiLine);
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
        commandManager->getKeyMappings()->resetToDefaultMappings();
        addKeyListener(commandManager->getKeyMappings());
    }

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
    undoManager.removeChangeListener(this);
    // The fields refer to the multisample's tree: unbind them before it goes.
    for(auto* field : {nameEditor.get(), authorEditor.get(), notesEditor.get()})
        field->getTextValue().referTo(juce::Value());
    categoryComboBox->BindToCategory(juce::Value());
    // Undo actions refer to the multisample's zones: the history goes before the multisample.
    undoManager.clearUndoHistory();
}

juce::ApplicationCommandManager* MultiSampleEditorComponent::GetCommandManager() const
{
    return application->context != nullptr ? application->context->commandManager.get() : nullptr;
}

void MultiSampleEditorComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::BackgroundColor);
}

void MultiSampleEditorComponent::resized()
{
    // Every size is cut to what is left, so a small panel never gets negative bounds.
    auto area = getLocalBounds().reduced(5);

    auto bottomBand = area.removeFromBottom(122);
    keyboardDivider->setBounds(bottomBand.removeFromTop(1));
    bottomBand.removeFromTop(1);
    keyboard->setBounds(bottomBand);

    titleLabel->setBounds(area.removeFromTop(25));

    auto content = area.withTrimmedLeft(15).withTrimmedRight(15).withTrimmedTop(5).withTrimmedBottom(5);
    auto row = content.removeFromTop(40);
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
    notesEditor->setBounds(row);

    content.removeFromTop(15);
    keyZoneDivider->setBounds(content.removeFromTop(1));
    keyZoneComponent->setBounds(content.removeFromTop(85));
    content.removeFromTop(15);
    sampleDivider->setBounds(content.removeFromTop(1));
    sampleEditor->setBounds(content.withTrimmedBottom(5));
}

void MultiSampleEditorComponent::SelectKeyZone(int index)
{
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
    const KeyZone::Ptr zone = index < multiSample->keyZones.size() ? multiSample->keyZones[index] : nullptr;
    keyZoneComponent->SetKeyZone(zone);
    sampleEditor->SetKeyZone(zone);
    keyboard->UpdateSelectedKeyZone();
    keyboard->repaint();
}

void MultiSampleEditorComponent::SelectKeyZoneAsync(int index, bool resetView)
{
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
                editor->sampleEditor->horizontalZoomSlider.setValue(0.0, juce::sendNotificationSync);
                editor->sampleEditor->verticalZoomSlider.setValue(1.0, juce::sendNotificationSync);
            }
        });
}

KeyZone::Ptr MultiSampleEditorComponent::GetSelectedKeyZone() const
{
    if(selectedKeyZoneIndex < 0 || selectedKeyZoneIndex >= multiSample->keyZones.size())
        return nullptr;
    return multiSample->keyZones[selectedKeyZoneIndex];
}

void MultiSampleEditorComponent::DoOpenMultisample(const juce::String& path)
{
    if(path.isEmpty())
        return;
    multiSample->file = juce::File(path);
    multiSample->modified = false;
    repaint();
}

void MultiSampleEditorComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // Undo and redo follow the history.
    if(auto* commandManager = GetCommandManager())
        commandManager->commandStatusChanged();
    // Every edit is a step of the history: the audition plays the multisample as it is now.
    PublishMultiSampleForAudition();
}

void MultiSampleEditorComponent::PublishMultiSampleForAudition()
{
    if(application->context != nullptr && application->context->audioProcessor != nullptr)
        application->context->audioProcessor->PublishMultiSample(*multiSample);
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
            UserDialogs::ShowWarningAsync("Import Error",
                                          "Unable to complete. Total Multisample size would exceed 4GB.");
        else
            AddKeyZones(plan);
        return;
    }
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
