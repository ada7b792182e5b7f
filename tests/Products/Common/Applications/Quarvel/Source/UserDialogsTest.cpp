// The framework's alerts and questions as a user meets them: on Xvfb with a window manager (openbox), driven by
// real clicks and keys through the X server, with the running application's main window behind them.
#include "UserDialogs.h"
#include "API/PXW/PXWConstants.h"
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "BankEditorComponent.h"
#include "BankEditorMetaDataComponent.h"
#include "BankFixtures.h"
#include "CommandId.h"
#include "FakeServiceNetwork.h"
#include "MultiSample.h"
#include "QuarvelApplication.h"
#include "QuarvelMainComponent.h"
#include "TemporaryFolder.h"
#include "TestInstrument/TestInstrument.h"
#include "TestSupport.h"
#include "WindowManagerSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace Orvane::Common
{
namespace
{
using Testing::RunMessageLoopUntil;
using Testing::WindowManagerSession;

template <typename Type>
Type* FirstChildOf(juce::Component& parent)
{
    for(auto* child : parent.getChildren())
        if(auto* found = dynamic_cast<Type*>(child))
            return found;
    return nullptr;
}

// Calls drive from the message loop once a modal window shows; show opens the dialog and returns when it is
// closed. A dialog that drive leaves open fails the test and is closed.
void WhileModal(const std::function<void()>& show, const std::function<void(juce::Component&)>& drive)
{
    struct Driver : juce::Timer
    {
        void timerCallback() override
        {
            auto* modal = juce::Component::getCurrentlyModalComponent();
            if(modal == nullptr || !modal->isShowing())
            {
                if(juce::Time::getMillisecondCounter() > deadline)
                {
                    stopTimer();
                    ADD_FAILURE() << "no dialog was shown";
                }
                return;
            }
            stopTimer();
            ran = true;
            drive(*modal);
            // Whatever drive left open is closed, topmost first, so that show returns.
            for(int left = 16; left > 0 && juce::Component::getCurrentlyModalComponent() != nullptr; --left)
            {
                ADD_FAILURE() << "a dialog was left open";
                juce::Component::getCurrentlyModalComponent()->exitModalState(0);
                juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            }
        }

        std::function<void(juce::Component&)> drive;
        juce::uint32 deadline = juce::Time::getMillisecondCounter() + 10000;
        bool ran = false;
    } driver;
    driver.drive = drive;
    driver.startTimer(10);
    show();
    EXPECT_TRUE(driver.ran);
}

/** The application started under a window manager, without an update check; dialogs are the framework's. */
class DialogsUnderAWindowManagerTest : public Testing::ApplicationTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(windowManager.Running()) << windowManager.Error();
        ASSERT_NO_FATAL_FAILURE(WriteSettings(
            {{"EnableAutomaticVersionCheck", "0"}, {"LastUsedBankFolder", folder.GetFolder().getFullPathName()}}));
        ASSERT_NO_FATAL_FAILURE(StartApplication());
        ASSERT_NE(application->mainWindow, nullptr);
        mainWindow = WindowManagerSession::WindowOf(*application->mainWindow);
        ASSERT_NE(mainWindow, 0u);
        ASSERT_TRUE(Managed(*application->mainWindow));
        // The window placed, and shown where the program has it: until then the program's bounds may be a report
        // of a place the window manager has since left, and a test's points are chosen by where the window is.
        ASSERT_TRUE(RunMessageLoopUntil(
            [&]
            {
                auto& main = *application->mainWindow;
                juce::Desktop::getMousePosition(); // a round trip: the program's requests have reached the server
                return main.HasSettledPlacement() && windowManager.Synchronise() &&
                       windowManager.ScreenBounds(mainWindow) == main.getBounds();
            }))
            << "the window manager shows " << windowManager.ScreenBounds(mainWindow).toString() << ", the program has "
            << application->mainWindow->getBounds().toString();
        waker.startTimer(10);
    }

    // Waits until the window manager shows component's window.
    bool Managed(juce::Component& component)
    {
        const uint64_t window = WindowManagerSession::WindowOf(component);
        return window != 0 && RunMessageLoopUntil([&] { return windowManager.IsShown(window); }) &&
               windowManager.Synchronise();
    }

    // A point of child, which lies in window, on the screen as the X server places it.
    juce::Point<int> OnScreen(juce::Component& window, juce::Component& child, juce::Point<int> point)
    {
        return windowManager.ScreenPosition(WindowManagerSession::WindowOf(window)) +
               window.getLocalPoint(&child, point);
    }

    // The first button of that text at any depth below component.
    static juce::TextButton* FindButton(juce::Component& component, const juce::String& text)
    {
        for(auto* child : component.getChildren())
        {
            if(auto* button = dynamic_cast<juce::TextButton*>(child);
               button != nullptr && button->getButtonText() == text)
                return button;
            if(auto* found = FindButton(*child, text))
                return found;
        }
        return nullptr;
    }

    // The dialogs the framework holds, topmost (the one that takes the input) first.
    static juce::Array<juce::Component*> Dialogs()
    {
        juce::Array<juce::Component*> shown;
        auto* manager = juce::ModalComponentManager::getInstance();
        for(int i = 0; i < manager->getNumModalComponents(); ++i)
            shown.add(manager->getModalComponent(i));
        return shown;
    }

    // The window's pixels on the screen once everything it has to paint is painted.
    juce::Image ScreenPixels(juce::Component& window)
    {
        RunMessageLoopUntil([] { return false; }, 50);
        if(auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();
        juce::Desktop::getMousePosition(); // a round trip: the framework's drawing has reached the server
        const auto origin = windowManager.ScreenPosition(WindowManagerSession::WindowOf(window));
        return windowManager.Grab({origin.x, origin.y, window.getWidth(), window.getHeight()});
    }

    static UserDialogs::Request Summary()
    {
        juce::StringArray names;
        for(int i = 1; i <= 520; ++i)
            names.add("'Tone " + juce::String(i).paddedLeft('0', 3) + ".velkmultisample'");
        UserDialogs::Request request;
        request.icon = UserDialogs::Icon::Information;
        request.title = "Import Multisamples";
        request.text = "Created and imported 520 new multisamples:\n" + names.joinIntoString(",\n");
        request.buttons.add("OK");
        return request;
    }

    /** The framework reads X events only when its connection has data. A round trip on that connection (the
        framework's own, or the test's through it) reads the events that came before its answer into the queue,
        where they wait for more data: a key pressed just then would be handled only with the next event that
        comes, which a test's screen may never bring. A message every 10 ms brings it. */
    struct Waker : juce::Timer
    {
        explicit Waker(DialogsUnderAWindowManagerTest& test) : test(test) {}
        ~Waker() override { stopTimer(); }
        void timerCallback() override
        {
            // The main window's id is read each time: once the window is gone, nothing is sent.
            if(test.application != nullptr && test.application->mainWindow != nullptr)
                if(const uint64_t window = WindowManagerSession::WindowOf(*test.application->mainWindow))
                    test.windowManager.Wake(window);
        }
        DialogsUnderAWindowManagerTest& test;
    };

    // Started before the application, so that it manages every window the application opens.
    WindowManagerSession windowManager;
    Testing::TemporaryFolder folder;
    uint64_t mainWindow = 0;
    Waker waker{*this};
};

TEST_F(DialogsUnderAWindowManagerTest, TheSummaryLeavesReturnAndEscapeToItsButtonWhileItsTextBoxHasTheFocus)
{
    struct Case
    {
        const char* name;
        bool dragScrollBar; // else a click in the text
        const char* key;
    };
    const Case cases[] = {{"click in the text, Escape", false, "Escape"},
                          {"click in the text, Return", false, "Return"},
                          {"drag of the scroll bar, Escape", true, "Escape"}};
    int closedByKey = 0;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WhileModal([] { UserDialogs::Get().ShowMessage(Summary()); },
                   [&](juce::Component& modal)
                   {
                       ASSERT_TRUE(Managed(modal));
                       auto* text = FirstChildOf<juce::TextEditor>(modal);
                       ASSERT_NE(text, nullptr);
                       auto* viewport = FirstChildOf<juce::Viewport>(*text);
                       ASSERT_NE(viewport, nullptr);
                       if(c.dragScrollBar)
                       {
                           auto& bar = viewport->getVerticalScrollBar();
                           ASSERT_TRUE(bar.isVisible());
                           const juce::Point<int> top(bar.getWidth() / 2, 4);
                           windowManager.Drag(OnScreen(modal, bar, top),
                                              OnScreen(modal, bar, top + juce::Point(0, 60)));
                           EXPECT_TRUE(RunMessageLoopUntil([&] { return viewport->getViewPositionY() > 0; }));
                       }
                       else
                           windowManager.Click(OnScreen(modal, *text, text->getLocalBounds().getCentre()));
                       ASSERT_TRUE(RunMessageLoopUntil([&] { return text->hasKeyboardFocus(true); }))
                           << "the focus never reached the text box";
                       windowManager.PressKey(c.key);
                       if(RunMessageLoopUntil([&] { return !modal.isCurrentlyModal(); }))
                           ++closedByKey;
                   });
    }
    std::printf("summary closed by its key with the focus in the text box: %d of 3\n", closedByKey);
    EXPECT_EQ(closedByKey, 3);
}

