#include "SubRate/Components/Modulator/KeyTrack/NoteTable.h"

namespace Orvane
{
NoteTable::NoteTable() : ModulatorBase("", 1) {}

NoteTable::~NoteTable() = default;

const char* NoteTable::GetModulatorTypeName() const
{
    return "Note Table";
}

ModulationSourceCategory NoteTable::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryKeyTrack;
}

// The least form has no fields of its own to write or read.
void NoteTable::Store(VelkProtocolMessage::NoteTable&) const {}

void NoteTable::Recall(const VelkProtocolMessage::NoteTable&) {}
} // namespace Orvane
