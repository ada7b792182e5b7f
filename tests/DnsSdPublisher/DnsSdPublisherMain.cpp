// Publishes one DNS-SD service from a process of its own, so that a test can make services come and go without
// the DNS-SD library opening and closing its daemon connections inside the test's process. Prints
// "registered <error code>" once the daemon has answered (0: published). The end of its standard input ends it
// without deallocating the registration: the daemon withdraws the service when the connection goes.
//
// Usage: dns_sd_publisher <name> <type> <port> [<TXT record bytes>]
#include <arpa/inet.h>
#include <dns_sd.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void DNSSD_API Registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode, const char*, const char*,
                          const char*, void*)
{
    std::printf("registered %d\n", static_cast<int>(errorCode));
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    if(argc < 4 || argc > 5)
    {
        std::fputs("usage: dns_sd_publisher <name> <type> <port> [<TXT record bytes>]\n", stderr);
        return 2;
    }
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    const std::string txtRecord = argc == 5 ? argv[4] : "";
    const long port = std::strtol(argv[3], nullptr, 10);
    if(port <= 0 || port > 65535 || txtRecord.size() > 65535)
        return 2;

    DNSServiceRef reference = nullptr;
    const DNSServiceErrorType started =
        DNSServiceRegister(&reference, 0, 0, argv[1], argv[2], nullptr, nullptr, htons(static_cast<uint16_t>(port)),
                           static_cast<uint16_t>(txtRecord.size()), txtRecord.data(), &Registered, nullptr);
    if(started != kDNSServiceErr_NoError)
    {
        std::printf("registered %d\n", static_cast<int>(started));
        std::fflush(stdout);
        return 1;
    }

    pollfd watched[2] = {{DNSServiceRefSockFD(reference), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for(;;)
    {
        if(poll(watched, 2, -1) < 0)
            continue;
        if(watched[1].revents != 0)
        {
            char byte = 0;
            if(read(STDIN_FILENO, &byte, 1) <= 0)
                _exit(0);
        }
        if(watched[0].revents != 0 && DNSServiceProcessResult(reference) != kDNSServiceErr_NoError)
            _exit(1);
    }
}
