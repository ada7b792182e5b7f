#include "API/Client/ZmqContext.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

// ZeroMQ aborts the process at the first socket of a context that asks for a scheduling policy the system
// refuses; an ordinary user may not use real-time scheduling, so the context must not ask for it there.
TEST(ZmqContext, WorksForAnUnprivilegedUser)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if(child == 0)
    {
        if(geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(3);
        int code = 0;
        try
        {
            Orvane::API::ZmqContext context;
            zmq::socket_t server(context.GetContext(), zmq::socket_type::pair);
            zmq::socket_t peer(context.GetContext(), zmq::socket_type::pair);
            server.bind("inproc://unprivileged");
            peer.connect("inproc://unprivileged");
            peer.send(zmq::str_buffer("x"), zmq::send_flags::none);
            zmq::message_t received;
            code = server.recv(received) && received.to_string() == "x" ? 0 : 4;
        }
        catch(...)
        {
            code = 5;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ZmqContext, IsOneContextForTheProcess)
{
    EXPECT_EQ(&Orvane::API::GetZeroMQContext(), &Orvane::API::GetZeroMQContext());
}
