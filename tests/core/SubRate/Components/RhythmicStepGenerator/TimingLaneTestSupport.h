#pragma once
#include "StepListTestSupport.h"

#include "SubRate/Components/RhythmicStepGenerator/DynamicRhythmicStepGeneratorLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

#include <functional>
#include <initializer_list>
#include <vector>

/** A generator of the test front-end in the kit's test tree with a state of the kit's data, driven tick by tick as
    the voice engine would: the clocks advance, then the per-voice tick runs. The tempo gives one MIDI clock per tick,
    so that lengths in clocks and in ticks are the same numbers. */
namespace TimingLaneTest
{
constexpr unsigned kTimingTestMaxima[12] = {0, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1};

/** One tick of the timing record as a test reads it. */
struct TickRecord
{
    int tick;
    int step;
    int setups;
    float fadeIn;
    float fadeOut;
    int crossfadeLength;
    double stepDuration;
};

class TimingFixture
{
public:
    TimingFixture()
    {
        Orvane::Object* child = &generator;
        tree.patch.AddChildObjects(&child, 1, -1);
        generator.GetValueLanes().SetAllowedLanes(kTimingTestMaxima);
        data.SetTempo(1875.0); // one clock a tick
    }
    ~TimingFixture() { tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false); }

    Orvane::TimingLane& Lane() { return generator.GetTimingLane(); }
    Orvane::TimingStep& Step(int index) { return *Lane().GetStepList().GetChild(index); }
    Orvane::TimingLaneParams& Timing() { return state->timing; }

    static void Set(Orvane::Object& parameter, int value)
    {
        parameter.SetValue(Orvane::ParameterValue::Int32(value), Orvane::Object::Internal);
    }

    /** Steps of the given lengths: ticks ("Duration Time") in TIME mode, note-length indices ("Duration Note") in
        TEMPO mode; the whole list loops without end. Crossfades are off unless the test sets them. */
    void TimeSteps(std::initializer_list<int> ticks) { MakeSteps(Orvane::TimingLane::ModeTime, ticks); }
    void TempoSteps(std::initializer_list<int> noteLengths) { MakeSteps(Orvane::TimingLane::ModeTempo, noteLengths); }

    /** Loops the sequence control over its n steps without end. */
    static void LoopForever(Orvane::SequenceControl& control, int n)
    {
        Set(control.GetEndStep(), n - 1);
        Set(control.GetLoopEndStep(), n - 1);
        Set(control.GetLoopStartStep(), 0);
        Set(control.GetLoopRepeatCount(), Orvane::SequenceControl::kEndlessLoopRepeatCount);
    }

    /** A slot of the type at the end of the lane list. */
    Orvane::DynamicRhythmicStepGeneratorLane& AddSlot(int type)
    {
        Orvane::RhythmicStepGeneratorLaneList& lanes = generator.GetValueLanes();
        lanes.CreateChildObjectsAt(-1, 1, Orvane::Object::Internal);
        Orvane::DynamicRhythmicStepGeneratorLane& slot = *lanes.GetSlot(lanes.GetNumChildObjects() - 1);
        Set(*slot.GetMutableChildObject("Type"), type);
        return slot;
    }
    /** A volume lane of n looping steps in a new slot. */
    Orvane::VolumeLane& AddVolumeLane(int n)
    {
        auto& lane = dynamic_cast<Orvane::VolumeLane&>(*AddSlot(Orvane::LaneTypeVolume).GetDynamicObject());
        lane.GetStepList().CreateChildObjectsAt(-1, n, Orvane::Object::Internal);
        LoopForever(lane.GetSequenceControl(), n);
        return lane;
    }

    /** Note-on: the generator's preparation and start. */
    void Trigger()
    {
        generator.PreStartPrep(&data, 0, state);
        generator.Start(&data, 0, state, false);
        ticks = 0;
    }

    /** Advances the clocks and runs the per-voice tick, count times; records each tick. */
    std::vector<TickRecord> Run(int count, const std::function<void(int)>& beforeTick = nullptr)
    {
        std::vector<TickRecord> records;
        for(int i = 0; i < count; ++i)
        {
            ++ticks;
            if(beforeTick)
                beforeTick(ticks);
            data.AdvanceClocks();
            generator.ProcessSubRate(&data, 0, state);
            const Orvane::TimingLaneParams& t = state->timing;
            records.push_back({ticks, t.currentStep, state->stepSetups, t.fadeInLevel, t.fadeOutLevel,
                               t.crossfadeLength, t.stepDuration});
        }
        return records;
    }

    /** The ticks at which a new step was set up. */
    static std::vector<int> ChangeTicks(const std::vector<TickRecord>& records, int setupsBefore)
    {
        std::vector<int> changes;
        int setups = setupsBefore;
        for(const TickRecord& record : records)
        {
            if(record.setups != setups)
                changes.push_back(record.tick);
            setups = record.setups;
        }
        return changes;
    }
    std::vector<int> RunAndListChanges(int count)
    {
        const int before = state->stepSetups;
        return ChangeTicks(Run(count), before);
    }

    EngineTestKit::TestTree tree;
    StepListTest::TestGenerator generator{&tree.patch};
    EngineTestKit::TestSourceData data;
    Orvane::RhythmicStepGeneratorSubRateParams* state = &data.BuildStepGeneratorState(0, generator);
    int ticks = 0;

private:
    void MakeSteps(int mode, std::initializer_list<int> lengths)
    {
        Set(Lane().GetMode(), mode);
        Set(Lane().GetCrossfadeType(), Orvane::TimingLane::CrossfadeOff);
        Lane().GetStepList().CreateChildObjectsAt(-1, static_cast<int>(lengths.size()), Orvane::Object::Internal);
        int i = 0;
        for(const int length : lengths)
            Set(mode == Orvane::TimingLane::ModeTime ? Step(i++).GetDurationTime() : Step(i++).GetDurationNote(),
                length);
        LoopForever(Lane().GetSequenceControl(), i);
    }
};
} // namespace TimingLaneTest
