#include "UserDialogs.h"

#include "DialogWindowOwner.h"
#include "MainWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
namespace
{
juce::MessageBoxIconType ToFrameworkIcon(UserDialogs::Icon icon)
{
    switch(icon)
    {
    case UserDialogs::Icon::Warning:
        return juce::MessageBoxIconType::WarningIcon;
    case UserDialogs::Icon::Question:
        return juce::MessageBoxIconType::QuestionIcon;
    case UserDialogs::Icon::Information:
        break;
    }
    return juce::MessageBoxIconType::InfoIcon;
}

/** An alert window that stays above the main window and the dialogs shown before it, as the modal dialog of the
    one below. Built unshown; Show... attaches it before it appears. */
class OwnedAlertWindow : public juce::AlertWindow
{
public:
    OwnedAlertWindow(const juce::String& title, const juce::String& message, UserDialogs::Icon icon)
        : juce::AlertWindow(title, message, ToFrameworkIcon(icon))
    {
    }

    // Runs the window until a button closes it; its result.
    int RunModal()
    {
        DialogWindowOwner::Attach(*this);
        const int result = runModalLoop();
        MainWindow::DropHeldModifierKeys();
        return result;
    }

    // Shows the window and returns; the window deletes itself once closed, after onClosed ran.
    static void ShowAsync(std::unique_ptr<OwnedAlertWindow> window, std::function<void(int)> onClosed)
    {
        DialogWindowOwner::Attach(*window);
        auto& open = OpenAsyncWindows();
        open.removeIf([](const auto& shown) { return shown == nullptr; });
        open.add(window.get());
        window.release()->enterModalState(true,
                                          juce::ModalCallbackFunction::create(
                                              [onClosed = std::move(onClosed)](int result)
                                              {
                                                  MainWindow::DropHeldModifierKeys();
                                                  if(onClosed)
                                                      onClosed(result);
                                              }),
                                          true);
    }

    // The windows ShowAsync showed; an entry becomes null when its window is deleted.
    static juce::Array<juce::Component::SafePointer<juce::Component>>& OpenAsyncWindows()
    {
        static juce::Array<juce::Component::SafePointer<juce::Component>> windows;
        return windows;
    }
};

// An alert with one button that Return and Escape press, as the framework's message boxes have.
std::unique_ptr<OwnedAlertWindow> MakeMessageWindow(const UserDialogs::Request& request)
{
    auto window = std::make_unique<OwnedAlertWindow>(request.title, request.message, request.icon);
    window->addButton(request.buttons.isEmpty() ? TRANS("OK") : request.buttons[0], 0,
                      juce::KeyPress(juce::KeyPress::escapeKey), juce::KeyPress(juce::KeyPress::returnKey));
    return window;
}

// Buttons left to right with results 1, 2...; Return picks the first, Escape the last, as in the framework's own
// boxes.
void AddQuestionButtons(juce::AlertWindow& window, const juce::StringArray& buttons)
{
    const int count = buttons.size();
    for(int i = 0; i < count; ++i)
    {
        juce::KeyPress shortcut;
        if(i == 0)
            shortcut = juce::KeyPress(juce::KeyPress::returnKey);
        else if(i == count - 1)
            shortcut = juce::KeyPress(juce::KeyPress::escapeKey);
        window.addButton(buttons[i], i + 1, shortcut);
    }
}

// Once the program quits, no dialog opens: its loop would return at once and leave it modal behind. It answers as a
// dialog closed without a button.
bool Quitting()
{
    return juce::MessageManager::getInstance()->hasStopMessageBeenSent();
}

// The index of the button that closed a question; a window closed without a button counts as the last (Cancel).
int ChosenButton(int result, int count)
{
    return result >= 1 && result <= count ? result - 1 : count - 1;
}

/** An alert window of a fixed size whose text lies in a read-only, scrollable text box beside the icon, below the
    title, above the one button: however long the text, the window stays on the screen, and the icon, the text
    and the button stay clear of each other. */
class TextAlertWindow final : public OwnedAlertWindow
{
public:
    static constexpr int windowWidth = 750;
    static constexpr int windowHeight = 350;
    // The framework draws the icon from (-13, -13) to (117, 117) in a window this tall: the box starts right of it.
    static constexpr int textLeft = 125;
    static constexpr int textWidth = 605;
    static constexpr int textHeight = 220;

