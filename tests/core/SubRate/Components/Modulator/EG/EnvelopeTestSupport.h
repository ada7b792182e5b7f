#pragma once
#include "EngineTestKit.h"
#include "SubRate/Components/Modulator/EG/EGBase.h"
#include "SubRate/Modulation/Modulation.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/** A test envelope on the kit's patch with a block, modulation data of a voice vector and a scalar reference of the
    envelope's segment step. */
namespace EnvelopeTest
{
using namespace Orvane;

static_assert(EngineTestKit::FitsCommonModulatorBuffer<EGSubRateParams>);

constexpr uint32_t kPhaseEnd = 0x80000000u;

/** The curve read of one lane at a phase (1.31 fixed point): table row, entry phase >> 21, linear interpolation. */
inline float ReferenceShape(int curve, uint32_t phase)
{
    const auto& row = EGBase::CurveTable[static_cast<size_t>(curve)];
    const uint32_t i = phase >> 21;
    const float x = static_cast<float>(phase & 0x1FFFFFu) / 2097152.0f;
    return row[i] + (row[i + 1] - row[i]) * x;
}

/** The level n ticks into a segment from start to target over ticks ticks (n = ticks: the segment's end). */
inline float ReferenceSegment(float start, float target, int ticks, int curve, int n)
{
    const float delta = target - start;
    if(n >= ticks)
        return std::clamp(start + delta, -1.0f, 1.0f);
    const uint64_t increment = kPhaseEnd / static_cast<uint32_t>(std::max(ticks, 1));
    const uint32_t phase = static_cast<uint32_t>(std::min<uint64_t>(increment * static_cast<uint64_t>(n), kPhaseEnd));
    return start + delta * ReferenceShape(curve, phase);
}

inline std::vector<std::string> EnvelopeChildNames(const Object& object)
{
    std::vector<std::string> names;
    for(int i = 0; i < object.GetNumChildObjects(); ++i)
        names.emplace_back(object.GetMutableChildObject(i)->GetName());
    return names;
}

/** An envelope of type Envelope in the kit's test tree with one block; lane 0 plays a voice of the data. */
template <class Envelope>
struct Rig
{
    template <class... Arguments>
    explicit Rig(Arguments... arguments) : envelope(std::make_unique<Envelope>(&tree.patch, arguments...))
    {
        Object* child = envelope.get();
        tree.patch.AddChildObjects(&child, 1, -1);
        block = static_cast<EGSubRateParams*>(envelope->CreateModulatorSubRateParams(memory));
    }

    void Set(Object& parameter, int value) { parameter.SetValue(ParameterValue::Int32(value), Object::Internal); }
    EGBase::EGStageParams& Stage(EGBase::StageIndex index) { return envelope->GetStageParams(index); }
    void Start(int lane = 0) { envelope->DoStartProcessing(&data, block, lane); }
    void Tick() { envelope->ProcessSubRate(&data, block, block->activeMask); }
    float Output(int lane = 0) const { return block->outputs[0].value[lane]; }
    float Jump(int lane = 0) const { return block->outputs[0].second[lane]; }
    int StageOf(int lane = 0) const { return block->stage[lane]; }
    void NoteOff(int lane = 0)
    {
        data.GetVoice(lane).mNoteState = Voice::NoteReleased;
        envelope->ProcessNoteOff(&data.GetVoice(lane), block);
    }
    /** Trigger source: the kit's lane source, threshold in percent. */
    void UseLaneSourceTrigger(int thresholdPercent)
    {
        ModulatorTrigger& trigger = *envelope->GetTrigger();
        Set(trigger.GetSourceSelector(), EngineTestKit::TestPatch::kLaneSourceId);
        Set(trigger.GetThreshold(), thresholdPercent);
    }
    /** A routing from the kit's lane source with the given intensity. */
    Modulation& AddLaneSourceModulation(IntParameter& parameter, int intensity)
    {
        parameter.CreateChildObjectsAt(-1, 1, Object::Internal);
        auto& routing = dynamic_cast<Modulation&>(*parameter.GetMutableChildObject(parameter.GetNumChildObjects() - 1));
        Set(routing.GetSourceSelector(), EngineTestKit::TestPatch::kLaneSourceId);
        Set(routing.GetIntensity(), intensity);
        return routing;
    }

    EngineTestKit::TestTree tree;
    std::unique_ptr<Envelope> envelope;
    EngineTestKit::TestSourceData data;
    alignas(16) unsigned char memory[DynamicCommonModulator::kSubRateParamsBufferSize];
    EGSubRateParams* block = nullptr;
};
} // namespace EnvelopeTest
