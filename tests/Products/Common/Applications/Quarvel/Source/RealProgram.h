#pragma once
// The real program started by a test in a fresh home, with variables of the test's added to its environment: its
// standard input a pipe of the test's, its standard output and error read together.
#include "TemporaryFolder.h"

#include <juce_graphics/juce_graphics.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern const char* const kQuarvelApplicationPath;
extern char** environ;

namespace Orvane::Common::Testing
{
using StartClock = std::chrono::steady_clock;

// The variables of a fresh home in folder: nothing of the user's settings, a runtime folder of its own; none when
// the runtime folder cannot be made.
inline std::vector<std::pair<std::string, std::string>> FreshHomeVariables(TemporaryFolder& folder)
{
    const juce::File run = folder.GetFile("run");
    if(!run.createDirectory() || chmod(run.getFullPathName().toRawUTF8(), 0700) != 0)
        return {};
    return {{"HOME", folder.GetFolder().getFullPathName().toStdString()},
            {"XDG_RUNTIME_DIR", folder.GetFile("run").getFullPathName().toStdString()}};
}

// Whether the program's output holds a sanitizer's report (UBSan's "runtime error:", ASan's, TSan's, LSan's).
inline bool HasSanitizerReport(const std::string& said)
{
    return said.find("runtime error:") != std::string::npos || said.find("Sanitizer") != std::string::npos;
}

// What is wrong with the end of a run of the real program: not ended, ended by a signal, an exit status other than
// expected (0, or the program's own 1 for a refusal), or a sanitizer's report in what it said; empty when nothing is.
inline std::string EndProblem(std::optional<int> waitStatus, int expected, const std::string& said)
{
    std::string problem;
    if(!waitStatus.has_value())
        problem = "the program did not end";
    else if(!WIFEXITED(*waitStatus))
        problem = "the program ended by signal " + std::to_string(WTERMSIG(*waitStatus));
    else if(WEXITSTATUS(*waitStatus) != expected)
        problem = "the program ended with status " + std::to_string(WEXITSTATUS(*waitStatus)) + ", not " +
                  std::to_string(expected);
    if(HasSanitizerReport(said))
        problem += std::string(problem.empty() ? "" : "; ") + "a sanitizer reported";
    return problem.empty() ? problem : problem + "; the program said:\n" + said;
}

// The share of the area's pixels that are neither white nor black: a window the program has not drawn shows the
// server's white and the screen's black, its drawn content is shades of grey and colours.
inline double DrawnShare(const juce::Image& image)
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

// The real program, started with an environment of the test's, its standard input a pipe of the test's, and its
// standard output and error read together; Ctrl+C ends it when the test does.
class ProgramUnderTest
{
public:
    // Starts the program with its environment and, after the program's name, arguments.
    bool Start(const std::vector<std::pair<std::string, std::string>>& variables,
               const std::vector<std::string>& arguments = {})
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
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for(auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        int input[2];
        int output[2];
        if(pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if(pid == 0)
        {
            if(dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0)
                _exit(127);
            execve(program.c_str(), argv.data(), envp.data());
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
        Interrupt();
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

    // Ctrl+C quits the program as a user's would; a program that does not end within 60 s is killed. The wait status
    // of its end (that of an earlier end when it had ended), none when it was killed.
    std::optional<int> Interrupt()
    {
        if(pid > 0 && !ended)
        {
            kill(pid, SIGINT);
            if(!WaitForEnd(std::chrono::seconds(60)))
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
        if(ended)
            return status;
        return std::nullopt;
    }

    // Waits until the program ends by itself, reading what it says; its wait status, none when it has not ended
    // within limit.
    std::optional<int> WaitForExit(StartClock::duration limit)
    {
        if(pid > 0 && !ended)
            WaitForEnd(limit);
        if(ended)
        {
            // The rest of what it said, until its output closes; the limit only guards against a process it left
            // behind holding the output open.
            const auto deadline = StartClock::now() + std::chrono::seconds(60);
            while(ReadFor(std::chrono::milliseconds(100)) && StartClock::now() < deadline)
            {
            }
            return status;
        }
        return std::nullopt;
    }

    // Whether the program has ended, without waiting: takes in what it said meanwhile. WaitForExit then gives its
    // wait status at once.
    bool HasEnded()
    {
        while(ReadFor(std::chrono::milliseconds(0)) && HasDataToRead())
        {
        }
        if(pid > 0 && !ended && waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }

    bool Send(char byte) { return write(toProgram, &byte, 1) == 1; }
    const std::string& Said() const { return said; }

private:
    bool HasDataToRead() const
    {
        pollfd from{fromProgram, POLLIN, 0};
        return !outputClosed && poll(&from, 1, 0) > 0;
    }

    bool WaitForEnd(StartClock::duration limit)
    {
        const auto deadline = StartClock::now() + limit;
        while(StartClock::now() < deadline)
        {
            if(waitpid(pid, &status, WNOHANG) == pid)
            {
                ended = true;
                return true;
            }
            ReadFor(std::chrono::milliseconds(100)); // keeps the program's output flowing
        }
        return false;
    }

    pid_t pid = -1;
    bool ended = false;
    int status = 0; // the wait status, once ended
    int toProgram = -1;
    int fromProgram = -1;
    bool outputClosed = false;
    std::string said;
    size_t scanned = 0;
};
} // namespace Orvane::Common::Testing
