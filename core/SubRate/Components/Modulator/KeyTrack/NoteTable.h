#pragma once
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** A note table as a modulator slot builds it, in its least form: names, outputs, category and the base block.
    Its parameters, processing and message fields come with the kind's own class. Threads: as ModulatorBase. */
class NoteTable : public ModulatorBase
{
public:
    NoteTable();
    ~NoteTable() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;

    void Store(VelkProtocolMessage::NoteTable& message) const;
    void Recall(const VelkProtocolMessage::NoteTable& message);
};
} // namespace Orvane
