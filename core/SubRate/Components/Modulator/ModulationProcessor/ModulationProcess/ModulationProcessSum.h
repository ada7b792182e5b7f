#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.pb.h"
#include "SubRate/Modulation/ModulationSourceSelector.h"

namespace Orvane
{
/** The sum process (slot type 6): source × "Sum Source Amount" + x × "Main Input Amount", the amounts -100 ... 100 %.
   Stored as ModulationProcessSum. Threads: as ModulationProcessBase. */
class ModulationProcessSum
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessSum, ModulationProcessBase, false>
{
public:
    /** owner: the slot, in whose modulation context the selector finds its source. */
    ModulationProcessSum(ServerObject* owner, const char* name);
    ~ModulationProcessSum() override;

    FloatVectorBase Calculate(FloatVectorBase value, const ModulationSourceData* data,
                              ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const override;
    bool UsesVoiceModulationSource() const override; // the source is the voice's

    void Store(VelkProtocolMessage::ModulationProcessSum& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessSum& message) override;

    /** "Modulation Process Sum Amount": -10000 ... 10000 hundredths of a percent. */
    static PercentHundredthsParameterDescriptor sParamDescSumAmount;

private:
    IntParameter mMainInputAmount; // hundredths of a percent
    ModulationSourceSelector mSource;
    IntParameter mSourceAmount; // hundredths of a percent
};
} // namespace Orvane
