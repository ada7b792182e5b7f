// Saving as a user does it on Linux: the running application with the framework's own file chooser and alert
// windows (no scripted dialogs), clicked and typed into through their windows. A multisample, its bank and the
// bank's export are saved under the suggested names and land side by side with their three extensions; the bank
// opens again, "Open Multisample..." lists the saved file, a name typed without its extension gets it, and a
// name that leads into another folder is refused without writing anything.
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "BankEditorMetaDataComponent.h"
#include "CommandId.h"
#include "MultiSampleEditorComponent.h"
#include "QuarvelApplication.h"
#include "QuarvelMainComponent.h"
#include "TestSupport.h"
#include "TransferBankThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace Orvane::Common
{
namespace
{
// The first component below root, depth first, that is a T and passes test.
template <typename T>
T* FindChild(juce::Component& root, const std::function<bool(T&)>& test = {})
{
    for(auto* child : root.getChildren())
    {
        if(auto* found = dynamic_cast<T*>(child); found != nullptr && (!test || test(*found)))
            return found;
        if(auto* found = FindChild<T>(*child, test))
            return found;
    }
    return nullptr;
}

juce::Component* TopModal()
{
    return juce::ModalComponentManager::getInstance()->getModalComponent(0);
}

juce::FileChooserDialogBox* ShownChooser()
{
    auto* box = dynamic_cast<juce::FileChooserDialogBox*>(TopModal());
    return box != nullptr && box->isShowing() ? box : nullptr;
}

juce::AlertWindow* ShownAlert()
{
    auto* alert = dynamic_cast<juce::AlertWindow*>(TopModal());
    return alert != nullptr && alert->isShowing() ? alert : nullptr;
}

// What an alert window says, as it tells assistive technology: "title. message".
juce::String AlertText(juce::AlertWindow& alert)
{
    return alert.getDescription();
}

juce::TextButton* ButtonNamed(juce::Component& root, const juce::String& text)
{
    return FindChild<juce::TextButton>(root, [&](juce::TextButton& button) { return button.getButtonText() == text; });
}

/** A user's mouse and keyboard: events enter through the window that holds the component, as the windowing
    system delivers them, and find their component by position and keyboard focus. */
class User
{
public:
    static void ClickAt(juce::Component& component, juce::Point<int> position)
    {
        auto* peer = component.getPeer();
        ASSERT_NE(peer, nullptr);
        const auto inWindow = peer->getComponent().getLocalPoint(&component, position.toFloat());
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inWindow,
                               juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, time);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inWindow, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               time + 20);
    }

    static void Click(juce::Component& component) { ClickAt(component, component.getLocalBounds().getCentre()); }

    static void ClickButton(juce::Component* root, const juce::String& text)
    {
        ASSERT_NE(root, nullptr) << text;
        auto* button = ButtonNamed(*root, text);
        ASSERT_NE(button, nullptr) << text;
        Click(*button);
    }

    // Replaces the text of a text field: a click into it, Ctrl+A, then the text key by key.
    static void TypeInto(juce::TextEditor& field, const juce::String& text)
    {
        Click(field);
        auto* peer = field.getPeer();
        ASSERT_NE(peer, nullptr);
        peer->handleKeyPress(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
        for(const auto character : text)
            peer->handleKeyPress(juce::KeyPress((int) character, juce::ModifierKeys(), character));
    }
};

/** What the user does while a dialog waits for an answer: steps run in order on the message thread, each once
    its condition holds. When no step has run for 10 s the top modal window is closed, so that a missing or an
    unexpected dialog fails the test instead of hanging it. */
class UserSteps : private juce::Timer
{
public:
    UserSteps() { startTimer(10); }
    ~UserSteps() override { stopTimer(); }

    void Then(const juce::String& name, std::function<bool()> ready, std::function<void()> act)
    {
        steps.push_back({name, std::move(ready), std::move(act)});
        lastProgress = juce::Time::getMillisecondCounter();
    }

    // The step that did not come; empty when every step ran.
    juce::String Missing() const { return next < steps.size() ? steps[next].name : juce::String(); }

private:
    struct Step
    {
        juce::String name;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    void timerCallback() override
    {
        if(running)
            return;
        if(next >= steps.size())
        {
            // A dialog that no step answers: closed, so that the command returns and the test fails.
            if(juce::Time::getMillisecondCounter() - lastProgress > 10000)
                if(auto* modal = TopModal())
                    modal->exitModalState(0);
            return;
        }
        running = true;
        if(steps[next].ready())
        {
            auto act = steps[next++].act;
            lastProgress = juce::Time::getMillisecondCounter();
            act();
        }
        else if(juce::Time::getMillisecondCounter() - lastProgress > 10000)
        {
            if(auto* modal = TopModal())
                modal->exitModalState(0);
        }
        running = false;
    }

    std::vector<Step> steps;
    size_t next = 0;
    bool running = false;
    juce::uint32 lastProgress = 0;
};

class SavingWithTheFileChooserTest : public Testing::ApplicationTest
{
protected:
    SavingWithTheFileChooserTest() { commandsStartAtApplication = true; }

    void SetUp() override
    {
        // A desktop chooser (zenity, kdialog) would answer in its own process, out of the test's reach.
        if(juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "the framework's own file chooser is not the one in use here";
        // The user's documents folder, where every chooser starts by default.
        documents = home.GetFolder().getChildFile("Documents");
        ASSERT_TRUE(documents.createDirectory());
        ASSERT_NO_FATAL_FAILURE(
            WriteSettings({{"EnableAutomaticVersionCheck", "0"},
                           {"TempBankCreationFolder", home.GetFolder().getChildFile("bank temp").getFullPathName()}}));
        StartApplication();
    }

    QuarvelMainComponent& Main() { return *application->GetMainClientWindowComponent(); }
    MultiSampleEditorComponent& Editor() { return *Main().GetMultiSampleEditor(); }
    BankEditorComponent& Bank() { return *Main().GetBankEditor(); }
    juce::ApplicationCommandManager& Commands() { return *application->context->commandManager; }

    // Runs the command as a menu item does; it returns when its dialogs are answered.
    void Invoke(juce::CommandID command) { ASSERT_TRUE(Commands().invokeDirectly(command, false)); }

    // The shown chooser's file browser, once its list has been read.
    static juce::FileBrowserComponent* ChooserBrowser()
    {
        auto* chooser = ShownChooser();
        return chooser != nullptr ? FindChild<juce::FileBrowserComponent>(*chooser) : nullptr;
    }

    static juce::TextEditor* FileNameField()
    {
        auto* browser = ChooserBrowser();
        return browser != nullptr ? FindChild<juce::TextEditor>(*browser) : nullptr;
    }

    // The names the shown chooser lists, in its order.
    static juce::StringArray ListedNames()
    {
        juce::StringArray names;
        auto* browser = ChooserBrowser();
        auto* list = browser != nullptr ? FindChild<juce::FileListComponent>(*browser) : nullptr;
        if(list == nullptr)
            return names;
        list->updateContent(); // the list may not have taken the latest scan of the folder yet
        for(int row = 0; row < list->getModel()->getNumRows(); ++row)
        {
            list->selectRow(row);
            names.add(list->getSelectedFile(0).getFileName());
        }
        list->deselectAllRows();
        return names;
    }

    // Clicks the listed file called name, then the chooser's button.
    static void PickListedFile(const juce::String& name, const juce::String& buttonText)
    {
        auto* list = FindChild<juce::FileListComponent>(*ChooserBrowser());
        const int row = ListedNames().indexOf(name);
        ASSERT_GE(row, 0) << name;
        User::ClickAt(*list, list->getRowPosition(row, true).getCentre());
        User::ClickButton(ShownChooser(), buttonText);
    }

    // Steps for a save chooser that must suggest suggestedName in folder: type typedName unless it is empty,
    // then press "Save".
    static void SaveInChooser(UserSteps& steps, const juce::File& folder, const juce::String& suggestedName,
                              const juce::String& typedName = {})
    {
        steps.Then(
            "the save chooser",
            [typedName]
            {
                auto* field = FileNameField();
                if(field == nullptr || typedName.isEmpty())
                    return field != nullptr;
                // Keys reach the field only once the windowing system has given its window the focus, which a
                // window asked for before it was mapped never gets: a click into the field asks again.
                auto* peer = field->getPeer();
                if(peer != nullptr && peer->isFocused() && field->hasKeyboardFocus(false))
                    return true;
                User::Click(*field);
                return false;
            },
            [=]
            {
                EXPECT_EQ(ChooserBrowser()->getRoot(), folder);
                EXPECT_EQ(FileNameField()->getText(), suggestedName);
                if(typedName.isNotEmpty())
                    User::TypeInto(*FileNameField(), typedName);
                User::ClickButton(ShownChooser(), "Save");
            });
    }

    juce::StringArray DocumentNames() const
    {
        juce::StringArray names;
        for(const auto& file : documents.findChildFiles(juce::File::findFilesAndDirectories, false))
            names.add(file.getFileName());
        names.sort(false);
        return names;
    }

    // A multisample "Piano" of two imported recordings, as the import command makes it.
    void ImportPiano()
    {
        Testing::AudioFileSpec spec;
        spec.frames = 2000;
        const juce::File low = home.GetFolder().getChildFile("Recordings/Piano C3.wav");
        const juce::File high = home.GetFolder().getChildFile("Recordings/Piano C5.wav");
        ASSERT_TRUE(low.getParentDirectory().createDirectory());
        ASSERT_TRUE(Testing::WriteAudioFile(low, spec));
        ASSERT_TRUE(Testing::WriteAudioFile(high, spec));
        Editor().DoImportAudioFiles({low, high});
        ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return Editor().GetMultiSample().keyZones.size() == 2; }));
        Editor().GetMultiSample().name = "Piano";
    }

    juce::File documents;
};
} // namespace

