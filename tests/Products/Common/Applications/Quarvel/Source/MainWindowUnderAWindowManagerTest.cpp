// The main window's place and size as a user meets them: the real program's window on Xvfb under a window manager
// (openbox), moved by real drags of its title bar through the X server and zoomed by the View menu's commands.
// Every wait is for a state: the window manager's, seen over the test's own connection, and the program's.
#include "ApplicationFixture.h"
#include "CommandId.h"
#include "QuarvelApplication.h"
#include "TestSupport.h"
#include "WindowManagerSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Orvane::Common
{
namespace
{
using Testing::RunMessageLoopUntil;
using Testing::WindowManagerSession;

// The zoom steps and the content sizes they give.
struct ZoomStep
{
    int percent;
    int width;
    int height;
};
constexpr ZoomStep zoomSteps[] = {{50, 650, 430},    {60, 780, 516},    {70, 910, 602},   {80, 1040, 688},
                                  {90, 1170, 774},   {100, 1300, 860},  {110, 1430, 946}, {120, 1560, 1032},
                                  {130, 1689, 1118}, {140, 1820, 1204}, {150, 1950, 1290}};

// A case of a start: the stored zoom and, unless empty, the stored window state.
struct StoredPlacement
{
    const char* name;
    juce::String state;
    int percent;

    std::vector<std::pair<juce::String, juce::String>> Settings() const
    {
        std::vector<std::pair<juce::String, juce::String>> settings{{"MainWindowScale", juce::String(percent)}};
        if(state.isNotEmpty())
            settings.push_back({"MainWindow", state});
        return settings;
    }
};

class MainWindowUnderAWindowManagerTest : public Testing::ApplicationTest
{
protected:
    void SetUp() override { ASSERT_TRUE(windowManager.Running()) << windowManager.Error(); }

    // Starts the program with these settings (and no update check) and waits until its window is placed.
    void StartWith(std::vector<std::pair<juce::String, juce::String>> settings)
    {
        settings.push_back({"EnableAutomaticVersionCheck", "0"});
        ASSERT_NO_FATAL_FAILURE(WriteSettings(settings));
        ASSERT_NO_FATAL_FAILURE(StartAgain());
    }

    // Starts the program with the settings it left and waits until its window is placed (or only shown).
    void StartAgain(bool placed = true)
    {
        ASSERT_NO_FATAL_FAILURE(StartApplication());
        ASSERT_NE(application->mainWindow, nullptr);
        window = WindowManagerSession::WindowOf(*application->mainWindow);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(Agreed(placed)) << "the window manager shows " << ScreenBounds().toString() << ", the program has "
                                    << application->mainWindow->getBounds().toString();
    }

    // Waits until the window manager, having handled everything the program sent, shows the window at the bounds
    // the program has; with placed, also until the program has placed it (the window manager framed it and showed
    // it where it was put, or the user moved it).
    bool Agreed(bool placed = true)
    {
        return RunMessageLoopUntil(
            [&]
            {
                auto& main = *application->mainWindow;
                if((placed && !main.HasSettledPlacement()) || !windowManager.IsShown(window))
                    return false;
                juce::Desktop::getMousePosition(); // a round trip: the program's requests have reached the server
                return windowManager.Synchronise() && ScreenBounds() == main.getBounds();
            },
            60000);
    }

    juce::Rectangle<int> ScreenBounds() const { return windowManager.ScreenBounds(window); }
    juce::Rectangle<int> FrameBounds() const { return windowManager.FrameBounds(window); }

    static juce::Rectangle<int> Screen()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    }

    // The window's size for content of that size: the content, the menu bar above it, cut to the screen less the
    // window manager's frame.
    juce::Rectangle<int> ExpectedSize(int width, int height) const
    {
        const auto border = application->mainWindow->getContentComponentBorder();
        const auto frame = FrameBounds();
        const auto content = ScreenBounds();
        const int frameWidth = frame.getWidth() - content.getWidth();
        const int frameHeight = frame.getHeight() - content.getHeight();
        return {juce::jmin(width + border.getLeftAndRight(), Screen().getWidth() - frameWidth),
                juce::jmin(height + border.getTopAndBottom(), Screen().getHeight() - frameHeight)};
    }

    // The window shows its zoom: the scaled main component at the step's size, the window at its size, its frame
    // inside the screen.
    void ExpectZoomShown(const ZoomStep& step)
    {
        auto* viewed = application->mainWindow->viewport->getViewedComponent();
        EXPECT_EQ(viewed->getWidth(), step.width);
        EXPECT_EQ(viewed->getHeight(), step.height);
        EXPECT_EQ(ScreenBounds().withZeroOrigin(), ExpectedSize(step.width, step.height));
        EXPECT_TRUE(Screen().contains(FrameBounds())) << FrameBounds().toString();
    }

    // Starts the program while the window manager is held, so that it makes its window and asks for its places
    // before it knows the frame; then queues a request of the test's for the window's creation place and size (the
    // framework creates it at the screen's origin), as a window manager that handles the program's first request
    // last would show it, and lets the window manager handle everything before the program reads any of it. The
    // program's reports are then collected. Returns the bounds the program asked for last.
    juce::Rectangle<int> StartShownAtTheCreationPlace(std::vector<std::pair<juce::String, juce::String>> settings)
    {
        settings.push_back({"EnableAutomaticVersionCheck", "0"});
        WriteSettings(settings);
        if(!windowManager.Pause())
            return {};
        if(!LaunchApplication() || !RunMessageLoopUntil([&] { return steps.contains("application menu installed"); }))
        {
            windowManager.Resume();
            return {};
        }
        auto& main = *application->mainWindow;
        window = WindowManagerSession::WindowOf(main);
        const auto asked = main.getBounds();
        main.onReportForTesting = [this](juce::Rectangle<int> bounds, bool settled) {
            reports.push_back({bounds, settled});
        };
        juce::Desktop::getMousePosition(); // a round trip: the program's requests have reached the server
        if(window != 0)
            windowManager.RequestBounds(window, {0, 0, 128, 128});
        windowManager.Resume();
        if(window == 0 || !windowManager.WaitUntilFramed(window) || !windowManager.Synchronise())
            return {};
        return asked;
    }

    struct Report
    {
        juce::Rectangle<int> bounds;
        bool settled;
    };

    // The steps of the program's start-up and shutdown, as they come.
    void Configure(QuarvelApplication& newApplication) override
    {
        steps.clear();
        newApplication.onLifecycleStep = [this](const juce::String& step) { steps.add(step); };
    }

    // Started before the application, so that it manages the window from the start.
    WindowManagerSession windowManager;
    juce::StringArray steps;
    uint64_t window = 0;
    std::vector<Report> reports;
};

// The window goes where its title bar is dragged at the first try, stays there, and a restart brings it back there:
// also when the drag comes as soon as the window manager shows the window, before the program has seen it framed or
// settled where it goes.
TEST_F(MainWindowUnderAWindowManagerTest, ADragByTheTitleBarAsSoonAsTheWindowShowsHoldsAndARestartComesBackThere)
{
    ASSERT_NO_FATAL_FAILURE(WriteSettings({{"EnableAutomaticVersionCheck", "0"}}));
    // The window manager is held while the program starts and ends its start-up, so that it frames and shows the
    // window only afterwards; the program's messages are not run again until the drag is over.
    ASSERT_TRUE(windowManager.Pause());
    ASSERT_TRUE(LaunchApplication());
    ASSERT_TRUE(RunMessageLoopUntil([&] { return steps.contains("application menu installed"); }));
    auto& main = *application->mainWindow;
    window = WindowManagerSession::WindowOf(main);
    ASSERT_NE(window, 0u);
    struct Report
    {
        juce::Rectangle<int> bounds;
        bool settled;
    };
    std::vector<Report> reports;
    main.onReportForTesting = [&reports](juce::Rectangle<int> bounds, bool settled) {
        reports.push_back({bounds, settled});
    };
    juce::Desktop::getMousePosition(); // a round trip: the program's requests have reached the server
    windowManager.Resume();
    ASSERT_TRUE(windowManager.WaitUntilFramed(window));
    ASSERT_TRUE(windowManager.Synchronise());

    const auto before = ScreenBounds().getPosition();
    const auto frame = FrameBounds();
    // Well away from the screen's edges, where the window manager would hold the window back.
    const juce::Point<int> by(-61, 47);
    const auto dragged = before + by;
    const juce::Point<int> grip(frame.getX() + 200, (frame.getY() + before.y) / 2);
    windowManager.Drag(grip, grip + by);
    ASSERT_TRUE(windowManager.Synchronise());
    ASSERT_EQ(ScreenBounds().getPosition(), dragged) << "the window manager did not move the window with the pointer";
    // The state: the window dragged before the program heard of it from the window manager, unsettled.
    ASSERT_TRUE(reports.empty());
    EXPECT_FALSE(main.HasSettledPlacement());

    ASSERT_TRUE(Agreed());
    EXPECT_TRUE(!reports.empty() && !reports.front().settled) << "the program heard of the drag once settled";
    EXPECT_EQ(ScreenBounds().getPosition(), dragged)
        << "dragged from " << before.toString() << " to " << dragged.toString() << ", the window is at "
        << ScreenBounds().toString();
    EXPECT_EQ(ScreenBounds().withZeroOrigin(), ExpectedSize(1300, 860));
    EXPECT_TRUE(main.getWindowStateAsString().startsWith(ScreenBounds().toString() + " frame"))
        << main.getWindowStateAsString();

    const auto shown = ScreenBounds();
    StopApplication();
    ASSERT_NO_FATAL_FAILURE(StartAgain());
    EXPECT_EQ(ScreenBounds(), shown);
}

// A window manager that handles the program's requests late may show the window at the place and size it was
// created with, which the program never asked for: the program puts it back where it put it, with its frame on the
// screen, and never takes that place for one where the user dragged it.
TEST_F(MainWindowUnderAWindowManagerTest, AWindowShownAtItsCreationPlaceOpensWhereTheProgramPutIt)
{
    const auto screen = Screen();
    const StoredPlacement cases[] = {
        {"centred", "", 100},
        {"partly beyond the right edge", juce::String(screen.getRight() - 500) + " 100 1300 884 frame 20 1 1 1", 100},
        {"larger than the screen", "", 150},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        reports.clear();
        const auto asked = StartShownAtTheCreationPlace(c.Settings());
        ASSERT_FALSE(asked.isEmpty()) << "the program did not start under the held window manager";
        // The state: the window framed at the screen's origin at its creation size, before the program heard of it.
        const auto creation = ScreenBounds();
        ASSERT_EQ(FrameBounds().getPosition(), screen.getPosition()) << FrameBounds().toString();
        ASSERT_EQ(creation.getWidth(), 128);
        ASSERT_TRUE(reports.empty());
        std::printf("%s: the program put the window at %s, the window manager shows it at %s\n", c.name,
                    asked.toString().toRawUTF8(), creation.toString().toRawUTF8());

        ASSERT_TRUE(Agreed());
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front().bounds, creation) << "the program did not hear of the creation place";
        EXPECT_FALSE(reports.front().settled);
        const auto frame = FrameBounds();
        EXPECT_TRUE(screen.contains(frame)) << frame.toString();
        const auto step = zoomSteps[(c.percent - 50) / 10];
        EXPECT_EQ(ScreenBounds().withZeroOrigin(), ExpectedSize(step.width, step.height));
        // Where the program put it; larger than the screen, filling it.
        if(c.percent < 150)
            EXPECT_EQ(ScreenBounds().getPosition(), asked.getPosition()) << "not where the program put it";
        else
            EXPECT_EQ(frame, screen);
        StopApplication();
    }
}

