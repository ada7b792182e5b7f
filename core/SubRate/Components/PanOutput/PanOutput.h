#pragma once
#include "Object/ServerObject.h"
#include "Object/StorableServerObject.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"

#include "SubRate/Components/PanOutput/PanOutput.pb.h"

namespace Orvane
{
/** The output settings of a sound source: level, pan position, an optional random-pan switch, mute and solo. It
    holds settings only; the audio code that reads them applies the pan law, the random draw and the muting. While
    random pan is on, "Pan" is disabled. Without random pan the switch is no child of the object, stays off and is
    neither stored nor recalled.

    Threads: as ServerObject; parameters are edited and stored on control threads. */
class PanOutput : public StorableServerObject<VelkProtocolMessage::PanOutput, ServerObject, false>
{
public:
    /** name is not copied and must outlive the object. */
    PanOutput(const char* name, bool withRandomPan);
    ~PanOutput() override;

    void Store(VelkProtocolMessage::PanOutput& message) const override;
    /** Absent sub-messages read as their defaults: level 0.0 dB, pan 0, switches off. */
    void Recall(const VelkProtocolMessage::PanOutput& message) override;

    /** Keeps "Pan" enabled exactly while random pan is off. */
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    bool HasRandomPan() const { return mRandomPan.GetParentObject() == this; }

    IntParameter& GetLevel() { return mLevel; }
    IntParameter& GetPan() { return mPan; }
    BoolParameter& GetRandomPan() { return mRandomPan; }
    BoolParameter& GetMute() { return mMute; }
    BoolParameter& GetSolo() { return mSolo; }

    /** "PanOutput Level": tenths of a decibel, -850 (minus infinity) to 0, modulatable. */
    static MinusInfinityGainDecibelParameterDescriptor LevelParamDescriptor;

private:
    IntParameter mLevel;
    IntParameter mPan;
    BoolParameter mRandomPan;
    BoolParameter mMute;
    BoolParameter mSolo;
};
} // namespace Orvane