TEST_F(SavingWithTheFileChooserTest, MultisampleBankAndExportKeepTheirExtensionsAndOpenAgain)
{
    ASSERT_NO_FATAL_FAILURE(ImportPiano());

    // The multisample under the suggested name; saving adds it to the bank.
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Piano.velkmultisample");
        Invoke(CommandId::SaveMultisample);
        EXPECT_EQ(steps.Missing(), "");
    }
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 1);

    // The bank, then its export, each under its suggested name: no question, as no file is in the way.
    Invoke(CommandId::ShowBankEditor);
    Bank().GetMetaData().name = "Demo Bank";
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Demo Bank.velkbank");
        Invoke(CommandId::SaveBank);
        EXPECT_EQ(steps.Missing(), "");
    }
    Bank().SetExportFilePath({});
    auto& thread = *Bank().GetTransferBankThread();
    thread.pauseAfterMultiSampleMs = 0;
    thread.pauseBeforeTransferMs = 0;
    thread.pauseAfterCleanUpMs = 0;
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Demo Bank.velkcompiledbank");
        Invoke(CommandId::SaveBankForPlugin);
        EXPECT_EQ(steps.Missing(), "");
    }
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !application->context->deviceBusy; }));
    EXPECT_TRUE(thread.GetLastResult());
    EXPECT_EQ(ShownAlert(), nullptr);

    // Three files side by side, each with its extension.
    EXPECT_EQ(DocumentNames(),
              juce::StringArray({"Demo Bank.velkbank", "Demo Bank.velkcompiledbank", "Piano.velkmultisample"}));

    // The bank still opens, picked in "Open Bank...".
    Bank().DoNewBank();
    {
        UserSteps steps;
        steps.Then(
            "the bank in the open chooser", [] { return ListedNames().contains("Demo Bank.velkbank"); },
            [] { PickListedFile("Demo Bank.velkbank", "Open"); });
        Invoke(CommandId::OpenBank);
        EXPECT_EQ(steps.Missing(), "");
    }
    Testing::RunPendingMessages();
    EXPECT_EQ(ShownAlert(), nullptr);
    EXPECT_EQ(Bank().GetBankPath(), documents.getChildFile("Demo Bank.velkbank").getFullPathName());
    EXPECT_EQ(Bank().GetBankName(), "Demo Bank");
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 1);
    EXPECT_EQ(Bank().GetBankMultiSamples()[0]->file, documents.getChildFile("Piano.velkmultisample"));

    // "Open Multisample..." lists the saved multisample, and only it, and opens it.
    Invoke(CommandId::ShowMultisampleEditor);
    Editor().DoNewMultisample(false);
    juce::StringArray listed;
    {
        UserSteps steps;
        steps.Then(
            "the multisample in the open chooser", [] { return ListedNames().contains("Piano.velkmultisample"); },
            [&listed]
            {
                listed = ListedNames();
                PickListedFile("Piano.velkmultisample", "Open");
            });
        Invoke(CommandId::OpenMultisample);
        EXPECT_EQ(steps.Missing(), "");
    }
    EXPECT_EQ(listed, juce::StringArray({"Piano.velkmultisample"}));
    EXPECT_EQ(Editor().GetMultiSample().name.get(), "Piano");
    EXPECT_EQ(Editor().GetMultiSample().keyZones.size(), 2);
}

