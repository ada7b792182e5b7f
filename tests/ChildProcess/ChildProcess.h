#pragma once
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport
{

/** A program in a child process, with its standard input and output on pipes to this process: it reads its input
    to learn when to end, and tells on its output when it is ready. The destructor kills a child still running.
    One thread. */
class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Kill(); }

    // Starts the program at arguments[0] with the rest as its arguments; false when it could not start.
    bool Start(std::vector<std::string> arguments)
    {
        int output[2];
        int input[2];
        if(pipe2(output, O_CLOEXEC) != 0)
            return false;
        if(pipe2(input, O_CLOEXEC) != 0)
        {
            close(output[0]);
            close(output[1]);
            return false;
        }
        std::vector<char*> argv;
        for(std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        close(input[0]);
        readEnd = output[0];
        writeEnd = input[1];
        if(spawned != 0)
        {
            pid = -1;
            CloseOutput();
            CloseInput();
            return false;
        }
        return true;
    }

    // What the child wrote until the end of its first line, or until the limit passed or its output ended.
    std::string ReadFirstLine(std::chrono::seconds limit)
    {
        std::string line;
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while(line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < giveUp)
        {
            pollfd item{readEnd, POLLIN, 0};
            if(poll(&item, 1, 100) <= 0)
                continue;
            char buffer[64];
            const ssize_t count = read(readEnd, buffer, sizeof buffer);
            if(count <= 0)
                break;
            line.append(buffer, (size_t) count);
        }
        return line;
    }

    bool Running() const { return pid > 0; }

    // SIGKILL, and the child is reaped. True only when the child died of that signal: false without a running
    // child, or when it had ended otherwise before the signal reached it.
    bool Kill()
    {
        bool killed = false;
        if(pid > 0)
        {
            ::kill(pid, SIGKILL);
            int status = 0;
            pid_t reaped;
            do
                reaped = waitpid(pid, &status, 0);
            while(reaped < 0 && errno == EINTR);
            killed = reaped == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            pid = -1;
        }
        CloseOutput();
        CloseInput();
        return killed;
    }

    // Closes the child's standard input and waits for it to end by itself; true when it did within the limit with
    // exit status 0 (after the limit it is killed).
    bool Stop(std::chrono::seconds limit)
    {
        if(pid <= 0)
            return false;
        CloseInput();
        int status = 0;
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while(waitpid(pid, &status, WNOHANG) == 0)
        {
            if(std::chrono::steady_clock::now() > giveUp)
            {
                Kill();
                return false;
            }
            usleep(2000);
        }
        pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // This end of the child's standard output: what it writes after this fails.
    void CloseOutput() { CloseEnd(readEnd); }
    // This end of the child's standard input: the child reads its end.
    void CloseInput() { CloseEnd(writeEnd); }

private:
    static void CloseEnd(int& end)
    {
        if(end >= 0)
            close(end);
        end = -1;
    }

    pid_t pid = -1;
    int readEnd = -1;  // the child's standard output
    int writeEnd = -1; // the child's standard input
};

} // namespace TestSupport
