/*
 * Edits one bank, a list of multisamples with a name, an author and notes, and hands it to a
 * worker thread for export or sending. Opening and adding read each multisample file and check its
 * UUID before it joins the list; AddMultiSamples and deletion then work through undo actions that
 * pass ownership between the list and themselves. bankChanged marks unsaved edits, and deviceBusy
 * in the shared context disables commands and drops while the thread uses the bank. A launch locks
 * the editor, and TransferBankCompleted has to follow to wait for the thread and unlock it.
 */
#include "BankEditorComponent.h"
#include "Utf8Text.h"

#include "BankEditorMetaDataComponent.h"
#include "BankEditorMultiSampleListModel.h"
#include "BankEditorOverviewComponent.h"
#include "BankEditorSearchableListBox.h"
#include "CommandId.h"
#include "CommonLookAndFeel.h"
#include "DocumentSaveChooser.h"
#include "FieldEditCommit.h"
#include "LibrarianFileUtility.h"
#include "MultiSampleImport.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "ProgressComponent.h"
#include "QuarvelApplication.h"
#include "Sample.h"
#include "SampleData.pb.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "Storage/ReplacingFileWriter.h"
#include "TemporaryBankFolders.h"
#include "TransferBankThread.h"
#include "UndoTransaction.h"
#include "UndoableTextEditor.h"
#include "UserDialogs.h"
#include "Util/VelkUuid.h"

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace Orvane::Common
{
namespace
{
// The settings key for the column layout, read in the constructor and written by timerCallback;
// both must use the same key.
const char* const sortedColumnsSetting = "BankListBox";
// Removed from the bank's name when DoConsolidateBankFiles makes a folder and file name of it:
// "Jazz/Kit" becomes "JazzKit".
const char* const unsafeNameCharacters = "<>:/|?*\"\\";

// One invalid string rejects the whole record, paths included. ReadBankRecord calls this before
// the text is turned into juce::String.
bool HasValidBankText(const VelkQuarvel::MultiSampleBank& message)
{
    if(!Utf8Text::IsValid(message.name()) || !Utf8Text::IsValid(message.author()) ||
       !Utf8Text::IsValid(message.user_notes()))
        return false;
    for(const std::string& path : message.multisample_file_path())
        if(!Utf8Text::IsValid(path))
            return false;
    return true;
}

// The folder part of a full path: everything before its last slash.
juce::String FolderOf(const juce::String& fullPath)
{
    // "/banks/a.velkbank" gives "/banks". A text without a slash comes back unchanged, so callers
    // pass full paths.
    return fullPath.upToLastOccurrenceOf("/", false, false);
}

UserDialogs::Request MakeRequest(UserDialogs::Icon icon, const juce::String& title, const juce::String& message)
{
    UserDialogs::Request request;
    request.icon = icon;
    request.title = title;
    request.message = message;
    return request;
}

// For notices that need no answer: no callback is given, and the caller does not wait for the
// user.
void ShowAsync(UserDialogs::Icon icon, const juce::String& title, const juce::String& message)
{
    UserDialogs::Get().ShowMessageAsync(MakeRequest(icon, title, message), nullptr);
}

/** Adds multisamples to the bank; undoing takes exactly those out again, wherever sorting has put them. */
class AddMultiSamplesAction : public juce::UndoableAction
{
public:
    // Takes over the multisamples and leaves pending empty. addArray copies the pointers only, so
    // clear(false) has to drop them from pending without deleting; otherwise two arrays would own
    // the same objects.
    AddMultiSamplesAction(BankEditorComponent::MultiSampleListModel& model, juce::OwnedArray<MultiSample>& pending)
        : model(model)
    {
        for(auto* multisample : pending)
            added.add(multisample);
        held.addArray(pending);
        pending.clear(false);
    }

    // Deletes what is outside the bank at this moment: the multisamples of an undone addition.
    // After perform held is empty and the list owns them.
    ~AddMultiSamplesAction() override { held.clear(true); }

    bool perform() override
    {
        // removeAndReturn gives up ownership without deleting, and AddSorted receives the object.
        // Taking from the end avoids shifting the rest. A redo runs the same loop on what undo put
        // into held.
        while(!held.isEmpty())
            model.AddSorted(held.removeAndReturn(held.size() - 1));
        model.triggerAsyncUpdate();
        return true;
    }

    bool undo() override
    {
        for(auto* multisample : added)
        {
            // Looks the object up by pointer, since its row may have changed; one no longer in the
            // list is passed over.
            const int index = model.multisamples.indexOf(multisample);
            if(index >= 0)
                held.add(model.multisamples.removeAndReturn(index));
        }
        model.triggerAsyncUpdate();
        return true;
    }

private:
    BankEditorComponent::MultiSampleListModel& model;
    // The pointers stay valid as long as the object is in the list or in held. Code that deletes
    // listed multisamples must therefore clear the undo history too, as DoNewBank and
    // DoOpenBankFile do.
    juce::Array<MultiSample*> added;    // not owned, in addition order
    juce::OwnedArray<MultiSample> held; // outside the bank
};

/** Removes the selected multisamples; undoing puts each back at its sorted place. */
class DeleteSelectedMultiSamplesAction : public juce::UndoableAction
{
public:
    // Only notes the pointers; the multisamples leave the list in perform.
    DeleteSelectedMultiSamplesAction(BankEditorComponent::MultiSampleListModel& model,
                                     const juce::Array<MultiSample*>& selected)
        : model(model), selected(selected)
    {
    }

    // Deletes the multisamples whose removal still stands when the history is cleared or the
    // action is discarded. After an undo removed is empty.
    ~DeleteSelectedMultiSamplesAction() override { removed.clear(true); }

    bool perform() override
    {
        for(auto* multisample : selected)
        {
            const int index = model.multisamples.indexOf(multisample);
            if(index >= 0)
                removed.add(model.multisamples.removeAndReturn(index));
        }
        model.triggerAsyncUpdate();
        return true;
    }

    bool undo() override
    {
        // AddSorted finds the place, so the order of return does not matter and the old row
        // numbers need not be kept. The loop also ends when removed runs empty, which happens
        // early if perform found fewer objects than were selected.
        for(int count = 0; count < selected.size() && !removed.isEmpty(); ++count)
            model.AddSorted(removed.removeAndReturn(removed.size() - 1));
        model.triggerAsyncUpdate();
        return true;
    }

private:
    BankEditorComponent::MultiSampleListModel& model;
    juce::OwnedArray<MultiSample> removed; // outside the bank
    juce::Array<MultiSample*> selected;    // not owned, in row order
};
} // namespace

BankEditorComponent::BankEditorComponent(QuarvelApplication* application) : application(application)
{
    bankUndoManager.addChangeListener(this);

    table = std::make_unique<SearchableListBox>();
    addAndMakeVisible(*table);
    // The table and the overview must exist before the list model, which receives pointers to
    // both.
    overview = std::make_unique<OverviewComponent>(application, this);
    listModel = std::make_unique<MultiSampleListModel>(application, table.get(), overview.get());
    table->SetMultiSamples(&listModel->multisamples);
    addAndMakeVisible(*overview);

    metaData = std::make_unique<MetaDataComponent>(&bankUndoManager);
    metaData->Clear(Settings().getValue("DefaultAuthorName", {}));
    addAndMakeVisible(*metaData);
    // Attached after the default author is filled in, so that this does not mark a new bank as
    // changed.
    metaData->tree.addListener(this);
    // Drops what filling in the defaults may have recorded, so that undo cannot go back behind the
    // initial state.
    bankUndoManager.clearUndoHistory();

    addAndMakeVisible(horizontalDivider);
    addAndMakeVisible(verticalDivider);

    table->setModel(listModel.get());
    table->setRowHeight(15);
    table->setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff1b1b1b));
    table->setMultipleSelectionEnabled(true);
    auto& header = table->getHeader();
    using Header = juce::TableHeaderComponent;
    // The number and size columns have equal minimum and maximum widths, so they are not resizable
    // either; the notes column can be resized but not sorted by.
    const int notResizable = Header::visible | Header::draggable | Header::appearsOnColumnMenu | Header::sortable;
    const int notSortable = Header::visible | Header::resizable | Header::draggable | Header::appearsOnColumnMenu;
    // The second argument is the column's identifier, which the stored layout refers to. It is not
    // the position: Category is 3 and stands before Author, which is 2. Renumbering would apply
    // stored widths and order to other columns.
    header.addColumn("Name", 1, 200, 200, 400, Header::defaultFlags);
    header.addColumn("Category", 3, 120, 120, 400, Header::defaultFlags);
    header.addColumn("Author", 2, 120, 120, 400, Header::defaultFlags);
    header.addColumn("# Zones", 4, 70, 70, 70, notResizable);
    header.addColumn("RAM Size", 5, 100, 100, 100, notResizable);
    header.addColumn("Storage Size", 6, 100, 100, 100, notResizable);
    header.addColumn("Notes", 7, 600, 200, 800, notSortable);
    header.setStretchToFitActive(true);
    header.setSortColumnId(1, true);
    header.setPopupMenuActive(false);
    header.addListener(this);
    // Empty until a layout has been stored; the widths and the sorting by name set above then
    // stay.
    const juce::String layout = Settings().getValue(sortedColumnsSetting, {});
    if(layout.isNotEmpty())
        header.restoreFromString(layout);

    if(auto* commandManager = application->context->commandManager.get())
    {
        // Registration comes first, because resetToDefaultMappings takes its shortcuts from the
        // registered commands, whose defaults getCommandInfo supplies.
        commandManager->registerAllCommandsForTarget(this);
        commandManager->getKeyMappings()->resetToDefaultMappings();
        addKeyListener(commandManager->getKeyMappings());
    }
}

