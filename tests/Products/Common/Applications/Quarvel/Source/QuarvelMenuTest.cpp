// The menu bar of the running application read back as the user sees it: items, texts, enabled and ticked
// states in each situation, and the application's own commands.
#include "ApplicationFixture.h"
#include "BankEditorSearchableListBox.h"
#include "BrowserLauncher.h"
#include "CommandId.h"

namespace Orvane::Common
{
namespace
{
// Doubles as the id of a default Item, so a separator shows up as 0 in the id lists below. JUCE
// keeps item id 0 for "nothing chosen", so no real command can collide with it.
constexpr int separator = 0;
constexpr int undo = juce::StandardApplicationCommandIDs::undo;
constexpr int redo = juce::StandardApplicationCommandIDs::redo;
constexpr int quit = juce::StandardApplicationCommandIDs::quit;

// The defaults describe a separator: id 0, empty text, neither enabled nor ticked. Code that
// checks enabled states over a whole menu has to leave separators out first.
struct Item
{
    int id = separator;
    juce::String text;
    bool enabled = false;
    bool ticked = false;
};

class QuarvelMenuTest : public Testing::ApplicationFixture
{
protected:
    // The handler outlives a single test, and the one set in the last test refers to a local of
    // that test. Clearing it here also covers a test that an ASSERT has left early.
    ~QuarvelMenuTest() override { BrowserLauncher::SetHandler({}); }

    // Asks the menu model for a new menu on each call, so the result shows the state at the time
    // of the call. Call it again after each change; a vector kept from earlier does not follow.
    std::vector<Item> Items(const juce::String& menuName)
    {
        std::vector<Item> items;
        // The index is 0 for whichever menu is wanted, so these tests need the model to pick the
        // menu by its name.
        const juce::PopupMenu menu = application->mainMenuModel->getMenuForIndex(0, menuName);
        // The iterator starts in front of the first item, so next() has to run before getItem().
        // By default it stays on the top level and does not enter submenus.
        for(juce::PopupMenu::MenuItemIterator iterator(menu); iterator.next();)
        {
            const auto& item = iterator.getItem();
            items.push_back(item.isSeparator ? Item{} : Item{item.itemID, item.text, item.isEnabled, item.isTicked});
        }
        return items;
    }

    // Separators stay in the list as 0, so comparing two lists checks the grouping and the order
    // as well as the commands.
    juce::Array<int> Ids(const juce::String& menuName)
    {
        juce::Array<int> ids;
        for(const auto& item : Items(menuName))
            ids.add(item.id);
        return ids;
    }

    // The item of id in any menu of the bar.
    Item Find(int id)
    {
        for(const auto& name : application->GetMenuNames())
            for(const auto& item : Items(name))
                if(item.id == id)
                    return item;
        // Records the failure without stopping the test. The default item returned here is
        // disabled, so a check that expects a disabled item would pass by itself; the recorded
        // failure still fails the test.
        ADD_FAILURE() << "no item " << id;
        return {};
    }

