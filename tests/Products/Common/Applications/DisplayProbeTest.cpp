#include "DisplayProbe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Orvane::Common::Testing
{
namespace
{
// A listening socket under the abstract name of a display number that no X server of the machine uses: it
// takes connections into its backlog and never reads them. Not listening, it only keeps the name: every
// connection to it is refused, and no other server can take the number while it is kept.
class SilentServer
{
public:
    explicit SilentServer(bool listens = true)
    {
        for(number = 59999; number > 59000; --number)
        {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = DisplaySocketPath(number);
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if(::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
               (!listens || ::listen(fd, 4) == 0) && ::access(path.c_str(), F_OK) != 0)
                return;
            ::close(fd);
            fd = -1;
        }
    }
    ~SilentServer()
    {
        if(fd >= 0)
            ::close(fd);
    }

    int fd = -1;
    int number = 0;
};
} // namespace

TEST(DisplayProbe, TheTestsOwnServerAnswersAndOneThatNeverReadsFailsNamingItsDisplay)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr) << "the tests run under their own X server (run-with-xvfb)";
    EXPECT_EQ(ProbeDisplay(display, 10000), "");

    SilentServer silent;
    ASSERT_GE(silent.fd, 0) << "no free display number to stand in for a server";
    const std::string name = ":" + std::to_string(silent.number);
    const std::string problem = ProbeDisplay(name, 200);
    EXPECT_NE(problem.find("display " + name + " "), std::string::npos) << problem;
    EXPECT_NE(problem.find("gave no answer within 200 ms"), std::string::npos) << problem;

    // Nothing listens on a number whose name is kept without listening; a display on another host is not asked.
    SilentServer refusing(false);
    ASSERT_GE(refusing.fd, 0) << "no free display number to keep";
    const std::string refused = ":" + std::to_string(refusing.number);
    EXPECT_NE(ProbeDisplay(refused, 200).find("cannot connect to the X server of display " + refused),
              std::string::npos);
    EXPECT_EQ(ProbeDisplay("example.org:0", 200), "");
}
} // namespace Orvane::Common::Testing