// A dialog that the program keeps at its place, should the window manager show it elsewhere, goes where the user
// drags it by the window manager's title bar: the program hears of the move while the button is down, and after the
// release the dialog stays there, on the screen and in the program.
TEST_F(DialogsUnderAWindowManagerTest, ADialogGoesWhereItsTitleBarIsDragged)
{
    WhileModal([] { UserDialogs::Get().ShowMessage(Summary()); },
               [&](juce::Component& modal)
               {
                   ASSERT_TRUE(Managed(modal));
                   const uint64_t window = WindowManagerSession::WindowOf(modal);
                   const auto before = windowManager.ScreenBounds(window).getPosition();
                   const auto frame = windowManager.FrameBounds(window);
                   const juce::Point<int> by(-61, 47);
                   const juce::Point<int> grip(frame.getCentreX(), (frame.getY() + before.y) / 2);
                   windowManager.DragHeld(grip, grip + by);
                   const bool heard = RunMessageLoopUntil([&] { return modal.getScreenPosition() == before + by; });
                   windowManager.ReleaseButton();
                   ASSERT_TRUE(heard) << "dragged from " << before.toString() << ", the program has the dialog at "
                                      << modal.getScreenPosition().toString();
                   ASSERT_TRUE(windowManager.Synchronise());
                   Testing::RunPendingMessages();
                   ASSERT_TRUE(windowManager.Synchronise());
                   Testing::RunPendingMessages();
                   EXPECT_EQ(windowManager.ScreenBounds(window).getPosition(), before + by);
                   EXPECT_EQ(modal.getScreenPosition(), before + by);
                   modal.exitModalState(0);
               });
}

TEST_F(DialogsUnderAWindowManagerTest, TheSummaryShowsItsWholeIconBesideTheTextBox)
{
    WhileModal([] { UserDialogs::Get().ShowMessage(Summary()); },
               [&](juce::Component& modal)
               {
                   ASSERT_TRUE(Managed(modal));
                   EXPECT_EQ(modal.getWidth(), 750);
                   EXPECT_EQ(modal.getHeight(), 350);
                   auto* text = FirstChildOf<juce::TextEditor>(modal);
                   auto* ok = FirstChildOf<juce::TextButton>(modal);
                   ASSERT_NE(text, nullptr);
                   ASSERT_NE(ok, nullptr);
                   // The framework draws the icon as a 130-pixel disc from (-13, -13): its part in the window.
                   const juce::Rectangle<int> icon(0, 0, 117, 117);
                   EXPECT_FALSE(text->getBounds().intersects(icon)) << text->getBounds().toString();
                   EXPECT_TRUE(modal.getLocalBounds().contains(text->getBounds()));
                   EXPECT_GT(ok->getY(), text->getBottom());

                   // The icon's pixels on the screen, with the text box and without it: the same, every one.
                   const auto teal = [](juce::Colour colour)
                   { return colour.getGreen() > colour.getRed() + 30 && colour.getBlue() > colour.getRed() + 30; };
                   const auto count = [&](const juce::Image& image)
                   {
                       int found = 0;
                       for(int y = 0; y < icon.getBottom(); ++y)
                           for(int x = 0; x < icon.getRight(); ++x)
                               found += teal(image.getPixelAt(x, y)) ? 1 : 0;
                       return found;
                   };
                   const juce::Image withBox = ScreenPixels(modal);
                   text->setVisible(false);
                   modal.repaint();
                   const juce::Image withoutBox = ScreenPixels(modal);
                   text->setVisible(true);
                   int differing = 0;
                   for(int y = 0; y < icon.getBottom(); ++y)
                       for(int x = 0; x < icon.getRight(); ++x)
                           differing += withBox.getPixelAt(x, y) != withoutBox.getPixelAt(x, y) ? 1 : 0;
                   std::printf("icon pixels on the screen: %d with the text box, %d without; %d differ\n",
                               count(withBox), count(withoutBox), differing);
                   EXPECT_GT(count(withoutBox), 4000);
                   EXPECT_EQ(count(withBox), count(withoutBox));
                   EXPECT_EQ(differing, 0);
                   windowManager.PressKey("Escape");
                   EXPECT_TRUE(RunMessageLoopUntil([&] { return !modal.isCurrentlyModal(); }));
               });
}

TEST_F(DialogsUnderAWindowManagerTest, AlertsOverAQuestionStayAboveTheMainWindowWhenItIsActivated)
{
    int dialogsChecked = 0;
    int activations = 0;
    // Each dialog is the main window's modal dialog, and above it, also after a click on the main window.
    const auto checkAboveMainWindow = [&]
    {
        for(const bool activated : {false, true})
        {
            if(activated)
            {
                ASSERT_TRUE(windowManager.Activate(mainWindow));
                ++activations;
            }
            const int mainPosition = windowManager.StackingPosition(mainWindow);
            ASSERT_GE(mainPosition, 0);
            // Topmost first: each dialog is the modal dialog of the one below it, the lowest of the main window,
            // and stacked above it.
            const auto shown = Dialogs();
            for(int i = 0; i < shown.size(); ++i)
            {
                SCOPED_TRACE(shown[i]->getName().toStdString() + (activated ? ", main window activated" : ""));
                const uint64_t window = WindowManagerSession::WindowOf(*shown[i]);
                const uint64_t below =
                    i + 1 < shown.size() ? WindowManagerSession::WindowOf(*shown[i + 1]) : mainWindow;
                EXPECT_EQ(windowManager.TransientFor(window), below);
                EXPECT_TRUE(windowManager.HasType(window, "_NET_WM_WINDOW_TYPE_DIALOG"));
                EXPECT_TRUE(windowManager.HasState(window, "_NET_WM_STATE_MODAL"));
                EXPECT_GT(windowManager.StackingPosition(window), windowManager.StackingPosition(below));
                EXPECT_GT(windowManager.StackingPosition(window), mainPosition);
                ++dialogsChecked;
            }
        }
    };

    int answer = -1;
    WhileModal(
        [&] { answer = UserDialogs::AskOkCancel(UserDialogs::Icon::Warning, "Unsaved Changes", "Continue?") ? 0 : 1; },
        [&](juce::Component& question)
        {
            ASSERT_TRUE(Managed(question));
            for(int i = 0; i < 3; ++i)
                UserDialogs::ShowWarningAsync("Connection Error", "The instrument went away.");
            ASSERT_TRUE(RunMessageLoopUntil([&] { return Dialogs().size() == 4; }));
            for(auto* dialog : Dialogs())
                ASSERT_TRUE(Managed(*dialog));
            // The alerts dismissed one by one, topmost first, by their buttons.
            for(int left = 3; left > 0; --left)
            {
                SCOPED_TRACE(juce::String(left) + " alerts left");
                checkAboveMainWindow();
                auto* alert = Dialogs().getFirst();
                ASSERT_EQ(alert->getName(), "Connection Error");
                auto* ok = FirstChildOf<juce::TextButton>(*alert);
                ASSERT_NE(ok, nullptr);
                ok->triggerClick();
                ASSERT_TRUE(RunMessageLoopUntil([&] { return Dialogs().size() == left; }));
            }
            checkAboveMainWindow();
            ASSERT_EQ(Dialogs().getFirst(), &question);
            windowManager.PressKey("Return");
            EXPECT_TRUE(RunMessageLoopUntil([&] { return !question.isCurrentlyModal(); }));
        });
    std::printf("dialogs checked above the main window: %d, main window activated %d times\n", dialogsChecked,
                activations);
    EXPECT_EQ(dialogsChecked, 2 * (4 + 3 + 2 + 1));
    EXPECT_EQ(activations, 4);
    EXPECT_EQ(answer, 0);
}