BankEditorComponent::~BankEditorComponent()
{
    // The thread must stop before the overlay and the bank it reads go away.
    transferBankThread.reset();
    stopTimer();
    metaData->tree.removeListener(this);
    table->getHeader().removeListener(this);
    if(application->context != nullptr && application->context->commandManager != nullptr)
        removeKeyListener(application->context->commandManager->getKeyMappings());
    // The table must not ask a model that is about to be destroyed for rows.
    table->setModel(nullptr);
    bankUndoManager.removeChangeListener(this);
    // The actions may hold multisamples outside the list; they go before the list does.
    bankUndoManager.clearUndoHistory();
}

juce::PropertiesFile& BankEditorComponent::Settings() const
{
    return application->context->GetSettings();
}

// Falls back to the documents folder when the setting is empty or not an absolute path. Whether
// the folder still exists is not checked here.
juce::File BankEditorComponent::SettingFolder(const juce::String& key) const
{
    const juce::String folder = Settings().getValue(key, {});
    if(folder.isEmpty() || !juce::File::isAbsolutePath(folder))
        return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    return juce::File(folder);
}

void BankEditorComponent::CommandStatusChanged() const
{
    if(application->context != nullptr && application->context->commandManager != nullptr)
        application->context->commandManager->commandStatusChanged();
}

// True while SetEditorLockedForBankThread holds the editor locked. The flag is in the shared
// context, so other parts of the application can see it.
bool BankEditorComponent::IsBusy() const
{
    return application->context->deviceBusy;
}

bool BankEditorComponent::IsConnected() const
{
    const auto& context = *application->context;
    return context.client != nullptr && context.deviceConnected;
}

// The selection is kept as ranges. Rows 0 to 2 and row 5 are two ranges of lengths 3 and 1, which
// makes 4.
int BankEditorComponent::NumSelectedRows() const
{
    int count = 0;
    const auto selection = table->getSelectedRows();
    for(int index = 0; index < selection.getNumRanges(); ++index)
        count += selection.getRange(index).getLength();
    return count;
}

const juce::OwnedArray<MultiSample>& BankEditorComponent::GetBankMultiSamples() const
{
    return listModel->multisamples;
}

juce::String BankEditorComponent::GetBankName() const
{
    return metaData->name.get();
}

juce::String BankEditorComponent::GetBankAuthor() const
{
    return metaData->author.get();
}

juce::String BankEditorComponent::GetBankNotes() const
{
    return metaData->notes.get();
}

juce::String BankEditorComponent::GetBankPath() const
{
    return listModel->bankFile.getFullPathName();
}

// --- Layout and painting ---

void BankEditorComponent::resized()
{
    // At 1010 by 600 the work area is 1000 by 590. The metadata gets 620 pixels, the vertical
    // divider stands at x = 630, and the overview takes the remaining 369 from x = 636. The table
    // then starts at y = 126, below the strip of 110, the horizontal divider and the margins. The
    // minimums keep sizes from going negative in a very small window.
    const auto work = getLocalBounds().reduced(5);
    const int stripHeight = std::max(0, std::min(110, getHeight() - 10));
    auto strip = work.withHeight(std::min(stripHeight, work.getHeight()));
    const int metaWidth = static_cast<int>(work.getWidth() * 0.62);
    metaData->setBounds(strip.removeFromLeft(metaWidth));
    strip.removeFromLeft(5);
    verticalDivider.setBounds(strip.getX(), 0, std::min(1, strip.getWidth()), std::min(120, getHeight()));
    strip.removeFromLeft(1);
    strip.removeFromLeft(5);
    overview->setBounds(strip);

    // strip still has its full height here: removeFromLeft has narrowed it but not shortened it.
    horizontalDivider.setBounds(work.getX(), work.getY() + strip.getHeight(), work.getWidth(), 1);
    auto rest = work.withTrimmedTop(std::min(work.getHeight(), strip.getHeight() + 1 + 5));
    table->setBounds(rest.reduced(5));
    // The overlay covers the table only: the bank's name, author, notes and the storage overview stay in view.
    if(progressComponent != nullptr)
        progressComponent->setBounds(table->getBounds());
}

void BankEditorComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::BackgroundColor);
    if(dragHover != 0)
    {
        g.setColour(CommonLookAndFeel::NeonGreenColor);
        g.drawRect(table->getBounds().expanded(2).toFloat(), 2.0f);
    }
}

// --- Commands ---

juce::ApplicationCommandTarget* BankEditorComponent::getNextCommandTarget()
{
    // Ends the chain of targets, so a command not handled by perform goes no further from here.
    return nullptr;
}

void BankEditorComponent::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    commands.addArray({CommandId::NewBank, CommandId::OpenBank, CommandId::SaveBank, CommandId::SaveBankAs,
                       CommandId::ConsolidateBankFiles, CommandId::AddMultisamples,
                       CommandId::ImportAudioFilesAsMultisamples, CommandId::SaveBankForPlugin,
                       CommandId::EditSelectedMultisample, CommandId::RemoveSelectedMultisample,
                       CommandId::SendBankToDevice, CommandId::RemoveBankOnDevice});
}

