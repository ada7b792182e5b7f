/*
 * Carries an application from its start to its exit: it looks for a display, hands the command
 * line to an instance that already runs, or else builds the context, the server and the windows.
 * Work that has to wait for the event loop is posted as messages holding weak references, so a
 * late one finds nothing once the application is gone. Derived classes fill in the virtual hooks
 * for the server, main component, menus and update check. Shutdown takes things down in a fixed
 * order, because the menu model and the update checker hold pointers into the context.
 */
#include "ApplicationBase.h"

#include "BrowserLauncher.h"
#include "CommandId.h"
#include "EmbeddedResources.h"
#include "ReadAheadTestHook.h"
#include "ScrollBarLookAndFeel.h"
#include "UserDialogs.h"

#include "Util/DeletedAtShutdown.h"

#include <google/protobuf/stubs/common.h>

#include <cstdlib>
#include <iostream>

namespace Orvane::Common
{
juce::StringArray ApplicationBase::MainMenuModel::getMenuBarNames()
{
    if(auto* application = ApplicationBase::GetInstance())
        return application->GetMenuNames();
    return {};
}

juce::PopupMenu ApplicationBase::MainMenuModel::getMenuForIndex(int, const juce::String& name)
{
    juce::PopupMenu menu;
    if(auto* application = ApplicationBase::GetInstance())
    {
        // The application's own entries come second, because AddApplicationMenuItems looks at what
        // the menu already holds to decide on separators.
        application->CreateMenu(menu, name);
        application->AddApplicationMenuItems(menu, name);
    }
    return menu;
}

void ApplicationBase::MainMenuModel::menuItemSelected(int itemId, int)
{
    // Entries made with addCommandItem are carried out by the command manager itself, so an
    // override of HandleMainMenuCommand must not perform them a second time.
    if(auto* application = ApplicationBase::GetInstance())
        application->HandleMainMenuCommand(itemId);
}

ApplicationBase::ApplicationBase(ApplicationContext* context)
{
    // An incompatible protobuf library stops the process here, before anything is shown.
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Ownership passes to this object, so the caller must not delete the pointer. The parameter
    // hides the member of the same name, hence this->.
    this->context.reset(context);
    // First, so that no thread the application starts takes the signal.
    juce::WeakReference<ApplicationBase> weakThis(this);
    interruptSignal = std::make_unique<InterruptSignal>(
        [weakThis]
        {
            if(auto* application = weakThis.get())
                application->QuitOnInterrupt();
        });
}

ApplicationBase::~ApplicationBase()
{
    // Queued calls that hold a weak reference find nothing from here on.
    masterReference.clear();
    // After a shutdown these are mostly null already. They still hold something when initialiseApp
    // returned false, because the framework then leaves without calling shutdown. The context goes
    // after the update checker and the window, which were both given a pointer to it.
    interruptSignal.reset();
    xEventQueueWatch.reset();
    versionChecker.reset();
    mainMenuModel.reset();
    aboutComponent.reset();
    mainWindow.reset();
    context.reset();
    singleInstanceChannel.reset();
}

ApplicationBase* ApplicationBase::GetInstance()
{
    // The cast gives null both when no application exists and when the running one is of another
    // class, so callers have to test the result.
    return dynamic_cast<ApplicationBase*>(juce::JUCEApplicationBase::getInstance());
}

void ApplicationBase::NoteLifecycleStep(const juce::String& step)
{
    if(onLifecycleStep)
        onLifecycleStep(step);
}

const juce::String ApplicationBase::getApplicationName()
{
    // The fallback serves calls made after shutdown has deleted the context.
    return context != nullptr ? context->GetProductName() : juce::String(JUCE_APPLICATION_NAME_STRING);
}

const juce::String ApplicationBase::getApplicationVersion()
{
    return JUCE_APPLICATION_VERSION_STRING;
}

bool ApplicationBase::moreThanOneInstanceAllowed()
{
    // An override that returns true makes initialiseApp skip the hand-over to a running instance
    // altogether.
    return false;
}

// Looks at the environment alone, without contacting an X server. An empty result means that no
// problem was found.
juce::String ApplicationBase::WhyNoDisplayIsNamed()
{
    const char* name = std::getenv("DISPLAY");
    if(name == nullptr || name[0] == '\0')
        return "DISPLAY is not set";
    return {};
}

juce::String ApplicationBase::WhyNoDisplay()
{
    // The variable is checked first, so getenv is not null where the message below uses it.
    if(auto problem = WhyNoDisplayIsNamed(); problem.isNotEmpty())
        return problem;
    if(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return "the display \"" + juce::String::fromUTF8(std::getenv("DISPLAY")) +
               "\" cannot be opened (no X server answers there)";
    return {};
}

void ApplicationBase::SayNoDisplay(const juce::String& applicationName, const juce::String& problem)
{
    // The full path lets the suggested xvfb-run command be pasted from whatever folder the user is
    // in.
    const auto program = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    std::cerr << applicationName << ": no display can be opened: " << problem << ".\n"
              << applicationName << " shows a window on an X display. Start it in a desktop session, set "
              << "DISPLAY to a running X server, or on a machine without a screen run it on a virtual one: "
              << "scripts/run --xvfb [FILE] from the source folder, or\n  xvfb-run -a -s \"-screen 0 1600x1200x24\" "
              << program << " [FILE]" << std::endl;
}

// The reply goes out after anotherInstanceStarted has returned, with a default-constructed answer.
// An override that can tell what became of the command line has to send its own reply.
void ApplicationBase::AnswerAnotherStart(const juce::String& commandLine, SingleInstanceChannel::Reply reply)
{
    anotherInstanceStarted(commandLine);
    reply({});
}

// Returning false ends the process with the value given to setApplicationReturnValue. The display
// is checked before the channel is started, so a start that cannot show a window does not register
// as the running instance.
bool ApplicationBase::initialiseApp()
{
    if(const auto problem = WhyNoDisplay(); problem.isNotEmpty())
    {
        SayNoDisplay(getApplicationName(), problem);
        setApplicationReturnValue(1);
        return false;
    }
    xEventQueueWatch = XEventQueueWatch::Start();

    // The framework's own check (JUCEApplicationBase::initialiseApp) is not used: on Linux it takes one lock for
    // every user of the machine and never delivers the command line to the running instance.
    if(!moreThanOneInstanceAllowed() && context != nullptr)
    {
        // The context is asked for its folders before Initialize has been called on it, which
        // happens later in initialise, so these getters must work on an uninitialised context.
        const auto settingsFolder =
            context->GetSettingsOptions(getApplicationName()).getDefaultFile().getParentDirectory();
        singleInstanceChannel = std::make_unique<SingleInstanceChannel>(
            SingleInstanceChannel::ChooseFolder(context->GetSettingsFolderName(), settingsFolder),
            getApplicationName());
        juce::WeakReference<ApplicationBase> weakThis(this);
        // Kept in a variable because Start may be called a second time below.
        const auto receive = [weakThis](const juce::String& commandLine, SingleInstanceChannel::Reply reply)
        {
            if(auto* application = weakThis.get())
                application->AnswerAnotherStart(commandLine, std::move(reply));
        };
        singleInstanceChannel->answerTimeoutMs = anotherStartAnswerTimeoutMs;
        // OtherInstanceRunning leads to the hand-over, Unavailable to a run without a channel;
        // with another role this start carries on and keeps the channel.
        auto role = singleInstanceChannel->Start(receive);
        if(role == SingleInstanceChannel::Role::OtherInstanceRunning)
        {
            SingleInstanceChannel::Answer answered;
            if(singleInstanceChannel->SendToRunningInstance(getCommandLineParameters(), &answered))
            {
                // An answer that was not given is reported on stderr. A given one prints its text,
                // if it has one, on stdout when opened and on stderr otherwise.
                if(!answered.given)
                    std::cerr << getApplicationName()
                              << ": the instance that is running took the command line but did not say what became "
                                 "of it"
                              << std::endl;
                else if(answered.text.isNotEmpty())
                    (answered.opened ? std::cout : std::cerr) << answered.text << std::endl;
                // The exit code follows opened, so a script that launched this start can tell
                // whether its file was taken.
                setApplicationReturnValue(answered.opened ? 0 : 1);
                singleInstanceChannel.reset();
                return false;
            }
            // The running instance may have ended meanwhile; then this start takes its place.
            role = singleInstanceChannel->Start(receive);
            // An instance still holds the place although sending failed, so this start gives up
            // with exit code 1 instead of running beside it.
            if(role == SingleInstanceChannel::Role::OtherInstanceRunning)
            {
                std::cerr << getApplicationName() << ": another instance is running but did not take the command line"
                          << std::endl;
                setApplicationReturnValue(1);
                singleInstanceChannel.reset();
                return false;
            }
        }
        // Without a channel the start goes on as if several instances were allowed, and a later
        // start cannot reach this one through it.
        if(role == SingleInstanceChannel::Role::Unavailable)
            singleInstanceChannel.reset();
    }

    initialise(getCommandLineParameters());
    // A quit requested while initialise ran makes this false, and the framework then leaves
    // without entering the event loop.
    return !juce::MessageManager::getInstance()->hasStopMessageBeenSent();
}

namespace
{
// The next check is posted after the current one has run, so messages queued meanwhile are handled
// in between. Started with 3, it checks at 3, 2 and 1 and returns at 0.
void EnsureTimerThreadRuns(int checksLeft)
{
    if(checksLeft <= 0)
        return;
    juce::MessageManager::callAsync(
        [checksLeft]
        {
            // Besides asking for the restart, this call fires the timers that are due, so their
            // callbacks may run here.
            juce::Timer::callPendingTimersSynchronously();
            EnsureTimerThreadRuns(checksLeft - 1);
        });
}
} // namespace

// The command line is ignored here; an override that wants it has to read it itself. The server is
// created before the windows, so it exists by the time CreateMainComponent runs.
void ApplicationBase::initialise(const juce::String&)
{
    context->Initialize(getApplicationName(), getApplicationVersion());
    NoteLifecycleStep("context initialised");

    // From here on commandManager is used without a null check, so the context must hold one once
    // Initialize has returned.
    context->commandManager->registerAllCommandsForTarget(this);
    // The default keys come from the information of the registered commands, so registration has
    // to come first.
    context->commandManager->getKeyMappings()->resetToDefaultMappings();

    mainMenuModel = std::make_unique<MainMenuModel>();
    mainMenuModel->setApplicationCommandManagerToWatch(context->commandManager.get());

    CreateServer();
    NoteLifecycleStep("server created");
    CreateWindows();
    NoteLifecycleStep("windows created");

    // The check at start can be switched off in the settings and is on when nothing is stored. It
    // passes on the version the user does not want to be asked about again.
    if(HasCheckForUpdates() && context->GetSettings().getBoolValue("EnableAutomaticVersionCheck", true))
        CheckForUpdate(context->GetSettings().getValue("DontAskAgainForUpdateToVersion", {}), false);

    // The application menu gets its items once the event loop runs.
    juce::WeakReference<ApplicationBase> weakThis(this);
    juce::MessageManager::callAsync(
        [weakThis]
        {
            if(auto* application = weakThis.get())
            {
                // Quit is not in this list, because AddApplicationMenuItems adds it to the File
                // menu regardless.
                juce::Array<juce::CommandID> commands{CommandId::ShowAbout};
                if(application->HasPreferencesMenu())
                    commands.add(CommandId::ShowPreferences);
                application->InstallApplicationMenu(commands);
            }
        });
    // The framework's timer thread ends without running when its start signal comes more than 10 s after its
    // creation (a busy machine), and nothing starts it again: then no timer fires. Once the start's own messages are
    // handled, a check restarts it if it is not running; the restart is made by a later message, which a few more
    // checks follow in case it met the same stall.
    EnsureTimerThreadRuns(3);
    // Posted after the message that installs the application menu, so it runs with the menu bar
    // already in place.
    if(ReadAheadTestHook::IsAsked())
        juce::MessageManager::callAsync(
            [weakThis]
            {
                if(auto* application = weakThis.get(); application != nullptr && application->mainWindow != nullptr)
                    ReadAheadTestHook::RunIfAsked(*application->mainWindow);
            });
}

void ApplicationBase::InstallApplicationMenu(const juce::Array<juce::CommandID>& commands)
{
    // Set before the menu bar is attached, because AddApplicationMenuItems adds nothing while this
    // is empty.
    applicationMenuCommands = commands;
    if(mainWindow != nullptr && mainMenuModel != nullptr)
    {
        // The menu bar takes room from the content: the window grows so that the viewport can show the whole of
        // what it views. The size comes from what it views, never from the viewport, whose size a report of the
        // window manager's about an earlier request may have set.
        auto* viewed = mainWindow->viewport != nullptr ? mainWindow->viewport->getViewedComponent() : nullptr;
        mainWindow->setMenuBar(mainMenuModel.get());
        if(viewed != nullptr)
        {
            // Read after setMenuBar, so that the border includes the menu bar. Content of 800 x
            // 600 with a border of 24 at the top alone asks for 800 x 624.
            const auto border = mainWindow->getContentComponentBorder();
            mainWindow->SetSizeKeptOnScreen(viewed->getWidth() + border.getLeftAndRight(),
                                            viewed->getHeight() + border.getTopAndBottom());
        }
    }
    NoteLifecycleStep("application menu installed");
}

void ApplicationBase::ClearApplicationMenu()
{
    // An empty optional means that no menu is installed, so a menu still being built gets no
    // application items. The window lets go of the model before shutdown goes on.
    applicationMenuCommands.reset();
    if(mainWindow != nullptr)
        mainWindow->setMenuBar(nullptr);
}

void ApplicationBase::AddApplicationMenuItems(juce::PopupMenu& menu, const juce::String& name)
{
    if(!applicationMenuCommands.has_value() || context == nullptr || context->commandManager == nullptr)
        return;
    auto* commandManager = context->commandManager.get();
    if(name == "File")
    {
        if(applicationMenuCommands->contains(CommandId::ShowPreferences))
        {
            if(menu.getNumItems() > 0)
                menu.addSeparator();
            menu.addCommandItem(commandManager, CommandId::ShowPreferences);
        }
        // A separator goes between groups, not at the top: an empty File menu becomes Preferences,
        // separator, Quit, or just Quit when there are no preferences.
        if(menu.getNumItems() > 0)
            menu.addSeparator();
        menu.addCommandItem(commandManager, juce::StandardApplicationCommandIDs::quit);
    }
    else if(name == "Help" && applicationMenuCommands->contains(CommandId::ShowAbout))
    {
        if(menu.getNumItems() > 0)
            menu.addSeparator();
        menu.addCommandItem(commandManager, CommandId::ShowAbout);
    }
}

// Users of an object go or let go before the object does, where they hold a pointer to it; steps
// here should be reordered only with that in mind.
void ApplicationBase::shutdown()
{
    UserDialogs::DeleteOpenAsyncMessages();
    ClearApplicationMenu();
    // The model must stop watching the command manager before the context that owns it is deleted.
    if(mainMenuModel != nullptr)
        mainMenuModel->setApplicationCommandManagerToWatch(nullptr);
    NoteLifecycleStep("application menu cleared");

    if(versionChecker != nullptr)
    {
        // The checker's thread was given a raw pointer to the context, so it is stopped before the
        // context goes. The wait lasts at most versionCheckerStopTimeoutMs.
        versionChecker->stopThread(versionCheckerStopTimeoutMs);
        NoteLifecycleStep("update check stopped");
    }

    // The windows outlive the context for a moment, so code that runs in their destructors must
    // not use it.
    context.reset();
    NoteLifecycleStep("context deleted");

    DeleteWindows();

    Orvane::DeletedAtShutdown::DeleteAllInstances();
    NoteLifecycleStep("singletons deleted");

    // No protobuf call is permitted in the process after this, so it follows the context, the
    // windows and the singletons. The flag lets a process that still needs the library keep it.
    if(shutsDownProtobuf)
    {
        google::protobuf::ShutdownProtobufLibrary();
        NoteLifecycleStep("protobuf shut down");
    }

    interruptSignal.reset();
    xEventQueueWatch.reset();
    // Released last: until now a later start is told that this instance runs.
    singleInstanceChannel.reset();
}

void ApplicationBase::QuitOnInterrupt()
{
    // Each dialog's loop then ends as a closed dialog's does, in order, each returning to the loop of the dialog
    // below it; the quit, queued behind those closings, ends the outermost loop once they have all returned.
    auto& modal = *juce::ModalComponentManager::getInstance();
    // Index 0 is the topmost dialog, and a dialog told to exit no longer counts as modal, so the
    // next turn finds the one below. The count is taken once, which bounds the loop even if a
    // dialog stays.
    for(int left = modal.getNumModalComponents(); left > 0; --left)
        if(auto* dialog = modal.getModalComponent(0))
            dialog->exitModalState(0);
    quit();
}

// ShowMainWindow, undo and redo are not listed, although getCommandInfo and perform handle them: a
// derived class offers them by adding their ids. ShowPreferences has no case in either switch, so
// a class that uses it must supply both.
void ApplicationBase::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    juce::JUCEApplication::getAllCommands(commands);
    commands.add(CommandId::OpenOnlineManual);
    commands.add(CommandId::ShowAbout);
    if(HasCheckForUpdates())
        commands.add(CommandId::CheckForUpdates);
}

void ApplicationBase::getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result)
{
    switch(commandId)
    {
    case CommandId::ShowMainWindow:
        result.setInfo("Main Window", "Shows the main window", "Windows", 0);
        break;
    case CommandId::OpenOnlineManual:
        result.setInfo("Open Online Manual", "Shows the application documentation", "General", 0);
        break;
    case CommandId::ShowAbout:
        result.setInfo("About " + getApplicationName(), "Shows information about this application", "General", 0);
        break;
    case CommandId::CheckForUpdates:
        result.setInfo("Check For Updates...", "Checks for a version update", "General", 0);
        break;
    case juce::StandardApplicationCommandIDs::undo:
    case juce::StandardApplicationCommandIDs::redo:
    {
        const bool isUndo = commandId == juce::StandardApplicationCommandIDs::undo;
        juce::UndoManager* undoManager = context != nullptr ? context->undoManager.get() : nullptr;
        juce::String name = isUndo ? "Undo" : "Redo";
        if(undoManager != nullptr)
        {
            // An undo transaction described as "Move Zone" gives "Undo Move Zone"; without a
            // description the plain word stays.
            const juce::String transaction =
                isUndo ? undoManager->getUndoDescription() : undoManager->getRedoDescription();
            if(transaction.isNotEmpty())
                name << " " << transaction;
        }
        result.setInfo(name, isUndo ? "Undo the last operation" : "Redo the last operation", "Editing", 0);
        const bool possible = undoManager != nullptr && (isUndo ? undoManager->canUndo() : undoManager->canRedo());
        // Name and state are those at the moment of the call, so a change in the undo history or
        // in deviceBusy shows once the command manager asks again.
        result.setActive(possible && (context == nullptr || !context->deviceBusy));
        result.addDefaultKeypress('z', isUndo
                                           ? juce::ModifierKeys::commandModifier
                                           : juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
        break;
    }
    default:
        juce::JUCEApplication::getCommandInfo(commandId, result);
        break;
    }
}

// True means that the command was dealt with, even if there was nothing to do, and keeps the
// manager from passing it on to another target.
bool ApplicationBase::perform(const InvocationInfo& info)
{
    switch(info.commandID)
    {
    case CommandId::ShowMainWindow:
        BringMainWindowToFront();
        return true;
    case CommandId::ShowAbout:
        if(aboutComponent != nullptr)
        {
            // The dialog takes its size from its content, so the size is set before the launch.
            aboutComponent->setSize(600, 400);
            juce::DialogWindow::LaunchOptions options;
            options.dialogTitle = "About " + getApplicationName();
            options.dialogBackgroundColour =
                juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
            // The same component is shown again on the next request, so the dialog must not delete
            // it; this object keeps ownership.
            options.content.setNonOwned(aboutComponent.get());
            options.resizable = false;
            options.launchAsync();
        }
        return true;
    case CommandId::OpenOnlineManual:
        // translate looks the address up in the current translations and returns it unchanged when
        // it has no entry, so a translation can lead to another page.
        if(const juce::String address = GetDocumentationURL(); address.isNotEmpty())
            BrowserLauncher::Open(juce::translate(address));
        return true;
    case CommandId::CheckForUpdates:
        CheckForUpdate({}, true);
        return true;
    case juce::StandardApplicationCommandIDs::undo:
    case juce::StandardApplicationCommandIDs::redo:
        if(context != nullptr && context->undoManager != nullptr)
        {
            if(info.commandID == juce::StandardApplicationCommandIDs::undo)
                context->undoManager->undo();
            else
                context->undoManager->redo();
        }
        return true;
    default:
        return juce::JUCEApplication::perform(info);
    }
}

// One check runs at a time, and a request made meanwhile is dropped. A checker whose thread has
// ended is replaced by a new one.
void ApplicationBase::CheckForUpdate(juce::String ignoredVersion, bool userRequested)
{
    if(versionChecker != nullptr && versionChecker->isThreadRunning())
        return;
    juce::WeakReference<ApplicationBase> weakThis(this);
    versionChecker = std::make_unique<VersionChecker>(
        context.get(), userRequested, std::move(ignoredVersion),
        [weakThis](juce::String version, juce::String url)
        {
            if(auto* application = weakThis.get())
                application->ShowNewVersionDialog(version, url);
        },
        updateFeedBaseAddress);
    // Set before startThread, so the thread sees the limits from its beginning.
    versionChecker->downloadLimits = updateDownloadLimits;
    versionChecker->startThread();
}

void ApplicationBase::BringMainWindowToFront()
{
    if(mainWindow != nullptr)
        mainWindow->BringToFront();
}

namespace
{
constexpr int showLookMs = 50;

// Looks every showLookMs whether the window is on the screen, until it is or deadline passes.
void WaitUntilShown(juce::WeakReference<ApplicationBase> application, juce::uint32 deadline,
                    std::function<void(ApplicationBase::WindowFound)> done)
{
    // When the application is gone, done is dropped without being called, so nothing may depend on
    // it running.
    auto* instance = application.get();
    if(instance == nullptr)
        return;
    if(instance->mainWindow != nullptr && WindowShowWatch::IsShownOnScreen(*instance->mainWindow))
    {
        done(ApplicationBase::WindowFound::ShownNow);
        return;
    }
    // The window is looked at before the clock, so at least one look is made even with a limit of
    // 0. With a limit of 120 ms the looks come at about 0, 50, 100 and 150 ms, and the last
    // reports NotShown.
    if(instance->mainWindow == nullptr || juce::Time::getMillisecondCounter() >= deadline)
    {
        done(ApplicationBase::WindowFound::NotShown);
        return;
    }
    // A timer instead of a waiting loop leaves the message thread free to handle the events that
    // bring the window up.
    juce::Timer::callAfterDelay(showLookMs, [application, deadline, done = std::move(done)]() mutable
                                { WaitUntilShown(application, deadline, std::move(done)); });
}
} // namespace

// done may be called before this returns: with no window, with one already on the screen, or when
// the first look finds it shown.
void ApplicationBase::ShowMainWindowForAnotherStart(std::function<void(WindowFound)> done)
{
    if(mainWindow == nullptr)
    {
        done(WindowFound::NotShown);
        return;
    }
    // Taken before BringToFront, which may itself put the window on the screen and so hide the
    // difference between AlreadyShown and ShownNow.
    const bool wasShown = WindowShowWatch::IsShownOnScreen(*mainWindow);
    mainWindow->BringToFront();
    if(wasShown)
    {
        done(WindowFound::AlreadyShown);
        return;
    }
    // A negative limit counts as 0; cast to unsigned as it is, it would turn into a huge wait.
    WaitUntilShown(this, juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(0, anotherStartShowLimitMs),
                   std::move(done));
}

void ApplicationBase::CreateServer() {}

void ApplicationBase::CreateWindows()
{
    auto component = CreateMainComponent();
    AllowResizeMainWindow();

    auto window = std::make_unique<MainWindow>(
        context.get(), getApplicationName(),
        juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
        juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton);
    window->setUsingNativeTitleBar(true);

    window->viewport = std::make_unique<juce::Viewport>();
    auto& viewport = *window->viewport;
    // The viewport, and through it the window, starts at the size of the main component, so
    // CreateMainComponent must return one that already has its size.
    viewport.setBounds(viewport.getX(), viewport.getY(), component->getWidth(), component->getHeight());
    // Bars appear when the content does not fit. The two false flags stop the wheel from scrolling
    // in a direction that shows no bar.
    viewport.setScrollBarsShown(true, true, false, false);
    viewport.setScrollBarThickness(12);
    // setLookAndFeel does not take ownership, so the window keeps the object for its scroll bars.
    window->scrollBarLookAndFeel = std::make_unique<ScrollBarLookAndFeel>();
    window->scrollBarLookAndFeel->setColour(juce::ScrollBar::backgroundColourId, juce::Colours::black);
    viewport.getVerticalScrollBar().setLookAndFeel(window->scrollBarLookAndFeel.get());
    viewport.getHorizontalScrollBar().setLookAndFeel(window->scrollBarLookAndFeel.get());
    // The viewport takes over the component and deletes it.
    viewport.setViewedComponent(component.release(), true);

    window->setContentNonOwned(&viewport, true);
    // The centred position serves a first start; a stored window state then replaces it.
    window->centreWithSize(window->getWidth(), window->getHeight());
    const auto windowState = context->GetSettings().getValue("MainWindow", {});
    if(windowState.isNotEmpty())
        window->restoreWindowStateFromString(windowState);
    window->addKeyListener(context->commandManager->getKeyMappings());
    window->PrepareToShow();
    window->setVisible(true);
    // Set at the very end, so code that runs while the component and the window are being built
    // still finds mainWindow null.
    mainWindow = std::move(window);

    juce::Image logo;
    int logoSize = 0;
    // Without data the image stays invalid, and the about box then leaves the logo out.
    if(const auto* logoData = EmbeddedResources::GetNamedResource(context->GetLogoImageResourceName(), logoSize))
        logo = juce::ImageCache::getFromMemory(logoData, logoSize);
    aboutComponent = std::make_unique<AboutComponent>(logo, getApplicationVersion());
}

void ApplicationBase::DeleteWindows()
{
    mainWindow.reset();
    aboutComponent.reset();
}

void ApplicationBase::ShowNewVersionDialog(juce::String, juce::String) {}

bool ApplicationBase::AllowResizeMainWindow()
{
    return true;
}

bool ApplicationBase::HasPreferencesMenu()
{
    return false;
}

// Returning false removes the check at start, the command and its Help entry together.
bool ApplicationBase::HasCheckForUpdates()
{
    return true;
}

juce::String ApplicationBase::GetDocumentationURL()
{
    // With an empty address the Help menu has no manual entry and the command opens nothing.
    return {};
}

// An override that wants these Help entries has to call this one. AddApplicationMenuItems then
// puts About below them, after a separator.
void ApplicationBase::CreateMenu(juce::PopupMenu& menu, const juce::String& name)
{
    if(name != "Help" || context == nullptr || context->commandManager == nullptr)
        return;
    if(HasCheckForUpdates())
        menu.addCommandItem(context->commandManager.get(), CommandId::CheckForUpdates);
    if(GetDocumentationURL().isNotEmpty())
        menu.addCommandItem(context->commandManager.get(), CommandId::OpenOnlineManual);
}

void ApplicationBase::HandleMainMenuCommand(int) {}
} // namespace Orvane::Common