TEST_F(DialogsUnderAWindowManagerTest, AnAlertOverTheProgramsOwnFileChooserAndTheChooserStayReachableWhateverIsClicked)
{
    if(juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a desktop file chooser (zenity or kdialog) is installed: the program's own one is not used";

    const auto screenBounds = [&](juce::Component& window)
    { return window.getLocalBounds() + windowManager.ScreenPosition(WindowManagerSession::WindowOf(window)); };
    // A point inside window, at least 20 pixels in from its edges, that none of the others nor their frames cover:
    // the first of a grid of points 20 pixels apart, from the left edge.
    const auto uncoveredPoint = [&](juce::Component& window, std::initializer_list<juce::Component*> others)
    {
        const auto bounds = screenBounds(window).reduced(20);
        for(int x = bounds.getX(); x <= bounds.getRight(); x += 20)
            for(int y = bounds.getY(); y <= bounds.getBottom(); y += 20)
                if(std::none_of(others.begin(), others.end(),
                                [&](juce::Component* other)
                                { return screenBounds(*other).expanded(30).contains(x, y); }))
                    return juce::Point<int>(x, y);
        std::string covering;
        for(auto* other : others)
            covering += " " + other->getName().toStdString() + " at " + screenBounds(*other).toString().toStdString();
        ADD_FAILURE() << window.getName() << " at " << screenBounds(window).toString() << " is covered everywhere by"
                      << covering;
        return bounds.getCentre();
    };

    // The main window large enough to be clicked beside the dialogs wherever they are centred: the framework may
    // have read the screen's work area before the window manager set it, and fitted the window into nothing.
    application->mainWindow->setBounds(0, 0, 1500, 1100);
    juce::Desktop::getMousePosition(); // a round trip: the new size has reached the server
    ASSERT_TRUE(windowManager.Synchronise());

    juce::Array<juce::File> chosen;
    chosen.add(juce::File()); // until the chooser answers
    int clicks = 0;
    WhileModal(
        [&]
        {
            chosen = UserDialogs::Get().ChooseFiles(UserDialogs::FileChooserMode::OpenFile, "Open Bank",
                                                    folder.GetFolder(), "*.velkbank");
        },
        [&](juce::Component& chooser)
        {
            ASSERT_TRUE(Managed(chooser));
            UserDialogs::ShowWarningAsync("Connection Error", "The instrument went away.");
            ASSERT_TRUE(RunMessageLoopUntil([&] { return Dialogs().size() == 2; }));
            juce::Component* alert = Dialogs()[0];
            ASSERT_EQ(alert->getName(), "Connection Error");
            ASSERT_TRUE(Managed(*alert));
            const uint64_t chooserWindow = WindowManagerSession::WindowOf(chooser);
            const uint64_t alertWindow = WindowManagerSession::WindowOf(*alert);
            EXPECT_EQ(windowManager.TransientFor(chooserWindow), mainWindow);
            EXPECT_EQ(windowManager.TransientFor(alertWindow), chooserWindow);

            const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
            const auto reachable = [&](const char* clicked)
            {
                // Where a click of the user meets each dialog now: beside the other, and the alert's title.
                const auto alertPoint = screenBounds(*alert).getTopLeft() + juce::Point<int>(alert->getWidth() / 2, 8);
                const auto chooserPoint = uncoveredPoint(chooser, {alert});
                EXPECT_TRUE(windowManager.IsTopmostAt(alertWindow, alertPoint)) << "the alert, after " << clicked;
                EXPECT_TRUE(windowManager.IsTopmostAt(chooserWindow, chooserPoint)) << "the chooser, after " << clicked;
            };
            // A real click; returns once the program has handled it and the window manager all it was asked.
            const auto click = [&](juce::Point<int> point)
            {
                const auto before = mouse.getLastMouseDownTime();
                windowManager.Click(point);
                ASSERT_TRUE(RunMessageLoopUntil([&] { return mouse.getLastMouseDownTime() != before; }));
                juce::Desktop::getMousePosition(); // a round trip: what the program asked has reached the server
                ASSERT_TRUE(windowManager.Synchronise());
                ++clicks;
            };
            reachable("nothing");
            for(int round = 0; round < 2; ++round)
            {
                click(uncoveredPoint(chooser, {alert}));
                reachable("a click into the chooser beside the alert");
                click(uncoveredPoint(*application->mainWindow, {&chooser, alert}));
                reachable("a click on the main window");
                click(screenBounds(*alert).getTopLeft() + juce::Point<int>(alert->getWidth() / 2, 8));
                reachable("a click on the alert");
            }

            // Both closed by the mouse alone.
            auto* ok = FindButton(*alert, "OK");
            ASSERT_NE(ok, nullptr);
            juce::Component::SafePointer<juce::Component> closing(alert);
            click(OnScreen(*alert, *ok, ok->getLocalBounds().getCentre()));
            ASSERT_TRUE(RunMessageLoopUntil([&] { return Dialogs().size() == 1 && closing == nullptr; }));
            juce::Desktop::getMousePosition(); // a round trip: the alert's window is gone from the server
            ASSERT_TRUE(windowManager.Synchronise());
            auto* cancel = FindButton(chooser, "Cancel");
            ASSERT_NE(cancel, nullptr);
            click(OnScreen(chooser, *cancel, cancel->getLocalBounds().getCentre()));
            EXPECT_TRUE(RunMessageLoopUntil([&] { return !chooser.isCurrentlyModal(); }));
        });
    EXPECT_EQ(clicks, 8);
    EXPECT_TRUE(chosen.isEmpty()) << "the chooser was not cancelled";
}

// The program's own chooser asks before it overwrites a file: the question is a dialog of the chooser, above it,
// where the program put it, and a click on its Cancel closes it. The window manager is held still while the program
// shows the question, as a busy one is, and then frames it at an earlier size with its buttons cut off, as a busy
// one does that handles a request for the size before the program's last layout after the others: the request is
// the test's, queued behind the program's, and the window manager cannot tell it from one of the program's.
TEST_F(DialogsUnderAWindowManagerTest, TheOwnChoosersQuestionBeforeOverwritingIsADialogOfTheChooser)
{
    if(juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a desktop file chooser (zenity or kdialog) is installed: the program's own one is not used";
    const juce::File existing = folder.GetFile("drums.velkbank");
    ASSERT_TRUE(existing.replaceWithText("a bank"));

    constexpr int rounds = 4;
    int cancelled = 0;
    int movedElsewhere = 0; // looks at the question that found it elsewhere than the program put it
    juce::Array<juce::File> chosen;
    chosen.add(juce::File()); // until the chooser answers
    WhileModal(
        [&]
        {
            chosen = UserDialogs::Get().ChooseFiles(UserDialogs::FileChooserMode::SaveFile, "Save Bank", existing,
                                                    "*.velkbank");
        },
        [&](juce::Component& chooser)
        {
            ASSERT_TRUE(Managed(chooser));
            for(int round = 1; round <= rounds; ++round)
            {
                SCOPED_TRACE("round " + std::to_string(round));
                auto* save = FindButton(chooser, "Save");
                ASSERT_NE(save, nullptr);
                windowManager.Click(OnScreen(chooser, *save, save->getLocalBounds().getCentre()));
                // Once the window manager has passed the press on to the program, it is held until the program
                // has shown the question: the question's requests wait for it, and its bounds are still the
                // program's own.
                ASSERT_TRUE(windowManager.Synchronise());
                ASSERT_TRUE(windowManager.Pause());
                const bool asked = RunMessageLoopUntil([&] { return Dialogs().size() == 2; });
                const juce::Rectangle<int> askedBounds = asked ? Dialogs()[0]->getBounds() : juce::Rectangle<int>();
                const uint64_t questionWindow = asked ? WindowManagerSession::WindowOf(*Dialogs()[0]) : 0;
                // The question is painted once now, as a program does at once while its window manager is slow: the
                // framework asks for the window's bounds once more at its first paint, which would otherwise undo
                // the stale request whenever that paint came after it. A round trip on the program's connection
                // then puts all its requests for the question before the stale one, of which the program reads
                // nothing until its loop runs again.
                if(asked)
                {
                    Dialogs()[0]->repaint();
                    if(auto* peer = Dialogs()[0]->getPeer())
                        peer->performAnyPendingRepaintsNow();
                }
                juce::Desktop::getMousePosition();
                const auto stale = askedBounds.withHeight(askedBounds.getHeight() / 2);
                if(questionWindow != 0)
                    windowManager.RequestBounds(questionWindow, stale);
                windowManager.Resume();
                ASSERT_TRUE(asked && questionWindow != 0) << "the question was not shown";
                ASSERT_TRUE(windowManager.Synchronise());
                const auto framed = windowManager.ScreenBounds(questionWindow);
                std::printf("round %d: the program put the question at %s, the window manager framed it at %s\n", round,
                            askedBounds.toString().toRawUTF8(), framed.toString().toRawUTF8());
                ASSERT_EQ(framed.getHeight(), stale.getHeight()) << "the question was not framed at the stale size";
                juce::Component::SafePointer<juce::Component> question(Dialogs()[0]);
                EXPECT_EQ(question->getName(), "File already exists");
                ASSERT_TRUE(Managed(*question));
                EXPECT_EQ(windowManager.TransientFor(questionWindow), WindowManagerSession::WindowOf(chooser));
                EXPECT_TRUE(windowManager.HasType(questionWindow, "_NET_WM_WINDOW_TYPE_DIALOG"));
                EXPECT_TRUE(windowManager.HasState(questionWindow, "_NET_WM_STATE_MODAL"));

                // Until neither the program nor the window manager has anything left to do with the question: the
                // program has read every event the server sent it (a round trip on its connection, then its loop,
                // which the waker keeps reading), the window manager has handled every request, and the bounds
                // stayed the same meanwhile.
                const auto settled = [&]
                {
                    for(int cycle = 0; cycle < 50 && question != nullptr; ++cycle)
                    {
                        const auto before = windowManager.ScreenBounds(questionWindow);
                        juce::Desktop::getMousePosition();
                        Testing::RunPendingMessages();
                        if(!windowManager.Synchronise() || question == nullptr)
                            return false;
                        if(before != askedBounds)
                            ++movedElsewhere;
                        if(windowManager.ScreenBounds(questionWindow) == before && question->getBounds() == before)
                            return true;
                    }
                    return false;
                };
                // The question stands where the program put it, on the screen and in the program's eyes.
                ASSERT_TRUE(settled() && question->getBounds() == askedBounds)
                    << "the question was put at " << askedBounds.toString() << " and stands at "
                    << windowManager.ScreenBounds(questionWindow).toString() << " on the screen, at "
                    << (question != nullptr ? question->getBounds().toString() : juce::String("(gone)"))
                    << " for the program";

                // Cancel keeps the file and the chooser.
                auto* cancel = FindButton(*question, "Cancel");
                ASSERT_NE(cancel, nullptr);
                const juce::Point<int> clickedAt = OnScreen(*question, *cancel, cancel->getLocalBounds().getCentre());
                EXPECT_TRUE(windowManager.IsTopmostAt(questionWindow, clickedAt)) << "Cancel is covered";
                const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
                const auto pressedBefore = mouse.getLastMouseDownTime();
                // The components the press and release reached, and the windows in the program's order, topmost
                // first.
                struct Reached : juce::MouseListener
                {
                    Reached() { juce::Desktop::getInstance().addGlobalMouseListener(this); }
                    ~Reached() override { juce::Desktop::getInstance().removeGlobalMouseListener(this); }
                    void mouseDown(const juce::MouseEvent& event) override { Note("press", event); }
                    void mouseUp(const juce::MouseEvent& event) override { Note("release", event); }
                    void Note(const char* what, const juce::MouseEvent& event)
                    {
                        names << what << " on '" << event.eventComponent->getName() << "' in '"
                              << event.eventComponent->getTopLevelComponent()->getName() << "'; ";
                    }
                    juce::String names;
                } reached;
                const auto windowOrder = []
                {
                    juce::String order;
                    auto& desktop = juce::Desktop::getInstance();
                    for(int i = desktop.getNumComponents(); --i >= 0;)
                        order << "'" << desktop.getComponent(i)->getName() << "' ";
                    return order;
                };
                windowManager.Click(clickedAt);
                // What the click met, should it not close the question: where the button is now, and who is modal.
                ASSERT_TRUE(RunMessageLoopUntil([&] { return Dialogs().size() == 1 && question == nullptr; }))
                    << "clicked at " << clickedAt.toString() << "; the button is now at "
                    << (question != nullptr
                            ? OnScreen(*question, *cancel, cancel->getLocalBounds().getCentre()).toString()
                            : juce::String("(gone)"))
                    << ", the pointer at " << juce::Desktop::getMousePosition().toString() << ", the question "
                    << (question != nullptr && question->isCurrentlyModal() ? "modal" : "not modal") << ", focused "
                    << (question != nullptr && windowManager.HasInputFocus(questionWindow) ? "yes" : "no")
                    << ", the press " << (mouse.getLastMouseDownTime() != pressedBefore ? "reached" : "never reached")
                    << " the program; " << reached.names << "windows " << windowOrder();
                ++cancelled;
                EXPECT_EQ(existing.loadFileAsString(), "a bank");
            }
            // The chooser is cancelled in turn.
            chooser.exitModalState(0);
        });
    std::printf("looks that found a question elsewhere than the program put it: %d in %d rounds\n", movedElsewhere,
                rounds);
    EXPECT_EQ(cancelled, rounds);
    EXPECT_TRUE(chosen.isEmpty()) << "the chooser was not cancelled";
    EXPECT_EQ(existing.loadFileAsString(), "a bank");
}

TEST_F(DialogsUnderAWindowManagerTest, ATextQuestionGivesItsBoxTheFocusAndLeavesTheWarningIconWhole)
{
    UserDialogs::TextInput input;
    int answer = -1;
    WhileModal(
        [&]
        {
            answer = UserDialogs::Get().AskForText({UserDialogs::Icon::Warning,
                                                    "Bank Name",
                                                    "Please enter a bank name before saving",
                                                    {"OK", "Cancel"},
                                                    {}},
                                                   input);
        },
        [&](juce::Component& modal)
        {
            ASSERT_TRUE(Managed(modal));
            auto* box = FirstChildOf<juce::TextEditor>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(RunMessageLoopUntil([&] { return box->hasKeyboardFocus(false); }))
                << "the box did not take the focus";
            windowManager.PressKey("a");
            windowManager.PressKey("b");
            EXPECT_TRUE(RunMessageLoopUntil([&] { return box->getText() == "ab"; })) << box->getText();

            // The framework draws the warning triangle from (-13, -13) to (117, 117): its part in the window.
            const juce::Rectangle<int> icon(0, 0, 117, 117);
            EXPECT_FALSE(box->getBounds().intersects(icon)) << box->getBounds().toString();
            EXPECT_TRUE(modal.getLocalBounds().contains(box->getBounds()));
            const juce::Image withBox = ScreenPixels(modal);
            box->setVisible(false);
            modal.repaint();
            const juce::Image withoutBox = ScreenPixels(modal);
            box->setVisible(true);
            int differing = 0;
            for(int y = 0; y < icon.getBottom(); ++y)
                for(int x = 0; x < icon.getRight(); ++x)
                    differing += withBox.getPixelAt(x, y) != withoutBox.getPixelAt(x, y) ? 1 : 0;
            EXPECT_EQ(differing, 0) << "icon pixels covered by the box";

            windowManager.PressKey("Return");
            EXPECT_TRUE(RunMessageLoopUntil([&] { return !modal.isCurrentlyModal(); }));
        });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(input.text, "ab");
}

/** The framework's alerts and questions, with file choosers answered from a queue. */
class FrameworkAlertsScriptedChoosers : public UserDialogs::Handler
{
public:
    FrameworkAlertsScriptedChoosers()
    {
        UserDialogs::SetHandler(nullptr);
        framework = &UserDialogs::Get();
        UserDialogs::SetHandler(this);
    }
    ~FrameworkAlertsScriptedChoosers() override { UserDialogs::SetHandler(nullptr); }

    void ShowMessage(const UserDialogs::Request& request) override
    {
        titles.add(request.title);
        texts.add(request.title + ": " + request.message);
        Framework([&](UserDialogs::Handler& framework) { framework.ShowMessage(request); });
    }

    void ShowMessageAsync(const UserDialogs::Request& request, std::function<void()> onClosed) override
    {
        titles.add(request.title);
        texts.add(request.title + ": " + request.message);
        Framework([&](UserDialogs::Handler& framework) { framework.ShowMessageAsync(request, onClosed); });
    }

    int Ask(const UserDialogs::Request& request) override
    {
        titles.add(request.title);
        texts.add(request.title + ": " + request.message);
        int answer = 0;
        Framework([&](UserDialogs::Handler& framework) { answer = framework.Ask(request); });
        return answer;
    }

    int AskForText(const UserDialogs::Request& request, UserDialogs::TextInput& input) override
    {
        titles.add(request.title);
        texts.add(request.title + ": " + request.message);
        int answer = 0;
        Framework([&](UserDialogs::Handler& framework) { answer = framework.AskForText(request, input); });
        return answer;
    }

    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode, const juce::String& title, const juce::File&,
                                        const juce::String&) override
    {
        titles.add(title);
        if(files.empty())
            return {};
        const juce::File file = files.front();
        files.pop_front();
        return {file};
    }

    std::deque<juce::File> files;
    juce::StringArray titles; // of every dialog and chooser, in order
    juce::StringArray texts;  // "title: message" of every dialog, in order

private:
    // The framework's dialogs; this handler stays installed meanwhile, so that dialogs opened while one waits
    // are recorded too.
    void Framework(const std::function<void(UserDialogs::Handler&)>& call) { call(*framework); }

    UserDialogs::Handler* framework = nullptr;
};

TEST_F(DialogsUnderAWindowManagerTest, ABankWithoutANameIsSavedWhileTheConnectionOverlayCoversTheEditor)
{
    FrameworkAlertsScriptedChoosers dialogs;
    auto* main = application->GetMainClientWindowComponent();
    ASSERT_NE(main, nullptr);
    main->SetMode(QuarvelMainComponent::BankMode);
    auto& editor = *main->GetBankEditor();

    // A bank of one multisample, then the instrument goes away.
    const juce::File audio = folder.GetFile("Tone.wav");
    ASSERT_TRUE(Testing::WriteAudioFile(audio, {}));
    juce::UndoManager undo;
    MultiSample multisample(&undo);
    multisample.name = "Tone";
    KeyZone::Ptr zone = multisample.CreateKeyZone();
    ASSERT_TRUE(zone->sample->ReadFromAudioFile(audio, true, false));
    multisample.AddKeyZone(zone);
    const juce::File multisampleFile = folder.GetFile("Tone.velkmultisample");
    ASSERT_TRUE(multisample.WriteToFile(application->context.get(), multisampleFile.getFullPathName()));
    editor.filesDropped({multisampleFile.getFullPathName()}, 0, 0);
    ASSERT_EQ(editor.GetBankMultiSamples().size(), 1);
    main->HandleDisconnected();
    auto& overlay = main->GetConnectionComponent();
    ASSERT_TRUE(overlay.isVisible());
    ASSERT_TRUE(overlay.getBounds().contains(editor.getBounds()));

    // The alert takes the name: typed into its box with the keyboard, or cancelled with Escape.
    const auto saveTyping = [&](const std::vector<const char*>& keys)
    {
        WhileModal([&] { editor.perform(juce::ApplicationCommandTarget::InvocationInfo(CommandId::SaveBank)); },
                   [&](juce::Component& modal)
                   {
                       ASSERT_TRUE(Managed(modal));
                       EXPECT_EQ(modal.getName(), "Bank Name");
                       auto* box = FirstChildOf<juce::TextEditor>(modal);
                       ASSERT_NE(box, nullptr);
                       // The box takes the focus without a click into it.
                       ASSERT_TRUE(RunMessageLoopUntil([&] { return box->hasKeyboardFocus(true); }));
                       for(const char* key : keys)
                           windowManager.PressKey(key);
                       EXPECT_TRUE(RunMessageLoopUntil([&] { return !modal.isCurrentlyModal(); }));
                   });
    };
    const juce::File bankFile = folder.GetFile("drums.velkbank");
    dialogs.files.push_back(bankFile);

    saveTyping({"d", "r", "Escape"});
    EXPECT_EQ(dialogs.titles, juce::StringArray({"Bank Name"}));
    EXPECT_EQ(editor.GetBankName(), "");
    EXPECT_TRUE(editor.bankChanged);
    EXPECT_FALSE(bankFile.exists());

    saveTyping({"d", "r", "u", "m", "s", "Return"});
    EXPECT_EQ(dialogs.titles, juce::StringArray({"Bank Name", "Bank Name", "Select File Name for Bank"}));
    EXPECT_EQ(editor.GetBankName(), "drums");
    EXPECT_EQ(editor.GetMetaData().nameField.getText(), "drums");
    EXPECT_EQ(editor.GetBankPath(), bankFile.getFullPathName());
    EXPECT_FALSE(editor.bankChanged);
    const auto saved = Testing::ReadBankFile(bankFile);
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(saved.bank.name(), "drums");
    EXPECT_EQ(saved.bank.multisample_file_path_size(), 1);
    // The overlay still covers the editor; the name is one undo step of the bank.
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(editor.GetUndoManager().getUndoDescription(), "Change Name");
}
} // namespace
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
/** Runs steps one after another from the message loop, including the modal loops of dialogs the steps open: a step
    returns false until it is done and is called again 10 ms later. A step never blocks. Each step has a minute from
    the end of the one before, room that a machine busy with other work may need: only a step that is stuck fails. */
