// The real program's first start, in a fresh home, under a window manager (openbox) on the test's Xvfb: its window
// shows and is drawn even when the window manager's answers to the show were read ahead into Xlib's queue by a
// round trip and nothing more comes on the program's connection. The program's own hook (its environment variable
// QUARVEL_TEST_READ_AHEAD_AFTER_SHOW) reaches that state and says so; the window manager is held still until the
// program has made its paints of the unshown window, so that only the dispatch of the queued events can draw it.
#include "TemporaryFolder.h"
#include "WindowManagerSession.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

extern const char* const kQuarvelApplicationPath;
extern char** environ;

namespace Orvane::Common
{
namespace
{
using StartClock = std::chrono::steady_clock;
using Testing::WindowManagerSession;

// The real program, started with an environment of the test's, its standard input a pipe of the test's, and its
// standard output and error read together.
class ProgramUnderTest
{
public:
    bool Start(const std::vector<std::pair<std::string, std::string>>& variables)
    {
        std::vector<std::string> environment;
        for(char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text = *entry;
            const bool replaced =
                std::any_of(variables.begin(), variables.end(),
                            [&](const auto& variable) { return text.rfind(variable.first + "=", 0) == 0; });
            if(!replaced)
                environment.push_back(text);
        }
        for(const auto& [name, value] : variables)
            environment.push_back(name + "=" + value);
        std::vector<char*> envp;
        for(auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = kQuarvelApplicationPath;
        char* argv[] = {program.data(), nullptr};

        int input[2];
        int output[2];
        if(pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if(pid == 0)
        {
            if(dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0)
                _exit(127);
            execve(program.c_str(), argv, envp.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        toProgram = input[1];
        fromProgram = output[0];
        return pid > 0;
    }

    ~ProgramUnderTest()
    {
        if(pid > 0)
        {
            // Ctrl+C quits the program as a user's would; a program that does not end is killed.
            kill(pid, SIGINT);
            if(!WaitForEnd(std::chrono::seconds(60)))
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if(toProgram >= 0)
            close(toProgram);
        if(fromProgram >= 0)
            close(fromProgram);
    }

    // Reads the program's output until a line holds text; false when the program ends or the deadline passes first.
    // The line is in line.
    bool WaitForLine(const std::string& text, std::string& line, StartClock::duration limit)
    {
        const auto deadline = StartClock::now() + limit;
        for(;;)
        {
            for(auto end = said.find('\n', scanned); end != std::string::npos; end = said.find('\n', scanned))
            {
                line = said.substr(scanned, end - scanned);
                scanned = end + 1;
                if(line.find(text) != std::string::npos)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - StartClock::now());
            if(left.count() <= 0)
                return false;
            if(!ReadFor(left))
                return false;
        }
    }

    // Reads what the program says for at most limit; false once it has closed its output.
    bool ReadFor(std::chrono::milliseconds limit)
    {
        if(outputClosed)
        {
            std::this_thread::sleep_for(limit);
            return false;
        }
        pollfd from{fromProgram, POLLIN, 0};
        if(poll(&from, 1, (int) limit.count()) <= 0)
            return true;
        char buffer[4096];
        const auto got = read(fromProgram, buffer, sizeof(buffer));
        if(got > 0)
            said.append(buffer, (size_t) got);
        outputClosed = got == 0;
        return !outputClosed;
    }

    bool Send(char byte) { return write(toProgram, &byte, 1) == 1; }
    const std::string& Said() const { return said; }

private:
    bool WaitForEnd(StartClock::duration limit)
    {
        const auto deadline = StartClock::now() + limit;
        while(StartClock::now() < deadline)
        {
            if(waitpid(pid, nullptr, WNOHANG) == pid)
                return true;
            ReadFor(std::chrono::milliseconds(100)); // keeps the program's output flowing
        }
        return false;
    }

    pid_t pid = -1;
    int toProgram = -1;
    int fromProgram = -1;
    bool outputClosed = false;
    std::string said;
    size_t scanned = 0;
};

// The share of the area's pixels that are neither white nor black: a window the program has not drawn shows the
// server's white and the screen's black, its drawn content is shades of grey and colours.
double DrawnShare(const juce::Image& image)
{
    if(image.isNull())
        return 0.0;
    int drawn = 0;
    for(int y = 0; y < image.getHeight(); ++y)
        for(int x = 0; x < image.getWidth(); ++x)
        {
            const auto rgb = image.getPixelAt(x, y).getARGB() & 0xffffff;
            if(rgb != 0 && rgb != 0xffffff)
                ++drawn;
        }
    return (double) drawn / (image.getWidth() * image.getHeight());
}
} // namespace

TEST(FirstStartOfTheProgram, ShowsAndDrawsItsWindowWhenTheWindowManagersAnswersWereReadAheadByARoundTrip)
{
    WindowManagerSession windowManager;
    ASSERT_TRUE(windowManager.Running()) << windowManager.Error();
    Testing::TemporaryFolder home;
    ASSERT_TRUE(home.GetFile("run").createDirectory());
    chmod(home.GetFile("run").getFullPathName().toRawUTF8(), 0700);

    // Held still, the window manager maps nothing until the program has painted its unshown window.
    ASSERT_TRUE(windowManager.Pause());
    ProgramUnderTest program;
    const bool started = program.Start({{"HOME", home.GetFolder().getFullPathName().toStdString()},
                                        {"XDG_RUNTIME_DIR", home.GetFile("run").getFullPathName().toStdString()},
                                        {"QUARVEL_TEST_READ_AHEAD_AFTER_SHOW", "1"}});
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
}
} // namespace Orvane::Common
