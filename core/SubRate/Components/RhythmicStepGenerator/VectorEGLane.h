#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"

namespace Orvane
{
class Voice;

/** The vector-EG lane (lane type 6): a point on the X/Y plane that jumps to the current step's position at each step
    start and glides toward the look-ahead step's position as the step's gate progresses, offset by the channel's
    vector controllers (16 for X, 17 for Y). It writes the generator's outputs 0 to 3: X / 127, X / -127, Y / 127,
    Y / -127, in the first lane of each output. A jump to the last step glides there from the point reached.

    Threads: as RhythmicStepGeneratorLaneBase. */
class VectorEGLane
    : public StorableServerObject<
          VelkProtocolMessage::VectorEGLane,
          RhythmicStepGeneratorLaneWithStepList<VectorEGStepList, VelkProtocolMessage::VectorEGLane>, false>
{
public:
    static constexpr int kNumInitialSteps = 5;

    /** name is static; the lane starts with five steps at (0, 0). */
    VectorEGLane(const char* name, int laneIndex, bool loopOnly);
    ~VectorEGLane() override;

    std::string GetLaneTypeName() const override; // "Vector EG Lane "
    /** A jump to the last step glides there from the point reached; any other step is taken at once. */
    void GoToStep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                  int step) override;
    void ProcessSubRate(const ModulationSourceData* data, int voice,
                        RhythmicStepGeneratorSubRateParams* params) override;
    void OnStepChanged(const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params) override;

    void Store(VelkProtocolMessage::VectorEGLane& message) const override;
    /** The steps anew from the message (at most 64); the other fields are not read. */
    void Recall(const VelkProtocolMessage::VectorEGLane& message) override;
    /** Sets the glide's start point and the outputs from the voice's start step before the lane runs; the look-ahead
        step stays. Nothing for an empty lane or a voice without data. */
    virtual void ApplyInitialVectorEGValues(const Voice* voice, RhythmicStepGeneratorSubRateParams* params);

    /** The offset of a smoothed controller value c (0 to 127): max(-63, c - 64) x 127 / 63; 64 gives 0. */
    static float ControllerOffset(double controllerValue);

private:
    /** The step a jump glides into: the end step (loop end when loop-only), limited to the last step. */
    int GetLastStepIndex();
};
} // namespace Orvane
