#include "Util/PearsonHashGenerator.h"

#include <cstddef>

namespace Orvane
{
namespace
{
constexpr PearsonHashGenerator::Table MakeDefaultPearsonTable()
{
    PearsonHashGenerator::Table table{};
    bool used[256] = {};
    int count = 0;
    for(const uint8_t first : {43, 48, 233, 65})
    {
        table[size_t(count++)] = first;
        used[first] = true;
    }
    // 97 is odd, so k -> 97 k + 11 runs through every byte value once in 256 steps.
    for(int k = 0; count < 256; ++k)
    {
        const int value = (97 * k + 11) & 255;
        if(!used[value])
        {
            used[value] = true;
            table[size_t(count++)] = uint8_t(value);
        }
    }
    return table;
}
} // namespace

constinit const PearsonHashGenerator::Table PearsonHashGenerator::DefaultTable = MakeDefaultPearsonTable();

} // namespace Orvane