// The window manager may answer a request the program made before it knew the frame only after the program has
// settled on its own correction: the program corrects that report again rather than take it for the window's place.
TEST_F(MainWindowUnderAWindowManagerTest, AnEarlyRequestAnsweredAfterTheWindowSettledOnItsCorrectionIsCorrectedAgain)
{
    const auto screen = Screen();
    const auto asked = StartShownAtTheCreationPlace({{"MainWindowScale", "100"}});
    ASSERT_FALSE(asked.isEmpty()) << "the program did not start under the held window manager";
    ASSERT_EQ(FrameBounds().getPosition(), screen.getPosition()) << FrameBounds().toString();
    const auto creation = ScreenBounds();
    // The program corrects the creation place and settles on its correction.
    ASSERT_TRUE(Agreed());
    ASSERT_EQ(ScreenBounds(), asked);
    ASSERT_TRUE(!reports.empty() && !reports.front().settled);
    // Then the window manager handles the program's requests from before it knew the frame, one after the other:
    // where it was centred before the menu bar made it taller, and where it was created, at the content's size; and
    // it shows the correction's place before its size, at the size it first showed the window at. It puts the
    // frame's corner where the content was asked to be.
    const auto framed = ScreenBounds().getPosition() - FrameBounds().getPosition();
    const auto contentSize = asked.withHeight(zoomSteps[5].height);
    for(const auto early :
        {contentSize, contentSize.withPosition(0, 0), asked.withSize(creation.getWidth(), creation.getHeight())})
    {
        SCOPED_TRACE(early.toString());
        const auto reportsBefore = reports.size();
        windowManager.RequestBounds(window, early);
        ASSERT_TRUE(windowManager.Synchronise());
        // The state: the window shown there after the program settled, before the program heard of it.
        const auto late = ScreenBounds();
        ASSERT_EQ(late.getPosition(), early.getPosition() + framed) << late.toString();
        ASSERT_EQ(reports.size(), reportsBefore);
        std::printf("settled at %s, then the window manager shows the window at %s\n", asked.toString().toRawUTF8(),
                    late.toString().toRawUTF8());

        ASSERT_TRUE(Agreed());
        EXPECT_TRUE(std::any_of(reports.begin() + static_cast<std::ptrdiff_t>(reportsBefore), reports.end(),
                                [&](const Report& report) { return report.bounds == late && report.settled; }))
            << "the program did not hear of the late answer once settled";
        EXPECT_EQ(ScreenBounds(), asked) << "not where the program put it";
        EXPECT_TRUE(screen.contains(FrameBounds())) << FrameBounds().toString();
    }
}

