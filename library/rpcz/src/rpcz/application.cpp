/*
 * Sets up and takes down the ZeroMQ context and the connection manager, and passes every other
 * call on to that manager.
 */
#include "rpcz/application.h"
#include "rpcz/connection_manager.h"
#include "rpcz/rpc_channel.h"

namespace rpcz
{
namespace
{
// Socket limit of a context made here; a shared context keeps its own.
constexpr int kMaxSockets = 1023;
}

application::application()
{
    init(options());
}

application::application(const options& settings)
{
    init(settings);
}

void application::init(const options& settings)
{
    // With a shared context, zeromq_io_threads has no effect.
    if(settings.zeromq_context)
        context = settings.zeromq_context;
    else
    {
        own_context = std::make_unique<zmq::context_t>(settings.zeromq_io_threads, kMaxSockets);
        context = own_context.get();
    }
    manager =
        std::make_unique<connection_manager>(*context, settings.connection_manager_threads, settings.thread_start_hook);
}

application::~application()
{
    // The manager goes first: its threads and sockets use the context.
    manager.reset();
    own_context.reset();
}

rpc_channel* application::create_rpc_channel(const std::string& endpoint, const std::string& routing_id_prefix)
{
    return rpc_channel::create(manager->connect(endpoint, routing_id_prefix));
}

void application::close_connections()
{
    manager->close_connections();
}

void application::run()
{
    manager->run();
}

void application::terminate()
{
    // Wakes run(); the broker works on until destruction.
    manager->terminate();
}
} // namespace rpcz
