#include "UserDialogs.h"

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

/** An alert window of a fixed size whose text lies in a read-only, scrollable text box between the title and the
    one button: however long the text, the window stays on the screen and the button clear of the text. */
class TextAlertWindow final : public juce::AlertWindow
{
public:
    static constexpr int windowWidth = 750;
    static constexpr int windowHeight = 350;
    static constexpr int textWidth = 650;
    static constexpr int textHeight = 220;

    explicit TextAlertWindow(const UserDialogs::Request& request)
        : juce::AlertWindow(request.title, request.message, ToFrameworkIcon(request.icon))
    {
        textBox.setMultiLine(true, true);
        textBox.setReadOnly(true);
        textBox.setScrollbarsShown(true);
        textBox.setCaretVisible(false);
        textBox.setSize(textWidth, textHeight);
        textBox.setText(request.text, false);
        addCustomComponent(&textBox);
        // The button's result is 0 and Escape presses it, like closing the window.
        addButton(request.buttons.isEmpty() ? TRANS("OK") : request.buttons[0], 0,
                  juce::KeyPress(juce::KeyPress::escapeKey));
        ApplyFixedLayout();
    }

    ~TextAlertWindow() override { removeCustomComponent(0); }

    void lookAndFeelChanged() override
    {
        juce::AlertWindow::lookAndFeelChanged();
        ApplyFixedLayout();
    }

private:
    // The framework sizes the window to its contents and places the box below the title; the size is fixed here
    // instead, the box centred below the title and the button centred near the bottom edge.
    void ApplyFixedLayout()
    {
        if(getNumButtons() == 0)
            return; // still being built
        const int textTop = textBox.getY();
        if(isVisible())
            setBounds(getBounds().withSizeKeepingCentre(windowWidth, windowHeight));
        else
            centreAroundComponent(nullptr, windowWidth, windowHeight);
        textBox.setBounds((windowWidth - textWidth) / 2, textTop, textWidth, textHeight);
        for(auto* child : getChildren())
            if(auto* button = dynamic_cast<juce::Button*>(child))
                button->setTopLeftPosition((windowWidth - button->getWidth()) / 2,
                                           proportionOfHeight(0.95f) - button->getHeight());
    }

    juce::TextEditor textBox;
};

/** The framework's alert windows and file choosers. */
class PlatformDialogs final : public UserDialogs::Handler
{
public:
    void ShowMessage(const UserDialogs::Request& request) override
    {
        if(request.text.isNotEmpty())
        {
            TextAlertWindow window(request);
            window.runModalLoop();
            return;
        }
        juce::AlertWindow::showMessageBox(ToFrameworkIcon(request.icon), request.title, request.message,
                                          request.buttons.isEmpty() ? juce::String() : request.buttons[0]);
    }

    void ShowMessageAsync(const UserDialogs::Request& request, std::function<void()> onClosed) override
    {
        juce::AlertWindow::showMessageBoxAsync(ToFrameworkIcon(request.icon), request.title, request.message,
                                               request.buttons.isEmpty() ? juce::String() : request.buttons[0], nullptr,
                                               juce::ModalCallbackFunction::create(
                                                   [onClosed](int)
                                                   {
                                                       if(onClosed)
                                                           onClosed();
                                                   }));
    }

    int Ask(const UserDialogs::Request& request) override
    {
        juce::AlertWindow window(request.title, request.message, ToFrameworkIcon(request.icon));
        const int count = request.buttons.size();
        for(int i = 0; i < count; ++i)
        {
            // Return key picks the first button, Escape the last, as in the framework's own boxes.
            juce::KeyPress shortcut;
            if(i == 0)
                shortcut = juce::KeyPress(juce::KeyPress::returnKey);
            else if(i == count - 1)
                shortcut = juce::KeyPress(juce::KeyPress::escapeKey);
            window.addButton(request.buttons[i], i + 1, shortcut);
        }
        const int result = window.runModalLoop();
        // A window closed without a button counts as the last button (Cancel).
        return result >= 1 && result <= count ? result - 1 : count - 1;
    }

    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode mode, const juce::String& title,
                                        const juce::File& startLocation, const juce::String& patterns) override
    {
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
        if(juce::FileChooser::isPlatformDialogAvailable())
        {
            // A desktop chooser (zenity, kdialog) resolves typed folders itself.
            juce::FileChooser chooser(title, suggestedFile, patterns);
            if(!chooser.browseForFileToSave(false))
                return false;
            chosen = {chooser.getResult().getParentDirectory(), chooser.getResult().getFileName()};
            return true;
        }
        // The framework's own chooser, built as juce::FileChooser builds it, so that the name can be read as typed:
        // the browser's file is its folder's child named by the typed text, which may lead into another folder.
        juce::WildcardFileFilter filter(patterns, {}, {});
        juce::FileBrowserComponent browser(juce::FileBrowserComponent::saveMode |
                                               juce::FileBrowserComponent::canSelectFiles,
                                           suggestedFile, &filter, nullptr);
        juce::FileChooserDialogBox box(title, {}, browser, false,
                                       browser.findColour(juce::AlertWindow::backgroundColourId));
        if(!box.show())
            return false;
        const juce::File folder = browser.getRoot();
        const juce::File file = browser.getSelectedFile(0);
        chosen.folder = folder;
        chosen.name = file.getParentDirectory() == folder ? file.getFileName() : file.getRelativePathFrom(folder);
        return true;
    }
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

UserDialogs::Handler& UserDialogs::Get()
{
    if(installedHandler != nullptr)
        return *installedHandler;
    static PlatformDialogs platformDialogs;
    return platformDialogs;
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
