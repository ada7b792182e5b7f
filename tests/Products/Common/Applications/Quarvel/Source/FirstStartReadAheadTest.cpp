// The real program's first start, in a fresh home, under a window manager (openbox) on the test's Xvfb: its window
// shows and is drawn even when the window manager's answers to the show were read ahead into Xlib's queue by a
// round trip and nothing more comes on the program's connection. The program's own hook (its environment variable
// QUARVEL_TEST_READ_AHEAD_AFTER_SHOW) reaches that state and says so; the window manager is held still until the
// program has made its paints of the unshown window, so that only the dispatch of the queued events can draw it.
#include "RealProgram.h"
#include "WindowManagerSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

namespace Orvane::Common
{
namespace
{
using Testing::DrawnShare;
using Testing::ProgramUnderTest;
using Testing::StartClock;
using Testing::WindowManagerSession;
} // namespace

TEST(FirstStartOfTheProgram, ShowsAndDrawsItsWindowWhenTheWindowManagersAnswersWereReadAheadByARoundTrip)
{
    WindowManagerSession windowManager;
    ASSERT_TRUE(windowManager.Running()) << windowManager.Error();
    Testing::TemporaryFolder home;
    auto variables = Testing::FreshHomeVariables(home);
    ASSERT_FALSE(variables.empty());
    variables.push_back({"QUARVEL_TEST_READ_AHEAD_AFTER_SHOW", "1"});

    // Held still, the window manager maps nothing until the program has painted its unshown window.
    ASSERT_TRUE(windowManager.Pause());
    ProgramUnderTest program;
    const bool started = program.Start(variables);
    std::string line;
    const bool painted = started && program.WaitForLine("painted while unshown", line, std::chrono::minutes(5));
    windowManager.Resume();
    ASSERT_TRUE(started);
    ASSERT_TRUE(painted) << program.Said();
    std::cout << line << std::endl;
    EXPECT_NE(line.find("(unmapped)"), std::string::npos) << line;
    const auto at = line.find("window 0x");
    ASSERT_NE(at, std::string::npos) << line;
    const uint64_t window = std::stoull(line.substr(at + 7), nullptr, 16);

    // The window manager frames and maps the window and handles everything; its answers wait on the connection.
    ASSERT_TRUE(windowManager.WaitUntilFramed(window));
    ASSERT_TRUE(windowManager.Synchronise());
    ASSERT_TRUE(program.Send('g'));
    ASSERT_TRUE(program.WaitForLine("events read ahead", line, std::chrono::minutes(5))) << program.Said();
    std::cout << line << std::endl;
    // The state the test is about: the answers in Xlib's queue, nothing more on the connection.
    EXPECT_NE(line.find("Expose"), std::string::npos) << line;
    EXPECT_NE(line.find("MapNotify"), std::string::npos) << line;
    EXPECT_NE(line.find("window viewable, connection has data: no"), std::string::npos) << line;

    // What a user sees: the window shown in its frame, and its content drawn. The limit is only a guard.
    const auto deadline = StartClock::now() + std::chrono::seconds(60);
    double share = 0.0;
    bool shown = false;
    while(StartClock::now() < deadline)
    {
        shown = windowManager.IsShown(window);
        share = DrawnShare(windowManager.Grab(windowManager.ScreenBounds(window)));
        if(shown && share > 0.5)
            break;
        program.ReadFor(std::chrono::milliseconds(100)); // the screen is looked at again soon
    }
    EXPECT_TRUE(shown);
    EXPECT_GT(share, 0.5) << "the window's content is not drawn; the program said:\n" << program.Said();
    std::cout << "window shown: " << (shown ? "yes" : "no") << ", share of its content drawn: " << share << std::endl;
    EXPECT_EQ(Testing::EndProblem(program.Interrupt(), 0, program.Said()), "");
}
} // namespace Orvane::Common
