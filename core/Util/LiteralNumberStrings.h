#pragma once

namespace Orvane
{
/** The decimal texts of 0 to 2999 as static strings, for objects named by their position (server objects keep the
    name pointer they are given). Constant data; any thread, also during static initialisation. */
class LiteralNumberStrings
{
public:
    static constexpr int kNumStrings = 3000;
    static const char* const* const sNumberStrings; // kNumStrings entries

    /** The text of index; ">2999" above 2999 (and for a negative index). */
    static const char* GetNumberString(int index);
};
} // namespace Orvane
