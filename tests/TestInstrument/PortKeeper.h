#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestInstrument
{
/** Keeps a pair of loopback TCP ports (an instrument's request port and its publish port, the next one) from every
    other process while instruments come and go at them: a socket bound to each port, never listening. The
    instruments' ZeroMQ listeners set SO_REUSEADDR as these sockets do and bind beside them; the kernel hands neither
    port to a connect or to a bind to port 0, so no other test takes them between one instrument and the next.
    One test's, on any thread. */
class PortKeeper
{
public:
    PortKeeper()
    {
        for(int attempt = 0; attempt < 100 && port == 0; ++attempt)
        {
            const int request = BoundSocket(0);
            const int found = request >= 0 ? LocalPort(request) : 0;
            const int publish = found > 0 && found < 65535 ? BoundSocket(found + 1) : -1;
            if(publish >= 0)
            {
                sockets[0] = request;
                sockets[1] = publish;
                port = found;
                break;
            }
            if(request >= 0)
                ::close(request);
        }
    }
    ~PortKeeper()
    {
        for(const int socket : sockets)
            if(socket >= 0)
                ::close(socket);
    }
    PortKeeper(const PortKeeper&) = delete;
    PortKeeper& operator=(const PortKeeper&) = delete;

    /** The request port; 0 when no free pair was found. */
    int Port() const { return port; }

private:
    // A socket bound to the loopback port (0: any free one) with SO_REUSEADDR; -1 when the port is taken.
    static int BoundSocket(int wanted)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if(socket < 0)
            return -1;
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(wanted));
        if(::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
           ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        {
            ::close(socket);
            return -1;
        }
        return socket;
    }
    static int LocalPort(int socket)
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    int sockets[2] = {-1, -1};
    int port = 0;
};
} // namespace TestInstrument
