#pragma once
#include "Engine/ParameterSmoother.h"
#include "Engine/SystemCost.h"
#include "Engine/SystemPreferences.h"
#include <atomic> // the aftertouch preference

#include <atomic>

namespace Orvane
{
class Context;

/** The engine object of a context: the state of a running engine that the context's objects reach: the context's
    fixed synthesis cost, its parameter smoother and the two flags that stop server objects from reaching the
    smoother. A context without one (as in tools and tests of the object tree) has no engine.

    Threads: the smoother as ParameterSmoother says; the flags on any thread. */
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

    ParameterSmoother& GetParameterSmoother() { return parameterSmoother; }

    /** The instrument's global settings as the engine reads them (master tune, hold time). */
    SystemPreferences& GetSystemPreferences() { return systemPreferences; }
    const SystemPreferences& GetSystemPreferences() const { return systemPreferences; }

    /** The first stop flag: set while the smoother may be gone (the engine is being taken down). Server objects
        then neither cancel smoothers nor touch the smoother when they are destroyed. */
    bool IsSmootherGone() const { return smootherGone.load(); }
    void SetSmootherGone(bool gone) { smootherGone.store(gone); }

    /** The second stop flag: set while server objects must not cancel smoothers. */
    bool IsSmootherCancellationStopped() const { return smootherCancellationStopped.load(); }
    void SetSmootherCancellationStopped(bool stopped) { smootherCancellationStopped.store(stopped); }

    /** The engine's part of one sub-rate tick, on the sub-rate thread: the running smoothers move on. */
    void ProcessSubrateTick();

private:
    SystemCost systemCost;
    ParameterSmoother parameterSmoother;
    SystemPreferences systemPreferences;
    std::atomic<bool> smootherGone{false};
    std::atomic<bool> smootherCancellationStopped{false};
};
} // namespace Orvane