class StepScript : public juce::Timer
{
public:
    struct Step
    {
        const char* name;
        std::function<bool()> run;
    };

    explicit StepScript(std::vector<Step> steps) : steps(std::move(steps)) { startTimer(10); }
    ~StepScript() override { stopTimer(); }

    bool Done() const { return next == steps.size(); }
    // Whether a step got stuck and the script gave up.
    bool GaveUp() const { return gaveUp; }
    // The step that did not finish; empty when all did.
    juce::String Stuck() const { return Done() ? juce::String() : juce::String(steps[next].name); }

    void timerCallback() override
    {
        if(running || Done())
            return;
        if(juce::Time::getMillisecondCounter() > deadline)
        {
            // Stuck: every dialog is closed, topmost first, so that the loops below return.
            stopTimer();
            gaveUp = true;
            ADD_FAILURE() << "step \"" << steps[next].name << "\" did not finish";
            while(auto* modal = juce::Component::getCurrentlyModalComponent())
                modal->exitModalState(0);
            return;
        }
        running = true;
        if(steps[next].run())
        {
            if(juce::SystemStats::getEnvironmentVariable("QUARVEL_TRACE_STEPS", {}).isNotEmpty())
                std::printf("step done: %s\n", steps[next].name);
            ++next;
            deadline = juce::Time::getMillisecondCounter() + stepMilliseconds;
        }
        running = false;
        if(Done())
            stopTimer();
    }

private:
    std::vector<Step> steps;
    size_t next = 0;
    bool running = false;
    bool gaveUp = false;
    static constexpr juce::uint32 stepMilliseconds = 60000;
    juce::uint32 deadline = juce::Time::getMillisecondCounter() + stepMilliseconds;
};

