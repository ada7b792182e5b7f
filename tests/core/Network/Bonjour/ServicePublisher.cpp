/*
 * Runs each published service in a child process started with fork and execve, joined to this one
 * by two pipes. StartPublishing stores the process id and the parent's pipe ends in the map under
 * the service name, and Publish then reads the child's answer line through ReadAnswer. Withdrawing
 * closes those pipe ends, waits for the child and drops the entry. A name has at most one entry,
 * because starting a service first withdraws the earlier one.
 */
#include "ServicePublisher.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
extern const char* const kDnsSdPublisherPath;

namespace
{
using Clock = std::chrono::steady_clock;

// Reads the publisher's answer line, "registered <error code>", until the deadline; -1 when none came.
int ReadAnswer(int output, Clock::time_point deadline)
{
    std::string line;
    while(Clock::now() < deadline)
    {
        pollfd readable{output, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The timeout is clamped at 0 because poll waits without end on a negative one. A timeout
        // or an interrupting signal leads back to the deadline check. If the child exits, poll
        // reports the hang-up, read returns 0 bytes and the result is -1 without waiting for the
        // deadline.
        if(poll(&readable, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0)
            continue;
        char byte = 0;
        if(read(output, &byte, 1) != 1)
            return -1;
        if(byte == '\n')
        {
            const std::string prefix = "registered ";
            if(line.rfind(prefix, 0) != 0)
                return -1;
            return std::stoi(line.substr(prefix.size()));
        }
        line += byte;
    }
    return -1;
}
} // namespace

ServicePublisher::~ServicePublisher()
{
    WithdrawAll();
}

int ServicePublisher::Publish(const std::string& name, const std::string& type, uint16_t port,
                              const std::string& txtRecord)
{
    if(!StartPublishing(name, type, port, txtRecord))
        return -1;
    // The daemon answers once it has probed the name; on a busy machine that takes seconds. The limit catches a hang.
    const int answer = ReadAnswer(publications[name].output, Clock::now() + std::chrono::seconds(90));
    // This includes -1 for a missing answer, so after Publish an entry remains only for a service
    // the daemon accepted.
    if(answer != 0)
        Withdraw(name);
    return answer;
}

bool ServicePublisher::StartPublishing(const std::string& name, const std::string& type, uint16_t port,
                                       const std::string& txtRecord)
{
    Withdraw(name);
    int input[2];
    int output[2];
    // Close-on-exec keeps these ends out of children started later. A sibling holding the write
    // end of this input would keep it open, and closing it in End would not give the child its end
    // of file.
    if(pipe2(input, O_CLOEXEC) != 0)
        return false;
    if(pipe2(output, O_CLOEXEC) != 0)
    {
        close(input[0]);
        close(input[1]);
        return false;
    }
    const std::string portText = std::to_string(port);
    std::vector<char*> argv = {const_cast<char*>(kDnsSdPublisherPath), const_cast<char*>(name.c_str()),
                               const_cast<char*>(type.c_str()), const_cast<char*>(portText.c_str())};
    if(!txtRecord.empty())
        argv.push_back(const_cast<char*>(txtRecord.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if(child == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    // The parent must drop the child's ends: with its own copy of output[1] open, ReadAnswer would
    // never see the hang-up of a child that died.
    close(input[0]);
    close(output[1]);
    if(child < 0)
    {
        close(input[1]);
        close(output[0]);
        return false;
    }
    publications[name] = {child, input[1], output[0]};
    return true;
}

void ServicePublisher::End(Publication& publication)
{
    close(publication.input);
    close(publication.output);
    const auto limit = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs, and its id once it is reaped.
    // After 3 seconds the child is killed, and the blocking waitpid then reaps it so that no
    // zombie stays.
    while(waitpid(publication.process, &status, WNOHANG) != publication.process)
    {
        if(Clock::now() > limit)
        {
            kill(publication.process, SIGKILL);
            waitpid(publication.process, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ServicePublisher::Withdraw(const std::string& name)
{
    const auto found = publications.find(name);
    if(found == publications.end())
        return;
    End(found->second);
    publications.erase(found);
}

void ServicePublisher::WithdrawAll()
{
    for(auto& [name, publication] : publications)
        End(publication);
    publications.clear();
}