// After a start whose window the program corrected, a drag that puts the frame's corner at the screen's origin (the
// window's creation place, framed) is the user's: the window stays there, also when the program hears of the drag
// only after the button is released, and that place is saved.
TEST_F(MainWindowUnderAWindowManagerTest, ADragIntoTheScreensCornerAfterACorrectedStartStaysAndIsSaved)
{
    const auto screen = Screen();
    const auto asked = StartShownAtTheCreationPlace({{"MainWindowScale", "100"}});
    ASSERT_FALSE(asked.isEmpty()) << "the program did not start under the held window manager";
    ASSERT_TRUE(Agreed());
    ASSERT_EQ(ScreenBounds(), asked);
    // The state: settled on a correction of the creation place.
    ASSERT_TRUE(!reports.empty() && !reports.front().settled);

    // The whole drag and its release happen before the program reads any of it, as in a busy program.
    const auto frame = FrameBounds();
    const auto content = ScreenBounds();
    const juce::Point<int> grip(frame.getX() + 200, (frame.getY() + content.getY()) / 2);
    const auto by = screen.getPosition() - frame.getPosition();
    const auto reportsBefore = reports.size();
    windowManager.Drag(grip, grip + by);
    ASSERT_TRUE(windowManager.Synchronise());
    const auto corner = ScreenBounds();
    ASSERT_EQ(FrameBounds().getPosition(), screen.getPosition()) << "the window manager did not put the frame there";
    ASSERT_EQ(reports.size(), reportsBefore);
    std::printf("settled at %s, dragged to %s before the program heard of it\n", asked.toString().toRawUTF8(),
                corner.toString().toRawUTF8());

    ASSERT_TRUE(Agreed());
    EXPECT_EQ(ScreenBounds(), corner) << "the drag was undone";
    EXPECT_TRUE(application->mainWindow->getWindowStateAsString().startsWith(corner.toString() + " frame"))
        << application->mainWindow->getWindowStateAsString();
    StopApplication();
    ASSERT_NO_FATAL_FAILURE(StartAgain());
    EXPECT_EQ(ScreenBounds(), corner) << "the saved place is not the dragged one";
}

