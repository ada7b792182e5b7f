/*
 * Names sockets by joining random prefix bytes to a serial counted across the whole process.
 */
#include "rpcz/routing_id.h"

#include <atomic>
#include <cstdint>
#include <random>

namespace rpcz
{
std::string new_routing_id_prefix()
{
    static thread_local std::random_device source;
    std::string prefix(routing_id_prefix_size, '\0');
    for(char& byte : prefix)
        byte = static_cast<char>(source() & 0xFF);
    if(prefix[0] == 0)
        prefix[0] = 1;
    return prefix;
}

std::string routing_id_with_prefix(const std::string& prefix)
{
    // One atomic counter serves all prefixes, so concurrent callers get different serials.
    static std::atomic<uint32_t> next_serial{1};
    const uint32_t serial = next_serial.fetch_add(1);
    std::string id = prefix;
    // High byte first: serial 258 is appended as 0, 0, 1, 2.
    for(int shift = 24; shift >= 0; shift -= 8)
        id += static_cast<char>((serial >> shift) & 0xFF);
    return id;
}
} // namespace rpcz
