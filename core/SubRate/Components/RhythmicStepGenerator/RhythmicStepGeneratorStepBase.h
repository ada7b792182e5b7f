#pragma once
#include "Object/ServerObject.h"
#include "Parameter/ModulatableIntParameterBase.h"

namespace Orvane
{
class ModulationSourceData;

/** The base of every step of a rhythmic step generator's lanes: the step's probability of playing, in whole
    percent (0 never, 100 always). Threads: edits on the editing thread; the sub-rate thread reads the probability. */
class RhythmicStepGeneratorStepBase : public ServerObject
{
public:
    /** name is static (the step list passes the step's index as text). */
    explicit RhythmicStepGeneratorStepBase(const char* name);
    ~RhythmicStepGeneratorStepBase() override;

    /** "Probability" with its modulations for the voice (0 ... 3). */
    int GetProbability(const ModulationSourceData* data, int voice) const;

    IntParameter& GetProbabilityParameter() { return mProbability; }
    const IntParameter& GetProbabilityParameter() const { return mProbability; }

protected:
    /** Deletes every modulation of the parameter (before a recall sets them anew). */
    static void RemoveModulations(IntParameter& parameter);

private:
    IntParameter mProbability;
};
} // namespace Orvane