// Each step of View > Zoom sizes the window for its content at once, the title bar kept on the screen.
TEST_F(MainWindowUnderAWindowManagerTest, EachZoomStepGivesItsSizeAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartWith({}));
    auto& commands = *application->context->commandManager;
    for(const auto& step : zoomSteps)
    {
        SCOPED_TRACE(step.percent);
        ASSERT_TRUE(commands.invokeDirectly((step.percent + 470) / 10, false));
        ASSERT_TRUE(Agreed());
        ExpectZoomShown(step);
    }
    // And back down from the largest, which the screen cut.
    ASSERT_TRUE(commands.invokeDirectly(CommandId::ZoomWindow50, false));
    ASSERT_TRUE(Agreed());
    ExpectZoomShown(zoomSteps[0]);
}

// A stored zoom of every step opens the window at its size.
TEST_F(MainWindowUnderAWindowManagerTest, EachStoredZoomOpensAtItsSize)
{
    for(const auto& step : zoomSteps)
    {
        SCOPED_TRACE(step.percent);
        ASSERT_NO_FATAL_FAILURE(StartWith({{"MainWindowScale", juce::String(step.percent)}}));
        ExpectZoomShown(step);
        StopApplication();
    }
}

// A state stored on a larger screen, or partly off this one, opens with the whole frame on the screen: its title
// bar can be reached.
TEST_F(MainWindowUnderAWindowManagerTest, AStateFromALargerScreenOpensWithItsTitleBarOnTheScreen)
{
    const auto screen = Screen();
    const StoredPlacement cases[] = {
        {"larger than the screen, above and left of it", "-300 -200 1950 1314 frame 20 1 1 1", 150},
        {"larger than the screen, no state", "", 150},
        {"partly below the bottom", "300 " + juce::String(screen.getBottom() - 300) + " 1300 884 frame 20 1 1 1", 100},
        {"partly beyond the right edge", juce::String(screen.getRight() - 500) + " 100 1300 884 frame 20 1 1 1", 100},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartWith(c.Settings()));
        const auto frame = FrameBounds();
        EXPECT_TRUE(screen.contains(frame)) << frame.toString();
        const auto step = zoomSteps[(c.percent - 50) / 10];
        EXPECT_EQ(ScreenBounds().withZeroOrigin(), ExpectedSize(step.width, step.height));
        // Pulled in as far as it must, and no farther.
        if(c.state.isNotEmpty())
        {
            EXPECT_TRUE(frame.getY() == screen.getY() || frame.getBottom() == screen.getBottom() ||
                        frame.getRight() == screen.getRight())
                << frame.toString();
        }
        StopApplication();
    }
}

