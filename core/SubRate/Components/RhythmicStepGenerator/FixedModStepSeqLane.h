#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/LaneLevelStepTransitionTypeParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"

#include <atomic>
#include <cstdint>

namespace Orvane
{
class Voice;

/** The fixed-modulation step-sequencer lane (lane type 11): a control value per voice from step-sequencer steps,
    written at the voice's index of one of the generator's four outputs (the output index, 0 until a front-end sets
    another). With "Step Smoothing" (or the step's own "Step Transition Type") the value glides towards the next
    step's over the step's gate; a next step of a random mode gets its factor drawn ahead, so the glide ends where
    that step begins. A rest step of the timing lane gives 0.

    Capture: a party outside the lane sets the capture state to 1 together with the output index, the capture voice
    id, the capture value and the generator state's capture voice, start step and repeat count. While it runs the
    capture voice plays the capture value and each of its step changes writes trunc(capture value x 100) into the
    step's "Step Value" through the context's edit queue. It finishes (state and the output's capture status 2) when
    the sequence has looped back to the start step or reaches a "Gate" timing step, and ends (3) when its voice no
    longer sounds.

    Threads: as RhythmicStepGeneratorLaneBase; the capture settings are atomic words that any thread may set, the
    sub-rate thread reads and advances them; nothing on the sub-rate path locks or sets a parameter directly. */
class FixedModStepSeqLane
    : public StorableServerObject<
          VelkProtocolMessage::FixedModStepSeqLane,
          RhythmicStepGeneratorLaneWithStepList<StepSeqStepList, VelkProtocolMessage::FixedModStepSeqLane>, false>
{
public:
    enum CaptureState : int32_t
    {
        CaptureIdle = 0,
        Capturing = 1,
        CaptureLoopedBack = 2, // the sequence looped back to the start step, or a "Gate" timing step came
        CaptureVoiceGone = 3,  // the capture's voice no longer sounds
    };

    static constexpr int kNumOutputs = 4;

    /** name is static; the lane creates no steps. */
    FixedModStepSeqLane(const char* name, int laneIndex, bool loopOnly);
    ~FixedModStepSeqLane() override;

    std::string GetLaneTypeName() const override; // "Fixed Mod Step Sequence Lane "
    /** The capture's step write and end test; then the new step's value (its random factor pre-drawn or drawn now)
        becomes the step value and the output; nothing more without a step. */
    void OnStepChanged(const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params) override;
    /** The capture value while the capture continues for this voice; otherwise the step value, or the glide towards
        the look-ahead step by the gate progress; 0 without a current step. */
    void ProcessSubRate(const ModulationSourceData* data, int voice,
                        RhythmicStepGeneratorSubRateParams* params) override;

    void Store(VelkProtocolMessage::FixedModStepSeqLane& message) const override;
    /** Both parameters (a missing field as its default message: "Step Smoothing" 0), then the steps anew (at most
        64). */
    void Recall(const VelkProtocolMessage::FixedModStepSeqLane& message) override;

    BoolParameter& GetUseShape() { return mUseShape; }
    IntParameter& GetStepSmoothing() { return mStepSmoothing; }

    int GetOutputIndex() const { return mOutputIndex.load(std::memory_order_relaxed); }
    /** Which output the lane writes; an index outside 0 to 3 is refused (false). */
    bool SetOutputIndex(int index);
    int GetCaptureState() const { return mCaptureState.load(std::memory_order_relaxed); }
    void SetCaptureState(int state) { mCaptureState.store(state, std::memory_order_relaxed); }
    uint32_t GetCaptureVoiceId() const { return mCaptureVoiceId.load(std::memory_order_relaxed); }
    void SetCaptureVoiceId(uint32_t id) { mCaptureVoiceId.store(id, std::memory_order_relaxed); }
    float GetCaptureValue() const { return mCaptureValue.load(std::memory_order_relaxed); }
    void SetCaptureValue(float value) { mCaptureValue.store(value, std::memory_order_relaxed); }
    /** The step index found at the last step change. Sub-rate thread. */
    int GetLastStep() const { return mLastStep; }

    /** The lane's "Step Smoothing" descriptor, "Types". */
    static const LaneLevelStepTransitionTypeParameterDescriptor sParamDescLaneLevelStepTransitionType;

private:
    /** Writes value at the voice index of the lane's output. */
    void SetOutput(RhythmicStepGeneratorSubRateParams* params, int voice, float value) const;
    /** Whether the generator lets the voice's output through and the timing lane plays no rest. */
    static bool OutputSounds(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** Whether a capture under way goes on for the voice: 1 yes, 0 no, -1 the voice takes no part. */
    int CaptureContinues(const Voice* voice, const RhythmicStepGeneratorSubRateParams* params) const;
    /** The capture's step write and end test at a step change of the voice; whether the step was captured. */
    bool CaptureAtStepChange(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                             LaneSequencePositionData* position, int stepIndex);
    /** Capture state and the output's capture status := state. */
    void EndCapture(RhythmicStepGeneratorSubRateParams* params, int state);

    BoolParameter mUseShape;
    IntParameter mStepSmoothing;

    std::atomic<int32_t> mOutputIndex{0};
    std::atomic<int32_t> mCaptureState{CaptureIdle};
    std::atomic<uint32_t> mCaptureVoiceId{0};
    std::atomic<float> mCaptureValue{0.0f};
    int32_t mLastStep = 0; // sub-rate thread only
};
} // namespace Orvane
