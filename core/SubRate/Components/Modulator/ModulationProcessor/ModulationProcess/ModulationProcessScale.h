#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.pb.h"
#include "SubRate/Modulation/ModulationSourceSelector.h"

namespace Orvane
{
/** The scale process (slot type 3): (source × "Scale Source Amount" + "Main Input Amount") × x, the amounts -100 ...
   100 %. Stored as ModulationProcessScale. Threads: as ModulationProcessBase. */
class ModulationProcessScale
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessScale, ModulationProcessBase, false>
{
public:
    /** owner: the slot, in whose modulation context the selector finds its source. */
    ModulationProcessScale(ServerObject* owner, const char* name);
    ~ModulationProcessScale() override;

    FloatVectorBase Calculate(FloatVectorBase value, const ModulationSourceData* data,
                              ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const override;
    bool UsesVoiceModulationSource() const override; // the source is the voice's

    void Store(VelkProtocolMessage::ModulationProcessScale& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessScale& message) override;

    /** "Modulation Process Scale Amount": -10000 ... 10000 hundredths of a percent. */
    static PercentHundredthsParameterDescriptor sParamDescScaleAmount;

private:
    IntParameter mMainInputAmount; // hundredths of a percent
    ModulationSourceSelector mSource;
    IntParameter mSourceAmount; // hundredths of a percent
};
} // namespace Orvane
