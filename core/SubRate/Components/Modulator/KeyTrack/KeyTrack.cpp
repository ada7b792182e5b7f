#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.h"

namespace Orvane
{
KeyTrack::KeyTrack() : ModulatorBase("", 1) {}

KeyTrack::~KeyTrack() = default;

const char* KeyTrack::GetModulatorTypeName() const
{
    return "Key Track";
}

ModulationSourceCategory KeyTrack::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryKeyTrack;
}

// The least form has no fields of its own to write or read.
void KeyTrack::Store(VelkProtocolMessage::KeyTrack&) const {}

void KeyTrack::Recall(const VelkProtocolMessage::KeyTrack&) {}
} // namespace Orvane
