#pragma once
#include <cstddef>
#include <string>

namespace rpcz
{
/** Routing ids that tell a server which of its peers are the sockets of one client connection: every socket that a
    connection's calls use (the broker's and each thread's own) is named by the connection's prefix followed by a
    serial of its own. A server that keeps state for a client can so hold it until the last of those sockets is
    gone, rather than until one thread's socket closes. Any thread. */
constexpr size_t routing_id_prefix_size = 8;
constexpr size_t routing_id_size = routing_id_prefix_size + 4;

/** A prefix that no other connection of any process is likely to have: random bytes, the first never zero (ZeroMQ
    keeps ids that begin with zero for those it makes itself). */
std::string new_routing_id_prefix();

/** The prefix followed by a serial that no other id made by this process has. */
std::string routing_id_with_prefix(const std::string& prefix);
} // namespace rpcz