    explicit TextAlertWindow(const UserDialogs::Request& request)
        : OwnedAlertWindow(request.title, request.message, request.icon)
    {
        textBox.setMultiLine(true, true);
        textBox.setReadOnly(true);
        textBox.setScrollbarsShown(true);
        textBox.setCaretVisible(false);
        // Return and Escape go on to the window, whose button they press, wherever the focus is.
        textBox.setEscapeAndReturnKeysConsumed(false);
        textBox.setSize(textWidth, textHeight);
        textBox.setText(request.text, false);
        addCustomComponent(&textBox);
        // The button's result is 0 and Escape presses it, like closing the window.
        addButton(request.buttons.isEmpty() ? TRANS("OK") : request.buttons[0], 0,
                  juce::KeyPress(juce::KeyPress::escapeKey), juce::KeyPress(juce::KeyPress::returnKey));
        ApplyFixedLayout();
    }

    ~TextAlertWindow() override { removeCustomComponent(0); }

    void lookAndFeelChanged() override
    {
        juce::AlertWindow::lookAndFeelChanged();
        ApplyFixedLayout();
    }

private:
    // The framework sizes the window to its contents and places the box below the title, over the icon; the size
    // is fixed here instead, the box beside the icon and the button centred near the bottom edge.
    void ApplyFixedLayout()
    {
        if(getNumButtons() == 0)
            return; // still being built
        const int textTop = textBox.getY();
        if(isVisible())
            setBounds(getBounds().withSizeKeepingCentre(windowWidth, windowHeight));
        else
            centreAroundComponent(nullptr, windowWidth, windowHeight);
        textBox.setBounds(textLeft, textTop, textWidth, textHeight);
        for(auto* child : getChildren())
            if(auto* button = dynamic_cast<juce::Button*>(child))
                button->setTopLeftPosition((windowWidth - button->getWidth()) / 2,
                                           proportionOfHeight(0.95f) - button->getHeight());
    }

    juce::TextEditor textBox;
};

/** A question with a one-line text box under its message. The framework puts the box over the lower half of the
    icon and gives the keyboard focus to the first button; here the box lies right of the icon and takes the focus
    as the window shows, so that a text typed at once lands in it. */
class TextInputAlertWindow final : public OwnedAlertWindow
{
public:
    static constexpr const char* textEditorName = "Text";
    // The framework draws the icon from (-13, -13) to (117, 117) in a window of this height: the box starts right
    // of it and ends where the framework ends it (at 90 % of the width).
    static constexpr int boxLeft = 125;
    static constexpr int minimumBoxWidth = 200;

    TextInputAlertWindow(const UserDialogs::Request& request, const UserDialogs::TextInput& input)
        : OwnedAlertWindow(request.title, request.message, request.icon)
    {
        addTextEditor(textEditorName, input.text);
        editor = getTextEditor(textEditorName);
        editor->setInputRestrictions(juce::jmax(0, input.maximumLength), input.acceptedCharacters);
        // The buttons come first in the focus order; at the same place in it the box, above them, comes first.
        editor->setExplicitFocusOrder(1);
        AddQuestionButtons(*this, request.buttons);
        PlaceTextBox();
    }

    void lookAndFeelChanged() override
    {
        juce::AlertWindow::lookAndFeelChanged();
        PlaceTextBox();
    }

    juce::TextEditor& GetEditor() { return *editor; }

private:
    void PlaceTextBox()
    {
        if(editor == nullptr || getNumButtons() == 0)
            return; // still being built
        const int right = proportionOfWidth(0.9f);
        if(right - boxLeft < minimumBoxWidth)
        {
            const int width = boxLeft + minimumBoxWidth + getWidth() - right;
            if(isVisible())
                setBounds(getBounds().withSizeKeepingCentre(width, getHeight()));
            else
                centreAroundComponent(nullptr, width, getHeight());
            for(auto* child : getChildren())
                if(auto* button = dynamic_cast<juce::Button*>(child))
                    button->setTopLeftPosition(button->getX() + (width - right - (getWidth() - width)) / 2,
                                               button->getY());
        }
        editor->setBounds(boxLeft, editor->getY(), proportionOfWidth(0.9f) - boxLeft, editor->getHeight());
    }

