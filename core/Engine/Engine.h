#pragma once
#include "Engine/SystemCost.h"
#include <atomic> // the aftertouch preference

namespace Orvane
{
class Context;

/** The engine object of a context: the state of a running engine that the context's objects reach, among it the
    context's fixed synthesis cost. A context without one (as in tools and tests of the object tree) has no engine. */
class Engine
{
public:
    explicit Engine(Context& context);

    /** Which aftertouch the "Aftertouch" modulation source reads: 0 off, 1 channel, 2 poly, 3 channel and poly (the
        system preference's default). Any thread. */
    int GetAftertouchSource() const { return aftertouchSource.load(std::memory_order_relaxed); }
    void SetAftertouchSource(int source) { aftertouchSource.store(source, std::memory_order_relaxed); }

private:
    std::atomic<int> aftertouchSource{3};

public:
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    SystemCost& GetSystemCost() { return systemCost; }
    const SystemCost& GetSystemCost() const { return systemCost; }

private:
    SystemCost systemCost;
};
} // namespace Orvane
