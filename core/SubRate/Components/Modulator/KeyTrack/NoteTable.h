#pragma once
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** The note table modulator kind of a modulator slot, in its least form: its names, outputs and category, the base
    block, and its place in the NoteTable message. Its parameters and processing come with the kind's own class.
    Threads: as ModulatorBase. */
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
