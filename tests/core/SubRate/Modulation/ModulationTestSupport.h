#pragma once
#include "Engine/Engine.h"
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Modulation/Modulation.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationSourceData.h"

#include <map>
#include <set>
#include <string>

namespace ModulationTest
{
using namespace Orvane;

/** Voice-vector state that a test fills field by field. */
class TestSourceData : public ModulationSourceData
{
public:
    const ModulationChannelValues& GetChannelValues() const override { return channel; }
    IntVectorBase GetNoteNumbers() const override { return notes; }
    IntVectorBase GetVelocities() const override { return velocities; }
    IntVectorBase GetReleaseVelocities() const override { return releaseVelocities; }
    FloatVectorBase GetPolyAftertouch() const override { return polyAftertouch; }
    const ModulationState* GetModulationState() const override { return hasState ? &state : nullptr; }
    int GetNumProgramVoices() const override { return programVoices; }
    bool HasPerformance() const override { return hasPerformance; }
    int GetPerformanceHeldNoteCount() const override { return performanceNotes; }
    int GetPerformanceNumSoundingVoices() const override { return performanceVoices; }
    float GetPerformanceTempo() const override { return tempo; }
    const Engine* GetEngine() const override { return engine; }

    ModulationChannelValues channel;
    IntVectorBase notes{60};
    IntVectorBase velocities{0};
    IntVectorBase releaseVelocities{0};
    FloatVectorBase polyAftertouch{0.0f};
    ModulationState state;
    bool hasState = false;
    int programVoices = 0;
    bool hasPerformance = false;
    int performanceNotes = 0;
    int performanceVoices = 0;
    float tempo = 0.0f;
    const Engine* engine = nullptr;
};

/** A source of the test's own: output k gives (k + 1) × value in every lane; counts the selectors that use it. */
class TestSource : public ModulationSource
{
public:
    TestSource(const char* sourceName, float sourceValue, ModulationSourceCategory sourceCategory)
        : ModulationSource(sourceName), value(sourceValue), category(sourceCategory)
    {
    }
    FloatVectorBase GetValueVector(const ModulationSourceData*, int outputIndex) const override
    {
        return FloatVectorBase(value * static_cast<float>(outputIndex + 1));
    }
    ModulationSourceCategory GetModulationSourceCategory() const override { return category; }
    void IncrementModulatorReferenceCount(ModulationSourceSelector* selector) const override { users.insert(selector); }
    void DecrementModulatorReferenceCount(ModulationSourceSelector* selector) const override { users.erase(selector); }

    float value;
    ModulationSourceCategory category;
    mutable std::set<ModulationSourceSelector*> users;
};

/** A modulation context whose owner answers for the identifiers it was given. */
class TestModulationContext : public ModulationContext
{
public:
    static constexpr ContextDescription kDescription{"Test Source", "Test Target"};

    TestModulationContext(Context* context, ModulationContext* parent, Object* ownerObject = nullptr)
        : ModulationContext(context, parent, &kDescription), owner(ownerObject)
    {
    }
    Object* GetModulationContextOwnerObject() override { return owner; }
    ModulationSource* GetModulationSourceInContext(ModulationSourceId id) override
    {
        const auto found = sources.find(id);
        return found != sources.end() ? found->second : nullptr;
    }

    Object* owner;
    std::map<ModulationSourceId, ModulationSource*> sources;
};

/** The root of a test tree: answers the engine context and the modulation context. */
class TestPatch : public ServerObject
{
public:
    TestPatch(Context* engineContext, ModulationContext* patchContext)
        : ServerObject(""), context(engineContext), modulationContext(patchContext)
    {
    }
    ~TestPatch() override
    {
        if(const int count = GetNumChildObjects(); count > 0)
            RemoveChildObject(0, count, false);
    }
    Context* GetContext() const override { return context; }
    ModulationContext* GetModulationContext() const override { return modulationContext; }

    Context* context;
    ModulationContext* modulationContext;
};

/** A modulatable level from -100 to 100: its intensity spans -200 ... 200 with magnitude 100, normalised -1 ... 1. */
inline BasicParameterDescriptor& ModulatableLevelDescriptor()
{
    static BasicParameterDescriptor descriptor("Test Level", -100, 100, nullptr, ParameterDescriptor::NumericInt,
                                               nullptr, true, false);
    return descriptor;
}

/** The same range, not modulatable. */
inline BasicParameterDescriptor& PlainLevelDescriptor()
{
    static BasicParameterDescriptor descriptor("Test Plain Level", -100, 100, nullptr, ParameterDescriptor::NumericInt,
                                               nullptr, false, false);
    return descriptor;
}

/** A modulatable range of -1000 ... 1000 (magnitude 1000). */
inline BasicParameterDescriptor& WideLevelDescriptor()
{
    static BasicParameterDescriptor descriptor("Test Wide Level", -1000, 1000, nullptr, ParameterDescriptor::NumericInt,
                                               nullptr, true, false);
    return descriptor;
}
} // namespace ModulationTest

namespace ModulationTest
{
/** Range -128 ... 128: normalised values are exact binary fractions. */
inline BasicParameterDescriptor& BinaryLevelDescriptor()
{
    static BasicParameterDescriptor descriptor("Test Binary Level", -128, 128, nullptr, ParameterDescriptor::NumericInt,
                                               nullptr, true, false);
    return descriptor;
}

/** A tree in one engine context: a patch with its modulation context and one modulatable level parameter, and
    sources of the test's own above 313. */
struct ModulationTree
{
    ModulationTree() : modulationContext(&context, nullptr), patch(&context, &modulationContext)
    {
        context.SetRootObject(&patch);
        patch.RegisterParameter(level, "Level", &BinaryLevelDescriptor(), ParameterValue::Int32(0),
                                ServerObject::Enabled);
    }
    ~ModulationTree() { context.SetRootObject(nullptr); }

    /** Adds a routing to the level with a source and an intensity (Internal changes). */
    Modulation& AddRouting(ModulationSourceId source, int intensity)
    {
        level.CreateChildObjectsAt(-1, 1, Object::Internal);
        auto& routing = dynamic_cast<Modulation&>(*level.GetMutableChildObject(level.GetNumChildObjects() - 1));
        routing.GetSourceSelector().SetValue(ParameterValue::Int32(source), Object::Internal);
        routing.GetIntensity().SetValue(ParameterValue::Int32(intensity), Object::Internal);
        return routing;
    }

    Context context;
    TestModulationContext modulationContext;
    TestPatch patch;
    IntParameter level;
};
} // namespace ModulationTest
