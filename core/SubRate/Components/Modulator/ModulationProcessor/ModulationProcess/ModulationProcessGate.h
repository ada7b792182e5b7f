#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.pb.h"
#include "SubRate/Modulation/ModulationSourceSelector.h"

namespace Orvane
{
/** The gate's state: the control value captured when the lane started, per lane. */
class ModulationProcessGateSubRateParams : public ModulationProcessLaneState<float>
{
};

/** The gate process (slot type 1): passes the "Above Threshold" value in lanes whose control value is at or above
    "Threshold" and the "Below Threshold" value in the others. The control is a source, the process input, or the
    value captured when the lane started. Each output is a fixed value, a source or the input. Stored as
    ModulationProcessGate. Threads: as ModulationProcessBase. */
class ModulationProcessGate
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessGate, ModulationProcessBase, false>
{
public:
    enum ControlSourceMode
    {
        ControlSource = 0,
        ProcessInput = 1,
    };
    enum OutputMode
    {
        FixedValue = 0,
        SourceValue = 1,
        ProcessInputValue = 2,
    };

    /** owner: the slot, in whose modulation context the three selectors find their sources. */
    ModulationProcessGate(ServerObject* owner, const char* name);
    ~ModulationProcessGate() override;

    ModulationProcessBaseSubRateParams* CreateProcessSubRateParams(void* memory) const override;
    void Initialize(FloatVectorBase value, const ModulationSourceData* data, ModulationProcessBaseSubRateParams* params,
                    IntVectorBase mask) const override;
    FloatVectorBase Calculate(FloatVectorBase value, const ModulationSourceData* data,
                              ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const override;
    bool UsesVoiceModulationSource() const override; // any of the three sources is the voice's

    void Store(VelkProtocolMessage::ModulationProcessGate& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessGate& message) override;

    /** "Modulation Process Gate Control Source Mode" and "Modulation Process Gate Output Mode". */
    static FixedStringListParameterDescriptor sParamDescGateControlSourceMode;
    static FixedStringListParameterDescriptor sParamDescGateOutputMode;

private:
    /** The parameters of one side of the threshold. */
    struct Side
    {
        Side(ServerObject* owner, const char* sourceName);

        IntParameter mode;
        ModulationSourceSelector source;
        IntParameter fixedValue; // hundredths of a percent
    };

    FloatVectorBase GetSideValue(const Side& side, FloatVectorBase value, const ModulationSourceData* data) const;
    static void StoreSide(const Side& side, VelkProtocolMessage::ModulationProcessGate_Threshold& message);
    static void RecallSide(Side& side, const VelkProtocolMessage::ModulationProcessGate_Threshold& message);

    ModulationSourceSelector mControlSource;
    BoolParameter mControlAtNoteOnOnly;
    IntParameter mControlSourceMode;
    IntParameter mThreshold; // hundredths of a percent
    Side mBelow;
    Side mAbove;
};
} // namespace Orvane
