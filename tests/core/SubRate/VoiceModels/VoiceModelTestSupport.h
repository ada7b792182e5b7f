#pragma once
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "Voice/ProgramPatchBase.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace VoiceModelTest
{
/** A patch DSP that notes the memory it was built in. */
struct TestPatchDsp : Orvane::PatchDspBase
{
    int marker = 1234;
};

/** A voice model of the tests: its name, type, block sizes and whether it builds a patch DSP are set; its
    destruction is logged. */
class TestVoiceModel : public Orvane::VoiceModelBase
{
public:
    TestVoiceModel(int type, const char* name, Orvane::VoiceObjectSizes voiceSizes = {},
                   Orvane::PatchObjectSizes patchSizes = {}, std::vector<std::string>* log = nullptr)
        : VoiceModelBase(type), name(name), voiceSizes(voiceSizes), patchSizes(patchSizes), log(log)
    {
    }
    ~TestVoiceModel() override
    {
        if(log != nullptr)
            log->push_back(name);
    }

    int GetVoiceModelType() const override { return GetType(); }
    const char* GetVoiceModelName() const override { return name; }
    const char* GetVoiceModelTag() const override { return name; }
    Orvane::VoiceObjectSizes GetVoiceObjectSizes() const override { return voiceSizes; }
    Orvane::PatchObjectSizes GetPatchObjectSizes() const override { return patchSizes; }
    std::unique_ptr<Orvane::ProgramPatchBase> CreateProgramPatch(Orvane::Program*) const override { return nullptr; }
    int32_t GetPatchCost() const override { return 0; }
    void* CreateVoiceSubRateParams(void*) const override { return nullptr; }
    void* CreateVoiceAudioRateParams(void*) const override { return nullptr; }
    Orvane::PatchDspBase* CreatePatchDsp(void* memory) const override
    {
        return memory != nullptr ? new(memory) TestPatchDsp : nullptr;
    }
    int32_t GetVoiceVectorCost() const override { return 0; }
    void* CreateVoiceDsp(void*) const override { return nullptr; }

private:
    const char* name;
    Orvane::VoiceObjectSizes voiceSizes;
    Orvane::PatchObjectSizes patchSizes;
    std::vector<std::string>* log;
};

/** The process's voice-model registry starts afresh (the Off model alone) and is deleted again at the end, so that
    the models a test registers do not outlive it. */
class FreshVoiceModelRegistry
{
public:
    FreshVoiceModelRegistry() { delete Orvane::VoiceModelManager::GetInstance(); }
    ~FreshVoiceModelRegistry() { delete Orvane::VoiceModelManager::GetInstance(); }
    Orvane::VoiceModelManager& operator*() const { return *Orvane::VoiceModelManager::GetInstance(); }
    Orvane::VoiceModelManager* operator->() const { return Orvane::VoiceModelManager::GetInstance(); }
};
} // namespace VoiceModelTest
