#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>

/** Publishes DNS-SD services through the machine's (or a test's private) daemon, each from a process of its own
    (dns_sd_publisher), and withdraws a service by ending its process. The DNS-SD library then opens and closes its
    daemon connections for the publications outside this process. The processes die with this process. One
    thread. */
class ServicePublisher
{
public:
    ServicePublisher() = default;
    ~ServicePublisher(); // withdraws every service

    ServicePublisher(const ServicePublisher&) = delete;
    ServicePublisher& operator=(const ServicePublisher&) = delete;

    // Publishes the service (withdrawing an earlier one of the name) and waits for the daemon's answer (its limit
    // only catches a hang): its error code (0: published), or -1 when none came.
    int Publish(const std::string& name, const std::string& type, uint16_t port, const std::string& txtRecord = {});
    // As Publish, without waiting for the answer; false when the process could not start.
    bool StartPublishing(const std::string& name, const std::string& type, uint16_t port,
                         const std::string& txtRecord = {});
    // Withdraws the service and waits until its process has ended; nothing when it is not published.
    void Withdraw(const std::string& name);
    void WithdrawAll();

private:
    struct Publication
    {
        pid_t process = -1;
        int input = -1;  // its standard input: closing it ends the process
        int output = -1; // its standard output, where the answer comes
    };

    static void End(Publication& publication);

    std::map<std::string, Publication> publications;
};
