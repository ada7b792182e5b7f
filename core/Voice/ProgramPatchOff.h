#pragma once
#include "Voice/ProgramPatchBase.h"

namespace Orvane
{
/** The patch of the Off voice model: it sounds nothing, has no parameters and no children (its model never runs
    ConstructorCommon), and every voice hook does nothing. Threads: as ProgramPatchBase. */
class ProgramPatchOff : public ProgramPatchBase
{
public:
    ProgramPatchOff(const VoiceModelBase* model, Program* program) : ProgramPatchBase(model, program, true) {}

    float GetCurrentTotalPatchLevel(const Voice* voice) const override;                             // 0
    bool IsVoiceReleaseComplete(const Voice* voice, ReleaseCompletionIntent intent) const override; // true
    void DoTriggerVoice(Voice* voice) override;
    void DoReleaseVoice(Voice* voice) override;
    void DoQuickReleaseVoice(Voice* voice) override;
    void DoStealVoice(Voice* voice) override;
    void DoAppendRequiredVoiceInfo(const MidiMessage& message, PatchVoiceRequirements& requirements) override;
    void DoProcessVoiceListSubRate(LinkedList<SoundingVoiceVector>& vectors) override;
};
} // namespace Orvane
