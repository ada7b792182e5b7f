#pragma once
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** The key track modulator kind of a modulator slot, in its least form: its names, outputs and category, the base
    block, and its place in the KeyTrack message. Its parameters and processing come with the kind's own class.
    Threads: as ModulatorBase. */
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