/** The application under the window manager with a bank that is not saved, and instruments advertised on loopback
    that refuse the connection: every advertisement the application connects to ends in a "Connection Error". */
class DialogsOverAQuitQuestionTest : public DialogsUnderAWindowManagerTest
{
protected:
    void SetUp() override
    {
        VelkProtocolMessage::ClientIdentifyServerResponse identity;
        identity.set_result(VelkProtocolMessage::RESULT_OK);
        identity.set_api_name(PXWConstants::OrvaneApiName);
        identity.set_api_version(1);
        identity.set_product_name("Corvelle");
        instrument.SetIdentifyResponse(identity);
        VelkProtocolMessage::ClientAddResponse refused;
        refused.set_result(VelkProtocolMessage::RESULT_OK);
        refused.set_rejection_reason("Too many clients");
        instrument.SetAddResponse(refused);

        ASSERT_NO_FATAL_FAILURE(DialogsUnderAWindowManagerTest::SetUp());
        application->devicePort = instrument.Port();
        auto* main = application->GetMainClientWindowComponent();
        main->SetMode(QuarvelMainComponent::BankMode);
        main->GetBankEditor()->bankChanged = true;
        ASSERT_TRUE(windowManager.Activate(mainWindow));
    }

    // Whether the dialog's window has the X input focus, so that a key pressed now reaches it. Asked over the
    // test's own connection: a round trip on the program's would read ahead the events of the keys pressed next.
    bool TakesKeys(juce::Component* dialog)
    {
        return dialog != nullptr && dialog->getPeer() != nullptr &&
               windowManager.HasInputFocus(WindowManagerSession::WindowOf(*dialog));
    }