// Computes names, shortcuts and the enabled state afresh from the current state. After a change to
// the list, the selection, the connection or deviceBusy, commandStatusChanged has to be called for
// menus and buttons to follow.
void BankEditorComponent::getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result)
{
    const bool busy = IsBusy();
    const bool connected = IsConnected();
    const bool memoryProtected = overview->IsMemoryProtected();
    const int count = listModel->multisamples.size();
    const int selected = NumSelectedRows();
    const auto command = juce::ModifierKeys::commandModifier;
    // Takes the condition for disabling, the opposite of what setActive expects. It must run
    // before addDefaultKeypress in the cases below, as both fill the same result.
    const auto set = [&result](const juce::String& name, const juce::String& description, bool disabled)
    {
        result.setInfo(name, description, "Editing", 0);
        result.setActive(!disabled);
    };
    switch(commandId)
    {
    case CommandId::SaveBankForPlugin:
        set("Save Bank for Plug-in...", "Export compiled bank to selected file", busy || count == 0);
        break;
    case CommandId::NewBank:
        set("New Bank", "Create a new bank", busy);
        result.addDefaultKeypress('n', command);
        break;
    case CommandId::OpenBank:
        set("Open Bank...", "Load a bank", busy);
        result.addDefaultKeypress('o', command);
        break;
    case CommandId::ConsolidateBankFiles:
        set("Consolidate Bank Files...", "Consolidate bank files to new folder", busy);
        break;
    case CommandId::SaveBank:
        set("Save Bank...", "Save a bank", busy);
        result.addDefaultKeypress('s', command);
        break;
    case CommandId::SaveBankAs:
        set("Save Bank As...", "Save a bank", busy);
        result.addDefaultKeypress('s', command | juce::ModifierKeys::shiftModifier);
        break;
    // Disabled at the limit. AddMultiSamples checks the limit again for every path, because one
    // choice of files can exceed it.
    case CommandId::AddMultisamples:
        set("Add Multisample(s)...", "Add Multisample(s) to bank", busy || count >= maxMultiSamples);
        result.addDefaultKeypress('i', command);
        break;
    case CommandId::ImportAudioFilesAsMultisamples:
        set("Import Audio Files As Multisample...",
            "Import each sample file as an individual multisample, and add to bank", busy || count >= maxMultiSamples);
        result.addDefaultKeypress('i', command | juce::ModifierKeys::shiftModifier);
        break;
    case CommandId::EditSelectedMultisample:
        set("Edit Selected Multisample", "Edit Multisample", busy || selected != 1);
        break;
    case CommandId::RemoveSelectedMultisample:
    {
        const juce::String name = selected > 1 ? "Remove Selected Multisamples" : "Remove Selected Multisample";
        set(name, name, busy || selected == 0);
        break;
    }
    // Needs an idle editor, a connected device, unprotected memory and at least one multisample.
    case CommandId::SendBankToDevice:
        set("Send Bank To Device", "Send the current bank to the connected device",
            busy || !connected || memoryProtected || count == 0);
        result.addDefaultKeypress('t', command);
        break;
    case CommandId::RemoveBankOnDevice:
        set("Remove Bank On Device", "Remove the current bank on the connected device",
            busy || !connected || memoryProtected || overview->GetRemoteBankFolderSize() == 0);
        break;
    default:
        break;
    }
}

// True means that the command was handled here, also when the user cancelled a dialog; false is
// returned only for an unknown command.
bool BankEditorComponent::perform(const InvocationInfo& info)
{
    switch(info.commandID)
    {
    case CommandId::SaveBankForPlugin:
    {
        if(!ConfirmBankNameNotEmpty())
            return true;
        // Always ".velkcompiledbank": an export never replaces a bank or multisample file.
        const auto chosen = DocumentSaveChooser::ChooseFileToSave("Select File Name for Bank",
                                                                  SettingFolder("LastUsedCompiledBankFolder"),
                                                                  GetBankName(), ".velkcompiledbank");
        if(!chosen.has_value())
            return true;
        const juce::File exportFile = *chosen;
        Settings().setValue("LastUsedCompiledBankFolder", FolderOf(exportFile.getFullPathName()));
        // The path goes to the thread object before the launch, since LaunchBankCreationThread
        // does not set it. SetExportFilePath creates that object if there is none yet, and the
        // launch reuses it.
        SetExportFilePath(exportFile.getFullPathName());
        LaunchBankCreationThread(TransferMode::Export);
        return true;
    }
    case CommandId::NewBank:
        DoNewBank();
        return true;
    case CommandId::OpenBank:
        DoOpenBank({});
        return true;
    case CommandId::ConsolidateBankFiles:
        DoConsolidateBankFiles();
        return true;
    case CommandId::SaveBank:
        DoSaveBank(false);
        return true;
    case CommandId::SaveBankAs:
        DoSaveBank(true);
        return true;
    case CommandId::AddMultisamples:
    {
        const auto chosen =
            UserDialogs::Get().ChooseFiles(UserDialogs::FileChooserMode::OpenFiles, "Select Multisample(s) For Import",
                                           SettingFolder("LastUsedMultisampleFolder"), "*.velkmultisample");
        if(chosen.isEmpty())
            return true;
        Settings().setValue("LastUsedMultisampleFolder", FolderOf(chosen[0].getFullPathName()));
        juce::StringArray paths;
        for(const auto& file : chosen)
            paths.add(file.getFullPathName());
        AddMultiSamples(paths);
        return true;
    }
    case CommandId::ImportAudioFilesAsMultisamples:
        DoImportAudioFilesAsMultisamples();
        return true;
    case CommandId::EditSelectedMultisample:
    {
        // Gives -1 without a selection, and the range check below covers that case.
        const int row = table->getSelectedRow(0);
        if(row < 0 || row >= listModel->multisamples.size())
            return true;
        // Posted instead of called, so the document is opened from the message loop after this
        // command has returned.
        application->postMessage(new QuarvelApplication::OpenDocumentMessage(
            listModel->multisamples.getUnchecked(row)->file.getFullPathName()));
        return true;
    }
    case CommandId::RemoveSelectedMultisample:
        DoDeleteSelectedMultiSamples();
        return true;
    case CommandId::SendBankToDevice:
        LaunchBankCreationThread(TransferMode::Send);
        return true;
    case CommandId::RemoveBankOnDevice:
        DoRemoveBankOnDevice();
        return true;
    default:
        return false;
    }
}

void BankEditorComponent::DoRemoveBankOnDevice()
{
    // Gives null both without a client and for a client of another type; either way the function
    // goes on to the device error.
    auto* client = dynamic_cast<CommonProduct::CommonProductClient*>(application->context->client.get());
    bool removed = false;
    if(client != nullptr && client->IsConnected())
    {
        // Lives to the end of this block, so it also covers the refresh of the storage overview.
        CommonProduct::CommonProductClient::ScopedPopupAndPreventActivity popup(client, "Deleting bank");
        removed = client->RemoveUserBank(VelkUuid(2, 1, 0, 0xFFFFFFFFu));
        // Refreshed whatever the answer was, so that the display shows what the device now
        // reports.
        overview->RetrieveRemoteDiskSpaceAndRefreshContent();
        CommandStatusChanged();
    }
    // Only the instrument's success answer counts as a deletion.
    if(removed)
        ShowAsync(UserDialogs::Icon::Information, "Bank Deleted", "User bank deleted on device");
    else
        ShowAsync(UserDialogs::Icon::Warning, "Device Error", "Unable to delete the user bank on the device");
}