    juce::TextEditor* editor = nullptr;
};

/** The framework's alert windows and file choosers. */
class PlatformDialogs final : public UserDialogs::Handler
{
public:
    void ShowMessage(const UserDialogs::Request& request) override
    {
        if(Quitting())
            return;
        if(request.text.isNotEmpty())
            TextAlertWindow(request).RunModal();
        else
            MakeMessageWindow(request)->RunModal();
    }

    void ShowMessageAsync(const UserDialogs::Request& request, std::function<void()> onClosed) override
    {
        if(Quitting())
            return;
        OwnedAlertWindow::ShowAsync(MakeMessageWindow(request),
                                    [onClosed = std::move(onClosed)](int)
                                    {
                                        if(onClosed)
                                            onClosed();
                                    });
    }

    int Ask(const UserDialogs::Request& request) override
    {
        if(Quitting())
            return ChosenButton(0, request.buttons.size());
        OwnedAlertWindow window(request.title, request.message, request.icon);
        AddQuestionButtons(window, request.buttons);
        return ChosenButton(window.RunModal(), request.buttons.size());
    }

    int AskForText(const UserDialogs::Request& request, UserDialogs::TextInput& input) override
    {
        if(Quitting())
            return ChosenButton(0, request.buttons.size());
        TextInputAlertWindow window(request, input);
        const int result = window.RunModal();
        input.text = window.GetEditor().getText();
        return ChosenButton(result, request.buttons.size());
    }

    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode mode, const juce::String& title,
                                        const juce::File& startLocation, const juce::String& patterns) override
    {
        if(Quitting())
            return {};
        if(!juce::FileChooser::isPlatformDialogAvailable())
        {
            OwnFileChooser chooser(FlagsOf(mode), title, startLocation, patterns);
            return chooser.Run() ? chooser.Results() : juce::Array<juce::File>();
        }
        juce::FileChooser chooser(title, startLocation, patterns);
        bool chosen = false;
        switch(mode)
        {
        case UserDialogs::FileChooserMode::OpenFile:
            chosen = chooser.browseForFileToOpen();
            break;
        case UserDialogs::FileChooserMode::OpenFiles:
            chosen = chooser.browseForMultipleFilesToOpen();
            break;
        case UserDialogs::FileChooserMode::SaveFile:
            chosen = chooser.browseForFileToSave(true);
            break;
        case UserDialogs::FileChooserMode::ChooseFolder:
            chosen = chooser.browseForDirectory();
            break;
        }
        return chosen ? chooser.getResults() : juce::Array<juce::File>();
    }

    bool ChooseFileNameToSave(const juce::String& title, const juce::File& suggestedFile, const juce::String& patterns,
                              UserDialogs::TypedFileName& chosen) override
    {
        if(Quitting())
            return false;
        if(juce::FileChooser::isPlatformDialogAvailable())
        {
            // A desktop chooser (zenity, kdialog) resolves typed folders itself.
            juce::FileChooser chooser(title, suggestedFile, patterns);
            if(!chooser.browseForFileToSave(false))
                return false;
            chosen = {chooser.getResult().getParentDirectory(), chooser.getResult().getFileName()};
            return true;
        }
        // The browser's file is its folder's child named by the typed text, which may lead into another folder.
        OwnFileChooser chooser(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles, title,
                               suggestedFile, patterns);
        if(!chooser.Run())
            return false;
        const juce::File folder = chooser.browser.getRoot();
        const juce::File file = chooser.browser.getSelectedFile(0);
        chosen.folder = folder;
        chosen.name = file.getParentDirectory() == folder ? file.getFileName() : file.getRelativePathFrom(folder);
        return true;
    }

private:
    // The browser flags juce::FileChooser gives each mode.
    static int FlagsOf(UserDialogs::FileChooserMode mode)
    {
        using Browser = juce::FileBrowserComponent;
        switch(mode)
        {
        case UserDialogs::FileChooserMode::OpenFiles:
            return Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems;
        case UserDialogs::FileChooserMode::SaveFile:
            return Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting;
        case UserDialogs::FileChooserMode::ChooseFolder:
            return Browser::openMode | Browser::canSelectDirectories;
        case UserDialogs::FileChooserMode::OpenFile:
            break;
        }
        return Browser::openMode | Browser::canSelectFiles;
    }

