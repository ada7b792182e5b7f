#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// The path of the instrument_process executable, generated into each test program that starts it.
extern const char* const kInstrumentProcessPath;

namespace TestInstrument
{

/** A test instrument in a child process (instrument_process): started on a free port pair or on given ports,
    killed with SIGKILL or stopped with SIGTERM, its request log read from its file. The destructor kills a
    child still running. Test thread only. */
class InstrumentProcess
{
public:
    InstrumentProcess() = default;
    InstrumentProcess(const InstrumentProcess&) = delete;
    InstrumentProcess& operator=(const InstrumentProcess&) = delete;
    ~InstrumentProcess() { Kill(); }

    /** Starts the child (port 0: a free pair) and waits until it listens; false when it did not within 10 s. */
    bool Start(const std::string& logFile, int requestPort = 0, const std::string& fileRoot = {},
               bool asProduct = false)
    {
        logPath = logFile;
        std::remove(logPath.c_str());
        int pipeEnds[2];
        int inputEnds[2];
        if(pipe(pipeEnds) != 0)
            return false;
        if(pipe(inputEnds) != 0)
        {
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            return false;
        }
        fcntl(inputEnds[1], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> arguments = {kInstrumentProcessPath, "--log", logPath, "--port",
                                              std::to_string(requestPort)};
        if(asProduct)
        {
            arguments.push_back("--product");
            arguments.push_back("1");
        }
        if(!fileRoot.empty())
        {
            arguments.push_back("--root");
            arguments.push_back(fileRoot);
        }
        std::vector<char*> argv;
        for(std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_adddup2(&actions, inputEnds[0], STDIN_FILENO);
        const int spawned = posix_spawn(&pid, kInstrumentProcessPath, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        close(inputEnds[0]);
        input = inputEnds[1];
        if(spawned != 0)
        {
            pid = -1;
            close(pipeEnds[0]);
            CloseInput();
            return false;
        }

        // "ready <port>\n"
        std::string line;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while(line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < giveUp)
        {
            pollfd item{pipeEnds[0], POLLIN, 0};
            if(poll(&item, 1, 100) <= 0)
                continue;
            char buffer[64];
            const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
            if(count <= 0)
                break;
            line.append(buffer, (size_t) count);
        }
        close(pipeEnds[0]);
        if(std::sscanf(line.c_str(), "ready %d", &port) != 1)
        {
            Kill();
            return false;
        }
        return true;
    }

    int Port() const { return port; }
    bool Running() const { return pid > 0; }

    // SIGKILL, and the child is reaped: its ports are free once this returns.
    void Kill()
    {
        if(pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        CloseInput();
    }

    // Closes the child's standard input: it logs what it still holds and ends; true when it ended by itself
    // within 20 s (else it is killed).
    bool Stop()
    {
        if(pid <= 0)
            return false;
        CloseInput();
        int status = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

    // The logged requests, one "<service>.<method> <bytes> <hex>" line each.
    std::vector<std::string> LoggedRequests() const
    {
        std::vector<std::string> lines;
        std::ifstream file(logPath);
        for(std::string line; std::getline(file, line);)
            if(!line.empty())
                lines.push_back(line);
        return lines;
    }

private:
    void CloseInput()
    {
        if(input >= 0)
            close(input);
        input = -1;
    }

    pid_t pid = -1;
    int input = -1; // the write end of the child's standard input
    int port = 0;
    std::string logPath;
};

} // namespace TestInstrument
