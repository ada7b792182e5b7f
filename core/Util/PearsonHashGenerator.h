#pragma once
#include <array>
#include <cstdint>

namespace Orvane
{
/** Pearson hashing over a fixed permutation of the 256 byte values: the voice engine hashes patch voice numbers
    with it, and modulators draw their voice variations from it. Immutable; any thread. */
class PearsonHashGenerator
{
public:
    using Table = std::array<uint8_t, 256>;

    /** The permutation: it begins 43, 48, 233, 65; the other 252 values follow in the order in which the sequence
        (97 k + 11) mod 256, k = 0, 1, 2, ..., first reaches them. */
    static const Table DefaultTable;
};
} // namespace Orvane