// A window manager may move the window on its own before the program has heard it frame it: here it applies an
// earlier, wider request of the program's late, from before the menu bar made the window taller and moved it up, and
// pushes the wider window back onto the screen. The program takes that place, never asked for, as the window's, at
// the size the window has now: still with its frame on the screen, also when the window manager has moved the
// window again by the time it handles the program's request.
TEST_F(MainWindowUnderAWindowManagerTest, APlaceTheWindowManagerChoseKeepsTheFrameOnTheScreen)
{
    const auto screen = Screen();
    ASSERT_NO_FATAL_FAILURE(
        WriteSettings({{"EnableAutomaticVersionCheck", "0"},
                       {"MainWindowScale", "100"},
                       {"MainWindow", "300 " + juce::String(screen.getBottom() - 300) + " 1300 884 frame 20 1 1 1"}}));
    // Held as in the early drag, so that the window manager moves the window before the program hears of it.
    ASSERT_TRUE(windowManager.Pause());
    ASSERT_TRUE(LaunchApplication());
    ASSERT_TRUE(RunMessageLoopUntil([&] { return steps.contains("application menu installed"); }));
    auto& main = *application->mainWindow;
    window = WindowManagerSession::WindowOf(main);
    ASSERT_NE(window, 0u);
    std::vector<std::pair<juce::Rectangle<int>, bool>> reports;
    main.onReportForTesting = [&reports](juce::Rectangle<int> bounds, bool settled) {
        reports.push_back({bounds, settled});
    };
    juce::Desktop::getMousePosition(); // a round trip: the program's requests have reached the server
    windowManager.Resume();
    ASSERT_TRUE(windowManager.WaitUntilFramed(window));
    ASSERT_TRUE(windowManager.Synchronise());
    // Framed where the program asked before it knew the frame: a pixel beyond the right edge, its frame's left
    // edge where the request below leaves it, so that the window manager pushes the wider window back.
    const auto placed = FrameBounds();
    const auto content = ScreenBounds();
    ASSERT_GE(placed.getRight(), screen.getRight()) << placed.toString();

    // The earlier request: as high as the content without the menu bar, one wider, its frame's bottom at the
    // screen's, asked for by the frame's corner as the program asks once it knows the frame.
    const int earlierHeight = zoomSteps[5].height;
    const int frameHeight = placed.getHeight() - content.getHeight();
    windowManager.RequestBounds(window, {placed.getX(), screen.getBottom() - earlierHeight - frameHeight,
                                         content.getWidth() + 1, earlierHeight});
    ASSERT_TRUE(windowManager.Synchronise());
    const auto pushed = ScreenBounds();
    // The state: the window manager pushed the window left onto the screen before the program heard of it.
    ASSERT_LT(FrameBounds().getX(), placed.getX()) << FrameBounds().toString();
    ASSERT_EQ(FrameBounds().getRight(), screen.getRight()) << FrameBounds().toString();
    ASSERT_EQ(FrameBounds().getBottom(), screen.getBottom()) << FrameBounds().toString();
    ASSERT_TRUE(reports.empty());

    // Then a later request of the program's, where it put the window at first, waits in the window manager while
    // the program hears of the push and answers it: the window manager moves the window from there, not from where
    // the program saw it, and does not itself hold a growing window on the screen.
    ASSERT_TRUE(windowManager.Pause());
    windowManager.RequestBounds(window, placed.withSize(content.getWidth(), content.getHeight()));
    ASSERT_TRUE(RunMessageLoopUntil([&] { return main.HasSettledPlacement(); }));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().first, pushed) << "the program did not hear of the window manager's place";
    EXPECT_FALSE(reports.front().second);
    juce::Desktop::getMousePosition(); // a round trip: the program's answer has reached the server
    windowManager.Resume();

    ASSERT_TRUE(Agreed());
    const auto frame = FrameBounds();
    EXPECT_TRUE(screen.contains(frame)) << frame.toString();
    EXPECT_EQ(frame.getBottom(), screen.getBottom()) << frame.toString();
    EXPECT_EQ(ScreenBounds().getX(), pushed.getX()) << "not where the window manager put it";
    EXPECT_EQ(ScreenBounds().withZeroOrigin(), ExpectedSize(zoomSteps[5].width, zoomSteps[5].height));
}
} // namespace
} // namespace Orvane::Common
