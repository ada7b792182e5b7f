#pragma once
#include "Parameter/ParameterValue.h"

#include <ostream>

namespace Orvane
{
// Lets test failures show a value as its kind and text rather than as raw bytes.
inline void PrintTo(const ParameterValue& value, std::ostream* out)
{
    *out << "kind " << (int) value.GetType() << " " << value.ToString();
}
} // namespace Orvane
