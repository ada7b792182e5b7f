/*
 * Builds the two-tab preferences dialog and carries values between its controls and the
 * application's settings. Opening it loads the "Settings" tab and launches a modal window; a
 * button ends the modal state with 1 or 0, and the completion callback then stores the settings or
 * puts the saved audio device back. Audio changes act at once on the shared device manager, so
 * cancelling has to undo them, while the other controls reach the settings only on "Ok". Viewport,
 * page and panel do not own one another and are destroyed in that order.
 */
#include "QuarvelPreferencesComponent.h"

#include "CommonLookAndFeel.h"
#include "MultiSample.h"
#include "QuarvelApplication.h"
#include "UserDialogs.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace Orvane::Common
{
namespace
{
// Follows the order of the addTab calls in the constructor, where "Settings" comes second;
// reordering the tabs without changing this makes GetSettingsComponent return null, and the
// settings are then neither loaded nor stored.
constexpr int settingsTabIndex = 1;

constexpr int noticeHeight = 40;

/** The page of the "Audio/MIDI" tab: the no-device notice, while no output device is open, above the audio panel.
    Its height follows the panel, which sizes itself to its content; neither child is owned. */
class AudioPage : public juce::Component, private juce::ComponentListener, private juce::ChangeListener
{
public:
    // Keeps references only, so the device manager, the panel and the notice must outlive the
    // page. The notice is added without being shown, and the closing UpdateNotice call sets the
    // starting state, since the manager announces only later changes.
    AudioPage(juce::AudioDeviceManager& deviceManager, juce::AudioDeviceSelectorComponent& panel, juce::Label& notice)
        : deviceManager(deviceManager), panel(panel), notice(notice)
    {
        addAndMakeVisible(panel);
        addChildComponent(notice);
        panel.addComponentListener(this);
        deviceManager.addChangeListener(this);
        UpdateNotice();
    }

    ~AudioPage() override
    {
        deviceManager.removeChangeListener(this);
        panel.removeComponentListener(this);
    }

    // Places the notice and the panel across width; the panel sizes its own height.
    void Layout(int width, int panelHeight)
    {
        // The notice takes its 40 pixels only while visible, so the panel starts at 50 with it and
        // at 10 without it. At a width of 620 the panel spans 20 to 600.
        const int top = notice.isVisible() ? 10 + noticeHeight : 10;
        notice.setBounds(20, 10, std::max(width - 40, 0), noticeHeight);
        panel.setBounds(20, top, std::max(width - 40, 0), panelHeight);
        // Setting unchanged bounds sends no resize callback, so the page size is brought up to
        // date here as well.
        FollowPanel();
    }

private:
    void UpdateNotice()
    {
        const bool noDevice = deviceManager.getCurrentAudioDevice() == nullptr;
        if(noDevice == notice.isVisible())
            return;
        notice.setVisible(noDevice);
        Layout(getWidth(), panel.getHeight());
    }

    // Adds a right margin of 20 to the panel and ends the page at the panel's bottom, which is how
    // far the viewport scrolls. The width only grows. Resizing the page moves neither child, so
    // the panel's callback does not start a loop.
    void FollowPanel() { setSize(std::max(getWidth(), panel.getRight() + 20), panel.getBottom()); }

    void componentMovedOrResized(juce::Component&, bool, bool) override { FollowPanel(); }
    void changeListenerCallback(juce::ChangeBroadcaster*) override { UpdateNotice(); }

    juce::AudioDeviceManager& deviceManager;
    juce::AudioDeviceSelectorComponent& panel;
    juce::Label& notice;
};

juce::String TemporaryFolderPath()
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName();
}

std::unique_ptr<juce::ToggleButton> MakeCheckBox(juce::Component& owner, const juce::String& text)
{
    auto box = std::make_unique<juce::ToggleButton>(text);
    owner.addAndMakeVisible(*box);
    return box;
}

std::unique_ptr<juce::Label> MakeLabel(juce::Component& owner, const juce::String& name, const juce::String& text)
{
    auto label = std::make_unique<juce::Label>(name, text);
    label->setJustificationType(juce::Justification::centredRight);
    owner.addAndMakeVisible(*label);
    return label;
}

std::unique_ptr<juce::TextEditor> MakeField(juce::Component& owner)
{
    auto field = std::make_unique<juce::TextEditor>();
    field->setMultiLine(false);
    owner.addAndMakeVisible(*field);
    return field;
}
} // namespace

QuarvelPreferencesComponent::SettingsComponent::SettingsComponent()
{
    updateCheckBox = MakeCheckBox(*this, "Check for new versions at startup");
    addToBankCheckBox = MakeCheckBox(*this, "Save Multisample automatically adds to Bank");
    fileNameKeyCheckBox =
        MakeCheckBox(*this, "Use file name instead of embedded audio file metadata for sample Original Key detection");
    commandKeyCheckBox =
        MakeCheckBox(*this, juce::String("Require ") + "command" + " key to select zone when playing keyboard");

    authorLabel = MakeLabel(*this, "AuthorName", "Default Author");
    authorField = MakeField(*this);
    authorField->setInputRestrictions(MaxAuthorNameLength, MultiSample::ValidStringCharacters);

    folderLabel = MakeLabel(*this, "TempFolder", "Temp Bank Creation Folder");
    folderField = MakeField(*this);
    folderField->setReadOnly(true);

    folderButton = std::make_unique<juce::TextButton>("...");
    folderButton->addListener(this);
    addAndMakeVisible(*folderButton);
}

