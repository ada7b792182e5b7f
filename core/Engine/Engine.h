#pragma once
#include "Engine/SystemCost.h"

namespace Orvane
{
class Context;

/** The engine object of a context: the state of a running engine that the context's objects reach, among it the
    context's fixed synthesis cost. A context without one (as in tools and tests of the object tree) has no engine. */
class Engine
{
public:
    explicit Engine(Context& context);

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    SystemCost& GetSystemCost() { return systemCost; }
    const SystemCost& GetSystemCost() const { return systemCost; }

private:
    SystemCost systemCost;
};
} // namespace Orvane
