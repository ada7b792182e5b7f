// The real program's first start when the framework's timer thread gave up waiting for its start signal and ended
// without running: a library preloaded into the program holds the thread that created it until it has ended, and
// says so. The program's timers still run: the settings writer's delayed save writes the settings file.
#include "RealProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

extern const char* const kTimerThreadStartHoldPath;

namespace Orvane::Common
{
TEST(TimerThreadStartOfTheProgram, TimersRunWhenTheTimerThreadGaveUpWaitingForItsStart)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime intercepts thread creation itself and must be the first library loaded";
#else
    Testing::TemporaryFolder home;
    auto variables = Testing::FreshHomeVariables(home);
    ASSERT_FALSE(variables.empty());
    variables.push_back({"LD_PRELOAD", kTimerThreadStartHoldPath});
    Testing::ProgramUnderTest program;
    ASSERT_TRUE(program.Start(variables));

    // The state the test is about, reached through the preloaded hold (the framework's own wait is 10 s).
    std::string line;
    ASSERT_TRUE(program.WaitForLine("\"JUCE Timer\" ended without the signal", line, std::chrono::minutes(5)))
        << program.Said();
    std::cout << "the program said:\n" << program.Said() << std::flush;

    // The settings writer saves after a delay, through a timer. The limit is only a guard.
    const auto settingsFolder = home.GetFile(".config");
    const auto deadline = Testing::StartClock::now() + std::chrono::minutes(2);
    juce::Array<juce::File> saved;
    while(saved.isEmpty() && Testing::StartClock::now() < deadline)
    {
        program.ReadFor(std::chrono::milliseconds(200));
        saved = settingsFolder.findChildFiles(juce::File::findFiles, true, "*.preferences");
    }
    EXPECT_FALSE(saved.isEmpty()) << "no settings saved: the program's timers do not run; the program said:\n"
                                  << program.Said();
    if(!saved.isEmpty())
        std::cout << "settings saved: " << saved.getFirst().getFullPathName() << std::endl;
    EXPECT_EQ(Testing::EndProblem(program.Interrupt(), 0, program.Said()), "");
#endif
}
} // namespace Orvane::Common
