#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.pb.h"

namespace Orvane
{
/** The quantize process (slot type 7), n = "Steps" (1 ... 32): trunc((n + 1) x) held to -n ... n, over n. So
    [-1, 1] falls into 2n + 2 bands of width 1 / (n + 1) on the 2n + 1 levels k / n, 0 twice as wide. Inputs beyond
    the int range saturate. Stored as ModulationProcessQuantize. Threads: as ModulationProcessBase. */
class ModulationProcessQuantize
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessQuantize, ModulationProcessBase, false>
{
public:
    ModulationProcessQuantize(const char* name);
    ~ModulationProcessQuantize() override;

    FloatVectorBase Calculate(FloatVectorBase value, const ModulationSourceData* data,
                              ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const override;

    void Store(VelkProtocolMessage::ModulationProcessQuantize& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessQuantize& message) override;

    /** "Modulation Process Quantize Steps": 1 ... 32, plain integer, not smoothed. */
    static IntegerParameterDescriptor sParamDescNumSteps;

private:
    IntParameter mSteps;
};
} // namespace Orvane
