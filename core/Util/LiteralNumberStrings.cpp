/*
 * Builds the decimal texts and a table of pointers to them at compile time, so a lookup only
 * indexes constant data and depends on no initialisation order.
 */
#include "Util/LiteralNumberStrings.h"

#include <array>
#include <cstddef>
#include <utility>

namespace Orvane
{
namespace
{
struct NumberTexts
{
    // Four digits at most, plus the terminating zero that value-initialisation leaves in place.
    char text[LiteralNumberStrings::kNumStrings][5];
};

constexpr NumberTexts MakeNumberTexts()
{
    NumberTexts texts{};
    for(int i = 0; i < LiteralNumberStrings::kNumStrings; ++i)
    {
        char digits[4] = {};
        int length = 0;
        int rest = i;
        // Runs at least once, so 0 yields "0" rather than an empty text.
        do
        {
            digits[length++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while(rest > 0);
        // Digits were gathered lowest first: 120 gives 0, 2, 1, copied back as "120".
        for(int d = 0; d < length; ++d)
            texts.text[i][d] = digits[length - 1 - d];
    }
    return texts;
}

constexpr NumberTexts literalNumberTexts = MakeNumberTexts();

template <std::size_t... I>
constexpr std::array<const char*, sizeof...(I)> MakeNumberPointers(std::index_sequence<I...>)
{
    return {literalNumberTexts.text[I]...};
}

constexpr std::array<const char*, LiteralNumberStrings::kNumStrings> literalNumberPointers =
    MakeNumberPointers(std::make_index_sequence<LiteralNumberStrings::kNumStrings>());
} // namespace

// Indexing this directly skips the range check of GetNumberString.
const char* const* const LiteralNumberStrings::sNumberStrings = literalNumberPointers.data();

const char* LiteralNumberStrings::GetNumberString(int index)
{
    if(index < 0 || index >= kNumStrings)
        return ">2999";
    return literalNumberPointers[static_cast<std::size_t>(index)];
}
} // namespace Orvane