    // The files are queued before the command runs, because the import has to find its answer
    // waiting. An ASSERT that fails in here leaves only this helper: the calling test goes on, but
    // is marked as failed.
    void AddZones()
    {
        dialogs.files.push_back({Audio("a.wav", 48), Audio("b.wav", 60)});
        ASSERT_TRUE(Commands().invokeDirectly(CommandId::ImportAudioFiles, false));
        ASSERT_TRUE(SelectionBecomes(0));
    }
};

TEST_F(QuarvelMenuTest, EachMenuListsItsCommandsInOrder)
{
    namespace C = CommandId;
    EXPECT_EQ(application->GetMenuNames(), juce::StringArray({"File", "Edit", "Device", "View", "Help"}));
    EXPECT_EQ(Ids("File"), juce::Array<int>({C::NewMultisample,
                                             C::OpenMultisample,
                                             C::SaveMultisample,
                                             C::SaveMultisampleAs,
                                             C::ImportAudioFiles,
                                             separator,
                                             C::ReloadSelectedSample,
                                             C::ReloadAllSamples,
                                             separator,
                                             C::NewBank,
                                             C::OpenBank,
                                             C::SaveBank,
                                             C::SaveBankAs,
                                             C::SaveBankForPlugin,
                                             C::ConsolidateBankFiles,
                                             separator,
                                             C::AddMultisamples,
                                             C::ImportAudioFilesAsMultisamples,
                                             separator,
                                             C::RevealInFinder,
                                             separator,
                                             C::ShowPreferences,
                                             separator,
                                             quit}));
    // Copy and paste of key-zone settings have no target, so they are left out.
    EXPECT_EQ(Ids("Edit"),
              juce::Array<int>({undo, redo, separator, C::EditSelectedMultisample, C::RemoveSelectedMultisample,
                                C::DeleteSelectedKeyZone, separator, C::AutoMapKeyZones}));
    // In this state 299 is a disabled item, "No connected devices", whose text is checked in the
    // busy situation further down.
    EXPECT_EQ(Ids("Device"), juce::Array<int>({299, separator, C::SendBankToDevice, C::RemoveBankOnDevice}));
    juce::Array<int> view{C::ShowMultisampleEditor, C::ShowBankEditor, separator};
    // Counts through the ids, so the zoom commands have to stay consecutive and ascending. From
    // 50% to 150% in steps of ten that is 11 ids, which with the two editor items and the
    // separator makes 14 entries.
    for(int id = C::ZoomWindow50; id <= C::ZoomWindow150; ++id)
        view.add(id);
    EXPECT_EQ(Ids("View"), view);
    EXPECT_EQ(Ids("Help"), juce::Array<int>({C::CheckForUpdates, C::OpenOnlineManual, separator, C::ShowAbout}));

    // These ids are defined but must stay out of the application: the command manager does not
    // know them, and no menu of the bar offers them.
    for(int id : {C::ResetGlobalSettings, C::ShowMainWindow, C::CopyKeyZoneSettings, C::PasteKeyZoneSettings})
    {
        EXPECT_EQ(Commands().getCommandForID(id), nullptr) << id;
        for(const auto& name : application->GetMenuNames())
            EXPECT_FALSE(Ids(name).contains(id)) << name << " " << id;
    }

    juce::Array<juce::CommandID> registered;
    // Asks the application object alone, not the command manager, so commands such as SaveBank
    // that appear in the File menu are not expected here. The comparison depends on order: ten
    // single commands, then the 11 zoom steps.
    application->getAllCommands(registered);
    juce::Array<juce::CommandID> expected{
        quit, C::OpenOnlineManual,      C::ShowAbout,      C::CheckForUpdates, C::ShowPreferences, undo,
        redo, C::ShowMultisampleEditor, C::ShowBankEditor, C::RevealInFinder};
    for(int id = C::ZoomWindow50; id <= C::ZoomWindow150; ++id)
        expected.add(id);
    EXPECT_EQ(registered, expected);
}

TEST_F(QuarvelMenuTest, FileMenuTextsAreTheCommandNames)
{
    // Separators have no text and are dropped: of the 24 File entries, 18 texts remain. Their
    // positions are covered by the id test above.
    juce::StringArray texts;
    for(const auto& item : Items("File"))
        if(item.id != separator)
            texts.add(item.text);
    EXPECT_EQ(
        texts.joinIntoString("|"),
        juce::StringArray({"New Multisample", "Open Multisample...", "Save Multisample...", "Save Multisample As...",
                           "Import Audio File(s)...", "Reload Selected Sample", "Reload All Samples", "New Bank",
                           "Open Bank...", "Save Bank...", "Save Bank As...", "Save Bank for Plug-in...",
                           "Consolidate Bank Files...", "Add Multisample(s)...", "Import Audio Files As Multisample...",
                           "Show Sample in Finder", "Preferences...", "Quit"})
            .joinIntoString("|"));
    juce::StringArray zooms;
    // The separator is kept here, which is why the expected list has an empty string in third
    // place.
    for(const auto& item : Items("View"))
        zooms.add(item.text);
    EXPECT_EQ(
        zooms.joinIntoString("|"),
        juce::StringArray({"Show Multisample", "Show Bank", "", "Zoom 50%", "Zoom 60%", "Zoom 70%", "Zoom 80%",
                           "Zoom 90%", "Zoom 100%", "Zoom 110%", "Zoom 120%", "Zoom 130%", "Zoom 140%", "Zoom 150%"})
            .joinIntoString("|"));
    EXPECT_EQ(Find(CommandId::OpenOnlineManual).text, "Open Online Manual");
    EXPECT_EQ(Find(CommandId::CheckForUpdates).text, "Check For Updates...");
    EXPECT_EQ(Find(CommandId::ShowAbout).text, "About Quarvel");
}

// The situations build on one another: each check relies on the selection, history and mode that
// the steps before it left behind, so they cannot be reordered freely.
TEST_F(QuarvelMenuTest, ItemsFollowTheModeTheSelectionTheHistoryAndTheBusyFlag)
{
    namespace C = CommandId;
    struct Expected
    {
        int id;
        const char* text; // nullptr: not checked
        bool enabled;
    };
    const auto check = [this](const char* situation, std::initializer_list<Expected> expected)
    {
        // Adds the name of the situation to each failure reported inside, including a missing item
        // reported by Find().
        SCOPED_TRACE(situation);
        for(const auto& e : expected)
        {
            const Item item = Find(e.id);
            EXPECT_EQ(item.enabled, e.enabled) << "item " << e.id;
            if(e.text != nullptr)
            {
                EXPECT_EQ(item.text, e.text) << "item " << e.id;
            }
            // The 100% item is the one ticked at the starting size, so it is exempt here. The
            // other items listed must have no tick.
            if(e.id != C::ZoomWindow100)
            {
                EXPECT_FALSE(item.ticked) << "item " << e.id;
            }
        }
    };

    check("multisample mode, no zones", {{C::NewMultisample, nullptr, true},
                                         {C::ImportAudioFiles, nullptr, true},
                                         {C::SaveMultisample, nullptr, false},
                                         {C::ReloadSelectedSample, nullptr, false},
                                         {C::NewBank, nullptr, false},
                                         {C::RemoveSelectedMultisample, nullptr, false},
                                         {C::RevealInFinder, "Show Sample in Finder", false},
                                         {undo, "Multisample Undo", false},
                                         {redo, "Multisample Redo", false},
                                         {C::ShowPreferences, nullptr, true},
                                         {C::ShowMultisampleEditor, nullptr, true},
                                         {C::ShowBankEditor, nullptr, true},
                                         {C::ZoomWindow100, nullptr, true}});

    // Two files are imported, yet a single undo below empties the history, so the whole import has
    // to count as one step named "Add Key Zone".
    AddZones();
    check("multisample mode, a zone selected after an import", {{C::SaveMultisample, nullptr, true},
                                                                {C::ReloadSelectedSample, nullptr, true},
                                                                {C::DeleteSelectedKeyZone, nullptr, true},
                                                                {C::AutoMapKeyZones, nullptr, true},
                                                                {C::RevealInFinder, "Show Sample in Finder", true},
                                                                {undo, "Multisample Undo: Add Key Zone", true},
                                                                {redo, "Multisample Redo", false}});

    // The false argument makes the command run before the call returns, so the menu can be read
    // straight away.
    ASSERT_TRUE(Commands().invokeDirectly(undo, false));
    check("after undo", {{undo, "Multisample Undo", false}, {redo, "Multisample Redo: Add Key Zone", true}});
    ASSERT_TRUE(Commands().invokeDirectly(redo, false));
    // The zone has to be selected again before the busy check. Otherwise the reveal item would be
    // off for lack of a selection, and the check would say nothing about the busy flag.
    ASSERT_TRUE(SelectionBecomes(0));

    // Only the flag changes here, so an item that was on before and is off now was switched off by
    // it. Undo and the zoom items have to stay on.
    Context().deviceBusy = true;
    check("busy", {{C::ShowPreferences, nullptr, false},
                   {C::RevealInFinder, nullptr, false},
                   {C::ShowMultisampleEditor, nullptr, false},
                   {C::ShowBankEditor, nullptr, false},
                   {C::NewMultisample, nullptr, false},
                   {C::SaveMultisample, nullptr, false},
                   {299, "No connected devices", false},
                   {C::ZoomWindow50, nullptr, true},
                   {undo, "Multisample Undo: Add Key Zone", true}});
    // Has to be cleared before the next step, because the command that shows the bank editor is
    // itself off while busy.
    Context().deviceBusy = false;

    ASSERT_TRUE(Commands().invokeDirectly(C::ShowBankEditor, false));
    // The multisample history still holds its import step, but undo reads "Bank Undo" and is off:
    // each mode shows its own history.
    check("bank mode, empty history", {{C::NewBank, nullptr, true},
                                       {C::NewMultisample, nullptr, false},
                                       {C::DeleteSelectedKeyZone, nullptr, false},
                                       {C::RevealInFinder, "Show Multisample in Finder", false},
                                       {undo, "Bank Undo", false},
                                       {redo, "Bank Redo", false}});

    // Two saved multisamples in the bank: the reveal item wants exactly one selected row.
    Model().name = "One";
    // The same model is written twice under different names to get two distinct files. Each file
    // has to exist before the bank is given it.
    ASSERT_TRUE(Model().WriteToFile(&Context(), folder.GetFile("One.velkmultisample").getFullPathName()));
    Bank().AddSavedMultiSample(folder.GetFile("One.velkmultisample"));
    Model().name = "Two";
    ASSERT_TRUE(Model().WriteToFile(&Context(), folder.GetFile("Two.velkmultisample").getFullPathName()));
    Bank().AddSavedMultiSample(folder.GetFile("Two.velkmultisample"));
    // Handles the messages left by the additions before rows are selected by number.
    Testing::RunPendingMessages();
    // The last argument drops any earlier selection, so exactly row 0 is selected.
    Bank().GetTable().selectRow(0, false, true);
    check("bank mode, one row selected", {{C::RevealInFinder, "Show Multisample in Finder", true}});
    // With false as the last argument row 1 joins row 0, which makes two selected rows.
    Bank().GetTable().selectRow(1, false, false);
    check("bank mode, two rows selected", {{C::RevealInFinder, nullptr, false}});
}

TEST_F(QuarvelMenuTest, OnlyTheCurrentZoomIsTicked)
{
    // Returns all ticked ids instead of testing one, so a tick left on the previous zoom would
    // show up as a second entry.
    const auto ticked = [this]
    {
        juce::Array<int> ids;
        for(const auto& item : Items("View"))
            if(item.ticked)
                ids.add(item.id);
        return ids;
    };
    EXPECT_EQ(ticked(), juce::Array<int>({CommandId::ZoomWindow100}));
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ZoomWindow130, false));
    EXPECT_EQ(application->zoomPercent, 130);
    EXPECT_EQ(ticked(), juce::Array<int>({CommandId::ZoomWindow130}));
    // 75 lies between the 70% and 80% items and matches neither, so no item may be ticked. It has
    // no command of its own, hence the direct call.
    application->DoZoomWindow(75);
    EXPECT_TRUE(ticked().isEmpty());
    // Separators come back from Items() as disabled, so they are let through by their id.
    for(const auto& item : Items("View"))
        EXPECT_TRUE(item.id == separator || item.enabled) << item.id;
}

