#pragma once
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Voice/ProgramPatchBase.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** A program patch for engine tests: its services answer from blocks the test owns, and it records the services
    and voice hooks it is asked for. */
namespace EngineTestKit
{
class TestProgramPatch : public Orvane::ProgramPatchBase
{
public:
    /** What the services answer; each may stay null. The per-voice ones give the same block for every voice. */
    struct Blocks
    {
        Orvane::PcmOsc* pcmOsc = nullptr;
        Orvane::PcmOscSubRateParams* pcmOscSubRateParams = nullptr;
        Orvane::PcmOscAudioRateParams* pcmOscAudioRateParams = nullptr;
        Orvane::VoicePitchMod* voicePitchMod = nullptr;
        Orvane::VoicePitchModSubRateParams* voicePitchModSubRateParams = nullptr;
        int32_t* sampleSeqReInitializeVoiceFlags = nullptr;
        Orvane::SampleSeqVoiceAmpSubRateParams* sampleSeqVoiceAmpSubRateParams = nullptr;
        Orvane::DynamicVoiceModulator* stepModulatorSlot = nullptr;
        Orvane::ModulatorBaseSubRateParams* stepModulatorParams = nullptr;
        Orvane::ModulatorBaseSubRateParams* stepModulatorVoiceParams = nullptr;
        Orvane::RhythmicStepGeneratorSubRateParams* patchStepGeneratorState = nullptr;
        bool retriggerSyncNotesVoice = true;
    };

    /** One call: the operation's name and the voice's index (-1 without a voice) or the service's index. */
    struct Call
    {
        std::string name;
        int number;
        bool operator==(const Call&) const = default;
    };

    TestProgramPatch(const Orvane::VoiceModelBase* model, Orvane::Program* program)
        : ProgramPatchBase(model, program, true)
    {
    }

    Orvane::PcmOsc* AccessPcmOsc() override;
    Orvane::PcmOscSubRateParams* AccessPcmOscSubRateParams(const Orvane::Voice* voice) override;
    Orvane::PcmOscAudioRateParams* AccessPcmOscAudioRateParams(const Orvane::Voice* voice) override;
    Orvane::VoicePitchModSubRateParams* AccessVoicePitchModSubRateParams(const Orvane::Voice* voice) override;
    int32_t* AccessSampleSeqReInitializeVoiceFlags(const Orvane::Voice* voice) override;
    Orvane::SampleSeqVoiceAmpSubRateParams* AccessSampleSeqVoiceAmpSubRateParams(const Orvane::Voice* voice) override;
    Orvane::VoicePitchMod* GetVoicePitchMod() override;
    Orvane::DynamicVoiceModulator* GetStepModulatorSlot(int index) override;
    Orvane::ModulatorBaseSubRateParams* GetStepModulatorParams(const Orvane::Voice* voice) override;
    Orvane::ModulatorBaseSubRateParams* GetStepModulatorVoiceParams(const Orvane::Voice* voice) override;
    Orvane::RhythmicStepGeneratorSubRateParams* GetPatchStepGeneratorState(const Orvane::Voice* voice) override;
    bool ShouldRetriggerSyncNotesVoice(const Orvane::Voice* voice, bool flag) override;

    float GetCurrentTotalPatchLevel(const Orvane::Voice*) const override { return 0.0f; }
    bool IsVoiceReleaseComplete(const Orvane::Voice*, ReleaseCompletionIntent) const override { return true; }
    void DoTriggerVoice(Orvane::Voice* voice) override;
    void DoReleaseVoice(Orvane::Voice* voice) override;
    void DoQuickReleaseVoice(Orvane::Voice* voice) override;
    void DoStealVoice(Orvane::Voice* voice) override;
    void DoFreeVoice(Orvane::Voice* voice) override;
    void DoAppendRequiredVoiceInfo(const Orvane::MidiMessage&, Orvane::PatchVoiceRequirements&) override {}
    void DoProcessVoiceListSubRate(Orvane::LinkedList<Orvane::SoundingVoiceVector>&) override {}

    /** The calls since the last time, in order; any thread. */
    std::vector<Call> TakeCalls();

    Blocks blocks;

private:
    void Record(const char* name, const Orvane::Voice* voice);
    void Record(const char* name, int number);

    std::mutex callsMutex;
    std::vector<Call> calls; // guarded by callsMutex
};

/** The voice model of the test patch: no blocks and no costs; its patches are built in full. */
class TestProgramPatchVoiceModel : public Orvane::VoiceModelBase
{
public:
    explicit TestProgramPatchVoiceModel(int type = 11) : VoiceModelBase(type) {}

    int GetVoiceModelType() const override { return GetType(); }
    const char* GetVoiceModelName() const override { return "Test Patch"; }
    const char* GetVoiceModelTag() const override { return "TP"; }
    Orvane::VoiceObjectSizes GetVoiceObjectSizes() const override { return {}; }
    std::unique_ptr<Orvane::ProgramPatchBase> CreateProgramPatch(Orvane::Program* program) const override;
    int32_t GetPatchCost() const override { return 0; }
    void* CreateVoiceSubRateParams(void*) const override { return nullptr; }
    void* CreateVoiceAudioRateParams(void*) const override { return nullptr; }
    int32_t GetVoiceVectorCost() const override { return 0; }
    void* CreateVoiceDsp(void*) const override { return nullptr; }
};
} // namespace EngineTestKit
