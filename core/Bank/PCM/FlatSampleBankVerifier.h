#pragma once

#include "Bank/PCM/FlatSampleBank_generated.h"

#include <cstddef>

namespace Orvane
{
/** The checks a flat sample bank buffer must pass before any reader or view is laid over it: at least 8 bytes,
    the file identifier "VBnk" at bytes 4-7 (there is no size prefix), a root offset inside the buffer, and the
    flatbuffers verification of every table reachable from the root.
    Stateless; any thread. */
class FlatSampleBankVerifier
{
public:
    static constexpr unsigned maxDepth = 64;
    static constexpr unsigned maxTables = 1000000;

    /** True when the size bytes at data hold a flat sample bank that readers may use in place. Readers load
        4-byte values straight from the buffer, so a buffer that does not start at a 4-byte aligned address (as
        memory from malloc does) is refused as well. */
    static bool IsValidBank(const void* data, size_t size);

    /** The root table of a valid bank; null when IsValidBank refuses the buffer. */
    static const VelkFlatSampleBank::Bank* GetVerifiedBank(const void* data, size_t size);
};
} // namespace Orvane