void BankEditorComponent::DoDeleteSelectedMultiSamples()
{
    // Collects pointers before anything is removed, because removal moves the rows below: with
    // rows 2 and 3 selected, taking out 2 would turn 3 into 2.
    juce::Array<MultiSample*> selected;
    const auto selection = table->getSelectedRows();
    for(int index = 0; index < selection.size(); ++index)
    {
        const int row = selection[index];
        if(row >= 0 && row < listModel->multisamples.size())
            selected.add(listModel->multisamples.getUnchecked(row));
    }
    if(selected.isEmpty())
        return;
    // Starts a new undo step, so that a single undo brings the whole selection back and leaves
    // earlier edits alone. The undo manager takes over the action passed to perform.
    bankUndoManager.beginNewTransaction();
    if(bankUndoManager.perform(new DeleteSelectedMultiSamplesAction(*listModel, selected)))
        bankUndoManager.setCurrentTransactionName(selected.size() > 1 ? "Delete Multisamples" : "Delete Multisample");
    table->deselectAllRows();
    bankChanged = true;
    CommandStatusChanged();
}

// --- New, open, save ---

void BankEditorComponent::CommitEditInProgress()
{
    CommitFieldsBeingEdited(*this);
}

bool BankEditorComponent::AskShouldProceedIfBankDirty()
{
    // Comes before the test, because committing text still in an open field can set bankChanged
    // through valueTreePropertyChanged.
    CommitEditInProgress();
    if(!bankChanged)
        return true;
    return UserDialogs::AskOkCancel(UserDialogs::Icon::Warning, "Unsaved Changes",
                                    "Any unsaved changes in Bank will be lost. Continue?");
}

// True means the name is present and the caller may go on. Under the connection overlay the name
// is asked for in a dialog and the caller continues; otherwise the notice opens the name field
// afterwards, and this returns false, so the user has to repeat the command.
bool BankEditorComponent::ConfirmBankNameNotEmpty()
{
    CommitEditInProgress();
    if(GetBankName().isNotEmpty())
        return true;
    if(IsCoveredByConnectionOverlay())
    {
        // The name field cannot be reached until an instrument connects: the alert takes the name, so that the
        // bank can be saved all the same.
        UserDialogs::Request request =
            MakeRequest(UserDialogs::Icon::Warning, "Bank Name", "Please enter a bank name before saving");
        request.buttons = {"OK", "Cancel"};
        UserDialogs::TextInput input;
        input.maximumLength = MetaDataComponent::maximumNameLength;
        input.acceptedCharacters = UndoableTextEditor::AcceptedCharacters;
        // Button 0 is "OK". A name of spaces only is empty after trim and brings the dialog up
        // again; the other button ends the loop and returns false.
        while(UserDialogs::Get().AskForText(request, input) == 0)
        {
            const juce::String name = input.text.trim();
            if(name.isEmpty())
                continue;
            // Opens an undo step for the name, so that undoing it does not take an earlier edit
            // along.
            BeginUndoTransaction(metaData->nameField, &bankUndoManager);
            metaData->name = name;
            bankChanged = true;
            return true;
        }
        return false;
    }
    // The notice is closed later, when the label may be gone; the SafePointer is null then and
    // nothing happens.
    juce::Component::SafePointer<juce::Label> nameField(&metaData->nameField);
    UserDialogs::Get().ShowMessageAsync(
        MakeRequest(UserDialogs::Icon::Warning, "Bank Name", "Please enter a bank name before saving"),
        [nameField]
        {
            if(nameField != nullptr)
                nameField->showEditor();
        });
    return false;
}

bool BankEditorComponent::IsCoveredByConnectionOverlay() const
{
    auto* main = application != nullptr ? application->GetMainClientWindowComponent() : nullptr;
    return main != nullptr && main->GetConnectionComponent().isVisible();
}

void BankEditorComponent::DoNewBank()
{
    if(!AskShouldProceedIfBankDirty())
        return;
    // Before the multisamples are deleted, as recorded actions hold pointers to them.
    bankUndoManager.clearUndoHistory();
    table->deselectAllRows();
    while(!listModel->multisamples.isEmpty())
        listModel->multisamples.removeLast(1, true);
    listModel->bankFile = juce::File();
    listModel->triggerAsyncUpdate();
    metaData->Clear(Settings().getValue("DefaultAuthorName", {}));
    // Once more, since the metadata was built with this undo manager and clearing it may have
    // recorded steps. bankChanged is reset last for a similar reason: the property listener sets
    // it during Clear.
    bankUndoManager.clearUndoHistory();
    bankChanged = false;
    CommandStatusChanged();
}

// Returns an empty text on success, otherwise the reason why the bank was not opened. An empty
// path asks the user for a file.
juce::String BankEditorComponent::DoOpenBank(juce::String path)
{
    if(!AskShouldProceedIfBankDirty())
        return "the bank open there has unsaved changes, which were kept";
    if(path.isEmpty())
    {
        const auto chosen =
            UserDialogs::Get().ChooseFiles(UserDialogs::FileChooserMode::OpenFile, "Select Bank to Open",
                                           SettingFolder("LastUsedBankFolder"), "*.velkbank");
        if(chosen.isEmpty())
            return "no file was chosen";
        path = chosen[0].getFullPathName();
    }
    bankChanged = false;
    return DoOpenBankFile(juce::File(path));
}

void BankEditorComponent::DoSaveBank(bool saveAs)
{
    CommitEditInProgress();
    juce::File target = listModel->bankFile;
    // A bank that already has a file is saved there without a dialog and without a check for a
    // name; the name is needed to suggest a new file name.
    if(saveAs || GetBankPath().isEmpty())
    {
        if(!ConfirmBankNameNotEmpty())
            return;
        const auto chosen = DocumentSaveChooser::ChooseFileToSave(
            "Select File Name for Bank", SettingFolder("LastUsedBankFolder"), GetBankName(), ".velkbank");
        if(!chosen.has_value())
            return;
        target = *chosen;
    }
    SaveBankFile(target);
}

bool BankEditorComponent::SaveBankFile(juce::File file)
{
    const juce::String path = file.getFullPathName();
    const juce::File bankFolder(FolderOf(path));
    listModel->bankFile = file;

    VelkQuarvel::MultiSampleBank message;
    message.set_name(GetBankName().toStdString());
    message.set_author(GetBankAuthor().toStdString());
    message.set_user_notes(GetBankNotes().toStdString());
    // Stored relative to the bank's folder, so that a bank and its multisamples can move together.
    // For a bank in "/b", "/b/Multisamples/Piano.velkmultisample" is stored as
    // "Multisamples/Piano.velkmultisample".
    for(const auto* multisample : listModel->multisamples)
        message.add_multisample_file_path(multisample->file.getRelativePathFrom(bankFolder).toStdString());

    // Written beside the target and renamed over it only when every byte is on disk: a failure leaves the old
    // file as it was.
    ReplacingFileWriter writer(path.toStdString());
    bool written = LibrarianFileUtility::CreateSinglePayloadStream(application->context.get(), writer, "SingleItem",
                                                                   "MultiSampleBank", 1, juce::String(),
                                                                   VelkQuarvel::MultiSampleBank::CURRENT_VERSION);
    if(written)
    {
        writer.GetOutput().WriteSizedMessage(message);
        // Commit decides about success; until it has returned true the file must not be reported
        // as saved.
        written = writer.Commit();
    }
    if(!written)
    {
        ShowAsync(UserDialogs::Icon::Warning, "File Error", "Failed to create file at\n'" + path + "'");
        return false;
    }
    bankChanged = false;
    Settings().setValue("LastUsedBankFolder", bankFolder.getFullPathName());
    CommandStatusChanged();
    return true;
}

