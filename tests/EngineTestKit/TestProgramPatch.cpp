/*
 * Answers a patch's services from the pointers in blocks and notes these calls and the voice hooks
 * in one list, which a test drains with TakeCalls. A service records before it answers, so a call
 * appears in the list even when its answer is null. The mutex covers the list alone; blocks is
 * read without it and has to be filled before another thread asks.
 */
#include "TestProgramPatch.h"
#include "Voice/Voice.h"

namespace EngineTestKit
{
Orvane::PcmOsc* TestProgramPatch::AccessPcmOsc()
{
    // With no voice to name, -1 is recorded, the number a null voice gives too.
    Record("AccessPcmOsc", -1);
    return blocks.pcmOsc;
}

Orvane::PcmOscSubRateParams* TestProgramPatch::AccessPcmOscSubRateParams(const Orvane::Voice* voice)
{
    Record("AccessPcmOscSubRateParams", voice);
    return blocks.pcmOscSubRateParams;
}

Orvane::PcmOscAudioRateParams* TestProgramPatch::AccessPcmOscAudioRateParams(const Orvane::Voice* voice)
{
    Record("AccessPcmOscAudioRateParams", voice);
    return blocks.pcmOscAudioRateParams;
}

Orvane::VoicePitchModSubRateParams* TestProgramPatch::AccessVoicePitchModSubRateParams(const Orvane::Voice* voice)
{
    Record("AccessVoicePitchModSubRateParams", voice);
    return blocks.voicePitchModSubRateParams;
}

int32_t* TestProgramPatch::AccessSampleSeqReInitializeVoiceFlags(const Orvane::Voice* voice)
{
    Record("AccessSampleSeqReInitializeVoiceFlags", voice);
    return blocks.sampleSeqReInitializeVoiceFlags;
}

Orvane::SampleSeqVoiceAmpSubRateParams*
TestProgramPatch::AccessSampleSeqVoiceAmpSubRateParams(const Orvane::Voice* voice)
{
    Record("AccessSampleSeqVoiceAmpSubRateParams", voice);
    return blocks.sampleSeqVoiceAmpSubRateParams;
}

Orvane::VoicePitchMod* TestProgramPatch::GetVoicePitchMod()
{
    Record("GetVoicePitchMod", -1);
    return blocks.voicePitchMod;
}

Orvane::DynamicVoiceModulator* TestProgramPatch::GetStepModulatorSlot(int index)
{
    Record("GetStepModulatorSlot", index);
    // Index 2, for example, is recorded as 2 and answered with null.
    return index == 0 ? blocks.stepModulatorSlot : nullptr;
}

Orvane::ModulatorBaseSubRateParams* TestProgramPatch::GetStepModulatorParams(const Orvane::Voice* voice)
{
    Record("GetStepModulatorParams", voice);
    return blocks.stepModulatorParams;
}

Orvane::ModulatorBaseSubRateParams* TestProgramPatch::GetStepModulatorVoiceParams(const Orvane::Voice* voice)
{
    Record("GetStepModulatorVoiceParams", voice);
    return blocks.stepModulatorVoiceParams;
}

Orvane::RhythmicStepGeneratorSubRateParams* TestProgramPatch::GetPatchStepGeneratorState(const Orvane::Voice* voice)
{
    Record("GetPatchStepGeneratorState", voice);
    return blocks.patchStepGeneratorState;
}

bool TestProgramPatch::ShouldRetriggerSyncNotesVoice(const Orvane::Voice* voice, bool)
{
    // The flag is left out of the record, and the answer does not depend on it.
    Record("ShouldRetriggerSyncNotesVoice", voice);
    return blocks.retriggerSyncNotesVoice;
}

void TestProgramPatch::DoTriggerVoice(Orvane::Voice* voice)
{
    // Like the other hooks below, this leaves the voice as it is.
    Record("DoTriggerVoice", voice);
}

void TestProgramPatch::DoReleaseVoice(Orvane::Voice* voice)
{
    Record("DoReleaseVoice", voice);
}

void TestProgramPatch::DoQuickReleaseVoice(Orvane::Voice* voice)
{
    Record("DoQuickReleaseVoice", voice);
}

void TestProgramPatch::DoStealVoice(Orvane::Voice* voice)
{
    Record("DoStealVoice", voice);
}

void TestProgramPatch::DoFreeVoice(Orvane::Voice* voice)
{
    Record("DoFreeVoice", voice);
}

std::vector<TestProgramPatch::Call> TestProgramPatch::TakeCalls()
{
    std::lock_guard<std::mutex> lock(callsMutex);
    std::vector<Call> taken;
    // Handing over and emptying happen under one lock, so a call recorded meanwhile lands in the
    // next batch instead of getting lost.
    taken.swap(calls);
    return taken;
}

void TestProgramPatch::Record(const char* name, const Orvane::Voice* voice)
{
    // Takes no lock here, as the overload called does and std::mutex must not be locked twice by
    // one thread.
    Record(name, voice != nullptr ? voice->GetIndex() : -1);
}

void TestProgramPatch::Record(const char* name, int number)
{
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back({name, number});
}

std::unique_ptr<Orvane::ProgramPatchBase> TestProgramPatchVoiceModel::CreateProgramPatch(Orvane::Program* program) const
{
    auto patch = std::make_unique<TestProgramPatch>(this, program);
    // Runs on the finished object, where virtual calls reach the overrides of TestProgramPatch;
    // inside the base constructor they would not.
    patch->ConstructorCommon();
    return patch;
}
} // namespace EngineTestKit
