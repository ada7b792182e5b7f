/*
 * Gives benchmarks a root object to hang parameters on, which answers context queries from two
 * stored pointers, and a modulation context that names no owner object. Build the engine context
 * first, then the modulation context, then the patch, since each is constructed with pointers to
 * what came before it.
 */
#pragma once
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "SubRate/Modulation/ModulationContext.h"

namespace BenchmarkSupport
{
using Orvane::Context;
using Orvane::ModulationContext;
using Orvane::Object;

/** A modulation context without sources, owned by nobody. */
class BenchmarkModulationContext : public ModulationContext
{
public:
    static constexpr ContextDescription kDescription{"Benchmark Source", "Benchmark Target"};
    explicit BenchmarkModulationContext(Context* context) : ModulationContext(context, nullptr, &kDescription) {}
    Object* GetModulationContextOwnerObject() override { return nullptr; }
};

/** A patch root over an engine context and a modulation context, which outlive it. */
class BenchmarkPatch : public Orvane::ServerObject
{
public:
    BenchmarkPatch(Context* engineContext, ModulationContext* patchContext)
        : ServerObject(""), context(engineContext), modulationContext(patchContext)
    {
    }
    ~BenchmarkPatch() override
    {
        // Children are removed here because virtual calls made from the base destructor would no
        // longer reach the two context overrides below.
        if(const int count = GetNumChildObjects(); count > 0)
            RemoveChildObject(0, count, false);
    }
    Context* GetContext() const override { return context; }
    ModulationContext* GetModulationContext() const override { return modulationContext; }

private:
    Context* context;
    ModulationContext* modulationContext;
};
} // namespace BenchmarkSupport