TEST_F(SavingWithTheFileChooserTest, TypedNamesGetTheExtensionAndAreAskedAboutOrRefusedAsTheFileReallyWritten)
{
    ASSERT_NO_FATAL_FAILURE(ImportPiano());
    const juce::File piano = documents.getChildFile("Piano.velkmultisample");
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Piano.velkmultisample");
        Invoke(CommandId::SaveMultisample);
    }
    ASSERT_TRUE(piano.existsAsFile());
    const juce::int64 savedSize = piano.getSize();

    // A name typed without its extension gets it.
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Piano.velkmultisample", "Typed Piano");
        Invoke(CommandId::SaveMultisampleAs);
        EXPECT_EQ(steps.Missing(), "");
    }
    EXPECT_TRUE(documents.getChildFile("Typed Piano.velkmultisample").existsAsFile());
    EXPECT_EQ(Editor().GetMultiSamplePath(), documents.getChildFile("Typed Piano.velkmultisample").getFullPathName());

    // "Piano" typed bare stands for the saved file: the question names it, and "Cancel" keeps it.
    juce::String question;
    Editor().GetMultiSample().userNotes = "changed";
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Piano.velkmultisample", "Piano");
        steps.Then(
            "the overwrite question", [] { return ShownAlert() != nullptr; },
            [&question]
            {
                question = AlertText(*ShownAlert());
                User::ClickButton(ShownAlert(), "Cancel");
            });
        Invoke(CommandId::SaveMultisampleAs);
        EXPECT_EQ(steps.Missing(), "");
    }
    EXPECT_EQ(question, "File already exists. There's already a file called:\n'" + piano.getFullPathName() +
                            "'\n\nAre you sure you want to overwrite it?");
    EXPECT_EQ(piano.getSize(), savedSize);

    // A name that leads into a folder is refused with a message; nothing is written, no folder is made.
    const juce::StringArray before = DocumentNames();
    juce::String refusal;
    {
        UserSteps steps;
        SaveInChooser(steps, documents, "Piano.velkmultisample", "Sub/Piano");
        steps.Then(
            "the refusal", [] { return ShownAlert() != nullptr; },
            [&refusal]
            {
                refusal = AlertText(*ShownAlert());
                User::ClickButton(ShownAlert(), "OK");
            });
        Invoke(CommandId::SaveMultisampleAs);
        ASSERT_TRUE(Testing::RunMessageLoopUntil([&steps] { return steps.Missing().isEmpty(); }));
    }
    EXPECT_TRUE(refusal.startsWith("Invalid File Name. A file name cannot contain a folder separator")) << refusal;
    EXPECT_TRUE(refusal.endsWith("\n'Sub/Piano'")) << refusal;
    EXPECT_EQ(DocumentNames(), before);
    EXPECT_FALSE(documents.getChildFile("Sub").exists());
    EXPECT_EQ(Editor().GetMultiSamplePath(), documents.getChildFile("Typed Piano.velkmultisample").getFullPathName());
}
} // namespace Orvane::Common
