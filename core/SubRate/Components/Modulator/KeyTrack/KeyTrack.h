#pragma once
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** A key track as a modulator slot builds it, in its least form: names, outputs, category and the base block.
    Its parameters, processing and message fields come with the kind's own class. Threads: as ModulatorBase. */
class KeyTrack : public ModulatorBase
{
public:
    KeyTrack();
    ~KeyTrack() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;

    void Store(VelkProtocolMessage::KeyTrack& message) const;
    void Recall(const VelkProtocolMessage::KeyTrack& message);
};
} // namespace Orvane
