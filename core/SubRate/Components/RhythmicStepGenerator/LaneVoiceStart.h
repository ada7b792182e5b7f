#pragma once

namespace Orvane
{
class SequenceControl;
class Voice;
struct RhythmicStepGeneratorSubRateParams;

/** Where a lane starts for a voice that the voice model starts (the lanes' initial-offset operations): the voice's
    generator state is the one its sample-sequencer state carries, and step becomes the lane's start step without the
    random map. When that state's generator answers GetMasterStartStepIndex with true, the master's step is limited
    to the last of numSteps steps and written as the step of the lane's position record.
    Returns the state, or null (step left alone) for a voice without a sample-sequencer state. Sub-rate thread. */
RhythmicStepGeneratorSubRateParams* FindLaneStartStepForVoice(const Voice* voice, SequenceControl& control,
                                                              int numSteps, int& step);
} // namespace Orvane
