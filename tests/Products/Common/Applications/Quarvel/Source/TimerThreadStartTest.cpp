// The real program's first start when the framework's timer thread gave up waiting for its start signal and ended
// without running: a library preloaded into the program holds the thread that created it until it has ended, and
// says so. The program's timers still run: the settings writer's delayed save writes the settings file.
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern const char* const kQuarvelApplicationPath;
extern const char* const kTimerThreadStartHoldPath;
extern char** environ;

namespace Orvane::Common
{
namespace
{
using HoldClock = std::chrono::steady_clock;

// The real program with variables added to the test's environment, its standard output and error read together.
class HeldProgram
{
public:
    bool Start(const std::vector<std::string>& variables)
    {
        std::vector<std::string> environment(variables);
        for(char** entry = environ; *entry != nullptr; ++entry)
            environment.emplace_back(*entry); // the first of a name counts
        std::vector<char*> envp;
        for(auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = kQuarvelApplicationPath;
        char* argv[] = {program.data(), nullptr};
        int output[2];
        if(pipe2(output, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if(pid == 0)
        {
            if(dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0)
                _exit(127);
            execve(program.c_str(), argv, envp.data());
            _exit(127);
        }
        close(output[1]);
        fromProgram = output[0];
        return pid > 0;
    }

    ~HeldProgram()
    {
        if(pid > 0)
        {
            kill(pid, SIGINT);
            const auto deadline = HoldClock::now() + std::chrono::seconds(60);
            while(waitpid(pid, nullptr, WNOHANG) != pid)
            {
                if(HoldClock::now() > deadline)
                {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                    break;
                }
                Read(100); // keeps the program's output flowing
            }
        }
        if(fromProgram >= 0)
            close(fromProgram);
    }

    // Reads what the program says for at most milliseconds.
    void Read(int milliseconds)
    {
        pollfd from{fromProgram, POLLIN, 0};
        if(open && poll(&from, 1, milliseconds) > 0)
        {
            char buffer[4096];
            const auto got = read(fromProgram, buffer, sizeof(buffer));
            if(got > 0)
                said.append(buffer, (size_t) got);
            open = got > 0;
        }
        else if(!open)
            poll(nullptr, 0, milliseconds);
    }

    // Reads until the program has said text, it closed its output or the guard passed.
    bool WaitFor(const std::string& text, std::chrono::seconds guard)
    {
        const auto deadline = HoldClock::now() + guard;
        while(said.find(text) == std::string::npos && open && HoldClock::now() < deadline)
            Read(200);
        return said.find(text) != std::string::npos;
    }

    const std::string& Said() const { return said; }

private:
    pid_t pid = -1;
    int fromProgram = -1;
    bool open = true;
    std::string said;
};
} // namespace

TEST(TimerThreadStartOfTheProgram, TimersRunWhenTheTimerThreadGaveUpWaitingForItsStart)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime intercepts thread creation itself and must be the first library loaded";
#else
    Testing::TemporaryFolder home;
    ASSERT_TRUE(home.GetFile("run").createDirectory());
    chmod(home.GetFile("run").getFullPathName().toRawUTF8(), 0700);
    HeldProgram program;
    ASSERT_TRUE(program.Start({"HOME=" + home.GetFolder().getFullPathName().toStdString(),
                               "XDG_RUNTIME_DIR=" + home.GetFile("run").getFullPathName().toStdString(),
                               std::string("LD_PRELOAD=") + kTimerThreadStartHoldPath}));

    // The state the test is about, reached through the preloaded hold (the framework's own wait is 10 s).
    ASSERT_TRUE(program.WaitFor("\"JUCE Timer\" ended without the signal", std::chrono::minutes(5))) << program.Said();
    std::cout << "the program said:\n" << program.Said() << std::flush;

    // The settings writer saves after a delay, through a timer. The limit is only a guard.
    const auto settingsFolder = home.GetFile(".config");
    const auto deadline = HoldClock::now() + std::chrono::minutes(2);
    juce::Array<juce::File> saved;
    while(saved.isEmpty() && HoldClock::now() < deadline)
    {
        program.Read(200);
        saved = settingsFolder.findChildFiles(juce::File::findFiles, true, "*.preferences");
    }
    EXPECT_FALSE(saved.isEmpty()) << "no settings saved: the program's timers do not run; the program said:\n"
                                  << program.Said();
    if(!saved.isEmpty())
        std::cout << "settings saved: " << saved.getFirst().getFullPathName() << std::endl;
#endif
}
} // namespace Orvane::Common
