/*
 * Finds out whether the X server of a local display answers a connection set-up within a time
 * limit. The display name is reduced to its number, which gives the socket path; the abstract
 * socket is tried first and the one in the file system second. The set-up request is then sent and
 * one byte of answer awaited, under a single deadline. An empty result means there is nothing to
 * report, which includes names that are not local; otherwise the text describes the failure.
 */
#include "DisplayProbe.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Orvane::Common::Testing
{
namespace
{
// The display number of a local display name; none for a remote or malformed one.
std::optional<int> LocalDisplayNumber(const std::string& display)
{
    // For ":10.0" the host is empty and the digits are "10", giving 10; "unix:0" gives 0, and
    // "host:0" gives none.
    const auto colon = display.rfind(':');
    if(colon == std::string::npos)
        return std::nullopt;
    const std::string host = display.substr(0, colon);
    if(!host.empty() && host != "unix")
        return std::nullopt;
    const std::string rest = display.substr(colon + 1);
    const std::string digits = rest.substr(0, rest.find('.'));
    // At most five digits keeps the value within 99999, so stoi cannot overflow.
    if(digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(digits);
}

class Socket
{
public:
    // Non-blocking, so that connecting to a server with a full backlog fails at once instead of
    // outlasting the caller's time limit.
    Socket() : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~Socket()
    {
        if(fd >= 0)
            ::close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Connects to the path, in the abstract namespace when abstract is set; false with errno set on failure (a
    // full backlog included).
    bool Connect(const std::string& path, bool abstract)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name begins with a zero byte, which the zeroed address already holds, so the
        // path is copied one place further on.
        const size_t offset = abstract ? 1 : 0;
        if(path.size() + offset >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        // Each byte of an abstract name counts, so no closing zero is included there, while a file
        // path includes one. For the 17 characters of "/tmp/.X11-unix/X0" the path part is 18
        // bytes either way.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        return fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }

    int fd;
};
} // namespace

std::string DisplaySocketPath(int number)
{
    return "/tmp/.X11-unix/X" + std::to_string(number);
}

std::string ProbeDisplay(const std::string& display, int timeoutMs)
{
    const auto number = LocalDisplayNumber(display);
    if(!number.has_value())
        return {};
    const std::string name = "display " + display;
    const std::string path = DisplaySocketPath(*number);
    auto connected = std::make_unique<Socket>();
    std::string through = "@" + path; // the abstract socket's name as the system lists it
    if(!connected->Connect(path, true))
    {
        // The second attempt gets a fresh socket; the assignment closes the first.
        connected = std::make_unique<Socket>();
        through = path;
        if(!connected->Connect(path, false))
            return "cannot connect to the X server of " + name + " (" + path + "): " + std::strerror(errno);
    }
    const std::string server = "the X server of " + name + " (" + through + ")";

    // The connection set-up without authorisation: byte order, protocol 11.0, empty name and data.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    unsigned char answer = 0;
    for(;;)
    {
        // Recomputed on each pass, so interrupted waits and partial sends do not extend the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if(left <= 0)
            break;
        pollfd wanted{connected->fd, static_cast<short>(sent < sizeof(setup) ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(left));
        if(ready < 0 && errno == EINTR)
            continue;
        if(ready < 0)
            return "cannot wait for " + server + ": " + std::strerror(errno);
        if(ready == 0)
            break;
        if(sent < sizeof(setup))
        {
            // MSG_NOSIGNAL turns a connection closed by the server into an error here instead of a
            // SIGPIPE that could end the process.
            const ssize_t written = ::send(connected->fd, setup + sent, sizeof(setup) - sent, MSG_NOSIGNAL);
            if(written < 0 && errno != EAGAIN && errno != EINTR)
                return server + " closed the connection: " + std::strerror(errno);
            if(written > 0)
                sent += static_cast<size_t>(written);
            continue;
        }
        const ssize_t read = ::recv(connected->fd, &answer, 1, 0);
        // One byte is enough and its value is not looked at: a server that refuses the set-up has
        // answered too.
        if(read == 1)
            return {};
        if(read == 0)
            return server + " closed the connection without an answer";
        if(errno != EAGAIN && errno != EINTR)
            return server + " failed the connection: " + std::strerror(errno);
    }
    return server + " gave no answer within " + std::to_string(timeoutMs) +
           " ms: another X server may have taken its socket";
}
} // namespace Orvane::Common::Testing