    // The dialog the window manager shows above the others.
    juce::Component* TopmostOnScreen()
    {
        juce::Component* top = nullptr;
        int topPosition = -1;
        for(auto* dialog : Dialogs())
        {
            const int position = windowManager.StackingPosition(WindowManagerSession::WindowOf(*dialog));
            if(position > topPosition)
            {
                top = dialog;
                topPosition = position;
            }
        }
        return top;
    }

    // A real click on the dialog's button of that text.
    void Click(juce::Component& dialog, const juce::String& text)
    {
        for(auto* child : dialog.getChildren())
            if(auto* button = dynamic_cast<juce::TextButton*>(child);
               button != nullptr && button->getButtonText() == text)
            {
                windowManager.Click(OnScreen(dialog, *button, button->getLocalBounds().getCentre()));
                return;
            }
        ADD_FAILURE() << "no button " << text << " in " << dialog.getName();
    }

    // Steps: Ctrl+Q and the question; then an advertisement of the host's instrument and its alert.
    StepScript::Step QuestionShown()
    {
        return {"quit question shown", [this]
                {
                    question = Dialogs().size() == 1 ? Dialogs()[0] : nullptr;
                    return question != nullptr && question->getName() == "Unsaved Changes" && Managed(*question);
                }};
    }

    void Advertise(const std::string& name, const std::string& hostName)
    {
        for(const auto& advertised : advertisedNames)
            network.Withdraw(advertised);
        advertisedNames = {name};
        EXPECT_TRUE(network.AnnounceResolved(name, hostName));
    }

    std::vector<StepScript::Step> AlertFor(const std::string& name, const std::string& hostName, int dialogs)
    {
        return {{"advertisement",
                 [this, name, hostName]
                 {
                     Advertise(name, hostName);
                     return true;
                 }},
                {"connection error shown", [this, dialogs] {
                     return Dialogs().size() == dialogs && Dialogs()[0]->getName() == "Connection Error" &&
                            Managed(*Dialogs()[0]);
                 }}};
    }

    // Whether a dialog's window is gone from the screen, as the window manager sees it (a click then reaches what
    // lay below it).
    bool Hidden(const juce::Component::SafePointer<juce::Component>& dialog)
    {
        if(dialog != nullptr && dialog->isVisible())
            return false;
        juce::Desktop::getMousePosition(); // a round trip: the unmapping has reached the server
        return windowManager.Synchronise();
    }

    // Presses Ctrl+Q on the main window and runs steps in the loops of the dialogs that follow.
    void QuitWith(std::vector<StepScript::Step> steps)
    {
        StepScript script(std::move(steps));
        windowManager.PressKeyWith("Control_L", "q");
        // The script bounds each of its steps; this bound only ends a script whose timer no longer runs.
        Testing::RunMessageLoopUntil([&] { return script.Done() || script.GaveUp(); }, 600000);
        EXPECT_TRUE(script.Done()) << script.Stuck();
    }

    static std::vector<StepScript::Step> Join(std::initializer_list<std::vector<StepScript::Step>> parts)
    {
        std::vector<StepScript::Step> steps;
        for(const auto& part : parts)
            steps.insert(steps.end(), part.begin(), part.end());
        return steps;
    }

    zmq::context_t instrumentContext;
    TestInstrument::Instrument instrument{instrumentContext};
    Testing::FakeServiceNetwork network;
    std::vector<std::string> advertisedNames;
    juce::Component* question = nullptr;
};

TEST_F(DialogsOverAQuitQuestionTest, TheDialogThatTakesTheInputStaysOnTopWhenTheAlertAboveItCloses)
{
    juce::Component::SafePointer<juce::Component> firstAlert;
    juce::Component::SafePointer<juce::Component> closing;
    QuitWith(Join({{QuestionShown()},
                   AlertFor("Velk Corvelle 1", "127.0.0.1", 2),
                   {{"first alert",
                     [&]
                     {
                         firstAlert = Dialogs()[0];
                         return true;
                     }}},
                   AlertFor("Velk Corvelle 2", "localhost", 3),
                   {{"OK on the top alert",
                     [&]
                     {
                         closing = Dialogs()[0];
                         Click(*Dialogs()[0], "Ok");
                         return true;
                     }},
                    {"top alert closed", [&] { return Dialogs().size() == 2 && Hidden(closing); }},
                    {"the first alert on top and clicked",
                     [&]
                     {
                         EXPECT_EQ(Dialogs()[0], firstAlert.getComponent());
                         auto* top = TopmostOnScreen();
                         EXPECT_EQ(top, firstAlert.getComponent()) << "on top: " << top->getName();
                         Click(*top, top == question ? "Cancel" : "Ok");
                         return true;
                     }},
                    {"first alert closed", [&] { return Dialogs().size() == 1 && Hidden(firstAlert); }},
                    {"the question on top and cancelled",
                     [&]
                     {
                         EXPECT_EQ(TopmostOnScreen(), question);
                         Click(*question, "Cancel");
                         return true;
                     }},
                    {"question closed", [&] { return Dialogs().isEmpty(); }}}}));
    // Cancel keeps the application and the bank.
    EXPECT_TRUE(application->GetMainClientWindowComponent()->GetBankEditor()->bankChanged);
    EXPECT_NE(application->mainWindow, nullptr);
}

TEST_F(DialogsOverAQuitQuestionTest, AnotherFailureOfTheSameInstrumentAddsNoSecondConnectionError)
{
    FrameworkAlertsScriptedChoosers dialogs;
    // The alert a key closes. The window below takes the keys once the alert's window is gone and the window
    // manager has handled that: until then it may still move the focus.
    juce::Component::SafePointer<juce::Component> closing;
    const auto pressOnTop = [&](const char* key)
    {
        closing = Dialogs()[0];
        windowManager.PressKey(key);
    };
    const auto closedAndBelowTakesKeys = [&](int left)
    { return Dialogs().size() == left && Hidden(closing) && TakesKeys(Dialogs()[0]); };
    QuitWith(Join({{QuestionShown()},
                   AlertFor("Velk Corvelle 1", "127.0.0.1", 2),
                   {{"advertised again",
                     [&]
                     {
                         Advertise("Velk Corvelle 1", "127.0.0.1");
                         return true;
                     }},
                    // The second attempt has ended once the instrument refused it and the loop runs again; its
                    // failure is handled before anything the next advertisement brings.
                    {"second attempt refused", [&] { return instrument.CountRequests("ClientService", "Add") == 2; }}},
                   AlertFor("Velk Corvelle 2", "localhost", 3),
                   {{"the top alert takes the keys", [&] { return TakesKeys(Dialogs()[0]); }},
                    {"the alerts shown",
                     [&]
                     {
                         EXPECT_EQ(dialogs.texts.joinIntoString("\n--\n").toStdString(),
                                   "Unsaved Changes: Any unsaved changes in Bank will be lost. Continue?\n--\n"
                                   "Connection Error: Unable to connect to the device\n\n"
                                   "127.0.0.1 responded with:\n'Too many clients'\n--\n"
                                   "Connection Error: Unable to connect to the device\n\n"
                                   "localhost responded with:\n'Too many clients'");
                         pressOnTop("Return");
                         return true;
                     }},
                    {"second alert closed", [&] { return closedAndBelowTakesKeys(2); }},
                    {"first alert closed",
                     [&]
                     {
                         pressOnTop("Return");
                         return true;
                     }},
                    {"only the question left", [&] { return closedAndBelowTakesKeys(1); }},
                    {"the failed instrument advertised again",
                     [&]
                     {
                         // With its alert closed, the next failure of the same instrument is reported again.
                         Advertise("Velk Corvelle 1", "127.0.0.1");
                         return true;
                     }},
                    {"its alert shown again",
                     [&] {
                         return Dialogs().size() == 2 && Dialogs()[0]->getName() == "Connection Error" &&
                                TakesKeys(Dialogs()[0]);
                     }},
                    {"closed",
                     [&]
                     {
                         pressOnTop("Return");
                         return true;
                     }},
                    {"only the question left again", [&] { return closedAndBelowTakesKeys(1); }},
                    {"question cancelled",
                     [&]
                     {
                         windowManager.PressKey("Escape");
                         return true;
                     }},
                    {"question closed", [&] { return Dialogs().isEmpty(); }}}}));
    EXPECT_EQ(instrument.CountRequests("ClientService", "Add"), 4);
}