    /** The framework's own chooser where no desktop chooser is installed, built as juce::FileChooser builds it, but
        attached as a dialog of the window below it before it shows: so the window manager keeps it above the main
        window, and an alert that comes while it is open above both. */
    struct OwnFileChooser
    {
        OwnFileChooser(int flags, const juce::String& title, const juce::File& start, const juce::String& patterns)
            : filter((flags & juce::FileBrowserComponent::canSelectFiles) != 0 ? patterns : juce::String(),
                     (flags & juce::FileBrowserComponent::canSelectDirectories) != 0 ? "*" : juce::String(), {}),
              browser(flags, start, &filter, nullptr),
              box(title, {}, browser, (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0,
                  browser.findColour(juce::AlertWindow::backgroundColourId))
        {
        }

        // Runs the chooser until the user chooses (true) or cancels.
        bool Run()
        {
            box.centreWithDefaultSize(nullptr);
            DialogWindowOwner::Attach(box);
            const bool chosen = box.runModalLoop() != 0;
            box.setVisible(false);
            return chosen;
        }

        juce::Array<juce::File> Results() const
        {
            juce::Array<juce::File> files;
            for(int i = 0; i < browser.getNumSelectedFiles(); ++i)
                files.add(browser.getSelectedFile(i));
            return files;
        }

        juce::WildcardFileFilter filter;
        juce::FileBrowserComponent browser;
        juce::FileChooserDialogBox box;
    };
};

UserDialogs::Handler* installedHandler = nullptr;
} // namespace

bool UserDialogs::Handler::ChooseFileNameToSave(const juce::String& title, const juce::File& suggestedFile,
                                                const juce::String& patterns, TypedFileName& chosen)
{
    const juce::Array<juce::File> files = ChooseFiles(FileChooserMode::SaveFile, title, suggestedFile, patterns);
    if(files.isEmpty())
        return false;
    chosen = {files[0].getParentDirectory(), files[0].getFileName()};
    return true;
}

int UserDialogs::Handler::AskForText(const Request& request, TextInput&)
{
    return Ask(request);
}

UserDialogs::Handler& UserDialogs::Get()
{
    if(installedHandler != nullptr)
        return *installedHandler;
    static PlatformDialogs platformDialogs;
    return platformDialogs;
}

void UserDialogs::DeleteOpenAsyncMessages()
{
    // The framework owns a window left open and would delete it only once the application and the framework's own
    // timers are gone, which its deletion still uses.
    auto& open = OwnedAlertWindow::OpenAsyncWindows();
    for(auto& window : open)
        window.deleteAndZero();
    open.clear();
}

void UserDialogs::SetHandler(Handler* handler)
{
    installedHandler = handler;
}

bool UserDialogs::AskOkCancel(Icon icon, const juce::String& title, const juce::String& message)
{
    Request request;
    request.icon = icon;
    request.title = title;
    request.message = message;
    request.buttons = {TRANS("OK"), TRANS("Cancel")};
    return Get().Ask(request) == 0;
}

void UserDialogs::ShowWarningAsync(const juce::String& title, const juce::String& message)
{
    const auto show = [title, message]
    {
        Request request;
        request.icon = Icon::Warning;
        request.title = title;
        request.message = message;
        Get().ShowMessageAsync(request, nullptr);
    };
    if(juce::MessageManager::existsAndIsCurrentThread())
        show();
    else
        juce::MessageManager::callAsync(show);
}
} // namespace Orvane::Common
