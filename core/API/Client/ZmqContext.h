#pragma once
#include "Util/DeletedAtShutdown.h"

#include <zmq.hpp>

namespace Orvane
{
namespace API
{

/** The process-wide ZeroMQ context that the instrument client and the RPC layer share: one I/O thread, at most
    1023 sockets, and real-time scheduling of ZeroMQ's threads where the process may use it. Deleted at shutdown
    with the other singletons, once no socket of it is left.

    The first GetZeroMQContext() must happen before other threads use it; afterwards any thread may. */
class ZmqContext : public DeletedAtShutdown
{
public:
    // Raises zmq::error_t when ZeroMQ cannot make a context.
    ZmqContext();
    ~ZmqContext() override;

    zmq::context_t& GetContext() { return context; }

    // The process-wide instance, created on first use.
    static ZmqContext* GetInstance();

    // Whether a new thread of this process may run with the FIFO real-time policy. ZeroMQ aborts the process at
    // its first socket when it is told to use a policy the system refuses, so the context asks for one only
    // where this is true.
    static bool MayUseRealTimeScheduling();

private:
    zmq::context_t context;

    static ZmqContext* sInstance;
    static bool sAlreadyInside;
};

// The shared context (created on first use).
zmq::context_t& GetZeroMQContext();

} // namespace API
} // namespace Orvane