// Reads the record without changing the editor. Unreadable makes DoOpenBankFile show an alert,
// while Unopened only leads to its returned reason. message may be partly filled after a failure,
// so it is to be used only with Read.
BankEditorComponent::BankRecord BankEditorComponent::ReadBankRecord(ApplicationContext* context, const juce::File& file,
                                                                    VelkQuarvel::MultiSampleBank& message)
{
    const juce::String path = file.getFullPathName();
    juce::String productVersion, creationTime, userNotes;
    if(!LibrarianFileUtility::ValidateFile(context, path, {"SingleItem", "MultiSampleBank"}, 1, 1, productVersion,
                                           creationTime, userNotes))
        return BankRecord::Unreadable;
    try
    {
        CodedStreamInput input;
        if(!input.Open(path.toStdString(), 0))
            return BankRecord::Unopened;
        FileHeader header;
        if(!header.Read(input))
            return BankRecord::Unopened;
        const auto& info = header.GetFileInfo();
        // Expects exactly the two payload levels, as passed to CreateSinglePayloadStream when
        // saving, and version 0 for the inner one.
        if(info.payload_info_size() != 2 || info.payload_info(1).version() != 0)
            return BankRecord::Unopened;
        // A multisample read as a bank would open empty, and saving it would replace the multisample.
        if(info.payload_info(1).type() != "MultiSampleBank")
            return BankRecord::Unreadable;
        unsigned size = 0;
        // One sized message stands before the bank's own record and is stepped over; the reads
        // must stay in this order.
        if(!input.SkipSizedMessage(&size))
            return BankRecord::Unopened;
        // A record that does not parse may still hold fields, whose text need not be UTF-8: none of it is used.
        if(!input.ReadSizedMessage(&message, &size) || !HasValidBankText(message))
            return BankRecord::Unreadable;
        return BankRecord::Read;
    }
    catch(...)
    {
        // Exceptions from parsing stop here and become a plain result, so a damaged file does not
        // end the program.
        return BankRecord::Unopened;
    }
}

juce::String BankEditorComponent::DoOpenBankFile(juce::File file)
{
    const juce::String path = file.getFullPathName();
    const juce::File bankFolder(FolderOf(path));
    Settings().setValue("LastUsedBankFolder", bankFolder.getFullPathName());

    VelkQuarvel::MultiSampleBank message;
    // Nothing of the open bank has been touched yet, so a file that cannot be read leaves its list
    // and metadata as they are.
    const BankRecord record = ReadBankRecord(application->context.get(), file, message);
    if(record == BankRecord::Unreadable)
        ShowAsync(UserDialogs::Icon::Warning, "File Error", "Unable to read file '" + path + "'");
    if(record != BankRecord::Read)
        return "unable to read it as a bank";

    // Collects the multisamples apart from the open list, which is replaced only after the loop
    // has ended without a cancel.
    juce::OwnedArray<MultiSample> loaded;
    // Not owned. The pointers remain valid when the objects move from loaded into the list,
    // because only ownership changes hands.
    juce::Array<MultiSample*> modified;
    juce::StringArray removedEntries;
    juce::StringArray searchedFolders;
    // Set when an entry of the file is left out. The list then differs from the file, and the bank
    // counts as changed after opening.
    bool entryDropped = false;
    bool abandoned = false;

    // Entries beyond the limit are not read.
    const int numPaths = std::min(message.multisample_file_path_size(), maxMultiSamples);
    for(int index = 0; index < numPaths && !abandoned; ++index)
    {
        const juce::String stored =
            LibrarianFileUtility::ConvertWindowsAbsolutePath(FromUtf8(message.multisample_file_path(index)));
        // A relative path is resolved against the bank's folder, while an absolute one is used as
        // it stands.
        juce::File resolved = stored.isEmpty() ? juce::File() : bankFolder.getChildFile(stored);
        if(stored.isEmpty() || !resolved.existsAsFile())
        {
            bool cancelled = false;
            resolved = application->LocateMissingFile(stored, searchedFolders, bankFolder.getFullPathName(),
                                                      "*.velkmultisample", &cancelled);
            if(cancelled)
            {
                abandoned = true;
                break;
            }
            // The search ended without a file but was not cancelled: this entry is dropped and the
            // others are still loaded.
            if(resolved == juce::File())
            {
                entryDropped = true;
                continue;
            }
        }

        auto multisample = std::make_unique<MultiSample>(&multiSampleUndoManager);
        bool pathsChanged = false;
        bool cancelled = false;
        if(!application->ReadMultisample(multisample.get(), resolved, searchedFolders, false, &pathsChanged,
                                         &cancelled))
        {
            if(cancelled)
            {
                abandoned = true;
                break;
            }
            removedEntries.add("Failed to load multisample file '" + resolved.getFullPathName() + "'");
            entryDropped = true;
            continue;
        }
        // Compared only with what this bank has loaded so far, not with the list about to be
        // replaced. The results 0 and 3 both continue below.
        const int duplicate = CheckForDuplicateUuid(multisample.get(), loaded);
        if(duplicate == 1)
        {
            removedEntries.add("Skipped multisample with duplicate UUID '" + multisample->file.getFullPathName() + "'");
            entryDropped = true;
            continue;
        }
        if(duplicate == 2)
        {
            removedEntries.add("Failed to write multisample file with new UUID at '" +
                               multisample->file.getFullPathName() + "'");
            entryDropped = true;
            continue;
        }
        // Remembered for the question at the end; the file on disk still has the old audio paths.
        if(pathsChanged)
            modified.add(multisample.get());
        multisample->CalculateSizes();
        loaded.add(multisample.release());
    }

    // Reading used this undo manager, and steps left in it could refer to multisamples that are
    // deleted below or were dropped in the loop.
    multiSampleUndoManager.clearUndoHistory();
    if(abandoned)
    {
        loaded.clear(true);
        DoNewBank();
        return "cancelled while a missing multisample was looked for";
    }

    // The order matters: the history goes first because its actions point to the multisamples that
    // are deleted next.
    bankUndoManager.clearUndoHistory();
    table->deselectAllRows();
    while(!listModel->multisamples.isEmpty())
        listModel->multisamples.removeLast(1, true);
    while(!loaded.isEmpty())
        listModel->AddSorted(loaded.removeAndReturn(loaded.size() - 1));
    metaData->name = FromUtf8(message.name());
    metaData->author = FromUtf8(message.author());
    metaData->notes = FromUtf8(message.user_notes());
    listModel->bankFile = file;
    listModel->triggerAsyncUpdate();
    bankUndoManager.clearUndoHistory();
    // Set after the metadata, since assigning name, author and notes reaches
    // valueTreePropertyChanged, which would set the flag again.
    bankChanged = entryDropped;
    CommandStatusChanged();
    repaint();

    if(!modified.isEmpty())
    {
        UserDialogs::Request question = MakeRequest(
            UserDialogs::Icon::Warning, "Modified Multisamples",
            "Some Multisamples were modified when locating missing audio files. Re-save the Multisamples now?");
        question.buttons = {"Yes", "No"};
        // Button 0 is "Yes". Each multisample is written to its own file, and one failure is
        // reported without stopping the others.
        if(UserDialogs::Get().Ask(question) == 0)
            for(auto* multisample : modified)
                if(!multisample->WriteToFile(application->context.get(), multisample->file.getFullPathName()))
                    ShowAsync(UserDialogs::Icon::Warning, "File Error",
                              "Unable to write updated multisample file at '" + multisample->file.getFullPathName() +
                                  "'");
    }
    if(!removedEntries.isEmpty())
        ShowAsync(UserDialogs::Icon::Warning, "Some multisamples were removed:", removedEntries.joinIntoString("\n"));
    return {};
}

