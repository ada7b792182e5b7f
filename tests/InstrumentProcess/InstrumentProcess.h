#pragma once
#include "ChildProcess/ChildProcess.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// The path of the instrument_process executable, generated into each test program that starts it.
extern const char* const kInstrumentProcessPath;

namespace TestInstrument
{

/** A test instrument in a child process (instrument_process): started on a free port pair or on given ports,
    killed with SIGKILL or stopped by closing its standard input, its request log read from its file. The
    destructor kills a child still running. Test thread only. */
class InstrumentProcess
{
public:
    InstrumentProcess() = default;
    InstrumentProcess(const InstrumentProcess&) = delete;
    InstrumentProcess& operator=(const InstrumentProcess&) = delete;
    ~InstrumentProcess() { Kill(); }

    /** Starts the child (port 0: a free pair) and waits until it listens; false when it did not (the limit only
        catches a hang). */
    bool Start(const std::string& logFile, int requestPort = 0, const std::string& fileRoot = {},
               bool asProduct = false)
    {
        logPath = logFile;
        std::remove(logPath.c_str());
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
        if(!child.Start(std::move(arguments)))
            return false;

        // "ready <port>\n"; the limit only catches a child that hangs, however busy the machine.
        const std::string line = child.ReadFirstLine(std::chrono::seconds(90));
        child.CloseOutput();
        if(std::sscanf(line.c_str(), "ready %d", &port) != 1)
        {
            Kill();
            return false;
        }
        return true;
    }

    int Port() const { return port; }
    bool Running() const { return child.Running(); }

    // SIGKILL, and the child is reaped: its ports are free once this returns. True when the child died of it.
    bool Kill() { return child.Kill(); }

    // Closes the child's standard input: it logs what it still holds and ends; true when it ended by itself
    // within 20 s (else it is killed).
    bool Stop() { return child.Stop(std::chrono::seconds(20)); }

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
    TestSupport::ChildProcess child;
    int port = 0;
    std::string logPath;
};

} // namespace TestInstrument
