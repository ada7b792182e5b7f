#pragma once
#include "AboutComponent.h"
#include "ApplicationContext.h"
#include "InterruptSignal.h"
#include "MainWindow.h"
#include "SingleInstanceChannel.h"
#include "VersionChecker.h"
#include "XEventQueueWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace Orvane::Common
{
/** A desktop application with commands, menus, a main window, an about box and an update check: the base of
    the application object, which owns the context and the windows. One runs per user; a later start hands its
    command line to the running one. Message thread only. */
class ApplicationBase : public juce::JUCEApplication
{
public:
    /** The menu bar model; it forwards to the application object. */
    class MainMenuModel : public juce::MenuBarModel
    {
    public:
        juce::StringArray getMenuBarNames() override;
        juce::PopupMenu getMenuForIndex(int index, const juce::String& name) override;
        void menuItemSelected(int itemId, int menuIndex) override;
    };

    // Takes ownership of the context, which the subclass builds first.
    explicit ApplicationBase(ApplicationContext* context);
    ~ApplicationBase() override;

    // The running application, or none.
    static ApplicationBase* GetInstance();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;

    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    virtual void CreateServer();
    virtual void CreateWindows();
    virtual void DeleteWindows();
    // The main window's content, owned by the caller.
    virtual std::unique_ptr<juce::Component> CreateMainComponent() = 0;
    virtual void ShowNewVersionDialog(juce::String version, juce::String url);
    virtual bool AllowResizeMainWindow();
    virtual bool HasPreferencesMenu();
    virtual bool HasCheckForUpdates();
    virtual juce::String GetDocumentationURL();
    virtual juce::StringArray GetMenuNames() = 0;
    virtual void CreateMenu(juce::PopupMenu& menu, const juce::String& name);
    virtual void HandleMainMenuCommand(int itemId);

    // Starts an update check on its own thread unless one is running.
    void CheckForUpdate(juce::String ignoredVersion, bool userRequested);

    // Brings the main window to the front (in place of activating the application on macOS).
    void BringMainWindowToFront();

    // What a later start found of the main window when it asked to see it.
    enum class WindowFound
    {
        AlreadyShown, // on the screen already; brought to the front
        ShownNow,     // not on the screen (minimised, or never shown by the window manager); shown now
        NotShown      // not on the screen, and the window manager did not show it within anotherStartShowLimitMs
    };
    // For a later start: shows the main window and brings it to the front, then tells done what it found, once the
    // window manager has shown it or the limit has passed (done is dropped if the application goes first).
    void ShowMainWindowForAnotherStart(std::function<void(WindowFound)> done);

    // Ctrl+C in the terminal: closes the open dialogs as cancelled, topmost first, and quits without asking, so
    // that unsaved documents are left unsaved. Message thread; from start-up to shutdown the program's SIGINT
    // handler calls it.
    void QuitOnInterrupt();

    // Per-user single instance in place of the framework's machine-wide lock: a later start hands its command
    // line to the running instance, prints that instance's answer and ends without initialise, with a non-zero
    // status when the answer is that nothing was opened. Without a display the start says so and ends with a
    // non-zero status before anything else.
    bool initialiseApp() override;

    // Why no window can be shown: DISPLAY is unset or empty, or the display it names cannot be opened; empty when
    // one can. (The framework would try ":0.0" in place of an unset DISPLAY, and crash at the first window.)
    static juce::String WhyNoDisplay();
    // Why no display is named: DISPLAY is unset or empty; empty when it names one. Reads only the environment, so
    // a program calls it before anything reaches the desktop, which would open ":0.0" in place of an unset DISPLAY.
    static juce::String WhyNoDisplayIsNamed();
    // Tells the terminal why no window can be shown and how to start on a virtual display.
    static void SayNoDisplay(const juce::String& applicationName, const juce::String& problem);

    // The running instance takes a later start's command line, and answers that start through reply once it has
    // tried to open it (the reply may be kept and called later; dropped, the start is told no answer came). By
    // default: anotherInstanceStarted, then "taken", without a text. Message thread.
    virtual void AnswerAnotherStart(const juce::String& commandLine, SingleInstanceChannel::Reply reply);

    // Records the steps of start-up and shutdown by name, in order; empty unless a test sets it.
    std::function<void(const juce::String& step)> onLifecycleStep;

    std::unique_ptr<ApplicationContext> context;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<AboutComponent> aboutComponent;
    std::unique_ptr<MainMenuModel> mainMenuModel;
    std::unique_ptr<VersionChecker> versionChecker;
    std::unique_ptr<SingleInstanceChannel> singleInstanceChannel;
    std::unique_ptr<InterruptSignal> interruptSignal;
    // Wakes the message loop for X events read ahead into Xlib's queue; from start-up to shutdown.
    std::unique_ptr<XEventQueueWatch> xEventQueueWatch;

    // Where update checks ask, and the limits of their download; tests point them at a local server.
    juce::String updateFeedBaseAddress = DefaultUpdateFeedBaseAddress();
    HttpDownload::Limits updateDownloadLimits;

    // The feed address every new application starts with: the build constant unless a test program changed it.
    static juce::String& DefaultUpdateFeedBaseAddress()
    {
        static juce::String address = VersionChecker::DefaultFeedBaseAddress;
        return address;
    }

    // How long shutdown waits for the update-check thread.
    int versionCheckerStopTimeoutMs = 3000;
    // How long a later start waits for the running instance to say what became of its command line: that
    // instance may first ask its user about unsaved changes.
    int anotherStartAnswerTimeoutMs = 600000;
    // How long a later start's request to see the window waits for the window manager to show it.
    int anotherStartShowLimitMs = 10000;

    // Whether shutdown frees protobuf's tables, as a process that ends with the application may. A process that
    // goes on using protobuf after it (one that hosts its instrument, whose threads may still be answering) keeps
    // them.
    bool shutsDownProtobuf = true;

protected:
    void NoteLifecycleStep(const juce::String& step);

private:
    friend class MainMenuModel;
    // Linux has no application menu: its items join the main window's menu bar, About under "Help",
    // Preferences and Quit under "File".
    void InstallApplicationMenu(const juce::Array<juce::CommandID>& commands);
    void ClearApplicationMenu();
    void AddApplicationMenuItems(juce::PopupMenu& menu, const juce::String& name);

    // The commands of the application menu once the event loop runs; none before that and after shutdown.
    std::optional<juce::Array<juce::CommandID>> applicationMenuCommands;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ApplicationBase)
};
} // namespace Orvane::Common