QuarvelPreferencesComponent::SettingsComponent::~SettingsComponent() = default;

// A key missing from settings shows the default given here: on for the version check, adding to
// the bank and the command key, off for the file name. The first "Ok" then writes these defaults
// out as explicit values.
void QuarvelPreferencesComponent::SettingsComponent::Load(const juce::PropertySet& settings)
{
    updateCheckBox->setToggleState(settings.getBoolValue("EnableAutomaticVersionCheck", true),
                                   juce::dontSendNotification);
    addToBankCheckBox->setToggleState(settings.getBoolValue("SaveMultiSampleAddsToBank", true),
                                      juce::dontSendNotification);
    fileNameKeyCheckBox->setToggleState(settings.getBoolValue("ForceUseFileNameForKeyDetection", false),
                                        juce::dontSendNotification);
    commandKeyCheckBox->setToggleState(settings.getBoolValue("RequireCommandKeyForSelectZone", true),
                                       juce::dontSendNotification);
    authorField->setText(settings.getValue("DefaultAuthorName", {}), false);
    folderField->setText(settings.getValue("TempBankCreationFolder", TemporaryFolderPath()), false);
}

void QuarvelPreferencesComponent::SettingsComponent::Store(juce::PropertySet& settings) const
{
    settings.setValue("EnableAutomaticVersionCheck", updateCheckBox->getToggleState());
    settings.setValue("SaveMultiSampleAddsToBank", addToBankCheckBox->getToggleState());
    settings.setValue("ForceUseFileNameForKeyDetection", fileNameKeyCheckBox->getToggleState());
    settings.setValue("RequireCommandKeyForSelectZone", commandKeyCheckBox->getToggleState());
    settings.setValue("TempBankCreationFolder", folderField->getText());
    settings.setValue("DefaultAuthorName", authorField->getText());
}

void QuarvelPreferencesComponent::SettingsComponent::resized()
{
    const int inner = std::max(getWidth() - 30, 0);
    int y = 15;
    for(auto* box :
        {updateCheckBox.get(), addToBankCheckBox.get(), fileNameKeyCheckBox.get(), commandKeyCheckBox.get()})
    {
        box->setBounds(15, y, inner, 19);
        y += 19 + 10;
    }

    // Swaps the gap of 10 left by the loop for one of 25. The boxes sit at 15, 44, 73 and 102, the
    // loop leaves y at 131, and the author row starts at 146.
    y += 25 - 10;
    const int authorLabelWidth = std::min(inner, 160);
    authorLabel->setBounds(15, y, authorLabelWidth, 17);
    const int fieldX = 15 + authorLabelWidth + 5;
    // The field gets what remains up to the right margin, at most 370: at a width of 600, inner is
    // 570, fieldX is 180, and the 405 left are cut to 370. The button then starts at 555 and has
    // room for its full 25.
    const int fieldWidth = juce::jlimit(0, 370, 15 + inner - fieldX);
    authorField->setBounds(fieldX, y, fieldWidth, 17);

    y += 17 + 10;
    folderLabel->setBounds(15, y, 160, 17);
    folderField->setBounds(fieldX, y, fieldWidth, 17);
    const int buttonX = fieldX + fieldWidth + 5;
    folderButton->setBounds(buttonX, y, juce::jlimit(0, 25, 15 + inner - buttonX), 17);
}

void QuarvelPreferencesComponent::SettingsComponent::buttonClicked(juce::Button* button)
{
    if(button != folderButton.get())
        return;
    const auto current = folderField->getText();
    // juce::File expects an absolute path, so an empty or relative text is replaced by an empty
    // File as the starting place.
    const auto start = juce::File::isAbsolutePath(current) ? juce::File(current) : juce::File();
    const auto chosen = UserDialogs::Get().ChooseFiles(UserDialogs::FileChooserMode::ChooseFolder,
                                                       "Select Temp Folder For Bank Creation", start, {});
    // An empty result means that no folder was chosen, and the field keeps its path. A new choice
    // stays in the field until Store runs on "Ok".
    if(!chosen.isEmpty())
        folderField->setText(chosen.getFirst().getFullPathName(), true);
}