/** Ctrl+C in the terminal while the question and its "Connection Error" alerts are open, at a moment relative to
    the second alert: some time after it shows, or some time after its advertisement, before it may show. The
    signal is sent to the whole process from another thread, as a terminal sends it. */
struct InterruptMoment
{
    const char* name;
    bool afterSecondAlertShown; // else after its advertisement
    int delayMs;
};

void PrintTo(const InterruptMoment& moment, std::ostream* out)
{
    *out << moment.name;
}

/** SIGINT blocked in the test's thread before the fixture starts threads of its own (the test instrument's), as
    the program has it blocked before it starts any: then only the application's signal thread takes it. */
class InterruptBlockedFromTheStart
{
protected:
    InterruptBlockedFromTheStart()
    {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_BLOCK, &interrupt, &previousMask);
    }
    ~InterruptBlockedFromTheStart() { pthread_sigmask(SIG_SETMASK, &previousMask, nullptr); }

private:
    sigset_t previousMask;
};

/** The application under the window manager, SIGINT blocked from the start as in the program. */
class InterruptedDialogsTest : private InterruptBlockedFromTheStart, public DialogsUnderAWindowManagerTest
{
protected:
    // Shows a message that does not wait for the user; the message once the window manager shows it.
    juce::Component::SafePointer<juce::Component> ShowMessageThatDoesNotWait()
    {
        UserDialogs::ShowWarningAsync("Send Error", "Error installing current user bank");
        juce::Component::SafePointer<juce::Component> alert;
        EXPECT_TRUE(RunMessageLoopUntil(
            [&]
            {
                alert = juce::Component::getCurrentlyModalComponent();
                return alert != nullptr && Managed(*alert);
            }));
        return alert;
    }
};

// The framework deletes a message left open after the application and its own timers, which the deletion still
// uses: Ctrl+C closes it first.
TEST_F(InterruptedDialogsTest, CtrlCClosesAMessageThatDoesNotWaitBeforeTheProgramQuits)
{
    const auto alert = ShowMessageThatDoesNotWait();
    ASSERT_NE(alert, nullptr);
    ::kill(::getpid(), SIGINT);
    EXPECT_TRUE(RunMessageLoopUntil([&] { return alert == nullptr; }, 5000));
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

// Quit in another way (a dialog's Quit button, the session ending) with such a message open: shutdown deletes it.
TEST_F(InterruptedDialogsTest, ShutdownDeletesAMessageThatDoesNotWait)
{
    const auto alert = ShowMessageThatDoesNotWait();
    ASSERT_NE(alert, nullptr);
    juce::JUCEApplicationBase::quit();
    ShutDownApplication();
    EXPECT_EQ(alert, nullptr);
}

class InterruptedQuitQuestionTest : private InterruptBlockedFromTheStart,
                                    public DialogsOverAQuitQuestionTest,
                                    public ::testing::WithParamInterface<InterruptMoment>
{
protected:
    void TearDown() override
    {
        StopInterrupter();
        DialogsOverAQuitQuestionTest::TearDown();
    }

    // Counts the dialog's end in closed: it runs only when the dialog's loop ends because the dialog was closed.
    void Watch(juce::Component& dialog)
    {
        ++watched;
        juce::ModalComponentManager::getInstance()->attachCallback(
            &dialog, juce::ModalCallbackFunction::create([this](int) { ++closed; }));
    }

    // Sends SIGINT to this process from another thread after delayMs. Should the dialogs' loops not have returned
    // 5 s later, it closes the dialogs, so that the test ends and fails.
    void InterruptAfter(int delayMs)
    {
        interrupter = std::thread(
            [this, delayMs]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                ::kill(::getpid(), SIGINT);
                std::unique_lock<std::mutex> lock(mutex);
                if(!returned.wait_for(lock, std::chrono::seconds(5), [this] { return loopsReturned; }))
                    juce::MessageManager::callAsync(
                        []
                        {
                            while(auto* dialog = juce::Component::getCurrentlyModalComponent())
                                dialog->exitModalState(0);
                        });
            });
    }

    void StopInterrupter()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            loopsReturned = true;
        }
        returned.notify_all();
        if(interrupter.joinable())
            interrupter.join();
    }

    std::thread interrupter;
    std::mutex mutex;
    std::condition_variable returned;
    bool loopsReturned = false; // guarded by mutex
    int watched = 0;
    int closed = 0;
};

