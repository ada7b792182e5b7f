#pragma once

#include "Object/Object.h"

#include <string>
#include <vector>

namespace TestSupport
{

/** The names of an object's children, in order. */
inline std::vector<std::string> ChildNames(const Orvane::Object& parent)
{
    std::vector<std::string> names;
    for(int i = 0; i < parent.GetNumChildObjects(); ++i)
        names.emplace_back(parent.GetMutableChildObject(i)->GetName());
    return names;
}

} // namespace TestSupport
