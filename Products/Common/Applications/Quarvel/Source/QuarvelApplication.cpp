#include "QuarvelApplication.h"

#include "BankEditorSearchableListBox.h"
#include "BrowserLauncher.h"
#include "CommandId.h"
#include "FieldEditCommit.h"
#include "MultiSampleEditorComponent.h"
#include "MultiSampleFileReader.h"
#include "QuarvelApplicationContext.h"
#include "QuarvelAudioProcessor.h"
#include "QuarvelKeyboardComponent.h"
#include "QuarvelMidiKeyboardComponent.h"
#include "QuarvelPreferencesComponent.h"
#include "ScaledComponent.h"
#include "TemporaryBankFolders.h"
#include "UserDialogs.h"

// Multisample file reading
#include "LibrarianFileUtility.h"
#include "MultiSample.h"
#include "SampleData.pb.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdio>

namespace Orvane::Common
{
namespace
{
constexpr int referenceWidth = 1300;
constexpr int referenceHeight = 860;
} // namespace

QuarvelApplication::QuarvelApplication()
    : ClientApplicationBase(new QuarvelApplicationContext()), player(std::make_unique<juce::AudioProcessorPlayer>())
{
}

juce::JUCEApplicationBase* CreateQuarvelApplication()
{
    return new QuarvelApplication();
}

bool QuarvelDisplayIsNamed()
{
    const auto problem = ApplicationBase::WhyNoDisplayIsNamed();
    if(problem.isEmpty())
        return true;
    ApplicationBase::SayNoDisplay(JUCE_APPLICATION_NAME_STRING, problem);
    return false;
}

QuarvelApplication::~QuarvelApplication()
{
    audioProcessor.reset();
    deviceManager.reset();
    preferencesComponent.reset();
}

void QuarvelApplication::initialise(const juce::String& commandLine)
{
    ClientApplicationBase::initialise(commandLine);
    // Folders of exports and transfers that were interrupted (the program killed during a run).
    TemporaryBankFolders::RemoveStale(TemporaryBankFolders::GetParent(context.get()));
    // Handled once start-up has finished, on the message thread.
    postMessage(new OpenDocumentMessage(commandLine.unquoted()));
}

void QuarvelApplication::anotherInstanceStarted(const juce::String& commandLine)
{
    postMessage(new OpenDocumentMessage(commandLine.unquoted()));
}

void QuarvelApplication::AnswerAnotherStart(const juce::String& commandLine, SingleInstanceChannel::Reply reply)
{
    postMessage(new OpenDocumentMessage(commandLine.unquoted(), std::move(reply)));
}

void QuarvelApplication::handleMessage(const juce::Message& message)
{
    const auto* internal = dynamic_cast<const InternalMessage*>(&message);
    if(internal == nullptr || internal->type != InternalMessage::OpenDocument)
    {
        ClientApplicationBase::handleMessage(message);
        return;
    }
    if(const auto* request = dynamic_cast<const OpenDocumentMessage*>(internal))
    {
        const auto whyNotOpened = OpenDocument(request->path);
        // A later start is answered once its user can see the window, or is told that they cannot.
        if(request->reply)
            ShowMainWindowForAnotherStart([reply = request->reply, path = request->path, whyNotOpened](
                                              WindowFound found) { reply(AnswerFor(path, whyNotOpened, found)); });
    }
}

juce::String QuarvelApplication::WhyNotOpened(const juce::String& path)
{
    if(!path.startsWithChar('~') && !path.startsWithChar('/'))
        return "not an absolute path (it begins with / or ~)";
    const juce::File file(path);
    if(!file.existsAsFile())
        return file.isDirectory() ? "a folder, not a file" : "no such file";
    if(!file.hasFileExtension("velkmultisample") && !file.hasFileExtension("velkbank"))
        return "not a .velkmultisample or .velkbank file";
    return {};
}

SingleInstanceChannel::Answer QuarvelApplication::AnswerFor(const juce::String& path, const juce::String& whyNotOpened,
                                                            WindowFound found)
{
    const juce::String notShown = "its window is not on the screen: the window manager has not shown it";
    if(path.isEmpty())
    {
        switch(found)
        {
        case WindowFound::AlreadyShown:
            return {true, "Quarvel is running already; its window was on the screen and is brought to the front."};
        case WindowFound::ShownNow:
            return {true, "Quarvel is running already; its window was not on the screen and is shown now."};
        case WindowFound::NotShown:
            break;
        }
        return {false, "Quarvel is running already, but " + notShown + "."};
    }
    if(whyNotOpened.isNotEmpty())
        return {false, "Quarvel: \"" + path + "\" not opened: " + whyNotOpened};
    return {true, "Quarvel: \"" + path + "\" is opened in the Quarvel that is running." +
                      (found == WindowFound::NotShown ? " But " + notShown + "." : juce::String())};
}

juce::String QuarvelApplication::OpenDocument(const juce::String& path)
{
    // Only an absolute path to an existing file of one of the two document types opens. The rest is dropped
    // without a dialog; the terminal says why, for a user who typed the path.
    if(path.isEmpty())
        return {};
    if(const auto reason = WhyNotOpened(path); reason.isNotEmpty())
    {
        std::fprintf(stderr, "Quarvel: \"%s\" not opened: %s\n", path.toRawUTF8(), reason.toRawUTF8());
        return reason;
    }
    const juce::File file(path);
    auto* mainComponent = GetMainClientWindowComponent();
    if(mainComponent == nullptr)
        return "the main window is not open";
    if(file.hasFileExtension("velkmultisample"))
    {
        mainComponent->SetMode(QuarvelMainComponent::MultiSampleMode);
        return mainComponent->GetMultiSampleEditor()->DoOpenMultisample(path);
    }
    mainComponent->SetMode(QuarvelMainComponent::BankMode);
    return mainComponent->GetBankEditor()->DoOpenBank(path);
}

bool QuarvelApplication::ReadMultisample(MultiSample* multiSample, juce::File& file, juce::StringArray& searchFolders,
                                         bool readData, bool* pathsChanged, bool* cancelled)
{
    return MultiSampleFileReader::ReadMultisample(context.get(), multiSample, file, searchFolders, readData,
                                                  pathsChanged, cancelled);
}

juce::File QuarvelApplication::LocateMissingFile(juce::String missingPath, juce::StringArray& searchFolders,
                                                 juce::String baseFolder, juce::String wildcard, bool* cancelled)
{
    return MultiSampleFileReader::LocateMissingFile(missingPath, searchFolders, baseFolder, wildcard, cancelled);
}

void QuarvelApplication::systemRequestedQuit()
{
    auto* mainComponent = GetMainClientWindowComponent();
    // Text typed into a field and not yet committed is a change too.
    if(mainComponent != nullptr)
        CommitFieldsBeingEdited(*mainComponent);
    const bool multiSampleModified =
        mainComponent != nullptr && mainComponent->GetMultiSampleEditor()->IsMultiSampleModified();
    const bool bankModified = mainComponent != nullptr && mainComponent->GetBankEditor()->bankChanged;
    if(!multiSampleModified && !bankModified)
    {
        quit();
        return;
    }

    juce::String what;
    if(multiSampleModified)
        what = bankModified ? "Multisample and Bank" : "Multisample";
    else
        what = "Bank";
    if(UserDialogs::AskOkCancel(UserDialogs::Icon::Warning, "Unsaved Changes",
                                "Any unsaved changes in " + what + " will be lost. Continue?"))
        quit();
}

juce::ApplicationCommandTarget* QuarvelApplication::getNextCommandTarget()
{
    auto* mainComponent = GetMainClientWindowComponent();
    if(mainComponent == nullptr)
        return nullptr;
    if(mainComponent->GetMode() == QuarvelMainComponent::MultiSampleMode)
        return mainComponent->GetMultiSampleEditor();
    return mainComponent->GetBankEditor();
}

void QuarvelApplication::shutdown()
{
    preferencesComponent.reset();
    NoteLifecycleStep("preferences deleted");

    if(deviceManager != nullptr)
    {
        auto state = deviceManager->createStateXml();
        if(context != nullptr && context->properties != nullptr)
            context->GetSettings().setValue("audioSetup", state.get());
        NoteLifecycleStep("audio setup stored");

        deviceManager->removeAudioCallback(player.get());
        NoteLifecycleStep("player detached");
        player->setProcessor(nullptr);
        audioProcessor.reset();
        if(context != nullptr)
            context->audioProcessor = nullptr;
        NoteLifecycleStep("processor deleted");

        for(const auto& input : juce::MidiInput::getAvailableDevices())
            deviceManager->setMidiInputDeviceEnabled(input.identifier, false);
        NoteLifecycleStep("midi inputs disabled");
        deviceManager.reset();
        NoteLifecycleStep("device manager deleted");
    }

    networkDiscovery.reset();
    NoteLifecycleStep("discovery deleted");
    DeleteWindows();
    NoteLifecycleStep("windows deleted");
    LeaveConnectionListeners();
    NoteLifecycleStep("connection listener removed");
    ApplicationBase::shutdown();
}

void QuarvelApplication::CreateServer()
{
    audioProcessor = std::make_unique<QuarvelAudioProcessor>();
    context->audioProcessor = audioProcessor.get();
    deviceManager = std::make_unique<juce::AudioDeviceManager>();
    if(onDeviceManagerCreated)
        onDeviceManagerCreated(*deviceManager);
    InitializeAudioDeviceFromSavedSettings();

    // The engine runs at 48000 Hz; the rate is changed only when the device does not run at it already.
    auto setup = deviceManager->getAudioDeviceSetup();
    if(juce::roundToInt(setup.sampleRate) != 48000)
    {
        setup.sampleRate = 48000.0;
        deviceManager->setAudioDeviceSetup(setup, true);
    }

    deviceManager->addAudioCallback(player.get());
    deviceManager->addMidiInputDeviceCallback({}, player.get());
    player->setProcessor(audioProcessor.get());
}

void QuarvelApplication::InitializeAudioDeviceFromSavedSettings()
{
    const auto saved = juce::parseXML(context->GetSettings().getValue("audioSetup", {}));
    const bool usable = saved != nullptr && saved->hasTagName("DEVICESETUP");
    deviceManager->initialise(0, 2, usable ? saved.get() : nullptr, true, {}, nullptr);
}

void QuarvelApplication::SetupMidiInputs()
{
    auto* mainComponent = GetMainClientWindowComponent();
    if(deviceManager == nullptr || mainComponent == nullptr || mainComponent->GetMultiSampleEditor() == nullptr)
        return;
    auto& keys = mainComponent->GetMultiSampleEditor()->GetKeyboard().GetKeys();
    // No key stays drawn as held by an input that is about to be detached.
    keys.ClearIncomingNotes();
    // The keys only show the notes; their sound reaches the processor through the player.
    for(const auto& input : juce::MidiInput::getAvailableDevices())
    {
        if(deviceManager->isMidiInputDeviceEnabled(input.identifier))
            deviceManager->addMidiInputDeviceCallback(input.identifier, &keys);
        else
            deviceManager->removeMidiInputDeviceCallback(input.identifier, &keys);
    }
}

void QuarvelApplication::CreateWindows()
{
    preferencesComponent = std::make_unique<QuarvelPreferencesComponent>(this);
    ApplicationBase::CreateWindows();
    if(auto* mainComponent = GetMainClientWindowComponent(); mainComponent != nullptr && audioProcessor != nullptr)
    {
        audioProcessor->SetMultiSampleEditor(mainComponent->GetMultiSampleEditor());
        mainComponent->GetMultiSampleEditor()->PublishMultiSampleForAudition();
    }
    DoZoomWindow(context->GetSettings().getIntValue("MainWindowScale", 100));
    SetupMidiInputs();
}

std::unique_ptr<juce::Component> QuarvelApplication::CreateMainComponent()
{
    auto* mainComponent = new QuarvelMainComponent(this);
    mainComponent->newVersionDialog = std::make_unique<NewVersionDialog>(context.get());
    auto wrapper =
        std::make_unique<Orvane::ScaledComponent>(mainComponent, true, (float) referenceWidth, (float) referenceHeight);
    wrapper->addAndMakeVisible(mainComponent);
    wrapper->setSize(referenceWidth, referenceHeight);
    return wrapper;
}

QuarvelMainComponent* QuarvelApplication::GetMainClientWindowComponent()
{
    if(mainWindow == nullptr || mainWindow->viewport == nullptr)
        return nullptr;
    auto* wrapper = dynamic_cast<Orvane::ScaledComponent*>(mainWindow->viewport->getViewedComponent());
    return wrapper != nullptr ? dynamic_cast<QuarvelMainComponent*>(wrapper->GetContent()) : nullptr;
}

void QuarvelApplication::DoZoomWindow(int percent)
{
    zoomPercent = percent;
    // Single-precision and truncated: 130 percent gives 1689, not 1690.
    const float factor = (float) percent / 100.0f;
    const int width = (int) ((float) referenceWidth * factor);
    const int height = (int) (factor * (float) referenceHeight);
    if(mainWindow != nullptr && mainWindow->viewport != nullptr)
    {
        if(auto* viewed = mainWindow->viewport->getViewedComponent())
            viewed->setSize(width, height);
        const auto border = mainWindow->getContentComponentBorder();
        mainWindow->SetSizeKeptOnScreen(width + border.getLeftAndRight(), height + border.getTopAndBottom());
    }
    context->GetSettings().setValue("MainWindowScale", percent);
}

bool QuarvelApplication::HasPreferencesMenu()
{
    return true;
}

juce::String QuarvelApplication::GetDocumentationURL()
{
    return OnlineManualAddress;
}

juce::StringArray QuarvelApplication::GetMenuNames()
{
    return {"File", "Edit", "Device", "View", "Help"};
}

void QuarvelApplication::CreateMenu(juce::PopupMenu& menu, const juce::String& name)
{
    // 0 stands for a separator.
    const auto addItems = [this, &menu](std::initializer_list<int> ids)
    {
        for(const int id : ids)
        {
            if(id == 0)
                menu.addSeparator();
            else
                menu.addCommandItem(context->commandManager.get(), id);
        }
    };
    namespace C = CommandId;
    if(name == "File")
        addItems({C::NewMultisample,
                  C::OpenMultisample,
                  C::SaveMultisample,
                  C::SaveMultisampleAs,
                  C::ImportAudioFiles,
                  0,
                  C::ReloadSelectedSample,
                  C::ReloadAllSamples,
                  0,
                  C::NewBank,
                  C::OpenBank,
                  C::SaveBank,
                  C::SaveBankAs,
                  C::SaveBankForPlugin,
                  C::ConsolidateBankFiles,
                  0,
                  C::AddMultisamples,
                  C::ImportAudioFilesAsMultisamples,
                  0,
                  C::RevealInFinder});
    else if(name == "Edit")
        addItems({juce::StandardApplicationCommandIDs::undo, juce::StandardApplicationCommandIDs::redo, 0,
                  C::EditSelectedMultisample, C::RemoveSelectedMultisample, C::DeleteSelectedKeyZone,
                  C::CopyKeyZoneSettings, C::PasteKeyZoneSettings, 0, C::AutoMapKeyZones});
    else if(name == "View")
        addItems({C::ShowMultisampleEditor, C::ShowBankEditor, 0, C::ZoomWindow50, C::ZoomWindow60, C::ZoomWindow70,
                  C::ZoomWindow80, C::ZoomWindow90, C::ZoomWindow100, C::ZoomWindow110, C::ZoomWindow120,
                  C::ZoomWindow130, C::ZoomWindow140, C::ZoomWindow150});
    else if(name == "Device")
        CreateDeviceMenu(menu);
    else
        ApplicationBase::CreateMenu(menu, name);
}

void QuarvelApplication::CreateDeviceMenu(juce::PopupMenu& menu)
{
    ClientApplicationBase::CreateDeviceMenu(menu);
    menu.addSeparator();
    menu.addCommandItem(context->commandManager.get(), CommandId::SendBankToDevice);
    menu.addCommandItem(context->commandManager.get(), CommandId::RemoveBankOnDevice);
}

juce::UndoManager* QuarvelApplication::GetCurrentModeUndoManager()
{
    auto* mainComponent = GetMainClientWindowComponent();
    if(mainComponent == nullptr)
        return nullptr;
    if(mainComponent->GetMode() == QuarvelMainComponent::BankMode)
        return &mainComponent->GetBankEditor()->GetUndoManager();
    return &mainComponent->GetMultiSampleEditor()->GetUndoManager();
}

void QuarvelApplication::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    ApplicationBase::getAllCommands(commands);
    for(const int id : {int(CommandId::ShowPreferences), int(juce::StandardApplicationCommandIDs::undo),
                        int(juce::StandardApplicationCommandIDs::redo), int(CommandId::ShowMultisampleEditor),
                        int(CommandId::ShowBankEditor), int(CommandId::RevealInFinder)})
        commands.add(id);
    for(int id = CommandId::ZoomWindow50; id <= CommandId::ZoomWindow150; ++id)
        commands.add(id);
}