// Returns 0 without a duplicate, 1 when the user skips the candidate, 2 when its new UUID could
// not be written to its file, and 3 when it was. The first match decides. With 2 and 3 the
// candidate already has its new UUID in memory; callers drop it for 1 and 2.
int BankEditorComponent::CheckForDuplicateUuid(MultiSample* candidate, juce::OwnedArray<MultiSample>& others)
{
    for(const auto* other : others)
    {
        if(other == candidate || other->uuid != candidate->uuid)
            continue;
        UserDialogs::Request question =
            MakeRequest(UserDialogs::Icon::Question, "Duplicate UUID",
                        "The multisample at\n    '" + candidate->file.getFullPathName() +
                            "'\nhas the same UUID as the multisample at\n    '" + other->file.getFullPathName() +
                            "'.\n\nWould you like to skip it, or modify the multisample file to contain a new UUID?");
        question.buttons = {"Skip", "Modify"};
        if(UserDialogs::Get().Ask(question) == 0)
            return 1;
        candidate->uuid = juce::Uuid();
        return candidate->WriteToFile(application->context.get(), candidate->file.getFullPathName()) ? 3 : 2;
    }
    return 0;
}

// --- Adding multisamples ---

void BankEditorComponent::AddMultiSamples(const juce::StringArray& paths)
{
    if(listModel->multisamples.size() >= maxMultiSamples)
        return;

    juce::OwnedArray<MultiSample> pending;
    juce::StringArray searchedFolders;
    juce::StringArray notAdded;
    for(const auto& path : paths)
    {
        // A bank holds no more than its limit, counting what this addition has taken already.
        if(listModel->multisamples.size() + pending.size() >= maxMultiSamples)
            break;
        // Compares full paths exactly. A file already in the bank is skipped without a message.
        bool listed = false;
        for(const auto* multisample : listModel->multisamples)
            listed = listed || multisample->file.getFullPathName() == path;
        if(listed)
            continue;

        auto multisample = std::make_unique<MultiSample>(&multiSampleUndoManager);
        juce::File file(path);
        if(!juce::File::isAbsolutePath(path) ||
           !application->ReadMultisample(multisample.get(), file, searchedFolders, false, nullptr, nullptr))
        {
            ShowAsync(UserDialogs::Icon::Warning, "File Error", "Unable to read file '" + path + "'");
            continue;
        }
        // Checks this addition first, then the bank. After a 3 the second check is left out, since
        // the candidate has just received a new random UUID.
        int duplicate = CheckForDuplicateUuid(multisample.get(), pending);
        if(duplicate == 0)
            duplicate = CheckForDuplicateUuid(multisample.get(), listModel->multisamples);
        if(duplicate == 1)
            continue;
        if(duplicate == 2)
        {
            notAdded.add("Failed to write multisample file with new UUID at '" + path + "'");
            continue;
        }
        multisample->CalculateSizes();
        pending.add(multisample.release());
    }

    multiSampleUndoManager.clearUndoHistory();
    if(!pending.isEmpty())
    {
        // Taken before perform, because the action's constructor empties pending.
        const int count = pending.size();
        bankUndoManager.beginNewTransaction();
        if(bankUndoManager.perform(new AddMultiSamplesAction(*listModel, pending)))
            bankUndoManager.setCurrentTransactionName(count > 1 ? "Add Multisamples" : "Add Multisample");
        bankChanged = true;
        CommandStatusChanged();
    }
    if(!notAdded.isEmpty())
        ShowAsync(UserDialogs::Icon::Warning, "Some multisamples were not added:", notAdded.joinIntoString("\n"));
}

// Adds a single file without an undo step and, unlike AddMultiSamples, without a message when it
// cannot be read. A full bank or a path already listed leaves everything as it is.
void BankEditorComponent::AddSavedMultiSample(const juce::File& file)
{
    if(listModel->multisamples.size() >= maxMultiSamples)
        return;
    const juce::String path = file.getFullPathName();
    for(const auto* multisample : listModel->multisamples)
        if(multisample->file.getFullPathName() == path)
            return;
    auto multisample = std::make_unique<MultiSample>(&multiSampleUndoManager);
    // A copy, as ReadMultisample takes the file by non-const reference.
    juce::File target = file;
    juce::StringArray searchedFolders;
    // Read before it is listed, so that an unreadable file leaves no empty entry behind.
    const bool read = application->ReadMultisample(multisample.get(), target, searchedFolders, false, nullptr, nullptr);
    multiSampleUndoManager.clearUndoHistory();
    if(!read)
        return;
    multisample->CalculateSizes();
    listModel->multisamples.add(multisample.release());
    bankChanged = true;
    listModel->triggerAsyncUpdate();
    CommandStatusChanged();
}

// --- Consolidation and import of audio files ---

