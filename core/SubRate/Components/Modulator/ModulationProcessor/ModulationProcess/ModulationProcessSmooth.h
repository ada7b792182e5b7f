#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/AttackDecayTimeParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.pb.h"

namespace Orvane
{
/** The smooth process's state: the previous output per lane, kept in double precision. */
class ModulationProcessSmoothSubRateParams : public ModulationProcessLaneState<double>
{
};

/** The smooth process (slot type 5): a one-pole smoother that rises with "Attack" and falls with "Decay" (times in
    the processor's ticks; after T ticks of a constant input 2^-4.6051702, about 4.1 %, of a step remains; 0 follows
    at once). Stored as ModulationProcessSmooth, the times in seconds. Threads: as ModulationProcessBase. */
class ModulationProcessSmooth
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessSmooth, ModulationProcessBase, false>
{
public:
    ModulationProcessSmooth(int subRateModulo, const char* name);
    ~ModulationProcessSmooth() override;

    /** The modulo of the processor that owns the process: it runs once every that many sub-rate ticks. */
    int GetSubRateModulo() const { return subRateModulo; }
    const AttackDecayTimeParameterDescriptor& GetTimeDescriptor() const { return timeDescriptor; }

    ModulationProcessBaseSubRateParams* CreateProcessSubRateParams(void* memory) const override;
    /** The output starts at the input, without a glide. */
    void Initialize(FloatVectorBase value, const ModulationSourceData* data, ModulationProcessBaseSubRateParams* params,
                    IntVectorBase mask) const override;
    FloatVectorBase Calculate(FloatVectorBase value, const ModulationSourceData* data,
                              ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const override;

    void Store(VelkProtocolMessage::ModulationProcessSmooth& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessSmooth& message) override;

private:
    int subRateModulo;
    AttackDecayTimeParameterDescriptor timeDescriptor; // before the parameters that name it
    IntParameter mAttack;                              // ticks
    IntParameter mDecay;                               // ticks
};
} // namespace Orvane
