/*
 * A patch that makes no sound: its level is zero whatever the voice, its voice hooks leave their
 * arguments untouched, and a release counts as complete at once, there being no tail to fade.
 */
#include "Voice/ProgramPatchOff.h"

namespace Orvane
{
float ProgramPatchOff::GetCurrentTotalPatchLevel(const Voice*) const
{
    return 0.0f;
}

bool ProgramPatchOff::IsVoiceReleaseComplete(const Voice*, ReleaseCompletionIntent) const
{
    return true;
}

void ProgramPatchOff::DoTriggerVoice(Voice*) {}

void ProgramPatchOff::DoReleaseVoice(Voice*) {}

void ProgramPatchOff::DoQuickReleaseVoice(Voice*) {}

void ProgramPatchOff::DoStealVoice(Voice*) {}

void ProgramPatchOff::DoAppendRequiredVoiceInfo(const MidiMessage&, PatchVoiceRequirements&) {}

void ProgramPatchOff::DoProcessVoiceListSubRate(LinkedList<SoundingVoiceVector>&) {}
} // namespace Orvane