void QuarvelApplication::getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result)
{
    const bool busy = context->deviceBusy;
    auto* mainComponent = GetMainClientWindowComponent();
    const bool bankMode = mainComponent != nullptr && mainComponent->GetMode() == QuarvelMainComponent::BankMode;
    if(commandId >= CommandId::ZoomWindow50 && commandId <= CommandId::ZoomWindow150)
    {
        const int percent = 10 * commandId - 470;
        result.setInfo("Zoom " + juce::String(percent) + "%", "Scales the window display", "Windows", 0);
        result.setTicked(percent == zoomPercent);
        return;
    }
    switch(commandId)
    {
    case CommandId::ShowPreferences:
        result.setInfo("Preferences...", "Edit application preferences", "General", 0);
        result.addDefaultKeypress(',', juce::ModifierKeys::commandModifier);
        result.setActive(!busy);
        break;
    case CommandId::RevealInFinder:
    {
        result.setInfo(juce::String("Show ") + (bankMode ? "Multisample" : "Sample") + " in Finder",
                       "Reveal file to user", "Editing", 0);
        bool enabled = false;
        if(mainComponent != nullptr)
        {
            if(bankMode)
            {
                int selected = 0;
                const auto rows = mainComponent->GetBankEditor()->GetTable().getSelectedRows();
                for(int index = 0; index < rows.getNumRanges(); ++index)
                    selected += rows.getRange(index).getLength();
                enabled = selected == 1;
            }
            else
                enabled = mainComponent->GetMultiSampleEditor()->GetSelectedKeyZoneIndex() != -1;
        }
        result.setActive(enabled && !busy);
        break;
    }
    case CommandId::ShowMultisampleEditor:
        result.setInfo("Show Multisample", "Shows the multisample editor window", "Windows", 0);
        result.addDefaultKeypress('1', juce::ModifierKeys::commandModifier);
        result.setActive(!busy);
        break;
    case CommandId::ShowBankEditor:
        result.setInfo("Show Bank", "Shows the bank editor window", "Windows", 0);
        result.addDefaultKeypress('2', juce::ModifierKeys::commandModifier);
        result.setActive(!busy);
        break;
    case juce::StandardApplicationCommandIDs::undo:
    case juce::StandardApplicationCommandIDs::redo:
    {
        const bool isUndo = commandId == juce::StandardApplicationCommandIDs::undo;
        juce::UndoManager* undoManager = GetCurrentModeUndoManager();
        juce::String name;
        if(mainComponent != nullptr)
            name = bankMode ? "Bank" : "Multisample";
        name << (isUndo ? (name.isEmpty() ? "Undo" : " Undo") : (name.isEmpty() ? "Redo" : " Redo"));
        if(undoManager != nullptr)
        {
            const juce::String transaction =
                isUndo ? undoManager->getUndoDescription() : undoManager->getRedoDescription();
            if(transaction.isNotEmpty())
                name << ": " << transaction;
        }
        result.setInfo(name, {}, {}, 0);
        result.setActive(undoManager != nullptr && (isUndo ? undoManager->canUndo() : undoManager->canRedo()));
        if(isUndo)
            result.addDefaultKeypress('z', juce::ModifierKeys::commandModifier);
        else
        {
            result.addDefaultKeypress('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            result.addDefaultKeypress('y', juce::ModifierKeys::commandModifier);
        }
        break;
    }
    default:
        ClientApplicationBase::getCommandInfo(commandId, result);
        break;
    }
}

bool QuarvelApplication::perform(const InvocationInfo& info)
{
    if(info.commandID >= CommandId::ZoomWindow50 && info.commandID <= CommandId::ZoomWindow150)
    {
        DoZoomWindow(10 * info.commandID - 470);
        return true;
    }
    switch(info.commandID)
    {
    case CommandId::ResetGlobalSettings:
        DoResetGlobalSettings();
        return true;
    case CommandId::ShowPreferences:
        ShowPreferences();
        return true;
    case CommandId::RevealInFinder:
        RevealSelectedFile();
        return true;
    case CommandId::ShowMultisampleEditor:
    case CommandId::ShowBankEditor:
    {
        const int mode = info.commandID == CommandId::ShowBankEditor ? QuarvelMainComponent::BankMode
                                                                     : QuarvelMainComponent::MultiSampleMode;
        if(auto* mainComponent = GetMainClientWindowComponent();
           mainComponent != nullptr && mainComponent->GetMode() != mode)
        {
            BringMainWindowToFront();
            mainComponent->SetMode(mode);
        }
        return true;
    }
    case juce::StandardApplicationCommandIDs::undo:
    case juce::StandardApplicationCommandIDs::redo:
        if(juce::UndoManager* undoManager = GetCurrentModeUndoManager())
        {
            if(info.commandID == juce::StandardApplicationCommandIDs::undo)
                undoManager->undo();
            else
                undoManager->redo();
        }
        return true;
    default:
        return ApplicationBase::perform(info);
    }
}

void QuarvelApplication::RevealSelectedFile()
{
    auto* mainComponent = GetMainClientWindowComponent();
    if(mainComponent == nullptr)
        return;
    if(mainComponent->GetMode() == QuarvelMainComponent::BankMode)
    {
        BankEditorComponent& bankEditor = *mainComponent->GetBankEditor();
        const int row = bankEditor.GetTable().getSelectedRow(0);
        const auto& multiSamples = bankEditor.GetBankMultiSamples();
        if(row >= 0 && row < multiSamples.size())
            BrowserLauncher::RevealFile(multiSamples.getUnchecked(row)->file);
    }
    else if(const KeyZone::Ptr zone = mainComponent->GetMultiSampleEditor()->GetSelectedKeyZone())
        BrowserLauncher::RevealFile(zone->sample->file);
}

void QuarvelApplication::ShowPreferences()
{
    if(preferencesComponent != nullptr)
        preferencesComponent->Open();
}

// The update check's offer, shown over the main component.
void QuarvelApplication::ShowNewVersionDialog(juce::String version, juce::String url)
{
    if(auto* mainComponent = GetMainClientWindowComponent();
       mainComponent != nullptr && mainComponent->newVersionDialog)
        mainComponent->newVersionDialog->ShowInDialogBox(mainComponent, version, url);
}
} // namespace Orvane::Common