namespace
{
// Copies source over destination through a temporary file beside it, so that a failed copy never leaves a
// partial file under the destination's name.
bool CopyWholeFile(const juce::File& source, const juce::File& destination)
{
    namespace fs = std::filesystem;
    // With an error_code these calls report failures through it instead of throwing, so failures
    // end in a false result.
    std::error_code error;
    const fs::path from(source.getFullPathName().toStdString());
    const fs::path to(destination.getFullPathName().toStdString());
    if(!fs::is_regular_file(from, error))
        return false;
    // In the destination's folder, so that the rename stays on one file system. The UUID keeps the
    // name from clashing with other copies: "kick.wav" goes through a name that starts with
    // ".kick.wav.tmp-".
    const fs::path temporary =
        to.parent_path() / ("." + to.filename().string() + ".tmp-" + juce::Uuid().toString().toStdString());
    if(!fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error))
    {
        fs::remove(temporary, error);
        return false;
    }
    fs::rename(temporary, to, error);
    if(error)
    {
        // A separate code, as the failure is already known and the outcome of the cleanup does not
        // change the result.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

bool SameFileIgnoringCase(const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase(b.getFullPathName());
}
} // namespace

void BankEditorComponent::DoConsolidateBankFiles()
{
    if(!ConfirmBankNameNotEmpty())
        return;
    // "A/B: Keys" becomes "AB Keys". The second trim removes spaces that came to the edge when
    // characters were taken out.
    const juce::String name = GetBankName().trim().removeCharacters(unsafeNameCharacters).trim();
    if(name.isEmpty())
    {
        // Nothing of the name is left for a folder: ask for a usable one.
        ShowAsync(UserDialogs::Icon::Warning, "Bank Name", "Please enter a bank name before saving");
        return;
    }

    const auto chosen = UserDialogs::Get().ChooseFiles(UserDialogs::FileChooserMode::ChooseFolder,
                                                       "Select Folder For Consolidated Bank",
                                                       SettingFolder("LastUsedBankFolder"), juce::String());
    if(chosen.isEmpty())
        return;
    const juce::File parent = LibrarianFileUtility::GetSanitizedFullPath(chosen[0]);

    juce::File target = parent.getChildFile(name);
    // Takes the first free name, so an existing folder is left alone: "Jazz", then "Jazz 2", then
    // "Jazz 3".
    for(int number = 2; target.exists(); ++number)
        target = parent.getChildFile(name + " " + juce::String(number));

    std::error_code error;
    // create_directory also returns false when the folder already exists, so one that appeared
    // since the test above counts as a failure and is not used.
    if(!std::filesystem::create_directory(target.getFullPathName().toStdString(), error) || error)
    {
        ShowAsync(UserDialogs::Icon::Warning, "File Error",
                  "Failed to create folder for consolidated bank '" + target.getFullPathName() + "'");
        return;
    }

    // Every reference pointed elsewhere, with its previous file, in the order changed.
    std::vector<std::pair<Sample*, juce::File>> changedSamples;
    std::vector<std::pair<MultiSample*, juce::File>> changedMultiSamples;
    // Restores the references in memory so that the open bank points to its original files again.
    // Folders and copies already written stay on disk.
    const auto undo = [&]
    {
        for(auto& [sample, previous] : changedSamples)
            sample->file = previous;
        for(auto& [multisample, previous] : changedMultiSamples)
            multisample->file = previous;
    };

    const juce::File multiSampleFolder = target.getChildFile("Multisamples");
    juce::StringArray multiSampleFileNames; // taken in this run; two banks' "Piano" files must not collide
    int numMultiSamples = 0;
    int numSamples = 0;
    for(auto* multisample : listModel->multisamples)
    {
        // Two multisamples from different folders can share a file name; the comparison ignores
        // case, so "piano" and "Piano" collide as well.
        const juce::String fileName =
            MultiSampleImport::FirstFreeName(multisample->file.getFileName(), [&](const juce::String& candidate)
                                             { return multiSampleFileNames.contains(candidate, true); });
        multiSampleFileNames.add(fileName);
        // "Piano.velkmultisample" gets the folder "Multisamples/Piano" for its audio files, while
        // the file itself lies beside that folder.
        const juce::File folder =
            multiSampleFolder.getChildFile(fileName.upToLastOccurrenceOf(".", false, false).trim());
        std::filesystem::create_directories(folder.getFullPathName().toStdString(), error);
        if(error || !folder.isDirectory())
        {
            ShowAsync(UserDialogs::Icon::Warning, "File Error",
                      "Failed to create folder for multisample\n'" + folder.getFullPathName() + "'");
            undo();
            return;
        }

        // Audio files of this multisample that already lie in its folder keep their names; a file of the same
        // name from elsewhere gets a number so that it neither replaces them nor another zone's copy.
        std::vector<std::pair<juce::String, juce::File>> destinations; // file name, its source
        // A first pass over the zones, so that names already in the folder are taken before a file
        // from elsewhere is given one.
        for(const auto* zone : multisample->keyZones)
            if(zone->sample->file.getParentDirectory() == folder)
                destinations.emplace_back(zone->sample->file.getFileName(), zone->sample->file);
        for(auto* zone : multisample->keyZones)
        {
            Sample& sample = *zone->sample;
            const juce::File source = sample.file;
            const juce::String destinationName = MultiSampleImport::FirstFreeName(
                source.getFileName(),
                [&](const juce::String& candidate)
                {
                    // A name counts as taken only if it belongs to a different source. Two zones
                    // that use the same audio file thus share one copy.
                    for(const auto& [taken, takenSource] : destinations)
                        if(taken.equalsIgnoreCase(candidate) && !SameFileIgnoringCase(takenSource, source))
                            return true;
                    return false;
                });
            destinations.emplace_back(destinationName, source);
            const juce::File destination = folder.getChildFile(destinationName);
            // A file that is already in place is not copied onto itself.
            if(!SameFileIgnoringCase(source, destination) && !CopyWholeFile(source, destination))
            {
                ShowAsync(UserDialogs::Icon::Warning, "File Error",
                          "Unable to copy sample from\n'" + source.getFullPathName() + "'\nto\n'" +
                              destination.getFullPathName() + "'");
                undo();
                return;
            }
            // The old file is noted before the reference changes, since undo needs it. numSamples
            // counts zones, so a file shared by two zones counts twice.
            changedSamples.emplace_back(&sample, source);
            sample.file = destination;
            ++numSamples;
        }

        const juce::File newFile = multiSampleFolder.getChildFile(fileName);
        changedMultiSamples.emplace_back(multisample, multisample->file);
        multisample->file = newFile;
        // Written after the zones point to their copies, so that the new file refers to those and
        // not to the originals.
        if(!multisample->WriteToFile(application->context.get(), newFile.getFullPathName()))
        {
            undo();
            return;
        }
        ++numMultiSamples;
    }

    // Besides writing the file, this makes it the open bank's file, so later saves go to the
    // consolidated copy.
    SaveBankFile(target.getChildFile(name + ".velkbank"));
    ShowAsync(UserDialogs::Icon::Warning, "Consolidate Complete",
              "Copied " + juce::String(numMultiSamples) + " multisamples.\nCopied " + juce::String(numSamples) +
                  " samples.\n\nWrote new bank file in:\n'" + target.getFullPathName() + "'");
}

void BankEditorComponent::DoImportAudioFilesAsMultisamples()
{
    const auto chosen =
        UserDialogs::Get().ChooseFiles(UserDialogs::FileChooserMode::OpenFiles, "Select Audio File(s) For Import",
                                       SettingFolder("LastUsedWaveFileFolder"), "*.wav;*.wave;*.aif;*.aiff");
    if(chosen.isEmpty())
        return;
    // The folder of the first chosen file decides where the new "Multisamples" folder goes.
    const juce::File sourceFolder = chosen[0].getParentDirectory();
    Settings().setValue("LastUsedWaveFileFolder", sourceFolder.getFullPathName());

    juce::File targetFolder = sourceFolder.getChildFile("Multisamples");
    // Numbers the folder until the name is free, so an earlier import is not mixed with this one.
    for(int number = 2; targetFolder.exists(); ++number)
        targetFolder = sourceFolder.getChildFile("Multisamples " + juce::String(number));

    const auto imported = MultiSampleImport::Import(application->context.get(), chosen, targetFolder,
                                                    Settings().getValue("DefaultAuthorName", {}));
    const juce::StringArray& created = imported.created;
    const juce::StringArray& createdNames = imported.createdNames;
    const juce::StringArray& skipped = imported.skipped;
    // Comes before the test for failure, so that multisamples created before an import failed
    // still reach the bank.
    if(!created.isEmpty())
        AddMultiSamples(created);
    if(imported.failed)
        return; // the failure has been reported

    const auto quoted = [](const juce::StringArray& names)
    {
        juce::StringArray result;
        for(const auto& name : names)
            result.add("'" + name + "'");
        return result.joinIntoString(",\n");
    };
    juce::String summary;
    if(!created.isEmpty())
        summary << "Created and imported " << created.size() << " new multisamples:\n"
                << quoted(createdNames) << "\nin folder: '" << targetFolder.getFullPathName() << "'\n";
    if(!skipped.isEmpty())
        summary << "\nSkipped " << skipped.size() << " invalid audio files:\n" << quoted(skipped);

    // One name a line: the summary goes in a scrollable text box, so any number of names keeps the window's size.
    UserDialogs::Request request = MakeRequest(UserDialogs::Icon::Information, "Import Multisamples", {});
    request.text = summary;
    request.buttons.add("OK");
    UserDialogs::Get().ShowMessage(request);
}

// --- Listeners, timer, drag and drop ---

void BankEditorComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The undo manager reports its changes here, and commands such as undo may have become
    // available or unavailable.
    CommandStatusChanged();
}

void BankEditorComponent::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&)
{
    bankChanged = true;
}

void BankEditorComponent::tableColumnsChanged(juce::TableHeaderComponent*)
{
    // Starting the timer again restarts its delay, so dragging a column edge leads to one write
    // after the last change instead of many.
    startTimer(columnLayoutSaveDelayMs);
}

void BankEditorComponent::tableColumnsResized(juce::TableHeaderComponent*)
{
    startTimer(columnLayoutSaveDelayMs);
}

