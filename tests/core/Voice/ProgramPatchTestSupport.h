#pragma once
#include "Engine/SubrateTransactionFifo.h"
#include "Object/Context.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Voice/Performance.h"
#include "Voice/Program.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/Voice.h"
#include "Voice/VoiceInitialState.h"

#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace ProgramPatchTest
{
/** What the test patch answers to the questions ConstructorCommon asks. */
struct PatchAnswers
{
    bool halfDamper = true;
    bool triggerOnKeyOff = true;
    bool voiceVariation = false;
    bool halfDamperDefault = false;
};

/** One call the test patch got: the hook's name, whether it ran on the context's sub-rate thread, and a number
    (the voice index, a pause delta, or the value of "Trigger on Key Off" when a voice was quick-released). */
struct PatchCall
{
    std::string name;
    bool onSubrateThread;
    int number;
    bool operator==(const PatchCall&) const = default;
};

/** A patch of the test model: it answers as PatchAnswers says and records the hooks it gets. */
class RecordingPatch : public Orvane::ProgramPatchBase
{
public:
    RecordingPatch(const Orvane::VoiceModelBase* model, Orvane::Program* program, PatchAnswers answers)
        : ProgramPatchBase(model, program, true), answers(answers)
    {
    }

    bool CanDoHalfDamper() const override { return answers.halfDamper; }
    bool CanDoTriggerOnKeyOff() const override { return answers.triggerOnKeyOff; }
    bool HasVoiceVariation() const override { return answers.voiceVariation; }
    bool GetEnableHalfDamperDefault() const override { return answers.halfDamperDefault; }

    float GetCurrentTotalPatchLevel(const Orvane::Voice*) const override { return 0.0f; }
    bool IsVoiceReleaseComplete(const Orvane::Voice*, ReleaseCompletionIntent) const override { return true; }
    void DoTriggerVoice(Orvane::Voice* voice) override { Record("DoTriggerVoice", voice->mIndex); }
    void DoReleaseVoice(Orvane::Voice* voice) override { Record("DoReleaseVoice", voice->mIndex); }
    void DoQuickReleaseVoice(Orvane::Voice* voice) override
    {
        Record("DoQuickReleaseVoice", voice->mIndex);
        Record("Trigger on Key Off", mTriggerOnKeyOff.GetRawValue());
    }
    void DoStealVoice(Orvane::Voice* voice) override { Record("DoStealVoice", voice->mIndex); }
    void DoFreeVoice(Orvane::Voice* voice) override { Record("DoFreeVoice", voice->mIndex); }
    void DoAppendRequiredVoiceInfo(const Orvane::MidiMessage&, Orvane::PatchVoiceRequirements&) override {}
    void DoProcessVoiceListSubRate(Orvane::LinkedList<Orvane::SoundingVoiceVector>&) override {}

    void DoInitializePatchSubRate() override { Record("DoInitializePatchSubRate"); }
    void ActivateMeters() override { Record("ActivateMeters"); }
    void DoStartPatchProcessingForVoiceModulatorsOnActivation() override
    {
        Record("DoStartPatchProcessingForVoiceModulatorsOnActivation");
    }
    void ResetPortamento() override { Record("ResetPortamento"); }
    void DeactivateMeters() override { Record("DeactivateMeters"); }
    void DoDeactivatePatch() override { Record("DoDeactivatePatch"); }
    void HandleChildSubratePauseCountChange(int delta) override
    {
        Record("HandleChildSubratePauseCountChange", delta);
        ProgramPatchBase::HandleChildSubratePauseCountChange(delta);
    }

    /** Places the patch on a slot as if it had taken it, for the bad-input cases. */
    void ForcePatchSlot(int slot) { mPatchSlot = slot; }

    std::vector<PatchCall> TakeCalls()
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        return std::exchange(calls, {});
    }

private:
    void Record(const char* name, int number = 0)
    {
        Orvane::Context* context = GetContext();
        const bool onSubrate = context != nullptr && context->GetSubrateTransactionFifo()->IsProcessingOnThisThread();
        std::lock_guard<std::mutex> lock(callsMutex);
        calls.push_back({name, onSubrate, number});
    }

    PatchAnswers answers;
    std::mutex callsMutex;
    std::vector<PatchCall> calls; // guarded by callsMutex
};

/** The test patch's audio-rate block. */
struct TestPatchParams : Orvane::PatchAudioRateParamsBase
{
    int marker = 4321;
};

/** The test patch's DSP. */
struct TestPatchDspBlock : Orvane::PatchDspBase
{
    int marker = 8765;
};

