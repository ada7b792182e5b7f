// The real program's first start, in a fresh home, when the window manager loses its request to show its window:
// the window manager (openbox, on the test's Xvfb) is held still while the program starts, so that the request waits
// in its queue, and is then ended and replaced by a new one, which never hears of it. The program's hook (its
// environment variable QUARVEL_TEST_READ_AHEAD_AFTER_SHOW) holds it just after it asked, until the new window manager
// runs and the test has seen the window unmapped and unmanaged. The program asks again when its window is not taken
// (every QUARVEL_TEST_WINDOW_SHOW_RETRY_MS here), and a second start makes the window shown and says what it found.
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

// Starts the program with variables while windowManager is held, lets the request to show its window go with the
// held window manager, and lets the program go on once a new one runs. The program's window, 0 on a failure.
uint64_t StartWithTheRequestToShowLost(WindowManagerSession& windowManager, ProgramUnderTest& program,
                                       std::vector<std::pair<std::string, std::string>> variables)
{
    variables.push_back({"QUARVEL_TEST_READ_AHEAD_AFTER_SHOW", "1"});
    EXPECT_TRUE(windowManager.Pause());
    const bool started = program.Start(variables);
    std::string line;
    // The program has asked to show its window: the request reached the server, which queued it for the held
    // window manager.
    const bool asked = started && program.WaitForLine("painted while unshown", line, std::chrono::minutes(5));
    EXPECT_TRUE(asked) << program.Said();
    const bool replaced = windowManager.Replace();
    EXPECT_TRUE(replaced) << windowManager.Error();
    const auto at = line.find("window 0x");
    if(!asked || !replaced || at == std::string::npos || line.find("(unmapped)") == std::string::npos)
    {
        ADD_FAILURE() << line;
        return 0;
    }
    const uint64_t window = std::stoull(line.substr(at + 7), nullptr, 16);

    // The state the test is about: the new window manager has handled everything and shows nothing of the program.
    const bool synchronised = windowManager.Synchronise();
    EXPECT_TRUE(synchronised);
    const bool shown = windowManager.IsShown(window);
    EXPECT_FALSE(shown) << "the new window manager shows the window: the request was not lost";
    if(!synchronised || shown)
        return 0;
    std::cout << "window 0x" << std::hex << window << std::dec
              << " unmapped: its request to be shown went with the window manager that held it" << std::endl;

    EXPECT_TRUE(program.Send('g'));
    const bool goesOn = program.WaitForLine("events read ahead", line, std::chrono::minutes(5));
    EXPECT_TRUE(goesOn) << program.Said();
    return goesOn ? window : 0;
}

// Whether the window is shown and its content drawn; looks until it is, for at most limit.
bool ShownAndDrawn(WindowManagerSession& windowManager, ProgramUnderTest& program, uint64_t window,
                   StartClock::duration limit)
{
    const auto deadline = StartClock::now() + limit;
    for(;;)
    {
        const bool shown = windowManager.IsShown(window);
        const double share = shown ? DrawnShare(windowManager.Grab(windowManager.ScreenBounds(window))) : 0.0;
        if(shown && share > 0.5)
        {
            std::cout << "window shown, share of its content drawn: " << share << std::endl;
            return true;
        }
        if(StartClock::now() > deadline)
        {
            std::cout << "window shown: " << (shown ? "yes" : "no") << ", share drawn: " << share << std::endl;
            return false;
        }
        program.ReadFor(std::chrono::milliseconds(100)); // the screen is looked at again soon
    }
}
} // namespace

TEST(FirstStartOfTheProgram, ShowsItsWindowWhenTheWindowManagerLostTheRequestToShowIt)
{
    WindowManagerSession windowManager;
    ASSERT_TRUE(windowManager.Running()) << windowManager.Error();
    Testing::TemporaryFolder home;
    auto variables = Testing::FreshHomeVariables(home);
    ASSERT_FALSE(variables.empty());
    variables.push_back({"QUARVEL_TEST_WINDOW_SHOW_RETRY_MS", "200"});
    ProgramUnderTest program;
    const auto window = StartWithTheRequestToShowLost(windowManager, program, variables);
    ASSERT_NE(window, 0u);

    // The limit is only a guard: the program asks again within a fifth of a second.
    EXPECT_TRUE(ShownAndDrawn(windowManager, program, window, std::chrono::seconds(60)))
        << "the window never showed; the program said:\n"
        << program.Said();
    EXPECT_EQ(Testing::EndProblem(program.Interrupt(), 0, program.Said()), "");
}

// What a user does when nothing shows: start the program again. The running program's own asking again is put off
// beyond the test, so that only the second start can show the window.
TEST(FirstStartOfTheProgram, ASecondStartShowsTheWindowThatTheWindowManagerLostAndSaysSo)
{
    WindowManagerSession windowManager;
    ASSERT_TRUE(windowManager.Running()) << windowManager.Error();
    Testing::TemporaryFolder home;
    auto variables = Testing::FreshHomeVariables(home);
    ASSERT_FALSE(variables.empty());
    variables.push_back({"QUARVEL_TEST_WINDOW_SHOW_RETRY_MS", "600000"});
    ProgramUnderTest program;
    const auto window = StartWithTheRequestToShowLost(windowManager, program, variables);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(windowManager.Synchronise());
    ASSERT_FALSE(windowManager.IsShown(window)) << "the window showed before the second start";

    ProgramUnderTest second;
    ASSERT_TRUE(second.Start(variables));
    const auto ended = second.WaitForExit(std::chrono::seconds(60));
    std::cout << "the second start said: " << second.Said() << std::flush;
    EXPECT_EQ(Testing::EndProblem(ended, 0, second.Said()), "");
    EXPECT_NE(second.Said().find("Quarvel is running already; its window was not on the screen and is shown now."),
              std::string::npos)
        << second.Said();
    // Told so once the window manager showed it: it is on the screen now.
    EXPECT_TRUE(windowManager.IsShown(window));
    EXPECT_TRUE(ShownAndDrawn(windowManager, program, window, std::chrono::seconds(60)))
        << "the window is not drawn; the program said:\n"
        << program.Said();
    EXPECT_EQ(Testing::EndProblem(program.Interrupt(), 0, program.Said()), "");
}
} // namespace Orvane::Common