void BankEditorComponent::tableSortOrderChanged(juce::TableHeaderComponent*)
{
    startTimer(columnLayoutSaveDelayMs);
}

void BankEditorComponent::timerCallback()
{
    // The timer would repeat otherwise; one write per series of changes is enough.
    stopTimer();
    Settings().setValue(sortedColumnsSetting, table->getHeader().toString());
}

namespace
{
bool IsSingleBankFile(const juce::StringArray& files)
{
    // The extension is compared in lower case, so "Set.VELKBANK" is accepted too.
    return files.size() == 1 && juce::File(files[0]).getFileExtension().toLowerCase() == ".velkbank";
}
} // namespace

bool BankEditorComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    // While a bank is compiled or sent its list and metadata must not change.
    if(IsBusy() || files.isEmpty())
        return false;
    if(IsSingleBankFile(files))
        return true;
    // One unsuitable file refuses the whole drag: dropped files are either one bank or
    // multisamples only.
    for(const auto& path : files)
    {
        if(path.isEmpty() || !juce::File::isAbsolutePath(path))
            return false;
        const juce::File file(path);
        if(!file.existsAsFile() || file.getFileExtension().toLowerCase() != ".velkmultisample")
            return false;
    }
    return true;
}

void BankEditorComponent::fileDragMove(const juce::StringArray& files, int, int)
{
    if(IsSingleBankFile(files))
        return;
    // Used as a flag for the frame in paint; leaving the window or dropping sets it back to 0.
    dragHover = files.size();
    repaint();
}

void BankEditorComponent::fileDragExit(const juce::StringArray&)
{
    dragHover = 0;
    repaint();
}

void BankEditorComponent::filesDropped(const juce::StringArray& files, int, int)
{
    application->BringMainWindowToFront();
    dragHover = 0;
    repaint();
    // Asked again at the drop, because the editor may have become busy or a file may have vanished
    // since the drag began.
    if(!isInterestedInFileDrag(files))
        return;
    if(IsSingleBankFile(files))
    {
        if(!AskShouldProceedIfBankDirty())
            return;
        DoOpenBankFile(juce::File(files[0]));
        return;
    }
    AddMultiSamples(files);
}

// ---- Bank creation: compile, then export or send, on the "TransferBank" thread ----

ApplicationContext* BankEditorComponent::GetContextForBankThread() const
{
    return application != nullptr ? application->context.get() : nullptr;
}

// Creates the thread object on first use, as LaunchBankCreationThread does, so either may come
// first; the object is then kept for later runs.
void BankEditorComponent::SetExportFilePath(const juce::String& path)
{
    if(transferBankThread == nullptr)
        transferBankThread = std::make_unique<TransferBankThread>(this, GetContextForBankThread());
    transferBankThread->SetExportFilePath(path);
}

void BankEditorComponent::LaunchBankCreationThread(TransferMode mode)
{
    if(transferBankThread == nullptr)
        transferBankThread = std::make_unique<TransferBankThread>(this, GetContextForBankThread());
    // One run at a time: a second launch changes nothing, neither the bank being compiled nor the
    // progress display.
    if(transferBankThread->isThreadRunning())
        return;
    if(progressComponent == nullptr)
    {
        progressComponent = std::make_unique<ProgressComponent>(transferBankThread.get());
        addChildComponent(*progressComponent);
        transferBankThread->SetProgressComponent(progressComponent.get());
    }

    const juce::File parent = TemporaryBankFolders::GetParent(GetContextForBankThread());

    juce::File folder;
    if(!TransferBankThread::CreateTemporaryFolder(parent, folder))
    {
        UserDialogs::Get().ShowMessage({UserDialogs::Icon::Warning,
                                        "File Error",
                                        "Unable to create temporary bank folder:\n'" + folder.getFullPathName() +
                                            "'.\nNote: temp folder location is set in preferences.",
                                        {},
                                        {}});
        return;
    }

    const int64_t needed = TransferBankThread::EstimateBankBytes(GetBankMultiSamples());
    const int64_t free = TransferBankThread::GetFreeBytes(folder);
    // Checked before the editor is locked, so this way out needs no unlocking, just the removal of
    // the new folder.
    if(free < needed)
    {
        folder.deleteRecursively(); // made empty a moment ago
        UserDialogs::Get().ShowMessage({UserDialogs::Icon::Warning,
                                        "Not Enough Space",
                                        "There is not free enough space in:\n'" + folder.getFullPathName() +
                                            "'\nRequires " + juce::String(needed) + ", but only " + juce::String(free) +
                                            " bytes are free.",
                                        {},
                                        {}});
        return;
    }

    if(mode == TransferMode::Export)
    {
        overview->setEnabled(false);
    }
    else
    {
        // From now on the send button cancels the transfer.
        overview->sendButton.setButtonText("CANCEL");
        overview->sendButton.setToggleState(true, juce::dontSendNotification);
    }

    transferBankThread->SetProgressMessage("Preparing bank");
    // Passes a pointer to the live list, not a copy. The list must not change until the thread has
    // ended, which is what the lock below is for.
    transferBankThread->SetBank(&GetBankMultiSamples(), GetBankName(), GetBankAuthor(), GetBankNotes());
    transferBankThread->SetMode(mode);
    transferBankThread->SetTotalBytes(needed);
    transferBankThread->SetTemporaryFolder(folder);

    // Everything the thread reads is set before this point, and the editor is locked before the
    // thread starts, leaving no moment in which the list could still be edited.
    SetEditorLockedForBankThread(true);
    // Clears a cancel left over from an earlier run, which would otherwise carry over into this
    // one.
    transferBankThread->ClearCancel();
    transferBankThread->startThread();
}

void BankEditorComponent::TransferBankCompleted(bool)
{
    // The thread posts this as its last act; wait for it to end so that a new launch finds it stopped.
    if(transferBankThread != nullptr)
        transferBankThread->waitForThreadToExit(10000);
    // Undoes both forms of the launch, export and send, without asking which one ran; resetting
    // what was not changed does no harm.
    overview->setEnabled(true);
    if(overview->sendButton.getButtonText() != "SEND BANK")
    {
        overview->sendButton.setButtonText("SEND BANK");
        overview->sendButton.repaint();
    }
    overview->sendButton.setToggleState(false, juce::dontSendNotification);
    overview->RetrieveRemoteDiskSpaceAndRefreshContent();
    // Unlocks only after the wait above, since the thread reads the list that becomes editable
    // here.
    SetEditorLockedForBankThread(false);
}

// The counterpart calls are the launch, with true, and TransferBankCompleted, with false. The
// progress display takes the table's place, and the metadata stays visible but disabled.
void BankEditorComponent::SetEditorLockedForBankThread(bool locked)
{
    if(progressComponent != nullptr)
    {
        progressComponent->setBounds(table->getBounds());
        progressComponent->setVisible(locked);
        if(locked)
            progressComponent->toFront(false);
    }
    table->setVisible(!locked);
    metaData->setEnabled(!locked);

    if(ApplicationContext* context = GetContextForBankThread())
    {
        // Set before commandStatusChanged, because getCommandInfo reads it to decide which
        // commands are enabled.
        context->deviceBusy = locked;
        if(context->commandManager != nullptr)
            context->commandManager->commandStatusChanged();
    }
    if(application != nullptr)
        if(auto* main = application->GetMainClientWindowComponent())
            main->SetEditorModeButtonsEnabled(!locked);
    if(!locked)
        if(ApplicationContext* context = GetContextForBankThread(); context != nullptr && context->commandManager)
            context->commandManager->commandStatusChanged();
}
} // namespace Orvane::Common
