#pragma once
#include <algorithm>
#include <string>
#include <vector>

namespace Orvane
{

/** Small container helpers, and empty values for operations that return a reference to nothing. Any thread. */
class STLHelper
{
public:
    static const std::string sEmptyString;
    static const std::vector<std::string> sEmptyStringVector;

    // Appends `value` unless an equal element is already in `vector`; true when it was appended.
    template <typename T, typename Allocator, typename Value>
    static bool push_back_unique(std::vector<T, Allocator>& vector, const Value& value)
    {
        if(std::find(vector.begin(), vector.end(), value) != vector.end())
            return false;
        vector.push_back(value);
        return true;
    }
};

} // namespace Orvane