/** A voice model whose patches are RecordingPatch; with a patch process it builds the two blocks above. */
class PatchTestModel : public Orvane::VoiceModelBase
{
public:
    explicit PatchTestModel(bool patchProcess = false, PatchAnswers answers = {}, int32_t vectorCost = 7)
        : VoiceModelBase(3), patchProcess(patchProcess), answers(answers), vectorCost(vectorCost)
    {
    }

    int GetVoiceModelType() const override { return GetType(); }
    const char* GetVoiceModelName() const override { return "Patch Test"; }
    const char* GetVoiceModelTag() const override { return "PT"; }
    bool HasPatchAudioRateProcess() const override { return patchProcess; }
    Orvane::VoiceObjectSizes GetVoiceObjectSizes() const override { return {}; }
    Orvane::PatchObjectSizes GetPatchObjectSizes() const override
    {
        if(!patchProcess)
            return {};
        return {sizeof(TestPatchParams), sizeof(TestPatchDspBlock)};
    }
    std::unique_ptr<Orvane::ProgramPatchBase> CreateProgramPatch(Orvane::Program* program) const override
    {
        auto patch = std::make_unique<RecordingPatch>(this, program, answers);
        patch->ConstructorCommon();
        return patch;
    }
    int32_t GetPatchCost() const override { return 0; }
    void* CreateVoiceSubRateParams(void*) const override { return nullptr; }
    Orvane::PatchAudioRateParamsBase* CreatePatchAudioRateParams(void* memory) const override
    {
        return memory != nullptr ? new(memory) TestPatchParams : nullptr;
    }
    void* CreateVoiceAudioRateParams(void*) const override { return nullptr; }
    Orvane::PatchDspBase* CreatePatchDsp(void* memory) const override
    {
        return memory != nullptr ? new(memory) TestPatchDspBlock : nullptr;
    }
    int32_t GetVoiceVectorCost() const override { return vectorCost; }
    void* CreateVoiceDsp(void*) const override { return nullptr; }

private:
    bool patchProcess;
    PatchAnswers answers;
    int32_t vectorCost;
};

/** A performance with two instrument tracks; the second plays a program with sounding track data (track number
    9) whose allocator keeps records for patch indexes 0 to 3. */
struct PatchWorld
{
    explicit PatchWorld(Orvane::Context* context) : context(context), performance(context)
    {
        performance.AddInstrumentTrack();
        track = performance.AddInstrumentTrack();
        performance.mQvnPerformanceIndex = 6;
        program = std::make_unique<Orvane::Program>(context, track);
        trackData = std::make_unique<Orvane::SoundingInstrumentTrackData>(context, track, program.get(), 9);
        program->SetSoundingInstrumentTrackData(trackData.get());
        trackData->GetVoiceAllocator().SetNumPatchRecords(4);
    }

    RecordingPatch& AddPatch(const Orvane::VoiceModelBase& model, int patchIndex)
    {
        auto* patch = static_cast<RecordingPatch*>(program->AddPatch(model));
        patch->SetPatchIndex(patchIndex);
        return *patch;
    }

    Orvane::Context* context;
    Orvane::Performance performance;
    Orvane::InstrumentTrack* track;
    std::unique_ptr<Orvane::Program> program;
    std::unique_ptr<Orvane::SoundingInstrumentTrackData> trackData;
};

/** Voices that sound a patch: each with its initial state naming the patch, in the given life-cycle state, linked
    into the allocator's list of the patch, and unlinked again when they go. */
struct SoundingVoices
{
    SoundingVoices(Orvane::ProgramPatchBase& patch, Orvane::TimbreVoiceAllocator& allocator, int firstIndex, int count,
                   int state)
        : voices(size_t(count)), states(size_t(count))
    {
        for(int i = 0; i < count; ++i)
        {
            states[size_t(i)].mPatch = &patch;
            Orvane::Voice& voice = voices[size_t(i)];
            voice.mIndex = firstIndex + i;
            voice.mInitialState = &states[size_t(i)];
            voice.mState = state;
            allocator.LinkVoiceToPatch(&voice);
        }
    }
    ~SoundingVoices()
    {
        for(Orvane::Voice& voice : voices)
            if(Orvane::LinkedList<Orvane::Voice>* list = voice.mPatchVoicesLink.list)
                list->Remove(&voice.mPatchVoicesLink);
    }
    SoundingVoices(const SoundingVoices&) = delete;
    SoundingVoices& operator=(const SoundingVoices&) = delete;

    std::vector<Orvane::Voice> voices;
    std::vector<Orvane::VoiceInitialState> states;
};
} // namespace ProgramPatchTest
