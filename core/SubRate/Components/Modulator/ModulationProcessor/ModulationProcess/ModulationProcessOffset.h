#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.pb.h"

namespace Orvane
{
/** The offset process (slot type 2): x × "Level" + "Offset", both -200 ... 200 %, unclipped. Stored as
    ModulationProcessOffset. Threads: as ModulationProcessBase. */
class ModulationProcessOffset
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessOffset, ModulationProcessBase, false>
{
public:
    ModulationProcessOffset(const char* name);
    ~ModulationProcessOffset() override;

    FloatVectorBase Calculate(FloatVectorBase value, const ModulationSourceData* data,
                              ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const override;

    void Store(VelkProtocolMessage::ModulationProcessOffset& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessOffset& message) override;

    /** "Modulation Process Offset Level" and "Modulation Process Offset Offset": -20000 ... 20000 hundredths. */
    static PercentHundredthsParameterDescriptor sParamDescOffsetLevel;
    static PercentHundredthsParameterDescriptor sParamDescOffset;

private:
    IntParameter mLevel;  // hundredths of a percent
    IntParameter mOffset; // hundredths of a percent
};
} // namespace Orvane