TEST_P(InterruptedQuitQuestionTest, ClosesEveryDialogInOrderAndQuitsWithoutSavingTheBank)
{
    const auto moment = GetParam();
    std::vector<StepScript::Step> interrupt;
    if(moment.afterSecondAlertShown)
        interrupt = {{"advertisement",
                      [this]
                      {
                          Advertise("Velk Corvelle 2", "localhost");
                          return true;
                      }},
                     {"second alert shown and interrupted", [&]
                      {
                          if(Dialogs().size() != 3 || Dialogs()[0]->getName() != "Connection Error")
                              return false;
                          Watch(*Dialogs()[0]);
                          InterruptAfter(moment.delayMs);
                          return true;
                      }}};
    else
        interrupt = {{"advertisement and interrupt", [&]
                      {
                          Advertise("Velk Corvelle 2", "localhost");
                          InterruptAfter(moment.delayMs);
                          return true;
                      }}};
    QuitWith(Join({{QuestionShown()},
                   {{"question watched",
                     [this]
                     {
                         Watch(*question);
                         return true;
                     }}},
                   AlertFor("Velk Corvelle 1", "127.0.0.1", 2),
                   {{"first alert watched",
                     [this]
                     {
                         Watch(*Dialogs()[0]);
                         return true;
                     }}},
                   interrupt}));
    StopInterrupter();

    // Every loop returned because its dialog was closed, none is left open, and the program quits.
    EXPECT_GE(watched, 2);
    EXPECT_EQ(closed, watched);
    EXPECT_TRUE(Dialogs().isEmpty());
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    // The question counts as cancelled: the bank stays unsaved, nothing was written in its folder.
    EXPECT_TRUE(application->GetMainClientWindowComponent()->GetBankEditor()->bankChanged);
    EXPECT_EQ(folder.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    ShutDownApplication();
    EXPECT_EQ(application->mainWindow, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptedQuitQuestionTest,
                         ::testing::Values(InterruptMoment{"AsTheSecondAlertShows", true, 0},
                                           InterruptMoment{"SecondAlertShown3ms", true, 3},
                                           InterruptMoment{"SecondAlertShown11ms", true, 11},
                                           InterruptMoment{"SecondAlertShown40ms", true, 40},
                                           InterruptMoment{"AsTheSecondInstrumentIsAdvertised", false, 0},
                                           InterruptMoment{"SecondInstrumentAdvertised2ms", false, 2},
                                           InterruptMoment{"SecondInstrumentAdvertised6ms", false, 6},
                                           InterruptMoment{"SecondInstrumentAdvertised15ms", false, 15}),
                         [](const ::testing::TestParamInfo<InterruptMoment>& info)
                         { return std::string(info.param.name); });

// A dialog asked for once the program quits does not open (its loop would return at once, leaving it modal) and
// answers as closed.
TEST_F(DialogsUnderAWindowManagerTest, AQuitWhileTypingInAFieldAsksAndKeepsTheTypedText)
{
    struct Case
    {
        const char* name;
        bool bank;        // the bank's name field, else the multisample's
        bool windowClose; // the window manager's close (Alt+F4), else Ctrl+Q
        const char* typed;
    };
    const Case cases[] = {{"bank name, Ctrl+Q", true, false, "drums"},
                          {"bank name, window close", true, true, "keys"},
                          {"multisample name, Ctrl+Q", false, false, "piano"},
                          {"multisample name, window close", false, true, "organ"}};
    auto* main = application->GetMainClientWindowComponent();
    auto& bank = *main->GetBankEditor();
    auto& multiSample = main->GetMultiSampleEditor()->GetMultiSample();

    // Notes the question once it is shown and answers it. (A field being edited is modal too, until it commits.)
    struct Answerer : juce::Timer
    {
        explicit Answerer(std::function<void(juce::Component&)> answer) : answer(std::move(answer)) { startTimer(10); }
        ~Answerer() override { stopTimer(); }
        void timerCallback() override
        {
            auto* modal = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
            if(modal == nullptr || !modal->isShowing())
                return;
            stopTimer();
            question = modal->getName();
            answer(*modal);
        }
        std::function<void(juce::Component&)> answer;
        juce::String question;
    };
    // A real click on Cancel.
    const auto cancel = [this](juce::Component& question)
    {
        auto* button = FindButton(question, "Cancel");
        if(button == nullptr || !Managed(question))
        {
            ADD_FAILURE() << "the question shows no Cancel button";
            question.exitModalState(0);
            return;
        }
        windowManager.Click(OnScreen(question, *button, button->getLocalBounds().getCentre()));
    };

    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        main->SetMode(c.bank ? QuarvelMainComponent::BankMode : QuarvelMainComponent::MultiSampleMode);
        bank.bankChanged = false;
        multiSample.modified = false;
        juce::Label& field = c.bank ? static_cast<juce::Label&>(bank.GetMetaData().nameField)
                                    : static_cast<juce::Label&>(main->GetMultiSampleEditor()->GetNameEditor());
        ASSERT_TRUE(windowManager.Activate(mainWindow));
        // Opened directly: while no instrument is connected an overlay covers the bank's fields.
        field.showEditor();
        ASSERT_TRUE(RunMessageLoopUntil(
            [&]
            {
                auto* editor = field.getCurrentTextEditor();
                return editor != nullptr && editor->hasKeyboardFocus(true) && windowManager.HasInputFocus(mainWindow);
            }))
            << "the field's editor never took the keys";
        field.getCurrentTextEditor()->selectAll();
        for(const char* key = c.typed; *key != 0; ++key)
            windowManager.PressKey(std::string(1, *key).c_str());
        ASSERT_TRUE(RunMessageLoopUntil(
            [&]
            { return field.getCurrentTextEditor() != nullptr && field.getCurrentTextEditor()->getText() == c.typed; }))
            << "the typed keys did not reach the field";
        // The text is typed and not yet committed: only the field's editor holds it.
        ASSERT_TRUE(field.isBeingEdited());
        ASSERT_FALSE(bank.bankChanged || multiSample.modified);

        Answerer answerer(cancel);
        if(c.windowClose)
            windowManager.PressKeyWith("Alt_L", "F4");
        else
            windowManager.PressKeyWith("Control_L", "q");
        auto* messages = juce::MessageManager::getInstance();
        RunMessageLoopUntil(
            [&]
            {
                return messages->hasStopMessageBeenSent() ||
                       (answerer.question.isNotEmpty() && juce::Component::getCurrentlyModalComponent() == nullptr);
            });
        ASSERT_FALSE(messages->hasStopMessageBeenSent()) << "the program quit without asking";
        EXPECT_EQ(answerer.question, "Unsaved Changes");
        EXPECT_FALSE(field.isBeingEdited());
        if(c.bank)
        {
            EXPECT_TRUE(bank.bankChanged);
            EXPECT_EQ(bank.GetBankName(), c.typed);
        }
        else
        {
            EXPECT_TRUE(multiSample.modified);
            EXPECT_EQ(multiSample.name.get(), c.typed);
        }
    }
}

// The window manager takes Alt+F4 and with it the release of Alt: the program must not hold Alt as pressed once the
// question is answered.
TEST_F(DialogsUnderAWindowManagerTest, AfterTheWindowCloseQuestionIsAnsweredWithEscapeCtrlSSaves)
{
    auto* main = application->GetMainClientWindowComponent();
    main->SetMode(QuarvelMainComponent::BankMode);
    auto& bank = *main->GetBankEditor();
    // A bank saved once, so that Ctrl+S saves it without asking where; its file gone, so that a save shows.
    const juce::File file = folder.GetFolder().getChildFile("Keys.velkbank");
    ASSERT_TRUE(bank.SaveBankFile(file));
    ASSERT_TRUE(file.deleteFile());
    bank.bankChanged = true;
    ASSERT_TRUE(windowManager.Activate(mainWindow));
    ASSERT_TRUE(RunMessageLoopUntil([&] { return windowManager.HasInputFocus(mainWindow); }));
    // The pointer off every window: the pointer entering a window brings the real modifiers with it.
    const auto corner = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea.getTopLeft();
    ASSERT_FALSE(windowManager.FrameBounds(mainWindow).expanded(40).contains(corner))
        << windowManager.FrameBounds(mainWindow).toString();
    windowManager.MovePointer(corner);
    // The framework tells the main window that it is active from a timer, and the window then drops the modifier
    // keys taken as held: Alt is held only once that has happened, or the notice would drop it before the question.
    ASSERT_TRUE(RunMessageLoopUntil([&] { return application->mainWindow->isActiveWindow(); }))
        << "the main window was never told that it is active";

    // The question runs its own loop inside the handling of the window close: the steps run in it.
    // Alt is released only once the question is up with the keys, so that however slowly the program shows it, it
    // has seen Alt pressed and never sees it released.
    // A step that presses the key once the question has the keys and the program holds Alt.
    std::string waitingFor; // what the last look at the question lacked, said should the step not finish
    const auto withAltHeldInTheQuestion = [&](auto press)
    {
        return [&, press]
        {
            auto* question = juce::Component::getCurrentlyModalComponent();
            waitingFor = question == nullptr                        ? "no modal component"
                         : question->getName() != "Unsaved Changes" ? "the modal component is not the question"
                         : !Managed(*question)                      ? "the question is not shown"
                         : !windowManager.HasInputFocus(WindowManagerSession::WindowOf(*question))
                             ? "the question has no input focus"
                         : !juce::ModifierKeys::currentModifiers.isAltDown() ? "the program does not hold Alt"
                                                                             : "";
            if(!waitingFor.empty())
                return false;
            press();
            return true;
        };
    };
    StepScript script({{"Alt+F4",
                        [&]
                        {
                            windowManager.HoldKey("Alt_L");
                            windowManager.PressKey("F4");
                            return true;
                        }},
                       {"the question takes the keys; the release of Alt kept from the program",
                        withAltHeldInTheQuestion([&] { windowManager.ReleaseKeyUnseen("Alt_L"); })},
                       {"the question has the keys again and the program holds Alt; Escape",
                        withAltHeldInTheQuestion([&] { windowManager.PressKey("Escape"); })},
                       {"the question closed and the main window takes the keys", [&] {
                            return juce::Component::getCurrentlyModalComponent() == nullptr &&
                                   windowManager.HasInputFocus(mainWindow);
                        }}});
    RunMessageLoopUntil([&] { return script.Done() || script.GaveUp(); }, 600000);
    ASSERT_TRUE(script.Done()) << script.Stuck() << " (last seen: " << waitingFor << ")";
    ASSERT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_FALSE(juce::ModifierKeys::currentModifiers.isAltDown());

    windowManager.PressKeyWith("Control_L", "s");
    EXPECT_TRUE(RunMessageLoopUntil([&] { return file.existsAsFile() && !bank.bankChanged; })) << "Ctrl+S did not save";
}

TEST_F(DialogsUnderAWindowManagerTest, NoDialogOpensOnceTheProgramQuits)
{
    // Queued ahead of the quit: it runs inside a dialog's loop if one opens.
    auto shown = std::make_shared<juce::Component*>(nullptr);
    juce::MessageManager::callAsync([shown] { *shown = juce::Component::getCurrentlyModalComponent(); });
    juce::JUCEApplicationBase::quit();
    UserDialogs::Get().ShowMessage({UserDialogs::Icon::Warning, "Connection Error", "Unable to connect", {"Ok"}, {}});
    EXPECT_FALSE(UserDialogs::AskOkCancel(UserDialogs::Icon::Warning, "Unsaved Changes", "Continue?"));
    EXPECT_EQ(*shown, nullptr);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}
} // namespace
} // namespace Orvane::Common