TEST_F(QuarvelMenuTest, RevealAndTheManualOpenTheirAddressesWithoutAShell)
{
    juce::StringArray opened;
    // Takes the place of opening a browser or the Finder and keeps each address in order. It holds
    // a reference to the local list, so it must not be called once this test has ended.
    BrowserLauncher::SetHandler(
        [&opened](const juce::String& address)
        {
            opened.add(address);
            return true;
        });

    ASSERT_TRUE(Commands().invokeDirectly(CommandId::OpenOnlineManual, false));
    EXPECT_EQ(opened, juce::StringArray({QuarvelApplication::OnlineManualAddress}));
    // Indexing a StringArray out of range gives an empty string, so this fails cleanly even if
    // nothing was opened.
    EXPECT_TRUE(opened[0].startsWith("https://"));

    AddZones();
    // Removes the manual's address, so the next comparison sees only what the reveal command
    // opened.
    opened.clear();
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::RevealInFinder, false));
    // What is opened is the folder, written as a URL, and not the sample file itself.
    EXPECT_EQ(opened, juce::StringArray({juce::URL(folder.GetFolder()).toString(false)}));

    // Nothing selected: the command is off and does nothing.
    Editor().SelectKeyZone(-1);
    opened.clear();
    // The return value is left unchecked on purpose: what counts is that the handler receives no
    // address.
    Commands().invokeDirectly(CommandId::RevealInFinder, false);
    EXPECT_TRUE(opened.isEmpty());
}
} // namespace
} // namespace Orvane::Common
