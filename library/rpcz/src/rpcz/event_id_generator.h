#pragma once
#include <cstdint>

namespace rpcz
{
/** The ids that match replies to calls: each is state := 2 × state mod (2^63 − 165), on unsigned 64-bit
    integers (the doubling wraps before the reduction). Used by one thread only. */
class event_id_generator
{
public:
    /** Any seed that differs between processes and between generators; one that would stay zero is replaced. */
    explicit event_id_generator(uint64_t seed) : state(seed % kModulus == 0 ? 1 : seed) {}

    uint64_t next()
    {
        state = (state * 2) % kModulus;
        return state;
    }

private:
    static constexpr uint64_t kModulus = 0x7fffffffffffff5bULL;
    uint64_t state;
};
} // namespace rpcz