QuarvelPreferencesComponent::QuarvelPreferencesComponent(QuarvelApplication* application) : application(application)
{
    okButton = std::make_unique<juce::TextButton>("Ok");
    okButton->addListener(this);
    addAndMakeVisible(*okButton);
    cancelButton = std::make_unique<juce::TextButton>("Cancel");
    cancelButton->addListener(this);
    addAndMakeVisible(*cancelButton);

    tabs = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop);
    tabs->setOutline(0);
    tabs->setTabBarDepth(30);
    addAndMakeVisible(*tabs);

    auto viewport = std::make_unique<juce::Viewport>();
    if(application != nullptr && application->deviceManager != nullptr)
    {
        // No inputs, exactly two outputs shown as a stereo pair, MIDI inputs but no MIDI output,
        // and the advanced options visible.
        audioPanel = std::make_unique<juce::AudioDeviceSelectorComponent>(*application->deviceManager, 0, 0, 2, 2, true,
                                                                          false, true, false);
        noDeviceNotice =
            std::make_unique<juce::Label>("No Device", "No audio output device is available: Quarvel plays no sound.");
        noDeviceNotice->setColour(juce::Label::textColourId, CommonLookAndFeel::PleasantYellowColor);
        audioPage = std::make_unique<AudioPage>(*application->deviceManager, *audioPanel, *noDeviceNotice);
        viewport->setViewedComponent(audioPage.get(), false);
    }
    // Added even when there is no device manager and the viewport is empty, so that "Settings"
    // keeps index 1. The tabs own both contents and delete them.
    tabs->addTab("Audio/MIDI", CommonLookAndFeel::LightBackgroundColor, viewport.release(), true);
    tabs->addTab("Settings", CommonLookAndFeel::LightBackgroundColor, new SettingsComponent(), true);
}

QuarvelPreferencesComponent::~QuarvelPreferencesComponent()
{
    // The window, if one is open, shows this component without owning it.
    if(dialogWindow != nullptr)
        dialogWindow->clearContentComponent();
    // The viewport goes with the tabs; it must not outlive the panel it shows.
    tabs.reset();
    // The page goes before the panel and the notice because its destructor still unregisters from
    // the panel.
    audioPage.reset();
    audioPanel.reset();
    noDeviceNotice.reset();
}

QuarvelPreferencesComponent::SettingsComponent* QuarvelPreferencesComponent::GetSettingsComponent() const
{
    return dynamic_cast<SettingsComponent*>(tabs->getTabContentComponent(settingsTabIndex));
}

void QuarvelPreferencesComponent::Open()
{
    setSize(620, 450);
    if(auto* settings = GetSettingsComponent(); settings != nullptr && application != nullptr)
        settings->Load(application->context->GetSettings());

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Preferences";
    options.dialogBackgroundColour = CommonLookAndFeel::BackgroundColor;
    options.content.setNonOwned(this);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    dialogWindow = options.launchAsync();
    // launchAsync returns at once; the result arrives later through this callback, which
    // forComponent ties to a safe pointer to this component.
    if(dialogWindow != nullptr)
        juce::ModalComponentManager::getInstance()->attachCallback(
            dialogWindow,
            juce::ModalCallbackFunction::forComponent(&QuarvelPreferencesComponent::CompletionCallback, this));
}

void QuarvelPreferencesComponent::CompletionCallback(int result, QuarvelPreferencesComponent* component)
{
    if(component == nullptr || component->application == nullptr)
        return;
    auto* application = component->application;
    if(result == 0)
    {
        // Undoes the device and MIDI input changes made live in the audio panel.
        if(application->deviceManager != nullptr)
            application->InitializeAudioDeviceFromSavedSettings();
        return;
    }

    auto& settings = application->context->GetSettings();
    if(application->deviceManager != nullptr)
    {
        // createStateXml gives null while the manager is still on its default setup; the entry is
        // then overwritten with a blank so that an older setup does not linger.
        const auto state = application->deviceManager->createStateXml();
        if(state != nullptr)
            settings.setValue("audioSetup", state.get());
        else
            settings.setValue("audioSetup", juce::String());
    }
    application->SetupMidiInputs();
    if(auto* settingsComponent = component->GetSettingsComponent())
        settingsComponent->Store(settings);
}

void QuarvelPreferencesComponent::resized()
{
    const int width = getWidth();
    auto area = getLocalBounds().reduced(10);
    // The rows are cut from the bottom up, so the tabs get what is left. At 620 by 450 the buttons
    // are at y 418, "Ok" from 230 to 300 and "Cancel" from 320 to 390, and the tabs are 600 by
    // 398.
    const auto buttonRow = area.removeFromBottom(22);
    okButton->setBounds((width - 20) / 2 - 70, buttonRow.getY(), 70, 22);
    cancelButton->setBounds((width - 20) / 2 + 20, buttonRow.getY(), 70, 22);
    area.removeFromBottom(10);
    tabs->setBounds(area);
    // The cast gives null when there is no audio page. The height passed is only a starting value,
    // which the panel replaces with its own.
    if(auto* page = dynamic_cast<AudioPage*>(audioPage.get()))
        page->Layout(width, area.getHeight());
}

void QuarvelPreferencesComponent::buttonClicked(juce::Button* button)
{
    if(dialogWindow != nullptr)
        dialogWindow->exitModalState(button == okButton.get() ? 1 : 0);
}
} // namespace Orvane::Common
