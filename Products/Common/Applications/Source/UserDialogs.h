#pragma once
#include <juce_core/juce_core.h>

#include <functional>

namespace Orvane::Common
{
/** The one way the application shows alerts, asks questions and chooses files. By default the framework's
    alert windows and file choosers answer; a test installs a handler of its own that records what is asked
    and answers from a script. Message thread only. */
class UserDialogs
{
public:
    enum class Icon
    {
        Information,
        Warning,
        Question
    };

    enum class FileChooserMode
    {
        OpenFile,
        OpenFiles,
        SaveFile,
        ChooseFolder
    };

    /** What a dialog looks like to the user; the platform handler turns it into an alert window. */
    struct Request
    {
        Icon icon = Icon::Information;
        juce::String title;
        juce::String message;
        juce::StringArray buttons; // left to right; empty means the framework's default button
        // A long text (a list of names) shown below the message in a read-only, scrollable text box; the window
        // then has a fixed size however long the text is. ShowMessage only.
        juce::String text;
    };

    /** A line of text asked for in an editable box under the message: what the box starts with, how many
        characters it takes (0: any number) and which (empty: any). */
    struct TextInput
    {
        juce::String text;
        int maximumLength = 0;
        juce::String acceptedCharacters;
    };

    /** A name typed in a save chooser and the folder the chooser showed. The name is kept as typed: it may hold
        a folder separator or lack the document's extension. */
    struct TypedFileName
    {
        juce::File folder;
        juce::String name;
    };

    /** The component that answers. */
    class Handler
    {
    public:
        virtual ~Handler() = default;

        // Shows a message and returns when the user has dismissed it.
        virtual void ShowMessage(const Request& request) = 0;
        // Shows a message and returns at once; onClosed (may be empty) runs when it is dismissed.
        virtual void ShowMessageAsync(const Request& request, std::function<void()> onClosed) = 0;
        // Asks until the user answers; returns the index of the chosen button in request.buttons.
        virtual int Ask(const Request& request) = 0;
        // Asks with a text box until the user answers; returns the index of the chosen button in request.buttons
        // and leaves the box's text in input.text. By default Ask(request), which leaves the text as it was.
        virtual int AskForText(const Request& request, TextInput& input);
        // Returns the chosen files or folder; an empty list when the user cancelled.
        virtual juce::Array<juce::File> ChooseFiles(FileChooserMode mode, const juce::String& title,
                                                    const juce::File& startLocation, const juce::String& patterns) = 0;
        // A save chooser showing suggestedFile's folder with its name filled in, without an overwrite question
        // (the caller asks about the file it will really write). False when the user cancelled. By default
        // ChooseFiles in SaveFile mode, its file split into folder and name.
        virtual bool ChooseFileNameToSave(const juce::String& title, const juce::File& suggestedFile,
                                          const juce::String& patterns, TypedFileName& chosen);
    };

    // The handler in use: the one installed, else the framework's dialogs.
    static Handler& Get();

    // Installs a handler (not owned); nullptr returns to the framework's dialogs.
    static void SetHandler(Handler* handler);

    // A modal question with the framework's OK and Cancel buttons; true for OK.
    static bool AskOkCancel(Icon icon, const juce::String& title, const juce::String& message);

    // Deletes the messages of the framework's ShowMessageAsync still open, without running their onClosed: for
    // shutdown, once the message loop has ended.
    static void DeleteOpenAsyncMessages();

    // A warning that does not wait for the user. Any thread: from another thread it is posted to the message
    // thread.
    static void ShowWarningAsync(const juce::String& title, const juce::String& message);
};
} // namespace Orvane::Common
