#pragma once
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Orvane::DatabaseTest
{
/** What a capped child did: its report and what it wrote on standard error. */
struct CappedChildOutcome
{
    bool ended = false; // it exited by itself, not by a signal or an uncaught error
    std::string report;
    std::string messages;
};

/** Runs body in a child process whose address space may grow by at most extraBytes past what it has at the fork,
    so that a read that sizes memory from a file cannot reach the machine's memory, and resident memory stays under
    the cap. Its standard error and the report body returns come back through files. Without the cap under a
    sanitizer, which reserves more address space than any cap. Fork with no library open: the child opens its own. */
inline CappedChildOutcome RunUnderMemoryCap(unsigned long long extraBytes, const std::function<std::string()>& body)
{
    TemporaryFolder out;
    const std::string reportPath = out.File("report"), messagesPath = out.File("messages");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if(child == 0)
    {
        std::FILE* messages = std::fopen(messagesPath.c_str(), "w");
        if(messages == nullptr || ::dup2(::fileno(messages), STDERR_FILENO) < 0)
            ::_exit(3);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t cap = (rlim_t) pages * (rlim_t)::sysconf(_SC_PAGESIZE) + extraBytes;
        const rlimit memory{cap, cap};
        if(::setrlimit(RLIMIT_AS, &memory) != 0)
            ::_exit(4);
#endif
        try
        {
            const std::string report = body();
            std::ofstream(reportPath, std::ios::binary) << report;
        }
        catch(const std::exception& error)
        {
            std::fprintf(stderr, "uncaught: %s\n", error.what());
            std::fflush(nullptr);
            ::_exit(5);
        }
        std::fflush(nullptr);
        ::_exit(0);
    }
    CappedChildOutcome outcome;
    if(child < 0)
        return outcome;
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.report = FileBytes(reportPath);
    outcome.messages = FileBytes(messagesPath);
    if(!outcome.ended)
        outcome.messages += WIFSIGNALED(status) ? "\n[ended by signal " + std::to_string(WTERMSIG(status)) + "]"
                                                : "\n[exit " + std::to_string(WEXITSTATUS(status)) + "]";
    return outcome;
}
} // namespace Orvane::DatabaseTest
