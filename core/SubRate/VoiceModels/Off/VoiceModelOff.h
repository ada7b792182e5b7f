#pragma once
#include "SubRate/VoiceModels/VoiceModelBase.h"

namespace Orvane
{
/** The voice model of a patch that plays nothing: type 0, named "Off", without tag, blocks or costs. Always entry 0
    of the registry. Any thread. */
class VoiceModelOff : public VoiceModelBase
{
public:
    VoiceModelOff();

    int GetVoiceModelType() const override; // 0
    const char* GetVoiceModelName() const override;
    const char* GetVoiceModelTag() const override;
    VoiceObjectSizes GetVoiceObjectSizes() const override;
    /** A ProgramPatchOff: the base patch alone, without parameters or children. */
    std::unique_ptr<ProgramPatchBase> CreateProgramPatch(Program* program) const override;
    int32_t GetPatchCost() const override;
    void* CreateVoiceSubRateParams(void* memory) const override;
    void* CreateVoiceAudioRateParams(void* memory) const override;
    int32_t GetVoiceVectorCost() const override;
    void* CreateVoiceDsp(void* memory) const override;
};
} // namespace Orvane
